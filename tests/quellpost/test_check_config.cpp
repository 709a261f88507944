// quellpost --check-config as a DBA runs it before starting the service: the settings with the start-up's
// rules, the tables, each connection entry's probe name, the port and the watched folder; exit 0 or 1, and
// nothing created.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>

#include "../common/settingsfile.h"
#include "programtest.h"

using namespace qptest;

namespace {

class CheckConfigTest : public ProgramTest {
protected:
    // The quiet settings with the connection check at start-up and its failure alert, the port on
    // /dev/null, and aChanges ({section, key, value}).
    void WriteIni(const QList<std::array<QString, 3>>& aChanges = {})
    {
        Settings values = QuietSettings();
        values["CheckDB/StartAvto"] = "-1";
        values["CheckDB/FalseConnect"] = "-1";
        values["GSMModem/GSMDevicePath"] = "/dev/null";
        for (const auto& k : aChanges) values[k[0] + u'/' + k[1]] = k[2];
        ASSERT_TRUE(SaveSettings(Path(QStringLiteral("utils.ini")), values));
    }

    // A connectDB.cds as the program makes it, with the given entries (COM, StringConnect, Description).
    void WriteConnections(const QList<QStringList>& aRows)
    {
        const QString name = QStringLiteral("check_config_writer");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(Path(QStringLiteral("connectDB.cds")));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral(
                "CREATE TABLE connectDB (\"COM\" TEXT, \"StringConnect\" TEXT, \"Description\" TEXT, \"Status\" TEXT, "
                "\"DateConnect_Successfully\" TEXT, \"DateConnect_Last\" TEXT, \"Param1\" TEXT, \"Param2\" TEXT, "
                "\"Param3\" TEXT)")));
            for (const QStringList& r : aRows) {
                ASSERT_TRUE(q.prepare(
                    QStringLiteral("INSERT INTO connectDB (COM, StringConnect, Description) VALUES (?, ?, ?)")));
                for (const QString& v : r) q.addBindValue(v);
                ASSERT_TRUE(q.exec());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    struct Run {
        int status = -1;
        QString out;
    };
    // quellpost with aArgs in the test folder; as the user "nobody" when aAsNobody (the tests run as root,
    // for whom every file is writable).
    Run Quellpost(const QStringList& aArgs, bool aAsNobody = false)
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        if (aAsNobody)
            p.start(QStringLiteral("setpriv"),
                    QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), QStringLiteral(QP_QUELLPOST_PATH)} +
                        aArgs);
        else
            p.start(QStringLiteral(QP_QUELLPOST_PATH), aArgs);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError())};
    }
    Run Check(bool aAsNobody = false)
    {
        return Quellpost({QStringLiteral("--check-config"), QStringLiteral("--config-dir"), dir.path()}, aAsNobody);
    }
    QString MakeSqliteFile(const QString& aName)
    {
        const QString path = Path(aName);
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check_config_sqlite"));
            db.setDatabaseName(path);
            EXPECT_TRUE(db.open());
            QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (x)"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check_config_sqlite"));
        return path;
    }
};

TEST_F(CheckConfigTest, AGoodConfigurationPassesAndNothingIsCreated)
{
    WriteIni();
    WriteConnections({{"PostgreSQL", "host=db password=s3cret", "billing"},
                      {"sqlite", MakeSqliteFile(QStringLiteral("x.sqlite")), "x"}});
    const Run r = Check();
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("ok     connection 1 (billing): PostgreSQL / host=db password=***")))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("ok     port /dev/null: present"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("no problems found\n"))) << r.out.toStdString();
    for (const char* f : {"Wardlist.cds", "nosendsms.cds", "log.cds"})
        EXPECT_FALSE(QFile::exists(Path(QLatin1String(f)))) << f;

    // An empty database (left by a crash right after the file was made) gets no table from the check.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("empty_table_file"));
        db.setDatabaseName(Path(QStringLiteral("log.cds")));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = 1")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("empty_table_file"));
    QFile file(Path(QStringLiteral("log.cds")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const Run again = Check();
    EXPECT_EQ(again.status, 0) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("no table in the file yet, made at the first start")))
        << again.out.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before) << "the check wrote to the table file";
}

TEST_F(CheckConfigTest, EveryProblemIsNamedAndTheExitStatusIsOne)
{
    WriteIni({{"CheckDB", "TrueConnect", "yes"},
              {"SpamSMS", "StartAvto", "-1"},
              {"SpamSMS", "PapkaMonitoringa", Path(QStringLiteral("no-such-folder"))},
              {"GSMModem", "AutoOpenPortGSM", "-1"},
              {"GSMModem", "GSMDevicePath", Path(QStringLiteral("ttyUSB9"))}});
    WriteConnections({{"postgres", "host=db", "billing"}});
    const Run r = Check();
    EXPECT_EQ(r.status, 1) << r.out.toStdString();
    for (const QString& part :
         {QStringLiteral("ERROR  settings [CheckDB] TrueConnect = \"yes\": not a Boolean"),
          QStringLiteral("ERROR  connection 1 (billing): postgres / host=db: no probe named \"postgres\"; known: ODBC, "
                         "PostgreSQL, SQLite"),
          QStringLiteral("ERROR  port ") + Path(QStringLiteral("ttyUSB9")) + QStringLiteral(": no such device"),
          QStringLiteral("ERROR  watched folder"), QStringLiteral("4 problem(s) found")})
        EXPECT_TRUE(r.out.contains(part)) << part.toStdString() << "\n" << r.out.toStdString();
}

// Before, a missing SQLite file was "ok" and numbers outside their boxes' limits passed without a word.
TEST_F(CheckConfigTest, AMissingSqliteFileAndOutOfRangeValuesAreNamed)
{
    WriteIni({{"CheckDB", "TimerValue", "0"}, {"Alerts", "ConfirmFailures", "99"}, {"Cluster", "LeaseSeconds", "5"}});
    WriteConnections({{"SQLite", Path(QStringLiteral("gone.sqlite")), "archive"}});
    const Run r = Check();
    EXPECT_EQ(r.status, 1) << r.out.toStdString();
    for (const QString& part :
         {QStringLiteral("ERROR  connection 1 (archive): SQLite / ") + Path(QStringLiteral("gone.sqlite")) +
              QStringLiteral(": no such database file"),
          QStringLiteral("note   settings [CheckDB] TimerValue = 0: out of range 1..10000; the start-up takes 1"),
          QStringLiteral("note   settings [Alerts] ConfirmFailures = 99: out of range 1..10; the start-up takes 10"),
          QStringLiteral("ERROR  settings [Cluster] LeaseSeconds = \"5\": not an integer from 10 to 600"),
          QStringLiteral("2 problem(s) found")})
        EXPECT_TRUE(r.out.contains(part)) << part.toStdString() << "\n" << r.out.toStdString();
}

// A fresh install as the README tells it: the tables made before the first start, then rows added with
// sqlite3. Before, the insert failed ("no such table") and left an empty file; the check said "no problems
// found"; the service, as its own user, aborted on the root-owned file.
TEST_F(CheckConfigTest, InitTablesThenTheCheckNamesATableTheServiceCannotWrite)
{
    WriteIni();
    // What the failed insert left: an empty file.
    {
        QFile empty(Path(QStringLiteral("connectDB.cds")));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    const Run init = Quellpost({QStringLiteral("--init-tables"), dir.path()});
    EXPECT_EQ(init.status, 0) << init.out.toStdString();
    for (const char* f : {"connectDB.cds", "Wardlist.cds", "nosendsms.cds", "log.cds"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(init.out.contains(QLatin1String(f))) << init.out.toStdString();
        EXPECT_EQ(QFile(Path(QLatin1String(f))).permissions() &
                      (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                  0);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("readme_insert"));
        db.setDatabaseName(Path(QStringLiteral("connectDB.cds")));
        ASSERT_TRUE(db.open());
        EXPECT_TRUE(QSqlQuery(db).exec(QStringLiteral("insert into connectDB (COM, StringConnect, Description) values "
                                                      "('SQLite', '%1', 'x')")
                                           .arg(MakeSqliteFile(QStringLiteral("x.sqlite")))));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("readme_insert"));
    const Run asRoot = Check();
    EXPECT_EQ(asRoot.status, 0) << asRoot.out.toStdString();
    EXPECT_TRUE(asRoot.out.contains(QStringLiteral("ok     table connectDB.cds: 1 rows"))) << asRoot.out.toStdString();
    // Run again, the tables are kept.
    EXPECT_EQ(Quellpost({QStringLiteral("--init-tables"), dir.path()}).status, 0);

    // The service's user (here "nobody") cannot write the tables root made.
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) GTEST_SKIP() << "no setpriv";
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther);
    QFile::setPermissions(Path(QStringLiteral("utils.ini")), QFileDevice::ReadOwner | QFileDevice::ReadOther);
    // Readable by everyone, writable by root only.
    for (const char* f : {"connectDB.cds", "Wardlist.cds", "nosendsms.cds", "log.cds", "x.sqlite"})
        QFile::setPermissions(Path(QLatin1String(f)),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const Run asNobody = Check(true);
    EXPECT_EQ(asNobody.status, 1) << asNobody.out.toStdString();
    EXPECT_TRUE(asNobody.out.contains(QStringLiteral("ERROR  table connectDB.cds: not writable by user nobody")))
        << asNobody.out.toStdString();
    // The service itself as that user, over the empty file a failed insert leaves: an error text and
    // exit 1, never an abort (before: "terminate called ... attempt to write a readonly database", 134).
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("connectDB.cds"))));
    {
        QFile empty(Path(QStringLiteral("connectDB.cds")));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    QFile::setPermissions(Path(QStringLiteral("connectDB.cds")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const Run service = Quellpost(
        {QStringLiteral("--headless"), QStringLiteral("--once"), QStringLiteral("--config-dir"), dir.path()}, true);
    EXPECT_EQ(service.status, 1) << service.out.toStdString();
    EXPECT_FALSE(service.out.contains(QStringLiteral("terminate called"))) << service.out.toStdString();
    EXPECT_TRUE(service.out.contains(QStringLiteral("attempt to write a readonly database")))
        << service.out.toStdString();
}

TEST_F(CheckConfigTest, KeysOfAlertsMayBeMissingButAreCheckedWhenThere)
{
    // The good configuration above has no [Alerts] at all and passes; a value there is read as at start-up.
    WriteIni({{"Alerts", "OnChange", "-1"}, {"Alerts", "Reason", "yes"}});
    WriteConnections({});
    const Run r = Check();
    EXPECT_EQ(r.status, 1) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("ERROR  settings [Alerts] Reason = \"yes\": not a Boolean")))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("[Alerts] ConfirmFailures"))) << "missing: its default";
    EXPECT_TRUE(r.out.contains(QStringLiteral("1 problem(s) found"))) << r.out.toStdString();
}

TEST_F(CheckConfigTest, CommandsWithoutAPinAndAReserveOfTheWholeLimitAreWarnedOf)
{
    WriteIni({{"Alerts", "Commands", "-1"}, {"Alerts", "ReserveForAlerts", "20"}});
    WriteConnections({});
    Run r = Check();
    EXPECT_EQ(r.status, 0) << "warnings, not problems: " << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("WARN   settings [Alerts] Commands is on without [Alerts] CommandPin")))
        << r.out.toStdString();
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("WARN   settings [Alerts] ReserveForAlerts = 20 keeps the whole hourly limit")))
        << r.out.toStdString();
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("ok     alerts: 20 messages an hour, 20 of them kept for alerts, 5 replies "
                                      "per number and hour, up to 3 texts per alert")))
        << r.out.toStdString();
    WriteIni({{"Alerts", "Commands", "-1"}, {"Alerts", "CommandPin", "4821"}});
    r = Check();
    EXPECT_FALSE(r.out.contains(QStringLiteral("WARN"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("4821"))) << "the PIN is never shown";
}

// The mail when SMS cannot go out: an address the service would refuse, minutes it would not take, a mail
// program that is not there.
TEST_F(CheckConfigTest, ABadMailAddressMinutesOrMailProgramAreNamed)
{
    WriteConnections({});
    const struct {
        QList<std::array<QString, 3>> keys;
        int status;
        QString line;
    } cases[] = {
        {{}, 0, QStringLiteral("note   mail when SMS cannot go out: off ([Alerts] MailTo is empty)")},
        {{{"Alerts", "MailTo", "dba@example.org"}, {"Alerts", "Sendmail", "/bin/true"}},
         0,
         QStringLiteral("ok     mail when no SMS could go out for 10 minutes: to dba@example.org through /bin/true")},
        {{{"Alerts", "MailTo", "DBA <dba@example.org>"}},
         1,
         QStringLiteral("ERROR  settings [Alerts] MailTo = \"DBA <dba@example.org>\": not plain addresses name@host")},
        {{{"Alerts", "MailTo", "dba@example.org"}, {"Alerts", "Sendmail", "/nonexistent/sendmail"}},
         1,
         QStringLiteral("ERROR  settings [Alerts] Sendmail = \"/nonexistent/sendmail\": no such program")},
        {{{"Alerts", "MailAfterMinutes", "ten"}},
         1,
         QStringLiteral("ERROR  settings [Alerts] MailAfterMinutes = \"ten\": not an integer")},
        {{{"Alerts", "MailAfterMinutes", "0"}},
         0,
         QStringLiteral("note   settings [Alerts] MailAfterMinutes = 0: out of range 1..1440; the start-up takes 1")},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(WriteIni(c.keys));
        const Run r = Check();
        EXPECT_EQ(r.status, c.status) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(c.line)) << c.line.toStdString() << "\n" << r.out.toStdString();
    }
}

TEST_F(CheckConfigTest, WithoutUtilsIniItSaysWhichFileWasLookedFor)
{
    const Run r = Check();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("ERROR  settings ") + Path(QStringLiteral("utils.ini")) +
                               QStringLiteral(": not found")))
        << r.out.toStdString();
}

}  // namespace
