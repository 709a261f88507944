/*
 * Builds the port list from QSerialPortInfo, using a device's stable by-id name as its path when
 * one exists, and sorts it by path. Typed entries are kept across refreshes and placed after the
 * listed ones. Refresh resets the model, AddTypedPath inserts one row, and lookups match a text
 * against path, name or device.
 */
#include "qpportlist.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace qp {

TqpPortListModel::TqpPortListModel(QObject* parent) : QAbstractListModel(parent) { Refresh(); }

int TqpPortListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(fEntries.size()); }

QString TqpPortListModel::DisplayText(const Entry& aEntry)
{
    if (aEntry.Description.isEmpty()) return aEntry.Name;
    return aEntry.Name + QStringLiteral(" (") + aEntry.Description + QLatin1Char(')');
}

QVariant TqpPortListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= fEntries.size()) return {};
    const Entry& e = fEntries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return DisplayText(e);
    // The tooltip shows the path that will be opened, which may differ from the displayed name.
    case Qt::ToolTipRole:
    case PathRole: return e.Path;
    case DescriptionRole: return e.Description;
    default: return {};
    }
}

void TqpPortListModel::Refresh()
{
    QList<Entry> list;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        Entry e;
        e.Name = info.portName();
        e.Device = info.systemLocation();
        e.Path = StablePath(e.Device);
        // A port with no by-id link keeps the system's device node as its path.
        if (e.Path.isEmpty()) e.Path = e.Device;
        e.Description = info.description();
        // When the system gives no description, the manufacturer is used instead, which may also
        // be empty.
        if (e.Description.isEmpty()) e.Description = info.manufacturer();
        list.append(e);
    }
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
    for (const Entry& e : std::as_const(fEntries)) {
        if (!e.Typed) continue;
        // A typed entry is dropped when a listed port has the same path, or its device node equals
        // the typed path, so a typed /dev/ttyUSB0 merges into the listed port whose path is its
        // by-id name.
        const bool listed = std::any_of(list.begin(), list.end(),
                                        [&](const Entry& x) { return x.Path == e.Path || x.Device == e.Path; });
        if (!listed) list.append(e);
    }
    beginResetModel();
    fEntries = list;
    endResetModel();
}

QString TqpPortListModel::StablePath(const QString& aDevice, const QString& aByIdFolder)
{
    // Both sides are compared as canonical paths, so any link resolving to the device matches; a
    // missing device yields an empty result.
    const QString target = QFileInfo(aDevice).canonicalFilePath();
    if (target.isEmpty()) return {};
    const QDir dir(aByIdFolder);
    // Sorted, so that a device with several names always gets the same one.
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (link.isSymLink() && link.canonicalFilePath() == target) return link.absoluteFilePath();
    return {};
}

int TqpPortListModel::AddTypedPath(const QString& aPath)
{
    // Surrounding whitespace is trimmed, and a text already matching an entry returns that row
    // instead of adding a duplicate.
    const QString path = aPath.trimmed();
    if (path.isEmpty()) return -1;
    const int existing = IndexOfPath(path);
    if (existing >= 0) return existing;
    Entry e;
    e.Name = path;
    e.Path = path;
    e.Device = path;
    e.Typed = true;
    const int row = int(fEntries.size());
    beginInsertRows(QModelIndex(), row, row);
    fEntries.append(e);
    endInsertRows();
    return row;
}

int TqpPortListModel::IndexOfPath(const QString& aPathOrName) const
{
    for (int i = 0; i < fEntries.size(); ++i)
        if (fEntries[i].Path == aPathOrName || fEntries[i].Name == aPathOrName || fEntries[i].Device == aPathOrName)
            return i;
    return -1;
}

QString TqpPortListModel::PathAt(int aRow) const
{
    return aRow >= 0 && aRow < fEntries.size() ? fEntries[aRow].Path : QString();
}

}  // namespace qp
