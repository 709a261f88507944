// TControls: the state of every control the application logic reads or writes, kept under the control's
// name, so that the same logic runs with a window (which binds its widgets to these names and mirrors the
// changes) and without one (the headless service).
//
// Kinds and what a value is:
//   check box   bool          - setting it from code runs the box's click handler when the state changes
//   number box  int           - kept inside its range; its text is what it shows
//   edit/label  QString
//   list        QStringList   - the entries, with a selected index (-1: none)
//   memo        QStringList   - the lines
//   table       rows of texts - a report-style list (lvInfo)
// A change of value, entries, selection or enabled state is announced with a signal carrying the name.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace qp {

class TControls : public QObject {
    Q_OBJECT
public:
    enum TKind { ckCheckBox, ckNumberBox, ckText, ckList, ckMemo, ckTable };

    explicit TControls(QObject* parent = nullptr) : QObject(parent) {}

    // Declaration at start-up with the design-time state.
    void AddCheckBox(const QString& aName, bool aChecked = false);
    void AddNumberBox(const QString& aName, int aValue, int aMin, int aMax);
    void AddText(const QString& aName, const QString& aText = QString());
    void AddList(const QString& aName, const QStringList& aItems = {}, int aIndex = -1);
    void AddMemo(const QString& aName, const QStringList& aLines = {});
    void AddTable(const QString& aName, const QList<QStringList>& aRows = {});

    bool Has(const QString& aName) const { return fControls.contains(aName); }
    TKind Kind(const QString& aName) const { return Get(aName).kind; }
    QStringList Names() const { return fControls.keys(); }

    // Check boxes. SetChecked runs the click handler (installed with OnClick) when the state changes; an
    // error the handler raises goes on to the caller, the new state staying set.
    bool Checked(const QString& aName) const;
    void SetChecked(const QString& aName, bool aChecked);
    void OnClick(const QString& aName, std::function<void()> aHandler);

    // Number boxes: the value is kept within [min, max].
    int Number(const QString& aName) const;
    void SetNumber(const QString& aName, int aValue);
    int Minimum(const QString& aName) const { return Get(aName).min; }
    int Maximum(const QString& aName) const { return Get(aName).max; }
    // The text a number box shows; putting back a text sets the value it reads as (clamped to the range),
    // and a text that is no number leaves the value as it was.
    QString NumberText(const QString& aName) const { return QString::number(Number(aName)); }
    void SetNumberText(const QString& aName, const QString& aText);

    // Edits and labels.
    QString Text(const QString& aName) const;
    void SetText(const QString& aName, const QString& aText);

    // Lists: entries and the selected index (-1: none).
    QStringList Items(const QString& aName) const;
    void SetItems(const QString& aName, const QStringList& aItems);  // selection cleared
    int ItemIndex(const QString& aName) const;
    void SetItemIndex(const QString& aName, int aIndex);  // out of range: -1

    // Memos: the lines.
    QStringList Lines(const QString& aName) const;
    void SetLines(const QString& aName, const QStringList& aLines);
    void AppendLine(const QString& aName, const QString& aLine);

    // Tables: rows of cell texts.
    QList<QStringList> Rows(const QString& aName) const;
    void SetRows(const QString& aName, const QList<QStringList>& aRows);
    void AppendRow(const QString& aName, const QStringList& aRow);

    bool Enabled(const QString& aName) const;
    void SetEnabled(const QString& aName, bool aEnabled);

signals:
    // Value, text, entries, selection or lines changed.
    void changed(const QString& aName);
    // One line appended to a memo (also announced by changed()).
    void lineAppended(const QString& aName, const QString& aLine);
    void enabledChanged(const QString& aName);

private:
    struct Control {
        TKind kind = ckText;
        QVariant value;
        QStringList list;  // list entries or memo lines
        QList<QStringList> rows;
        int index = -1;
        int min = 0;
        int max = 0;
        bool enabled = true;
        std::function<void()> onClick;
    };
    const Control& Get(const QString& aName) const;
    Control& Get(const QString& aName);

    QHash<QString, Control> fControls;
};

}  // namespace qp
