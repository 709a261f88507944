// TSecrets: the secret values the program knows of (the passwords of the connection texts it read), and the
// masking of every text that leaves the program (log rows and memo, error boxes and stderr, the status
// file, SMS texts): each occurrence of a secret becomes "***".
//
// Whoever reads connection texts registers their secrets under an owner name of its own; a new set
// replaces that owner's earlier one, so a changed list forgets the old passwords at the next read. What a
// connection text's secrets are is the drivers' business (ConnectionSecrets in app/probes); this class only
// finds the values in a text.
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace qp {

class TSecrets {
public:
    // The secrets of aOwner from now on (empty values are ignored).
    void Set(const QString& aOwner, const QStringList& aValues);
    // aText with every known secret masked.
    QString Mask(const QString& aText) const;

    // aText with each of aValues masked in every form a text may carry it: as it is, percent-encoded (the
    // reserved characters only, and every byte, in either case of hex digit), with backslashes and quotes
    // (' or ") escaped by a backslash (libpq's quoted values, JSON) and with '}' doubled (ODBC's braced values).
    // Longer values go first. A value shorter than kMinBareLength is masked only where it stands on its own
    // (no letter or digit right before or after it): one or two characters would otherwise mask every word.
    static QString MaskValues(const QString& aText, const QStringList& aValues);
    static constexpr int kMinBareLength = 4;
    static inline const QString kMask = QStringLiteral("***");

private:
    static QStringList FormsOf(const QStringList& aValues);
    static QString MaskForms(const QString& aText, const QStringList& aForms);

    mutable QMutex fLock;
    QHash<QString, QStringList> fByOwner;
    QStringList fForms;  // the forms of every owner's values, longest first
};

}  // namespace qp
