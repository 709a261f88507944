/*
 * Backs a grid with the rows of one table file, kept in fRows with their rowids, plus at most one
 * pending row that always sits right after them at index fRows.size(). Every write goes through
 * Write, which turns a std::exception from the table object into writeFailed and a false result,
 * leaving the model unchanged. Reload resets the whole view from a full read. Sync and
 * DeleteRecord patch the view with row insert, remove and data-changed notifications. The pending
 * row becomes a file row through setData or PostPending, or disappears through CancelPending.
 */
#include "gui/tablemodel.h"

#include "app/probes/connprobe.h"

#include <QSqlError>
#include <QSqlQuery>

#include <functional>

namespace qp::gui {

TTableModel::TTableModel(TTableFile& aTable, QObject* parent) : QAbstractTableModel(parent), fTable(aTable) {}

int TTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent has no children. The pending row adds one row after the
    // rows read from the file.
    return parent.isValid() ? 0 : int(fRows.size()) + (fPending ? 1 : 0);
}

int TTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(fTable.Fields().size());
}

QVariant TTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)) return {};
    const int row = index.row();
    QString value;
    // A row index equal to fRows.size() is the pending row. value() returns an empty string for
    // columns that fPendingValues does not reach yet.
    if (fPending && row == fRows.size())
        value = fPendingValues.value(index.column());
    else if (row >= 0 && row < fRows.size())
        value = fRows[row].values.value(index.column());
    else
        return {};
    // A password is shown as "***" unless the cell is being edited (the editor asks for EditRole).
    if (role != Qt::EditRole && fMasked.contains(index.column())) value = MaskConnectionSecrets(value);
    // The tooltip is built from the masked text and appears only when it is longer than 40
    // characters. A 41-character value gets one, and a 40-character value gets none.
    if (role == Qt::ToolTipRole) return value.size() > 40 ? value : QVariant();
    return value;
}

QVariant TTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    // Row numbers start at 1, so row 0 is labelled "1".
    if (orientation == Qt::Vertical) return section + 1;
    // Captions from fHeaders come first. Columns past its end fall back to the field's name.
    if (section >= 0 && section < fHeaders.size()) return fHeaders[section];
    if (section >= 0 && section < int(fTable.Fields().size()))
        return QLatin1String(fTable.Fields()[size_t(section)].name);
    return {};
}

Qt::ItemFlags TTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // fAllReadOnly wins over the per-column set.
    if (!fAllReadOnly && !fReadOnly.contains(index.column())) f |= Qt::ItemIsEditable;
    return f;
}

bool TTableModel::Write(const std::function<void()>& aWrite)
{
    try {
        aWrite();
        return true;
    } catch (const std::exception& e) {
        emit writeFailed(QString::fromUtf8(e.what()));
    }
    return false;
}

bool TTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Going through flags() means read-only columns refuse a write even when an editor tries one.
    if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable)) return false;
    const int row = index.row(), col = index.column();
    const QString text = value.toString();
    if (fPending && row == fRows.size()) {
        // The first value entered makes the pending row a row of the file.
        QStringList values = fPendingValues;
        while (values.size() < columnCount()) values << QString();
        values[col] = text;
        qint64 id = 0;
        // If the append fails, the row stays pending with its earlier values, and the text just
        // entered is lost.
        if (!Write([&] { id = fTable.Append(values); })) return false;
        TTableRow r;
        r.id = id;
        // The cut values are stored, meaning what the file holds after cutting to the field's
        // length. This lets later reads by ReadRows compare equal in Sync.
        for (int i = 0; i < columnCount(); ++i) r.values << fTable.Cut(i, values[i]);
        fRows << r;
        fPending = false;
        fPendingValues.clear();
        // The row keeps its index when it stops being pending, so only its cells are reported as
        // changed.
        emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
        return true;
    }
    if (row < 0 || row >= fRows.size()) return false;
    // A text equal to the stored value writes nothing and still reports success.
    if (fRows[row].values.value(col) == text) return true;
    if (!Write([&] { fTable.Update(fRows[row].id, col, text); })) return false;
    fRows[row].values[col] = fTable.Cut(col, text);
    emit dataChanged(index, index);
    return true;
}

QList<TTableRow> TTableModel::ReadRows(qint64 aFromId) const
{
    QList<TTableRow> rows;
    try {
        // If the refresh fails, an empty list comes back. For Sync this means every shown row is
        // removed.
        fTable.Refresh();  // a file replaced meanwhile is opened again first
    } catch (const std::exception&) {
        return rows;
    }
    QSqlDatabase db = fTable.Database();
    if (!db.isOpen()) return rows;
    QStringList cols;
    for (const TFieldDef& d : fTable.Fields()) cols << QStringLiteral("\"%1\"").arg(QLatin1String(d.name));
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The bound id is inclusive, so Sync gets the last shown row back to check it. Reload passes
    // 0.
    if (!q.prepare(QStringLiteral("SELECT rowid, %1 FROM \"%2\" WHERE rowid >= ? ORDER BY rowid")
                       .arg(cols.join(u", "), fTable.TableName())))
        return rows;
    q.addBindValue(aFromId);
    if (!q.exec()) return rows;
    const int n = int(fTable.Fields().size());
    while (q.next()) {
        TTableRow r;
        r.id = q.value(0).toLongLong();
        r.values.reserve(n);
        // Column 0 is the rowid, so the fields start at column 1.
        for (int i = 0; i < n; ++i) r.values << q.value(i + 1).toString();
        rows << r;
    }
    return rows;
}

void TTableModel::Reload()
{
    beginResetModel();
    // A reset also drops any pending row.
    fRows = ReadRows(0);
    fPending = false;
    fPendingValues.clear();
    endResetModel();
}

void TTableModel::Sync()
{
    // This fast path needs an append-only table, shown rows, and a file that has not become
    // shorter than the grid.
    if (fAppendOnly && !fRows.isEmpty() && fTable.RowCount() >= fRows.size()) {
        // The last row shown and everything after it.
        QList<TTableRow> tail = ReadRows(fRows.last().id);
        // The last shown row must come back first with the same id and values. Otherwise the
        // function falls through to the full read. With ids 1 to 10 shown and 1 to 12 in the file,
        // the tail is 10, 11, 12: row 10 is dropped from it, and 11 and 12 are inserted.
        if (!tail.isEmpty() && tail.first().id == fRows.last().id && tail.first().values == fRows.last().values) {
            tail.removeFirst();
            if (!tail.isEmpty()) {
                const int first = int(fRows.size()) + (fPending ? 1 : 0);
                beginInsertRows({}, first, first + int(tail.size()) - 1);
                fRows << tail;
                endInsertRows();
            }
            // The function returns here even when nothing new was read.
            return;
        }
    }
    const QList<TTableRow> now = ReadRows(0);
    // Both lists ascend by rowid: rows gone from the file are removed, new ones inserted where they belong,
    // rows in both get their changed cells.
    QSet<qint64> ids;
    for (const TTableRow& r : now) ids.insert(r.id);
    // Removing from the end keeps the indices of the rows not yet visited valid.
    for (int i = int(fRows.size()) - 1; i >= 0; --i) {
        const bool kept = ids.contains(fRows[i].id);
        if (kept) continue;
        beginRemoveRows({}, i, i);
        fRows.removeAt(i);
        endRemoveRows();
    }
    int i = 0;
    for (const TTableRow& r : now) {
        while (i < fRows.size() && fRows[i].id < r.id) ++i;
        if (i < fRows.size() && fRows[i].id == r.id) {
            if (fRows[i].values != r.values) {
                fRows[i].values = r.values;
                emit dataChanged(index(i, 0), index(i, columnCount() - 1));
            }
        } else {
            beginInsertRows({}, i, i);
            fRows.insert(i, r);
            endInsertRows();
        }
        ++i;
    }
}

int TTableModel::InsertPending()
{
    // A second call makes no new row and returns the existing pending row.
    if (fPending) return int(fRows.size());
    const int row = int(fRows.size());
    beginInsertRows({}, row, row);
    fPending = true;
    fPendingValues = QStringList();
    endInsertRows();
    return row;
}

void TTableModel::PostPending()
{
    if (!fPending) return;
    QStringList values = fPendingValues;
    qint64 id = 0;
    const int row = int(fRows.size());
    // The row is written even when every value is empty. If the write fails, it stays pending.
    if (!Write([&] { id = fTable.Append(values); })) return;
    TTableRow r;
    r.id = id;
    for (int i = 0; i < columnCount(); ++i) r.values << fTable.Cut(i, values.value(i));
    fRows << r;
    fPending = false;
    fPendingValues.clear();
    // The row keeps its index, so only a data change is reported.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TTableModel::CancelPending()
{
    if (!fPending) return;
    const int row = int(fRows.size());
    beginRemoveRows({}, row, row);
    fPending = false;
    fPendingValues.clear();
    endRemoveRows();
}

void TTableModel::DeleteRow(int aRow)
{
    // Deleting the pending row only drops it, and nothing is written.
    if (fPending && aRow == fRows.size()) {
        CancelPending();
        return;
    }
    if (aRow < 0 || aRow >= fRows.size()) return;
    DeleteRecord(fRows[aRow]);
}

void TTableModel::DeleteRecord(const TTableRow& aRow)
{
    // Only while the file's row still holds what was shown: the grid may have been read again while the
    // user was asked, and a replaced file's row ids name other rows.
    if (!Write([&] { fTable.DeleteIfSame(aRow); })) return;
    // After a successful write, a full Sync removes the deleted row by its id and picks up any
    // other change to the file.
    Sync();
}

}  // namespace qp::gui
