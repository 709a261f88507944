// The four table files and the event log: when files appear, owner-only rights, foreign files left
// untouched, field lengths, the 65,000-row rule and the two clearing commands.
#include "appfixture.h"

#include "app/core/controlnames.h"
#include "app/core/timestamp.h"

#include <QSqlQuery>

#include <cstdio>

#include <sqlite3.h>

using namespace qp;
using namespace qptest;

namespace {

class TablesTest : public AppTest {};

QByteArray ReadAll(const QString& aPath)
{
    QFile f(aPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(TablesTest, FilesAppearOnFirstEntryAndAtExitReadableByTheOwnerOnly)
{
    StartApp(false);
    for (const char* f : {"connectDB.cds", "Wardlist.cds", "nosendsms.cds", "log.cds"})
        EXPECT_FALSE(QFile::exists(Path(QLatin1String(f)))) << f;
    app->AddTocxMemo_Log(QStringLiteral("first"), true, QString(), QStringLiteral("Info"));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("log.cds"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("connectDB.cds"))));
    app->Shutdown();
    for (const char* f : {"connectDB.cds", "Wardlist.cds", "nosendsms.cds", "log.cds"}) {
        SCOPED_TRACE(f);
        const QString path = Path(QLatin1String(f));
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal"))) << "no side file between writes";
    }
    // The layout a DBA sees with sqlite3: one table named after the file, the fields as TEXT columns.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
    db.setDatabaseName(Path(QStringLiteral("log.cds")));
    ASSERT_TRUE(db.open());
    {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT Data, Nomer, Description, Status FROM log")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(2).toString(), QStringLiteral("first"));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
}

// Rows of the table as another process sees them (only what is committed).
qint64 CommittedRows(const QString& aPath, const char* aTable)
{
    sqlite3* db = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(aPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const QByteArray sql = QByteArray("SELECT count(*) FROM ") + aTable;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// A burst of entries costs one commit per turn of the event loop, not one per entry; the first is on disk at
// once, the rest when the loop turns or the table is closed, and the window shows every one at once.
TEST_F(TablesTest, ALogBurstIsCommittedOncePerTurnAndNoEntryIsLost)
{
    StartApp(false);
    const QString log = Path(QStringLiteral("log.cds"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const qint64 before = round == 0 ? 0 : CommittedRows(log, "log");
        for (int i = 0; i < 200; ++i)
            app->AddTocxMemo_Log(QStringLiteral("entry %1").arg(i), true, QString(), QStringLiteral("Info"));
        EXPECT_EQ(CommittedRows(log, "log"), before + 1) << "the first entry of the turn is committed at once";
        EXPECT_TRUE(app->Controls().Lines(ctl::MemoLog).last().endsWith(QStringLiteral("entry 199")));
        QCoreApplication::processEvents();
        EXPECT_EQ(CommittedRows(log, "log"), before + 200);
    }
    // Closed before the loop turns: what the open group holds is kept.
    for (int i = 0; i < 50; ++i)
        app->AddTocxMemo_Log(QStringLiteral("late %1").arg(i), true, QString(), QStringLiteral("Info"));
    app->Shutdown();
    EXPECT_EQ(CommittedRows(log, "log"), 450);
    QCoreApplication::processEvents();  // the end of the turn after the close ends nothing of anybody's
}

// A long table read in chunks with the loop turning between them reads every row once, in order, and a row
// added meanwhile at the end is read too.
TEST_F(TablesTest, ChunkedReadGivesEveryRowOnceInOrder)
{
    StartApp(false);
    TTableFile& t = app->Tables().NotSendSMS;
    const int n = TTableFile::kChunkRows * 2 + 17;
    QList<QStringList> rows;
    for (int i = 0; i < n; ++i) rows << QStringList{QString::number(i), QStringLiteral("+7"), QStringLiteral("text")};
    t.Replace(rows);
    int between = 0;
    const QList<TTableRow> read = t.Rows([&] {
        if (between++ == 0) t.Append({QStringLiteral("added"), QStringLiteral("+7"), QStringLiteral("text")});
    });
    EXPECT_EQ(between, 2);
    ASSERT_EQ(read.size(), n + 1);
    for (int i = 0; i < n; ++i) ASSERT_EQ(read[i].values[0], QString::number(i));
    EXPECT_EQ(read.last().values[0], QStringLiteral("added"));
    EXPECT_EQ(t.Rows(nullptr).size(), t.Rows().size());
}

TEST(TimeStamp, HourMinuteSecondThenDayMonthYear)
{
    EXPECT_EQ(TimeStamp(QDateTime(QDate(2011, 11, 5), QTime(14, 3, 22))), QStringLiteral("14:03:22 05:11:2011"));
    EXPECT_EQ(TimeStamp(QDateTime(QDate(2026, 1, 31), QTime(0, 0, 9))), QStringLiteral("00:00:09 31:01:2026"));
}

TEST_F(TablesTest, ATableFileRemovedOrReplacedWhileRunningIsReopened)
{
    StartApp(false);
    TTableFile& unsent = app->Tables().NotSendSMS;
    const QString file = Path(QStringLiteral("nosendsms.cds"));
    const qint64 first = unsent.Append({QStringLiteral("1"), QStringLiteral("+7001"), QStringLiteral("a")});
    unsent.Append({QStringLiteral("2"), QStringLiteral("+7002"), QStringLiteral("b")});
    const QString copy = Path(QStringLiteral("nosendsms-copy.cds"));
    ASSERT_TRUE(QFile::copy(file, copy));

    // Before, the connection kept the deleted file: "attempt to write a readonly database" at every write.
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_NO_THROW(unsent.Append({QStringLiteral("3"), QStringLiteral("+7003"), QStringLiteral("c")}));
    EXPECT_TRUE(QFile::exists(file));
    auto texts = [&] {
        QStringList out;
        for (const QStringList& r : Rows(unsent)) out << r[tables::nsTextSMS];
        return out;
    };
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}))
        << "earlier rows kept";
    EXPECT_EQ(unsent.RowCount(), 3);
    EXPECT_EQ(unsent.Rows().value(0).id, first) << "rows keep their ids";
    EXPECT_EQ(QFile(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // Replaced by another table file of ours (a copy put back): used as found.
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(file).constData()), 0);
    unsent.Append({QStringLiteral("4"), QStringLiteral("+7004"), QStringLiteral("d")});
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")}));
    EXPECT_EQ(unsent.RowCount(), 3);

    // The event log: every job stopped at its first entry once log.cds was gone.
    app->AddTocxMemo_Log(QStringLiteral("before"), true, QString(), logstatus::Info);
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("log.cds"))));
    app->AddTocxMemo_Log(QStringLiteral("after"), true, QString(), logstatus::Info);
    EXPECT_EQ(Rows(app->Tables().Log).size(), 2);
    EXPECT_EQ(app->Tables().Log.RowCount(), 2);

    // Replaced by a file that is not ours: reported, and left as it is.
    const QByteArray foreign("not a table of ours");
    {
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(foreign);
    }
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(file).constData()), 0);
    EXPECT_THROW(unsent.Append({QStringLiteral("5")}), TTableError);
    EXPECT_EQ(ReadAll(file), foreign);
}

// A table file renamed over (as configuration management does) while the program runs: the next read
// shows the new file's rows, never the old file's; a replacement is taken as it is, an empty one included;
// row ids read from the old file write nothing into the new one.
TEST_F(TablesTest, AFileRenamedOverIsReadAtOnceAndTakenAsItIs)
{
    StartApp(false);
    TTableFile& ward = app->Tables().Wardlist;
    ward.Append({QStringLiteral("+79160000001")});
    const QString file = Path(QStringLiteral("Wardlist.cds"));
    // The replacement: another table file of ours, made beside it and renamed over it.
    const auto replaceWith = [&](const QStringList& aNumbers) {
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("next"))));
        const QString next = Path(QStringLiteral("next/Wardlist.cds"));
        {
            TTableFile other(next, tables::kWardlist);
            other.Open();
            other.EnsureFile();
            for (const QString& n : aNumbers) other.Append({n, QString(), QStringLiteral("new")});
            other.Close();
        }
        ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData()), 0);
    };
    const auto numbers = [&] {
        QStringList out;
        for (const TTableRow& r : ward.Rows()) out << r[0];
        return out;
    };

    // Before, the service never wrote the list, so it kept reading the deleted file: the old numbers.
    replaceWith({QStringLiteral("+79160000002"), QStringLiteral("+79160000003")});
    EXPECT_EQ(numbers(), (QStringList{QStringLiteral("+79160000002"), QStringLiteral("+79160000003")}));
    EXPECT_EQ(ward.RowCount(), 2);

    // A row id read before the replacement names nothing in the new file: the write that finds the file
    // replaced writes nothing; after it, rows are matched by content.
    const QList<TTableRow> before = ward.Rows();
    replaceWith({QStringLiteral("+79160000004")});
    EXPECT_FALSE(ward.Update(before.value(0).id, 2, QStringLiteral("written by an old row id")));
    EXPECT_FALSE(ward.DeleteIfSame(before.value(0)));
    EXPECT_EQ(Rows(ward).value(0).value(2), QStringLiteral("new"));
    EXPECT_EQ(numbers(), QStringList{QStringLiteral("+79160000004")});

    // An emptied list is taken as it is. Before, the old rows were copied into it (a queue emptied this
    // way came back and was sent again).
    replaceWith({});
    EXPECT_EQ(numbers(), QStringList{});
    ward.Append({QStringLiteral("+79160000005")});
    EXPECT_EQ(numbers(), QStringList{QStringLiteral("+79160000005")});
    EXPECT_EQ(ward.RowCount(), 1);
}

// A row is deleted only while it holds what the caller read.
TEST_F(TablesTest, DeleteIfSameLeavesARowEditedMeanwhile)
{
    StartApp(false);
    TTableFile& unsent = app->Tables().NotSendSMS;
    unsent.Append({QStringLiteral("1"), QStringLiteral("+7001"), QStringLiteral("a")});
    const TTableRow read = unsent.Rows().value(0);
    unsent.Update(read.id, tables::nsNomer, QStringLiteral("+7002"));
    EXPECT_FALSE(unsent.DeleteIfSame(read));
    EXPECT_EQ(unsent.RowCount(), 1);
    EXPECT_TRUE(unsent.DeleteIfSame(unsent.Rows().value(0)));
    EXPECT_EQ(unsent.RowCount(), 0);
}

TEST_F(TablesTest, AFileThatIsNotOursIsReportedAndNeverWritten)
{
    const QByteArray foreign("old binary table format\0\1\2", 26);
    {
        QFile f(Path(QStringLiteral("connectDB.cds")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(foreign);
    }
    // An SQLite database of someone else's.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(Path(QStringLiteral("Wardlist.cds")));
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(QStringLiteral("CREATE TABLE people (name TEXT)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    const QByteArray otherDb = ReadAll(Path(QStringLiteral("Wardlist.cds")));

    StartApp(false);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("connectDB.cds"))) << errors[0].toStdString();
    EXPECT_THROW(app->Tables().ConnectDB.Append({QStringLiteral("SQLite")}), TTableError);
    EXPECT_THROW(app->Tables().Wardlist.Rows(), TTableError);
    app->Shutdown();
    app.reset();
    EXPECT_EQ(ReadAll(Path(QStringLiteral("connectDB.cds"))), foreign);
    EXPECT_EQ(ReadAll(Path(QStringLiteral("Wardlist.cds"))), otherDb);
}

TEST_F(TablesTest, LongEntryIsWholeInTheMemoAndCutInTheTable)
{
    StartApp(false);
    const QString text = QString(600, u'Ж');
    app->AddTocxMemo_Log(text, true, QStringLiteral("+7"), QStringLiteral("Warning"));
    EXPECT_EQ(Memo().last(), text);
    const QStringList row = Rows(app->Tables().Log).last();
    EXPECT_EQ(row[tables::lgDescription], QString(500, u'Ж'));
    EXPECT_EQ(row.mid(1, 1), QStringList{QStringLiteral("+7")});
    EXPECT_EQ(row[tables::lgStatus], QStringLiteral("Warning"));
    // Rows survive the program: a fresh table object reads them back.
    app.reset();
    TTableFile log(QStringLiteral("log.cds"), tables::kLog);
    log.Open();
    EXPECT_EQ(log.RowCount(), 1);
}

TEST_F(TablesTest, LogHoldsAtMost65001RowsAndClearsItselfAtTheNextEntry)
{
    StartApp(false);
    QList<QStringList> rows;
    for (int i = 0; i < 65000; ++i)
        rows << QStringList{QString(), QString(), QStringLiteral("e%1").arg(i), QStringLiteral("Info")};
    app->Tables().Log.Replace(rows);
    app->AddTocxMemo_Log(QStringLiteral("65001st"), true, QString(), QStringLiteral("Info"));
    EXPECT_EQ(app->Tables().Log.RowCount(), 65001) << "65000 rows or fewer: simply appended";
    app->AddTocxMemo_Log(QStringLiteral("next"), true, QString(), QStringLiteral("Info"));
    const QList<QStringList> left = Rows(app->Tables().Log);
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].mid(1), (QStringList{QString(), QStringLiteral("Очистка Log файла"), QStringLiteral("Warning")}));
    EXPECT_EQ(left[1][tables::lgDescription], QStringLiteral("next"));
}

TEST_F(TablesTest, TheTwoClearingCommands)
{
    StartApp(false);
    app->AddTocxMemo_Log(QStringLiteral("a"), true, QString(), QStringLiteral("Info"));
    app->AddTocxMemo_Log(QStringLiteral("b"), true, QString(), QStringLiteral("Info"));
    app->MenuItem1Click_Log();  // "Очистить" on the log grid: the table only
    EXPECT_EQ(Memo(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    const QList<QStringList> rows = Rows(app->Tables().Log);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][tables::lgDescription], QStringLiteral("Очистка Log файла"));
    app->N1Click();  // "Очистить лог" on the memo: the memo only
    EXPECT_TRUE(Memo().isEmpty());
    EXPECT_EQ(app->Tables().Log.RowCount(), 1);
}

}  // namespace
