// TqpPortListModel: the ports a user can choose from. One row per serial port the system lists
// (QSerialPortInfo), shown as "name (description)", plus any device path typed by the user (a
// pseudo-terminal, a port the system does not list). DisplayRole is the text shown, PathRole the device
// path to open.
#pragma once

#include <QAbstractListModel>
#include <QList>

namespace qp {

class TqpPortListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { PathRole = Qt::UserRole + 1, DescriptionRole };

    struct Entry {
        QString Name;         // ttyUSB0, or the typed path
        QString Path;         // /dev/ttyUSB0
        QString Description;  // what the system says about it, may be empty
        bool Typed = false;   // added from a typed path
    };

    explicit TqpPortListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Re-reads the system's ports; typed paths stay.
    void Refresh();
    // Adds a typed device path unless it is listed already; returns its row (-1 for an empty text).
    int AddTypedPath(const QString& aPath);
    // The row of a device path or port name, or -1.
    int IndexOfPath(const QString& aPathOrName) const;
    QString PathAt(int aRow) const;
    const QList<Entry>& Entries() const { return fEntries; }

    static QString DisplayText(const Entry& aEntry);

private:
    QList<Entry> fEntries;
};

}  // namespace qp
