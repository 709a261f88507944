// TTableModel: one of the application's table files shown in a grid.
//
// The rows are read from the table's SQLite file through its Qt SQL connection and kept with their rowid,
// so that an edit or a deletion reaches exactly the row the user sees, also when two rows hold the same
// values (the tables have no key of their own). Every edit goes to the file at once, through the table
// object the application writes with (values cut to their field's length, the row count kept right).
//
// Columns are the table's fields in their order; the grid hides and captions them.
//
// A row inserted by the grid (the new-row line or the navigator's "insert") stays pending in the model
// until a value is entered in it or it is posted; a pending row that is cancelled or left empty never
// reaches the file.
//
// Sync() reads the file again and applies the differences as row insertions, removals and cell changes,
// so the grid keeps its current row while the application writes (the log, the statuses of the connection
// check, the unsent queue). With appendOnly (the log) only rows past the last one shown are read, unless
// the table got shorter or its last row changed (it was cleared).
#pragma once

#include "app/core/tables.h"

#include <QAbstractTableModel>
#include <QSet>

namespace qp::gui {

class TTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TTableModel(TTableFile& aTable, QObject* parent = nullptr);

    void SetReadOnlyColumns(const QSet<int>& aColumns) { fReadOnly = aColumns; }
    void SetAllReadOnly(bool aReadOnly) { fAllReadOnly = aReadOnly; }
    void SetAppendOnly(bool aAppendOnly) { fAppendOnly = aAppendOnly; }
    void SetHeaders(const QStringList& aHeaders) { fHeaders = aHeaders; }
    // Columns that hold connection texts: shown with their secrets masked; the editor gets the text itself.
    void SetMaskedColumns(const QSet<int>& aColumns) { fMasked = aColumns; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Raises nothing: a value the file does not take is reported through writeFailed and not kept.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Reads every row again (the grid is reset).
    void Reload();
    // Reads what changed in the file and applies it row by row. A pending row stays.
    void Sync();

    // The grid's insert: a pending row at the end; returns its row.
    int InsertPending();
    bool HasPending() const { return fPending; }
    int PendingRow() const { return fPending ? int(fRows.size()) : -1; }
    // Writes the pending row to the file (also when empty).
    void PostPending();
    void CancelPending();
    // Deletes row aRow from the file (or drops the pending row).
    void DeleteRow(int aRow);
    // Deletes the row aRow as shown (its id and values) if the file still holds it so; then reads the file.
    void DeleteRecord(const TTableRow& aRow);
    qint64 RowId(int aRow) const { return aRow >= 0 && aRow < fRows.size() ? fRows[aRow].id : 0; }
    // Row aRow as shown (an empty row for the pending one or none).
    TTableRow RowAt(int aRow) const { return aRow >= 0 && aRow < fRows.size() ? fRows[aRow] : TTableRow(); }
    TTableFile& Table() { return fTable; }

signals:
    // A write to the file failed (the error's text); the grid shows it in the error box.
    void writeFailed(const QString& aMessage);

private:
    QList<TTableRow> ReadRows(qint64 aFromId) const;
    bool Write(const std::function<void()>& aWrite);

    TTableFile& fTable;
    QList<TTableRow> fRows;
    QStringList fHeaders;
    QSet<int> fReadOnly;
    QSet<int> fMasked;
    bool fAllReadOnly = false;
    bool fAppendOnly = false;
    bool fPending = false;
    QStringList fPendingValues;
};

}  // namespace qp::gui
