// TqpPortListModel: the ports a user can choose from. One row per serial port the system lists
// (QSerialPortInfo), shown as "name (description)", plus any device path typed by the user (a
// pseudo-terminal, a port the system does not list). DisplayRole is the text shown, PathRole the device
// path to open.
//
// A USB modem gets another ttyUSB/ttyACM number each time it is plugged in again; udev also names it
// under /dev/serial/by-id/ after its maker, model and serial number, and that name stays. Where such a name
// exists it is the entry's path, so the name a user chooses (and the settings keep) finds the same modem
// next time.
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
        QString Device;       // the system's device node (/dev/ttyUSB0); Path may be its stable name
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
    // The stable name in aByIdFolder (a symbolic link there) that leads to aDevice, or empty.
    static QString StablePath(const QString& aDevice, const QString& aByIdFolder = QStringLiteral("/dev/serial/by-id"));

private:
    QList<Entry> fEntries;
};

}  // namespace qp
