/*
 * Keeps each program table as a single-table SQLite file whose table is named after the file and
 * whose TEXT columns follow the field list. Open validates an existing file without changing a
 * foreign one and records its device and inode; reads and writes first call FollowFile, which
 * notices a deleted or replaced file and reconnects. A validation failure is stored, and the reads
 * and writes then fail with that message through CheckUsable. Batches wrap writes in one
 * transaction, work inside them nests as savepoints, and TAppTables opens and closes its listed
 * tables together.
 */
#include "app/core/tables.h"

#include "app/core/smstext.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <limits>

#include <sys/stat.h>

namespace qp {

namespace {

QString UniqueConnectionName(const QString& aTable)
{
    // Atomic and shared by every instance, so two tables with the same name still get distinct
    // connection names, e.g. qp_table_Log_0 and qp_table_Log_1.
    static QAtomicInteger<int> counter;
    return QStringLiteral("qp_table_%1_%2").arg(aTable).arg(counter.fetchAndAddRelaxed(1));
}

}  // namespace

// The table name is the file name without its last suffix: "a.b.db" gives "a.b". aFields is a
// span, so the field array must outlive this object.
TTableFile::TTableFile(QString aFileName, std::span<const TFieldDef> aFields, bool aCreateOnClose)
    : fFileName(std::move(aFileName)), fTableName(QFileInfo(fFileName).completeBaseName()), fFields(aFields),
      fCreateOnClose(aCreateOnClose)
{}

TTableFile::~TTableFile()
{
    // The QSqlDatabase copy is scoped to end before removeDatabase, because Qt warns when a
    // connection is removed while a handle to it is still alive.
    if (fConnected) {
        {
            QSqlDatabase db = QSqlDatabase::database(fConnection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(fConnection);
    }
}

// Linear, case-insensitive search of the field list; -1 when no field has that name.
int TTableFile::FieldIndex(const QString& aName) const
{
    for (size_t i = 0; i < fFields.size(); ++i)
        if (aName.compare(QLatin1String(fFields[i].name), Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

// Only reports: unlike MarkBroken, it leaves the table usable for the next call.
void TTableFile::Fail(const QString& aReason) const
{
    throw TTableError(QStringLiteral("Таблица \"%1\": %2").arg(fPath, aReason).toStdString());
}

void TTableFile::CheckUsable() const
{
    if (!fOpen) Fail(QStringLiteral("таблица не открыта"));
    // A broken table repeats its stored message, already prefixed with the path, instead of doing
    // any work.
    if (!fBroken.isEmpty()) throw TTableError(fBroken.toStdString());
}

// Stores the message so that CheckUsable raises it on every later call, then raises it now.
void TTableFile::MarkBroken(const QString& aReason)
{
    fBroken = QStringLiteral("Таблица \"%1\": %2").arg(fPath, aReason);
    throw TTableError(fBroken.toStdString());
}

QSqlDatabase TTableFile::Database() const { return QSqlDatabase::database(fConnection, false); }

// Values are bound positionally, in order; the number of changed rows is returned, which Update
// and Delete turn into their bool.
int TTableFile::Exec(const QString& aSql, const QVariantList& aBind) const
{
    QSqlQuery q(Database());
    if (!q.prepare(aSql)) Fail(q.lastError().text());
    for (const QVariant& v : aBind) q.addBindValue(v);
    if (!q.exec()) Fail(q.lastError().text());
    return q.numRowsAffected();
}

template <class F>
void TTableFile::InTransaction(F aWork)
{
    if (fBatchDepth > 0) {
        // Inside a batch's transaction: a savepoint keeps this work all or nothing.
        const QString name = QStringLiteral("qp_work_%1").arg(++fSavepoints);
        const auto done = qScopeGuard([this] { --fSavepoints; });
        Exec(QStringLiteral("SAVEPOINT ") + name);
        try {
            aWork();
        } catch (...) {
            // Cleanup runs through bare queries rather than Exec, so a failure here cannot replace
            // the exception being rethrown.
            QSqlQuery(Database()).exec(QStringLiteral("ROLLBACK TO ") + name);
            QSqlQuery(Database()).exec(QStringLiteral("RELEASE ") + name);
            throw;
        }
        // RELEASE merges the work into the batch's transaction, which only EndBatch commits.
        Exec(QStringLiteral("RELEASE ") + name);
        return;
    }
    // Outside a batch this is a real transaction; a rollback on failure leaves the file as it was.
    QSqlDatabase db = Database();
    if (!db.transaction()) Fail(db.lastError().text());
    try {
        aWork();
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit()) Fail(db.lastError().text());
}

void TTableFile::Connect()
{
    // The name is made once per object and reused on every reconnect, so FollowFile and CreateFile
    // find the same registered connection.
    if (fConnection.isEmpty()) fConnection = UniqueConnectionName(fTableName);
    // addDatabase runs only the first time; later calls reuse the registered connection and open
    // it again.
    QSqlDatabase db = fConnected ? Database() : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), fConnection);
    fConnected = true;
    db.setDatabaseName(fPath);
    // The file must exist already: SQLite is never the one to create it (see CreateFile).
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    // The busy timeout set above makes SQLite wait up to 5000 ms for another connection's lock
    // before failing.
    if (!db.open()) Fail(db.lastError().text());
    QSqlQuery q(db);
    // Rollback journal and a full sync at every commit: a returned write is on disk, no side file stays.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=DELETE")) || !q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        Fail(q.lastError().text());
    // Device and inode of the file just opened: FollowFile compares them to spot a deleted file or
    // one renamed over this path.
    fOpenedFile = FileIdentity(fPath);
}

TTableFile::TFileIdentity TTableFile::FileIdentity(const QString& aPath)
{
    struct stat st {};
    // A failed stat, including one for a missing file, gives an identity with exists false, which
    // never matches.
    if (::stat(QFile::encodeName(aPath).constData(), &st) != 0) return {};
    return {quint64(st.st_dev), quint64(st.st_ino), true};
}

bool TTableFile::FollowFile()
{
    // Without an open connection there is nothing to follow: a write makes the missing file
    // through CreateFile.
    if (!fConnected || !Database().isOpen()) return true;
    // A batch's transaction holds the file checked when the batch began; it is looked at again after.
    if (fBatchDepth > 0) return true;
    const TFileIdentity now = FileIdentity(fPath);
    // Same device and inode: the connection still reads the file at fPath.
    if (now.exists && now.device == fOpenedFile.device && now.inode == fOpenedFile.inode) return true;
    // The file was deleted or replaced while the program ran: the connection still holds the old one
    // (writes fail with "attempt to write a readonly database" once it is deleted, reads show old rows).
    // A deleted file is made again with the rows the old connection still reads; a replacement (a file
    // renamed over it, as configuration management does) is taken as it is, empty or not.
    const QList<TTableRow> earlier = now.exists ? QList<TTableRow>() : ReadRows();
    Database().close();
    fOpen = false;
    Open();  // checks a replacement as at start-up: a file that is not ours raises and is never written
    // Open has validated and connected the replacement; the caller gets false, so Update and
    // Delete refuse ids taken from the old file.
    if (now.exists) {
        Refresh();
        return false;  // row ids read before name rows of another file
    }
    // For a deleted file, Open returned at its missing-file check and left the connection
    // registered but closed; CreateFile makes the file and reconnects.
    CreateFile();
    // Copied with their rowids, so that a row id held by a running job still names its row.
    QStringList cols{QStringLiteral("rowid")}, marks{QStringLiteral("?")};
    for (const TFieldDef& d : fFields) {
        cols << QStringLiteral("\"%1\"").arg(QLatin1String(d.name));
        marks << QStringLiteral("?");
    }
    const QString insert =
        QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)").arg(fTableName, cols.join(u','), marks.join(u','));
    // One transaction: either every saved row is back or none is, with a single synced commit.
    InTransaction([&] {
        for (const TTableRow& row : earlier) {
            QVariantList bind{row.id};
            for (const QString& v : row.values) bind << v;
            Exec(insert, bind);
        }
    });
    // The count is the number of rows restored: three rows read before the deletion give fRowCount
    // 3.
    fRowCount = earlier.size();
    return true;
}

void TTableFile::OpenToCheck()
{
    // In check-only mode an empty database is reported through fTableMissing instead of getting
    // its table; the guard clears the flag even when Open throws.
    fCheckOnly = true;
    const auto reset = qScopeGuard([this] { fCheckOnly = false; });
    Open();
}

void TTableFile::Open()
{
    // Already open, broken or not: only Close resets the state for a new check.
    if (fOpen) return;
    fTableMissing = false;
    fPath = QFileInfo(fFileName).absoluteFilePath();
    fBroken.clear();
    fRowCount = 0;
    // Marked open before the checks, so a table that fails them stays open and broken, and Close
    // is needed before trying again; a missing file is not an error.
    fOpen = true;
    if (!QFileInfo::exists(fPath)) return;

    // Read the header before SQLite sees the file: a foreign file is reported, never touched.
    QFile f(fPath);
    if (!f.open(QIODevice::ReadOnly)) MarkBroken(QStringLiteral("файл не читается (%1)").arg(f.errorString()));
    const QByteArray head = f.read(16);
    f.close();
    // An empty read passes (a zero-length file, such as one CreateFile made before the table
    // existed); anything else must carry SQLite's 16-byte header.
    if (!head.isEmpty() && head != QByteArray("SQLite format 3\0", 16))
        MarkBroken(QStringLiteral("файл не является таблицей программы (не база SQLite); он не будет изменён"));
    QString reason;
    try {
        Connect();
        QSqlQuery q(Database());
        if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'")))
            throw std::runtime_error(q.lastError().text().toStdString());
        QStringList tables;
        while (q.next()) tables << q.value(0).toString();
        if (tables.isEmpty()) {
            // An empty database (a file created by us just before a crash): ours, without its table yet.
            fTableMissing = fCheckOnly;
            if (!fCheckOnly) CreateFile();
            return;
        }
        // The table name is matched case-insensitively, but the columns below must equal the field
        // names exactly, in order and case.
        if (!tables.contains(fTableName, Qt::CaseInsensitive))
            throw std::runtime_error(
                QStringLiteral("в файле нет таблицы %1; он не будет изменён").arg(fTableName).toStdString());
        if (!q.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(fTableName)))
            throw std::runtime_error(q.lastError().text().toStdString());
        QStringList columns;
        while (q.next()) columns << q.value(1).toString();
        QStringList expected;
        for (const TFieldDef& d : fFields) expected << QLatin1String(d.name);
        if (columns != expected)
            throw std::runtime_error(
                QStringLiteral("поля таблицы (%1) не совпадают с ожидаемыми (%2); файл не будет изменён")
                    .arg(columns.join(u','), expected.join(u','))
                    .toStdString());
        // Counts the rows; the FollowFile inside finds the identity Connect just stored and does
        // nothing.
        Refresh();
    } catch (const TTableError& e) {
        fBroken = QString::fromStdString(e.what());
        throw;
    } catch (const std::exception& e) {
        reason = QString::fromStdString(e.what());
    }
    // Other failures are prefixed and stored by MarkBroken, so each check that fails inside the
    // try leaves the table broken.
    if (!reason.isEmpty()) MarkBroken(reason);
}

void TTableFile::CreateFile()
{
    // An existing file, such as a zero-length one, is used as it is.
    if (!QFileInfo::exists(fPath)) {
        // Created by us first, owner-only, so the database and its journal never carry wider rights.
        QFile f(fPath);
        // NewOnly fails if a file appeared at fPath after the existence check.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            Fail(QStringLiteral("файл не создаётся (%1)").arg(f.errorString()));
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.close();
    }
    if (!fConnected || !Database().isOpen()) Connect();
    QStringList cols;
    for (const TFieldDef& d : fFields) cols << QStringLiteral("\"%1\" TEXT").arg(QLatin1String(d.name));
    // IF NOT EXISTS makes this a no-op when the table is there; every column is TEXT, in field
    // order, which lets Append and Replace insert positionally.
    Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (%2)").arg(fTableName, cols.join(u", ")));
}

void TTableFile::EnsureFile()
{
    // Called before writes: a closed or broken table raises first.
    CheckUsable();
    // The batch's transaction holds the file checked when the batch began.
    if (fBatchDepth > 0) return;
    // An open connection: its file is checked by one stat (FollowFile); otherwise the file is made.
    if (fConnected && Database().isOpen())
        FollowFile();
    else
        CreateFile();
}

void TTableFile::Close()
{
    if (!fOpen) return;
    ++fClosings;
    std::string error;
    // Forcing the depth to 1 makes the single EndBatch call commit however deeply batches were
    // nested.
    if (fBatchDepth > 0) {
        // Closed while a batch is open (the end of the program): what it wrote is kept.
        fBatchDepth = 1;
        try {
            EndBatch();
        } catch (const TTableError& e) {
            error = e.what();
        }
    }
    // A broken file is left alone. With fCreateOnClose the file is made even if nothing was
    // written; otherwise only an existing file is checked and followed.
    if (fBroken.isEmpty() && (fCreateOnClose || QFileInfo::exists(fPath))) {
        try {
            EnsureFile();
        } catch (const TTableError& e) {
            error = e.what();
        }
    }
    if (fConnected) Database().close();
    fOpen = false;
    // The connection stays registered for a later Open; only the destructor removes it. When both
    // steps failed, the second error is the one raised.
    if (!error.empty()) throw TTableError(error);
}

void TTableFile::Refresh()
{
    CheckUsable();
    FollowFile();
    // No connection means no file yet, which counts as zero rows.
    if (!fConnected || !Database().isOpen()) {
        fRowCount = 0;
        return;
    }
    QSqlQuery q(Database());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(fTableName)) || !q.next()) Fail(q.lastError().text());
    fRowCount = q.value(0).toLongLong();
}

QList<TTableRow> TTableFile::Rows()
{
    CheckUsable();
    FollowFile();
    return ReadRows();
}

QList<TTableRow> TTableFile::Rows(const std::function<void()>& aBetween)
{
    CheckUsable();
    FollowFile();
    QList<TTableRow> rows;
    if (!fConnected || !Database().isOpen()) return rows;
    // Keyset paging by rowid: each chunk starts after the last id read, so rows added or removed
    // between chunks never shift the later ones.
    const QString sql = QStringLiteral("SELECT rowid, %1 FROM \"%2\" WHERE rowid > ? ORDER BY rowid LIMIT %3")
                            .arg(ColumnList(), fTableName)
                            .arg(kChunkRows);
    // The smallest qint64, so the first chunk starts at the lowest rowid.
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        qsizetype read = 0;
        {
            QSqlQuery q(Database());
            q.setForwardOnly(true);
            q.prepare(sql);
            q.addBindValue(after);
            if (!q.exec()) Fail(q.lastError().text());
            while (q.next()) {
                rows << RowOf(q);
                after = rows.last().id;
                ++read;
            }
        }
        // A short chunk is the last; a full one costs one more query, which may return nothing.
        if (read < kChunkRows) break;
        if (aBetween) aBetween();
        // The file may have been replaced while the loop turned: the rest comes from the file as it is now.
        CheckUsable();
        FollowFile();
        if (!fConnected || !Database().isOpen()) break;
    }
    return rows;
}

QList<QStringList> TTableFile::ReadFields(std::initializer_list<int> aFields)
{
    CheckUsable();
    FollowFile();
    QList<QStringList> rows;
    if (!fConnected || !Database().isOpen()) return rows;
    QStringList cols;
    // aFields are indexes into the field list; each returned list holds those fields in the order
    // given, with rows in rowid order.
    for (int f : aFields) cols << QStringLiteral("\"%1\"").arg(QLatin1String(fFields[f].name));
    QSqlQuery q(Database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY rowid").arg(cols.join(u", "), fTableName)))
        Fail(q.lastError().text());
    const int n = int(aFields.size());
    while (q.next()) {
        QStringList r;
        r.reserve(n);
        for (int i = 0; i < n; ++i) r << q.value(i).toString();
        rows << r;
    }
    return rows;
}

// No usability check and no FollowFile here: FollowFile calls this to save a deleted file's rows
// through the old connection.
QList<TTableRow> TTableFile::ReadRows() const
{
    QList<TTableRow> rows;
    if (!fConnected || !Database().isOpen()) return rows;
    QSqlQuery q(Database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT rowid, %1 FROM \"%2\" ORDER BY rowid").arg(ColumnList(), fTableName)))
        Fail(q.lastError().text());
    while (q.next()) rows << RowOf(q);
    return rows;
}

QString TTableFile::ColumnList() const
{
    QStringList cols;
    for (const TFieldDef& d : fFields) cols << QStringLiteral("\"%1\"").arg(QLatin1String(d.name));
    return cols.join(u", ");
}

TTableRow TTableFile::RowOf(const QSqlQuery& aQuery) const
{
    TTableRow r;
    // Column 0 is the rowid, followed by the fields in ColumnList's order.
    r.id = aQuery.value(0).toLongLong();
    r.values.reserve(qsizetype(fFields.size()));
    for (int i = 0; i < int(fFields.size()); ++i) r.values << aQuery.value(i + 1).toString();
    return r;
}

QString TTableFile::Cut(int aField, const QString& aValue) const
{
    // Values are cut the same way when written and when compared in DeleteIfHolds, so a compared
    // value matches what was stored from the same input.
    return CutToLength(aValue, fFields[size_t(aField)].length);
}

qint64 TTableFile::Append(const QStringList& aValues)
{
    // Positional VALUES relies on Open or CreateFile having fixed the columns to the field list,
    // in order; missing values are written empty and extra ones ignored.
    EnsureFile();
    QStringList marks;
    QVariantList bind;
    for (int i = 0; i < int(fFields.size()); ++i) {
        marks << QStringLiteral("?");
        bind << Cut(i, aValues.value(i));
    }
    QSqlQuery q(Database());
    if (!q.prepare(QStringLiteral("INSERT INTO \"%1\" VALUES (%2)").arg(fTableName, marks.join(u','))))
        Fail(q.lastError().text());
    for (const QVariant& v : bind) q.addBindValue(v);
    if (!q.exec()) Fail(q.lastError().text());
    ++fRowCount;
    // The new rowid, usable with Update and Delete until the file is replaced.
    return q.lastInsertId().toLongLong();
}

bool TTableFile::Update(qint64 aId, int aField, const QString& aValue)
{
    // false means the file was replaced and aId may name a row of another file, so nothing is
    // written.
    if (!EnsureRowIds()) return false;
    return Exec(QStringLiteral("UPDATE \"%1\" SET \"%2\" = ? WHERE rowid = ?")
                    .arg(fTableName, QLatin1String(fFields[size_t(aField)].name)),
                {Cut(aField, aValue), aId}) > 0;
}

bool TTableFile::UpdateRow(qint64 aId, const QStringList& aValues)
{
    if (!EnsureRowIds()) return false;
    QStringList sets;
    QVariantList bind;
    for (int i = 0; i < int(fFields.size()); ++i) {
        sets << QStringLiteral("\"%1\" = ?").arg(QLatin1String(fFields[size_t(i)].name));
        bind << Cut(i, aValues.value(i));
    }
    bind << aId;
    return Exec(QStringLiteral("UPDATE \"%1\" SET %2 WHERE rowid = ?").arg(fTableName, sets.join(u", ")), bind) > 0;
}

bool TTableFile::Delete(qint64 aId) { return DeleteIfHolds(aId, {}); }

bool TTableFile::DeleteIfHolds(qint64 aId, const QList<std::pair<int, QString>>& aValues)
{
    if (!EnsureRowIds()) return false;
    QString where = QStringLiteral("rowid = ?");
    QVariantList bind{aId};
    for (const auto& [field, value] : aValues) {
        where += QStringLiteral(" AND \"%1\" IS ?").arg(QLatin1String(fFields[size_t(field)].name));
        bind << Cut(field, value);
    }
    // The count drops only for a row actually deleted; a missing rowid or a changed value deletes
    // nothing.
    const bool deleted = Exec(QStringLiteral("DELETE FROM \"%1\" WHERE %2").arg(fTableName, where), bind) > 0;
    if (deleted) --fRowCount;
    return deleted;
}

bool TTableFile::UpdateFields(qint64 aId, std::initializer_list<int> aFields, const QStringList& aValues)
{
    if (!EnsureRowIds()) return false;
    QStringList sets;
    QVariantList bind;
    int i = 0;
    // aValues pairs with aFields by position: the i-th value goes to the i-th listed field.
    for (int field : aFields) {
        sets << QStringLiteral("\"%1\" = ?").arg(QLatin1String(fFields[size_t(field)].name));
        bind << Cut(field, aValues.value(i++));
    }
    bind << aId;
    return Exec(QStringLiteral("UPDATE \"%1\" SET %2 WHERE rowid = ?").arg(fTableName, sets.join(u", ")), bind) > 0;
}

void TTableFile::BeginBatch()
{
    // Only the outermost BeginBatch checks the file and opens the transaction; inner calls only
    // deepen the count.
    if (fBatchDepth == 0) {
        EnsureFile();
        QSqlDatabase db = Database();
        if (!db.transaction()) Fail(db.lastError().text());
    }
    ++fBatchDepth;
}

void TTableFile::EndBatch()
{
    // Only the call that brings the depth to zero commits; at depth zero the call does nothing.
    if (fBatchDepth == 0 || --fBatchDepth > 0) return;
    QSqlDatabase db = Database();
    if (db.isOpen() && !db.commit()) {
        const QString reason = db.lastError().text();
        db.rollback();
        // The batch's rows are gone: the count follows the file again.
        try {
            Refresh();
        } catch (const TTableError&) {}
        Fail(reason);
    }
}

bool TTableFile::DeleteIfSame(const TTableRow& aRow)
{
    QList<std::pair<int, QString>> values;
    // Every field must still hold what aRow read; a row edited since then is kept and false
    // returned.
    for (int i = 0; i < int(fFields.size()); ++i) values.append({i, aRow.values.value(i)});
    return DeleteIfHolds(aRow.id, values);
}

bool TTableFile::EnsureRowIds()
{
    CheckUsable();
    // FollowFile's false for a replaced file is passed on; a missing file is created empty.
    if (fConnected && Database().isOpen()) return FollowFile();
    CreateFile();
    return true;
}

void TTableFile::Replace(const QList<QStringList>& aRows)
{
    EnsureFile();
    const QString insert = QStringLiteral("INSERT INTO \"%1\" VALUES (%2)")
                               .arg(fTableName, QStringList(qsizetype(fFields.size()), QStringLiteral("?")).join(u','));
    // The delete and the inserts form one unit (a savepoint inside a batch), so a failure keeps
    // the old rows.
    InTransaction([&] {
        Exec(QStringLiteral("DELETE FROM \"%1\"").arg(fTableName));
        for (const QStringList& row : aRows) {
            QVariantList bind;
            for (int i = 0; i < int(fFields.size()); ++i) bind << Cut(i, row.value(i));
            Exec(insert, bind);
        }
    });
    fRowCount = aRows.size();
}

namespace {

// Runs aStep on every table; the first error is raised after all were tried.
template <class F>
void ForEachTable(std::initializer_list<TTableFile*> aTables, F aStep)
{
    std::string first;
    for (TTableFile* t : aTables) {
        try {
            aStep(*t);
        } catch (const TTableError& e) {
            if (first.empty()) first = e.what();
        }
    }
    if (!first.empty()) throw TTableError(first);
}

}  // namespace

void TAppTables::OpenAll()
{
    // Opened in this order; CloseAll closes the same tables in the same order.
    ForEachTable({&ConnectDB, &Wardlist, &NotSendSMS, &Log, &AlertState, &Checks}, [](TTableFile& t) { t.Open(); });
}

void TAppTables::CloseAll()
{
    ForEachTable({&ConnectDB, &Wardlist, &NotSendSMS, &Log, &AlertState, &Checks}, [](TTableFile& t) { t.Close(); });
}

}  // namespace qp
