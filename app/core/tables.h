// The four tables of the application, each in a file of its own in the working directory.
//
// A table file is an SQLite database named like the table's file ("connectDB.cds", ...) holding one table
// named after the file's base name (connectDB, Wardlist, nosendsms, log) whose columns are the fields in
// their order, all TEXT; row order is insertion (rowid) order, so `sqlite3 log.cds 'select * from log'`
// shows the log as the program keeps it. Every write is its own transaction in rollback-journal mode with
// synchronous=FULL: when a call returns, the row is on disk and no side file is left. Only a batch
// (TTableBatch: the results of one connection pass) gathers its writes into one transaction, on disk when
// the batch ends; a crash in the middle loses that batch's writes and nothing else. New files are
// readable by their owner only (connection texts can hold passwords). A value longer than its field is cut
// to that many characters; text is stored as Unicode.
//
// Every read and write first compares the file's identity (device, inode) with the one it opened, so a
// file deleted or replaced while the program runs is noticed at once: a vanished file is created again with
// the rows it held; a replacement (a file renamed over it) is checked and used as at start-up, as it is
// (never refilled with the old rows). Row ids read from the old file name nothing in a replacement: a
// write by row id that finds the file replaced writes nothing and returns false.
//
// A file that exists but is not such a table (another program's file, a file of the old format, a damaged
// database) is never written to: opening it raises TTableError naming the file and the reason, and every
// later write to that table raises the same error.
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <span>
#include <utility>
#include <stdexcept>
#include <utility>

class QSqlQuery;

namespace qp {

class TTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TFieldDef {
    const char* name;
    int length;  // characters
};

// One row: its rowid and the values of every field, in field order.
struct TTableRow {
    qint64 id = 0;
    QStringList values;
    const QString& operator[](int i) const { return values[i]; }
};

class TTableFile {
public:
    // aFileName: the file's name (relative names are taken in the working directory at Open()).
    // aCreateOnClose: Close() creates the file when it does not exist yet (an empty table written out).
    TTableFile(QString aFileName, std::span<const TFieldDef> aFields, bool aCreateOnClose = true);
    ~TTableFile();
    TTableFile(const TTableFile&) = delete;
    TTableFile& operator=(const TTableFile&) = delete;

    // Loads the file if it exists (checking that it is ours); otherwise the table starts empty and its
    // file is created by the first write or by Close() (see aCreateOnClose).
    void Open();
    // Open() that never writes (for checking a configuration): an empty database keeps having no table,
    // which TableMissing() then tells.
    void OpenToCheck();
    bool TableMissing() const { return fTableMissing; }
    // Creates the file if it does not exist yet (unless made without aCreateOnClose), then releases it.
    void Close();
    bool IsOpen() const { return fOpen; }

    QString FileName() const { return fFileName; }
    QString FilePath() const { return fPath; }
    QString TableName() const { return fTableName; }
    std::span<const TFieldDef> Fields() const { return fFields; }
    int FieldIndex(const QString& aName) const;
    // Creates the file now if it does not exist; the grids of the window open the same file.
    void EnsureFile();
    // The connection the table is read and written through (open once the file exists).
    QSqlDatabase Database() const;

    // Number of rows; kept up to date by this object's writes, read from the file at Open().
    qint64 RowCount() const { return fRowCount; }
    // Rows in insertion order. The file is read again, so edits made by a grid through Database() show.
    QList<TTableRow> Rows();
    // The same, read kChunkRows rows at a time with aBetween called between the chunks (a long table read
    // while the event loop turns). A row written between two chunks is read as it is then.
    QList<TTableRow> Rows(const std::function<void()>& aBetween);
    static constexpr int kChunkRows = 1000;
    // Only the fields aFields of every row, in insertion order: cheaper than Rows() for a long table.
    QList<QStringList> ReadFields(std::initializer_list<int> aFields);
    // Appends a row (missing values are empty, long ones cut); returns its rowid.
    qint64 Append(const QStringList& aValues);
    // Writes one field of a row; false when there is no such row (or the file was replaced).
    bool Update(qint64 aId, int aField, const QString& aValue);
    // Writes every field of one row in one statement (missing values are empty, long ones cut).
    bool UpdateRow(qint64 aId, const QStringList& aValues);
    // Deletes one row; false when there is no such row (or the file was replaced).
    bool Delete(qint64 aId);
    // Deletes the row only while its fields aValues (field, value; compared as stored, cut) still hold
    // those values: a row edited meanwhile (a number corrected in the grid) stays.
    bool DeleteIfHolds(qint64 aId, const QList<std::pair<int, QString>>& aValues);
    // DeleteIfHolds with every field of aRow.
    bool DeleteIfSame(const TTableRow& aRow);
    // Deletes every row and appends aRows, in one transaction.
    void Replace(const QList<QStringList>& aRows);
    // Writes several fields of one row in one statement: aValues[i] into field aFields[i].
    bool UpdateFields(qint64 aId, std::initializer_list<int> aFields, const QStringList& aValues);

    // Batches (see TTableBatch): from BeginBatch to the matching EndBatch every write of this object, and of
    // the grids that share its connection, is part of one transaction, committed by the outermost EndBatch.
    void BeginBatch();
    void EndBatch();
    bool InBatch() const { return fBatchDepth > 0; }
    // Counts the Close() calls: a batch begun before a close is not the one open after it.
    quint64 Closings() const { return fClosings; }
    // Reads the row count from the file again (after a grid wrote to it).
    void Refresh();
    // aValue as field aField stores it (cut to the field's length).
    QString Cut(int aField, const QString& aValue) const;

private:
    // The file a connection has open, so that a file deleted or replaced meanwhile is noticed.
    struct TFileIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        bool exists = false;
    };
    static TFileIdentity FileIdentity(const QString& aPath);
    // Before every read and write: a file deleted or replaced since it was opened is reopened (a vanished
    // one re-created with the rows the old connection still reads, a replacement taken as it is), its row
    // count read again. False when it was replaced: row ids read before name rows of another file.
    bool FollowFile();
    // Before a write by row id: the file made or followed; false when row ids read before mean nothing.
    bool EnsureRowIds();
    QList<TTableRow> ReadRows() const;
    // The quoted field names for a SELECT, and a row of a "SELECT rowid, <ColumnList()>" query.
    QString ColumnList() const;
    TTableRow RowOf(const QSqlQuery& aQuery) const;
    void CheckUsable() const;
    [[noreturn]] void MarkBroken(const QString& aReason);
    void CreateFile();
    void Connect();
    // Returns the number of rows changed.
    int Exec(const QString& aSql, const QVariantList& aBind = {}) const;
    // Runs aWork in one transaction, rolled back when it raises.
    template <class F>
    void InTransaction(F aWork);
    [[noreturn]] void Fail(const QString& aReason) const;

    QString fFileName;
    QString fTableName;
    std::span<const TFieldDef> fFields;
    QString fPath;
    QString fConnection;
    QString fBroken;  // why the file is not ours; empty when it is
    bool fCreateOnClose = true;
    bool fCheckOnly = false;
    bool fTableMissing = false;
    bool fOpen = false;
    bool fConnected = false;
    qint64 fRowCount = 0;
    TFileIdentity fOpenedFile;
    int fBatchDepth = 0;
    quint64 fClosings = 0;
    int fSavepoints = 0;  // nested InTransaction calls inside a batch
};

// The writes to a table between its construction and its end (or Commit) in one transaction: one commit,
// so one sync to disk, for a whole pass instead of one per row. The writes made so far are committed when
// it ends by an exception too: they were as valid as any single write.
class TTableBatch {
public:
    explicit TTableBatch(TTableFile& aTable) : fTable(&aTable) { fTable->BeginBatch(); }
    ~TTableBatch()
    {
        try {
            Commit();
        } catch (...) {
            // Not thrown from a destructor; the next write to the table reports the same failure.
        }
    }
    TTableBatch(const TTableBatch&) = delete;
    TTableBatch& operator=(const TTableBatch&) = delete;
    // Ends the batch now; raises TTableError when the commit fails.
    void Commit()
    {
        if (TTableFile* t = std::exchange(fTable, nullptr)) t->EndBatch();
    }

private:
    TTableFile* fTable;
};

// Field layouts of the four tables.
namespace tables {
inline constexpr TFieldDef kConnectDB[] = {
    {"COM", 500},
    {"StringConnect", 500},
    {"Description", 1000},
    {"Status", 50},
    {"DateConnect_Successfully", 100},
    {"DateConnect_Last", 100},
    {"Param1", 100},
    {"Param2", 100},
    {"Param3", 100},
};
inline constexpr TFieldDef kWardlist[] = {{"NomerSMS", 50}, {"AddToSMS", 100}, {"Description", 500}};
inline constexpr TFieldDef kNotSendSMS[] = {{"Data", 100}, {"Nomer", 100}, {"TextSMS", 500}, {"NameFile", 100}};
inline constexpr TFieldDef kLog[] = {{"Data", 100}, {"Nomer", 100}, {"Description", 500}, {"Status", 50}};
// The alert state of the connection list (see TAlertState): times are UTC, ISO 8601; flags "1"/"0".
inline constexpr TFieldDef kAlertState[] = {
    {"Connection", 64},   {"COM", 500},      {"Description", 1000}, {"FailedPasses", 10}, {"Alerted", 1},
    {"FailingSince", 40}, {"LastNamed", 40}, {"Acknowledged", 1},   {"Reason", 500},
};
// The SQL checks of the connections (see sqlchecks.h): what to run where and its thresholds, then what the
// last pass found (Value, State, DateLast; Raw: the query's own figure, for checks of growth).
inline constexpr TFieldDef kChecks[] = {
    {"Connection", 1000}, {"Name", 100},     {"SQL", 4000},   {"Warning", 50},      {"Critical", 50},
    {"Direction", 20},    {"Unit", 20},      {"Enabled", 10}, {"SmsOnWarning", 10}, {"Value", 100},
    {"State", 500},       {"DateLast", 100}, {"Raw", 100},
};

// Field positions used by the code.
enum TConnectField { cfCOM = 0, cfStringConnect, cfDescription, cfStatus, cfDateSuccessfully, cfDateLast };
enum TNotSendField { nsData = 0, nsNomer, nsTextSMS, nsNameFile };
enum TLogField { lgData = 0, lgNomer, lgDescription, lgStatus };
enum TAlertStateField {
    asConnection = 0,
    asCOM,
    asDescription,
    asFailedPasses,
    asAlerted,
    asFailingSince,
    asLastNamed,
    asAcknowledged,
    asReason
};
enum TCheckField {
    ckConnection = 0,
    ckName,
    ckSQL,
    ckWarning,
    ckCritical,
    ckDirection,
    ckUnit,
    ckEnabled,
    ckSmsOnWarning,
    ckValue,
    ckState,
    ckDateLast,
    ckRaw
};
}  // namespace tables

// The data module's four tables: ClientDataSet_ConnectDB, ClientDataSet_Wardlist,
// ClientDataSet_NotSendSMS and ClientDataSet_Log, in the files "connectDB.cds", "Wardlist.cds",
// "nosendsms.cds" and "log.cds"; beside them the alert state of the connection list, "alertstate.cds",
// whose file is created only once there is state to keep (settings of the section [Alerts]), and the SQL
// checks of the connections, "checks.cds", created by the first check added.
struct TAppTables {
    TTableFile ConnectDB{QStringLiteral("connectDB.cds"), tables::kConnectDB};
    TTableFile Wardlist{QStringLiteral("Wardlist.cds"), tables::kWardlist};
    TTableFile NotSendSMS{QStringLiteral("nosendsms.cds"), tables::kNotSendSMS};
    TTableFile Log{QStringLiteral("log.cds"), tables::kLog};
    TTableFile AlertState{QStringLiteral("alertstate.cds"), tables::kAlertState, false};
    TTableFile Checks{QStringLiteral("checks.cds"), tables::kChecks, false};

    // Opens all of them; the first table that cannot be opened raises after the others were tried.
    void OpenAll();
    // Closes all of them (creating the four files that do not exist); the first error is raised after all
    // were tried.
    void CloseAll();
};

}  // namespace qp
