// A fail-over pair: two application objects, each with its own virtual modem and tables, sharing one lease
// in the real PostgreSQL server of the probe tests. Time is shortened through the lease's hook (one of
// LeaseSeconds' seconds lasts kSecondMs), never through the settings. A trigger in the test keeps every
// acquisition of the lease in lease_history, so "never two holders for one term" is read from the database.
#include "app/alerting/alertstate.h"
#include "app/alerting/smscommands.h"
#include "app/core/eventlog.h"
#include "app/core/timestamp.h"
#include "app/core/inifile.h"
#include "app/quellpostapp.h"
#include "app/sending/dispatch.h"
#include "app/service/clusterlease.h"
#include "app/service/statusfile.h"
#include "modemsim.h"
#include "pdu/pdusms.h"
#include "pgserver.h"
#include "sqlitefile.h"
#include "tcpproxy.h"
#include "tests/common/outbox.h"
#include "tests/common/qptest.h"
#include "tests/common/virtualmodem.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace qp;
using namespace qptest;

namespace {

// One of LeaseSeconds' seconds in the tests: LeaseSeconds=10 is a lease of 3 s, renewed every second.
constexpr int kSecondMs = 300;
constexpr int kLeaseSeconds = 10;
constexpr int kLeaseMs = kSecondMs * kLeaseSeconds;
// The connection timer's tick in the tests.
constexpr int kCheckTickMs = 700;
// Bounds of the polls (generous: the machine may be loaded); nothing asserts on how long things took.
constexpr int kWaitMs = 60000;

const QString kAdmin = QStringLiteral("+79160000001");
const QString kFailing = QStringLiteral("склад");

// Statements against the test server.
class Sql {
public:
    explicit Sql(const std::string& aConninfo) : fConn(PQconnectdb(aConninfo.c_str()))
    {
        PQsetNoticeProcessor(
            fConn, [](void*, const char*) {}, nullptr);
    }
    ~Sql() { PQfinish(fConn); }
    bool Ok() const { return PQstatus(fConn) == CONNECTION_OK; }
    std::string Error() const { return PQerrorMessage(fConn); }
    // The first column of every row; an error fails the test.
    std::vector<std::string> Column(const std::string& aSql)
    {
        std::vector<std::string> out;
        PGresult* r = PQexec(fConn, aSql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        EXPECT_TRUE(s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) << aSql << ": " << PQresultErrorMessage(r);
        if (s == PGRES_TUPLES_OK)
            for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
        PQclear(r);
        return out;
    }
    void Run(const std::string& aSql) { Column(aSql); }

private:
    PGconn* fConn;
};

struct Node {
    QString name;
    QTemporaryDir dir;
    std::unique_ptr<qpsim::ModemSim> sim;
    std::unique_ptr<TQuellpostApp> app;
    QStringList errors;

    QString Path(const QString& aName) const { return dir.filePath(aName); }

    // Its virtual modem, reached through a link that outlives it (the modem can be unplugged and plugged in
    // again under the same name).
    void StartModem(int aDelayMs = 0)
    {
        qpsim::ModemSimOptions o = TestModemOptions(dir.path(), {.link = true});
        o.delayMs = aDelayMs;
        QString error;
        ASSERT_TRUE(StartTestModem(sim, o, &error)) << error.toStdString();
    }

    QStringList Memo() const
    {
        QStringList out;
        for (const QString& l : app->Controls().Lines(ctl::MemoLog)) out << l.mid(25);
        return out;
    }
    int MemoCount(const QString& aText) const { return int(Memo().count(aText)); }

    // What its virtual modem sent.
    QStringList Sent() const { return OutboxTexts(Path(QStringLiteral("outbox.jsonl"))); }
    int SentStartingWith(const QString& aPrefix) const
    {
        return OutboxTextsStartingWith(Path(QStringLiteral("outbox.jsonl")), aPrefix);
    }
    TClusterLease& Cluster() const { return app->Cluster(); }
};

class ClusterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        previousDir = QDir::currentPath();
        ASSERT_TRUE(Postgres().Ok()) << Postgres().Error();
        Sql sql(Postgres().ConnString());
        ASSERT_TRUE(sql.Ok()) << sql.Error();
        sql.Run("DROP TABLE IF EXISTS quellpost_lease, quellpost_lease_state, quellpost_lease_commands, lease_history, "
                "lease_released, lease_once CASCADE");
        sql.Run("DROP SCHEMA IF EXISTS qpother CASCADE");
        alpha.name = QStringLiteral("alpha");
        beta.name = QStringLiteral("beta");
    }

    void TearDown() override
    {
        for (Node* n : {&alpha, &beta}) {
            n->app.reset();
            if (n->sim) n->sim->stop();
        }
        QDir::setCurrent(previousDir);
    }

    static PgServer& Postgres() { return PgServer::Shared(); }
    static QString StoreConninfo() { return QString::fromStdString(Postgres().ConnString()); }

    // A node as the program starts it: its modem, utils.ini with the cluster section, an administrator and
    // one connection that always fails, the connection check at start-up and on a short timer, the window
    // shown. aConninfo: the lease store (default: the test server); aExtra: more settings.
    void StartNode(Node& n, const QString& aConninfo = {}, const std::map<QString, QString>& aExtra = {})
    {
        ASSERT_TRUE(n.dir.isValid());
        QDir::setCurrent(n.dir.path());
        if (!n.sim) n.StartModem();
        std::map<QString, QString> values = {{"CheckDB/StartAvto", "-1"},
                                             {"CheckDB/Timer", "-1"},
                                             {"CheckDB/TimerValue", "5"},
                                             {"CheckDB/TrueConnect", "0"},
                                             {"CheckDB/FalseConnect", "-1"},
                                             {"SpamSMS/StartAvto", "0"},
                                             {"SpamSMS/Timer", "0"},
                                             {"SpamSMS/TimerValue", "5"},
                                             {"SpamSMS/PapkaMonitoringa", ""},
                                             {"AllSettings/MaxKolSimSMS", "200"},
                                             {"GSMModem/AutoOpenPortGSM", "-1"},
                                             {"GSMModem/GSMDevice", "-1"},
                                             {"GSMModem/GSMDeviceComPort", "1"},
                                             {"GSMModem/GSMDevicePath", n.Path(QStringLiteral("modem"))},
                                             {"GSMModem/AutoGSMDriver", "-1"},
                                             {"GSMModem/NomerTestSMS", ""},
                                             {"Cluster/Conninfo", aConninfo.isEmpty() ? StoreConninfo() : aConninfo},
                                             {"Cluster/Node", n.name},
                                             {"Cluster/LeaseSeconds", QString::number(kLeaseSeconds)}};
        for (const auto& [k, v] : aExtra) values[k] = v;
        TIniFile ini;
        for (const auto& [k, v] : values) ini.WriteString(k.section(u'/', 0, 0), k.section(u'/', 1), v);
        ASSERT_TRUE(ini.Save(n.Path(QStringLiteral("utils.ini"))));

        n.errors.clear();
        n.app = std::make_unique<TQuellpostApp>(n.dir.path());
        QObject::connect(n.app.get(), &TQuellpostApp::errorBox, [&n](const QString& m) { n.errors << m; });
        n.app->Cluster().SetSecondMs(kSecondMs);
        if (now) n.app->NowForTests = [this] { return *now; };
        n.app->RunHandler([&] { n.app->CreateDataModule(); });
        if (n.app->Tables().Wardlist.Rows().isEmpty()) {
            n.app->Tables().Wardlist.Append({admin});
            n.app->Tables().ConnectDB.Append({QStringLiteral("SQLite"),
                                              sharedDb.isEmpty() ? n.Path(QStringLiteral("missing.db")) : sharedDb,
                                              kFailing});
        }
        n.app->RunHandler([&] { n.app->FormShow(); });
        ASSERT_TRUE(n.errors.isEmpty()) << n.errors.join(u'\n').toStdString();
        n.app->Timer_CheckDB().start(kCheckTickMs);
        QDir::setCurrent(previousDir);
    }

    // The event loop until aDone() or the bound; the hourly sending limit is reset meanwhile, so a long
    // test never runs into it.
    template <class F>
    bool Wait(F aDone, int aMs = kWaitMs)
    {
        return PollUntil(
            [&] {
                for (Node* n : {&alpha, &beta})
                    if (n->app) n->app->Dispatch().ResetKolSMS_Current();
                return aDone();
            },
            aMs);
    }

    // Lets aMs pass with the event loop running.
    void Run(int aMs)
    {
        Wait([] { return false; }, aMs);
    }

    // Every later acquisition of the lease is kept in lease_history (term, holder, the server's time), and
    // every release with its reason in lease_released (term, holder, reason).
    void KeepHistory()
    {
        Sql sql(Postgres().ConnString());
        sql.Run("CREATE TABLE lease_history (term bigint, holder text, at timestamptz DEFAULT clock_timestamp())");
        sql.Run("CREATE TABLE lease_released (term bigint, holder text, reason text)");
        sql.Run(R"(CREATE OR REPLACE FUNCTION lease_history_add() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' OR NEW.term <> OLD.term THEN
    INSERT INTO lease_history (term, holder) VALUES (NEW.term, NEW.holder);
  END IF;
  IF TG_OP = 'UPDATE' AND NEW.reason <> '' AND NEW.reason IS DISTINCT FROM OLD.reason THEN
    INSERT INTO lease_released VALUES (NEW.term, NEW.holder, NEW.reason);
  END IF;
  RETURN NEW;
END $$)");
        sql.Run("CREATE TRIGGER lease_history_add AFTER INSERT OR UPDATE ON quellpost_lease FOR EACH ROW "
                "EXECUTE FUNCTION lease_history_add()");
        sql.Run("INSERT INTO lease_history (term, holder) SELECT term, holder FROM quellpost_lease");
    }

    // The terms that had more than one holder (a row made afresh has none), and the holders in the order of
    // acquisition.
    std::vector<std::string> TermsWithTwoHolders()
    {
        Sql sql(Postgres().ConnString());
        return sql.Column("SELECT term FROM lease_history WHERE holder <> '' GROUP BY term HAVING count(*) > 1");
    }
    std::vector<std::string> Holders()
    {
        Sql sql(Postgres().ConnString());
        return sql.Column("SELECT holder FROM lease_history ORDER BY term");
    }

    static QString TakeOverPrefix(const QString& aOld)
    {
        return QStringLiteral("Quellpost: узел %1 молчит с ").arg(aOld);
    }
    static QString StoreLostPrefix() { return QStringLiteral("Quellpost: нет связи с хранилищем аренды "); }

    // The pair's alert state in the store: the holder's snapshot, and whether it has kFailing alerted and
    // acknowledged.
    QJsonArray StoredEntry()
    {
        Sql sql(Postgres().ConnString());
        const std::vector<std::string> state = sql.Column("SELECT state FROM quellpost_lease_state");
        if (state.empty()) return {};
        for (const QJsonValue& e : QJsonDocument::fromJson(QByteArray::fromStdString(state[0]))
                                       .object()
                                       .value(QStringLiteral("entries"))
                                       .toArray())
            if (e.toArray().at(2).toString() == kFailing) return e.toArray();
        return {};
    }
    static bool Alerted(const QJsonArray& aEntry) { return aEntry.at(4).toString() == u"1"; }
    static bool Acknowledged(const QJsonArray& aEntry) { return aEntry.at(7).toString() == u"1"; }
    // kFailing in a node's own alert state file.
    static std::optional<TAlertEntry> LocalEntry(Node& n)
    {
        for (const TAlertEntry& e : TAlertState(n.app->Tables().AlertState).Entries())
            if (e.description == kFailing) return e;
        return std::nullopt;
    }
    // An administrator's text to a node's SIM.
    void Text(Node& n, const QString& aText)
    {
        ASSERT_TRUE(n.sim->control(QStringLiteral("sms ") + admin + u' ' + aText).startsWith(QStringLiteral("OK")));
    }
    // Both nodes test one database (sharedDb, missing until MakeSqlite), alert on changes only, take SMS
    // commands, and alert "True:" too.
    void StartPair(const std::map<QString, QString>& aExtra = {})
    {
        ASSERT_TRUE(shared.isValid());
        sharedDb = shared.filePath(QStringLiteral("crm.db"));
        admin =
            QStringLiteral("+79161234567");  // not the virtual modem's own number: commands from it are not answered
        std::map<QString, QString> values{
            {"CheckDB/TrueConnect", "-1"}, {"Alerts/OnChange", "-1"}, {"Alerts/Commands", "-1"}};
        for (const auto& [k, v] : aExtra) values[k] = v;
        StartNode(alpha, {}, values);
        StartNode(beta, {}, values);
        ASSERT_EQ(alpha.Cluster().Role(), TClusterLease::TRole::Active);
        ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
    }

    Node alpha, beta;
    QTemporaryDir shared;
    QString sharedDb;  // the connection both nodes test ("" each its own missing file)
    QString admin = kAdmin;
    QString previousDir;
    std::optional<QDateTime> now;  // the applications' clock, when a test moves it
};

// The first node takes the lease and checks; the second stands by: it logs whom it stands by for, runs no
// check and sends no alert, while the active node's alerts go on. The table is made with its comment, and
// the connection text is shown masked.
TEST_F(ClusterTest, ActiveChecksAndAlertsTheStandbyOnlyWaits)
{
    StartNode(alpha);
    EXPECT_EQ(alpha.Cluster().Role(), TClusterLease::TRole::Active);
    EXPECT_TRUE(alpha.Memo().contains(QStringLiteral("Кластер: активный узел alpha.")))
        << alpha.Memo().join(u'\n').toStdString();
    StartNode(beta);
    EXPECT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
    EXPECT_EQ(beta.MemoCount(TClusterLease::StandbyText(QStringLiteral("alpha"))), 1);

    // Several renewals and connection ticks.
    ASSERT_TRUE(Wait([&] { return alpha.SentStartingWith(QStringLiteral("False:")) >= 3; }));
    Run(kLeaseMs);
    EXPECT_EQ(beta.Sent(), QStringList{});
    EXPECT_FALSE(beta.Memo().contains(QStringLiteral("Старт автоматической проверки коннекта DB. ")));
    EXPECT_EQ(alpha.Cluster().Role(), TClusterLease::TRole::Active);
    EXPECT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
    EXPECT_EQ(beta.MemoCount(TClusterLease::StandbyText(QStringLiteral("alpha"))), 1) << "logged once, not per try";

    // A check by hand on the standby tests the connections but leaves the alerts to the active node.
    beta.app->cxButton1Click();
    EXPECT_TRUE(beta.Memo().contains(QStringLiteral("Финиш ручной проверки коннекта DB. ")));
    EXPECT_EQ(beta.MemoCount(QStringLiteral("Кластер: резервный узел, оповещения отправляет активный узел.")), 1);
    EXPECT_EQ(beta.Sent(), QStringList{});

    // What the window's status bar and the status file show.
    EXPECT_EQ(alpha.app->Controls().Text(ctl::ClusterRole), QStringLiteral("Кластер: активный узел alpha"));
    EXPECT_EQ(beta.app->Controls().Text(ctl::ClusterRole), QStringLiteral("Кластер: резервный узел, активен alpha"));
    const QJsonObject status = beta.Cluster().StatusJson();
    EXPECT_EQ(status.value(QStringLiteral("node")).toString(), QStringLiteral("beta"));
    EXPECT_EQ(status.value(QStringLiteral("role")).toString(), QStringLiteral("standby"));
    EXPECT_EQ(status.value(QStringLiteral("holder")).toString(), QStringLiteral("alpha"));
    EXPECT_EQ(status.value(QStringLiteral("term")).toInteger(), alpha.Cluster().Term());
    EXPECT_TRUE(
        QDateTime::fromString(status.value(QStringLiteral("leaseExpiry")).toString(), Qt::ISODateWithMs).isValid());

    // The status file's member and the one line of STATUS= and --status.
    const QJsonObject file = beta.app->StatusFile().Snapshot();
    EXPECT_EQ(file.value(QStringLiteral("cluster")).toObject(), status);
    EXPECT_TRUE(TStatusFile::Summary(file).endsWith(QStringLiteral(", cluster standby (node beta, active alpha)")))
        << TStatusFile::Summary(file).toStdString();
    EXPECT_TRUE(TStatusFile::Summary(alpha.app->StatusFile().Snapshot())
                    .endsWith(QStringLiteral(", cluster active (node alpha, term %1)").arg(alpha.Cluster().Term())));

    Sql sql(Postgres().ConnString());
    EXPECT_EQ(sql.Column("SELECT obj_description('quellpost_lease'::regclass) IS NOT NULL"),
              std::vector<std::string>{"t"});
    const QString password = QString::fromStdString(Postgres().Password());
    for (Node* n : {&alpha, &beta}) {
        EXPECT_FALSE(n->Memo().join(u'\n').contains(password)) << n->name.toStdString();
        for (const auto& row : n->app->Tables().Log.Rows()) EXPECT_FALSE(row.values.join(u' ').contains(password));
        EXPECT_TRUE(n->Memo().join(u'\n').contains(QStringLiteral("password=***")));
    }
}

// The active node goes (its lease is left to run out, as when it is killed): the standby takes over after
// the lease, texts every administrator who went silent since when and who took over, and runs a connection
// pass at once. The old node started again stands by. Every term had one holder.
TEST_F(ClusterTest, StandbyTakesOverTextsAndChecksTheOldNodeStandsBy)
{
    StartNode(alpha);
    KeepHistory();
    StartNode(beta);
    ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
    const qint64 term = alpha.Cluster().Term();

    alpha.app.reset();
    const int alphaAlerts = alpha.SentStartingWith(QStringLiteral("False:"));
    ASSERT_TRUE(Wait([&] { return beta.SentStartingWith(QStringLiteral("False:")) >= 1; }));
    const QStringList sent = beta.Sent();
    ASSERT_GE(sent.size(), 2) << sent.join(u'\n').toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Quellpost: узел alpha молчит с \\d\\d:\\d\\d, работу принял beta\\.$"))
            .match(sent[0])
            .hasMatch())
        << sent[0].toStdString();
    EXPECT_EQ(sent[1], QStringLiteral("False:склад")) << "the pass runs at once after the take-over text";
    EXPECT_TRUE(beta.Memo().contains(sent[0]));
    EXPECT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Active);
    EXPECT_EQ(beta.Cluster().Term(), term + 1);

    StartNode(alpha);
    EXPECT_EQ(alpha.Cluster().Role(), TClusterLease::TRole::Standby);
    EXPECT_TRUE(alpha.Memo().contains(TClusterLease::StandbyText(QStringLiteral("beta"))));
    Run(kLeaseMs);
    EXPECT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Active);
    EXPECT_EQ(alpha.SentStartingWith(QStringLiteral("False:")), alphaAlerts) << "no alert from the standby";
    EXPECT_EQ(TermsWithTwoHolders(), std::vector<std::string>{});
    EXPECT_EQ(Holders(), (std::vector<std::string>{"alpha", "beta"}));
}

// The daily message comes from the active node only; the standby says in its log that it leaves it to the
// active one.
TEST_F(ClusterTest, DailyMessageFromTheActiveNodeOnly)
{
    now = QDateTime(QDate(2026, 12, 13), QTime(6, 59, 30));
    const std::map<QString, QString> daily{{"Alerts/HeartbeatTime", "07:00"}};
    StartNode(alpha, {}, daily);
    StartNode(beta, {}, daily);
    ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
    const QString heartbeat = QStringLiteral("Quellpost работает.");
    const QString left = QStringLiteral("Кластер: резервный узел, ежедневное сообщение отправляет активный узел.");
    now = now->addSecs(40);
    ASSERT_TRUE(Wait([&] { return alpha.SentStartingWith(heartbeat) == 1 && beta.MemoCount(left) == 1; }))
        << beta.Memo().join(u'\n').toStdString();
    Run(kLeaseMs / 3);
    EXPECT_EQ(beta.SentStartingWith(heartbeat), 0);
    EXPECT_EQ(alpha.SentStartingWith(heartbeat), 1);
}

// The store stops: the active node's lease runs out, so no node alerts about connections; after two lease
// periods each node texts the store's loss on its own modem, once however long the outage lasts. When the
// store is back, one node takes the duty again.
TEST_F(ClusterTest, StoreStoppedNoConnectionAlertsEachNodeTextsTheLossOnce)
{
    StartNode(alpha);
    StartNode(beta);
    ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);

    Postgres().Stop();
    ASSERT_TRUE(Wait([&] { return alpha.MemoCount(TClusterLease::LostText()) == 1 && alpha.app->ModemSettled(); }));
    EXPECT_FALSE(alpha.Cluster().MayAlert());
    const int alphaAlerts = alpha.SentStartingWith(QStringLiteral("False:"));

    ASSERT_TRUE(Wait([&] {
        return alpha.SentStartingWith(StoreLostPrefix()) == 1 && beta.SentStartingWith(StoreLostPrefix()) == 1;
    }));
    Run(3 * kLeaseMs);
    for (Node* n : {&alpha, &beta}) {
        SCOPED_TRACE(n->name.toStdString());
        EXPECT_EQ(n->SentStartingWith(StoreLostPrefix()), 1);
        EXPECT_NE(n->Cluster().Role(), TClusterLease::TRole::Active);
        EXPECT_EQ(n->Cluster().StatusJson().value(QStringLiteral("store")).toString(), QStringLiteral("unreachable"));
    }
    EXPECT_EQ(alpha.SentStartingWith(QStringLiteral("False:")), alphaAlerts);
    EXPECT_EQ(beta.SentStartingWith(QStringLiteral("False:")), 0);
    const QString lost = alpha.Sent().filter(StoreLostPrefix()).value(0);
    EXPECT_TRUE(lost.startsWith(StoreLostPrefix() + QStringLiteral("127.0.0.1:%1/postgres (").arg(Postgres().Port())))
        << lost.toStdString();
    EXPECT_FALSE(lost.contains(QString::fromStdString(Postgres().Password())));

    ASSERT_TRUE(Postgres().Resume()) << Postgres().Error();
    const QString back = QStringLiteral("Кластер: связь с хранилищем аренды восстановлена.");
    ASSERT_TRUE(Wait([&] {
        return alpha.MemoCount(back) == 1 && beta.MemoCount(back) == 1 &&
               (alpha.Cluster().Role() == TClusterLease::TRole::Active ||
                beta.Cluster().Role() == TClusterLease::TRole::Active);
    }));
    EXPECT_NE(alpha.Cluster().Role(), beta.Cluster().Role()) << "one active, one standing by";
}

// The active node's connection to the store hangs (a proxy stops forwarding): it stops alerting before the
// other node takes over, and every term still has one holder. The hung node then stands by for the new
// holder once its path works again.
TEST_F(ClusterTest, HungStoreConnectionStopsAlertingBeforeTheOtherTakesOver)
{
    TcpProxy proxy(Postgres().Port());
    ASSERT_GT(proxy.Port(), 0);
    QString viaProxy = StoreConninfo();
    viaProxy.replace(QStringLiteral("port=%1").arg(Postgres().Port()), QStringLiteral("port=%1").arg(proxy.Port()));
    StartNode(alpha, viaProxy);
    ASSERT_EQ(alpha.Cluster().Role(), TClusterLease::TRole::Active);
    KeepHistory();
    StartNode(beta);
    ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);

    // Whether alpha still counted itself the holder when beta became active.
    std::optional<bool> alphaAlertingAtTakeOver;
    QObject::connect(&beta.Cluster(), &TClusterLease::roleChanged, &beta.Cluster(), [&] {
        if (!alphaAlertingAtTakeOver && beta.Cluster().Role() == TClusterLease::TRole::Active)
            alphaAlertingAtTakeOver = alpha.Cluster().MayAlert();
    });
    proxy.Hang();
    ASSERT_TRUE(Wait([&] { return alphaAlertingAtTakeOver.has_value(); }));
    EXPECT_FALSE(*alphaAlertingAtTakeOver);
    ASSERT_TRUE(Wait([&] { return alpha.MemoCount(TClusterLease::LostText()) == 1; }));
    ASSERT_TRUE(Wait([&] { return alpha.app->ModemSettled(); }));
    const int alphaAlerts = alpha.SentStartingWith(QStringLiteral("False:"));
    ASSERT_TRUE(Wait([&] { return beta.SentStartingWith(TakeOverPrefix(QStringLiteral("alpha"))) == 1; }));
    Run(kLeaseMs);
    EXPECT_EQ(alpha.SentStartingWith(QStringLiteral("False:")), alphaAlerts) << "no alert after the lease was lost";

    proxy.Resume();
    ASSERT_TRUE(Wait([&] { return alpha.Cluster().Role() == TClusterLease::TRole::Standby; }));
    EXPECT_TRUE(alpha.Memo().contains(TClusterLease::StandbyText(QStringLiteral("beta"))));
    EXPECT_EQ(TermsWithTwoHolders(), std::vector<std::string>{});
    EXPECT_EQ(Holders(), (std::vector<std::string>{"alpha", "beta"}));
}

// [Cluster] LeaseSeconds: empty is 30; outside 10..600 or no number is a clear error at start-up that names
// the key, and the node then does not join the pair. Node: the host name when empty.
TEST_F(ClusterTest, LeaseSecondsAndNodeSettings)
{
    struct Case {
        const char* name;
        QString value;
        int leaseSeconds;  // 0: an error naming errorKey
        QString table = QString();
        QString errorKey = QStringLiteral("[Cluster] LeaseSeconds");
    };
    const Case cases[] = {
        {"empty", QString(), 30},
        {"lowest", QStringLiteral("10"), 10},
        {"highest", QStringLiteral("600"), 600},
        {"too short", QStringLiteral("9"), 0},
        {"too long", QStringLiteral("601"), 0},
        {"no number", QStringLiteral("30s"), 0},
        {"table of three parts", QString(), 0, QStringLiteral("a.b.c"), QStringLiteral("[Cluster] Table")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QDir::setCurrent(dir.path());
        TQuellpostApp app(dir.path());
        QStringList errors;
        QObject::connect(&app, &TQuellpostApp::errorBox, [&](const QString& m) { errors << m; });
        app.RunHandler([&] { app.CreateDataModule(); });
        app.Controls().SetText(ctl::ClusterConninfo, StoreConninfo());
        app.Controls().SetText(ctl::ClusterLeaseSeconds, c.value);
        app.Controls().SetText(ctl::ClusterTable, c.table);
        app.RunHandler([&] { app.Cluster().Start(); });
        if (c.leaseSeconds == 0) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains(c.errorKey)) << errors[0].toStdString();
            EXPECT_FALSE(app.Cluster().Enabled());
        } else {
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(app.Cluster().LeaseMs(), c.leaseSeconds * 1000);
            EXPECT_EQ(app.Cluster().Node(), QSysInfo::machineHostName());
        }
        app.Cluster().Stop();
    }

    // [Cluster] Table: schema-qualified, a plain name goes to public; anything else is refused (above).
    const std::pair<QString, QString> tables[] = {
        {QString(), QStringLiteral("public.quellpost_lease")},
        {QStringLiteral("lease"), QStringLiteral("public.lease")},
        {QStringLiteral("Ops.Lease"), QStringLiteral("ops.lease")},
        {QStringLiteral("a.b.c"), QString()},
        {QStringLiteral("x; drop table y"), QString()},
        {QStringLiteral("\"quoted\".t"), QString()},
        // The tables beside it ("<name>_commands") must fit PostgreSQL's 63 bytes too.
        {QStringLiteral("s.") + QString(54, u'l'), QStringLiteral("s.") + QString(54, u'l')},
        {QStringLiteral("s.") + QString(55, u'l'), QString()},
    };
    for (const auto& [setting, qualified] : tables)
        EXPECT_EQ(TClusterLease::QualifiedTable(setting), qualified) << setting.toStdString();
}

// The active node cannot send: its modem is lost, or it refuses every message for the hand-over time. It
// stops renewing, says why in its log and in the lease's row, and the standby takes the duty and texts it.
// When its modem can send again it stands by. Every term had one holder.
TEST_F(ClusterTest, ActiveThatCannotSendHandsTheDutyOverAndTheRowSaysWhy)
{
    struct Case {
        const char* name;
        std::function<void(Node&)> fault;
        std::function<void(Node&)> repair;
        QString reason;
    };
    const Case cases[] = {
        {"modem lost", [](Node& n) { n.sim->stop(); }, [](Node& n) { n.StartModem(); },
         QStringLiteral("modem lost on alpha")},
        {"every send refused", [](Node& n) { n.sim->control(QStringLiteral("fail-sends -1")); },
         // It learns that it can send again from a message that goes out: one the operator retries by hand.
         [](Node& n) {
             n.sim->control(QStringLiteral("fail-sends 0"));
             n.app->Dispatch().SendSMS1(QStringLiteral("+79160000009"), QStringLiteral("проверка"), true);
             n.app->Dispatch().CheckNotSendSMS();
         },
         QStringLiteral("cannot send for 1.5 s on alpha")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        alpha.sim.reset();
        beta.sim.reset();
        for (Node* n : {&alpha, &beta}) QFile::remove(n->Path(QStringLiteral("outbox.jsonl")));
        StartNode(alpha);
        alpha.app->ServiceTiming().handOverMs = 1500;
        alpha.app->ServiceTiming().reopenFirstMs = 200;
        alpha.app->ServiceTiming().reopenMaxMs = 400;
        KeepHistory();
        StartNode(beta);
        ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
        ASSERT_TRUE(Wait([&] { return alpha.SentStartingWith(QStringLiteral("False:")) >= 1; }))
            << alpha.Memo().join(u'\n').toStdString();

        c.fault(alpha);
        ASSERT_TRUE(Wait([&] { return beta.SentStartingWith(TakeOverPrefix(QStringLiteral("alpha"))) == 1; }))
            << alpha.Memo().join(u'\n').toStdString();
        EXPECT_EQ(alpha.MemoCount(TClusterLease::CannotSendText(c.reason)), 1)
            << alpha.Memo().join(u'\n').toStdString();
        EXPECT_FALSE(alpha.Cluster().MayAlert());
        Sql sql(Postgres().ConnString());
        EXPECT_EQ(sql.Column("SELECT reason FROM lease_released"), std::vector<std::string>{c.reason.toStdString()});
        ASSERT_TRUE(Wait([&] { return beta.SentStartingWith(QStringLiteral("False:")) >= 1; }));
        EXPECT_LE(beta.Sent().value(0).size(), 70) << "the take-over text fits one part";
        const int alphaAlerts = alpha.SentStartingWith(QStringLiteral("False:"));

        c.repair(alpha);
        ASSERT_TRUE(Wait([&] { return alpha.MemoCount(TClusterLease::CanSendAgainText()) == 1; }))
            << alpha.Memo().join(u'\n').toStdString();
        Run(kLeaseMs);
        // What alpha queued as the active node is beta's duty now: never sent late from alpha's modem.
        EXPECT_EQ(alpha.SentStartingWith(QStringLiteral("False:")), alphaAlerts);
        for (const auto& row : alpha.app->Tables().NotSendSMS.Rows())
            EXPECT_NE(row[tables::nsNameFile], TDispatch::QueuedAlertMark()) << row[tables::nsTextSMS].toStdString();
        EXPECT_EQ(alpha.Cluster().Role(), TClusterLease::TRole::Standby);
        EXPECT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Active);
        EXPECT_EQ(TermsWithTwoHolders(), std::vector<std::string>{});
        EXPECT_EQ(Holders(), (std::vector<std::string>{"alpha", "beta"}));
    }
}

// Neither node can send: one holds the duty anyway once the lease has been free for a whole lease (its alerts
// wait in its queue, and go by mail where set, rather than nowhere), the row says why, and the first node that
// can send takes it over at once. Before, both stood by for good and no alert was decided at all.
TEST_F(ClusterTest, NoNodeCanSendOneHoldsTheDutyAnywayAndANodeThatCanTakesItOver)
{
    StartNode(alpha);
    KeepHistory();
    StartNode(beta);
    for (Node* n : {&alpha, &beta}) {
        n->app->ServiceTiming().reopenFirstMs = 200;
        n->app->ServiceTiming().reopenMaxMs = 400;
    }
    ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
    beta.sim->stop();
    ASSERT_TRUE(
        Wait([&] { return beta.MemoCount(TClusterLease::CannotSendText(QStringLiteral("modem lost on beta"))) == 1; }));
    alpha.sim->stop();
    const auto lastResort = [](const Node& n) {
        return n.MemoCount(TClusterLease::LastResortText(QStringLiteral("modem lost on ") + n.name)) == 1;
    };
    ASSERT_TRUE(Wait([&] { return lastResort(alpha) || lastResort(beta); })) << alpha.Memo().join(u'\n').toStdString();
    Node& holder = lastResort(alpha) ? alpha : beta;
    Node& other = &holder == &alpha ? beta : alpha;
    EXPECT_FALSE(lastResort(other));
    // It decides the alerts, which wait in its queue.
    const auto queuedAlerts = [](const Node& n) {
        int alerts = 0;
        for (const auto& row : n.app->Tables().NotSendSMS.Rows())
            alerts += row[tables::nsNameFile] == TDispatch::QueuedAlertMark();
        return alerts;
    };
    ASSERT_TRUE(Wait([&] { return queuedAlerts(holder) >= 1; })) << holder.Memo().join(u'\n').toStdString();
    EXPECT_EQ(holder.Cluster().Role(), TClusterLease::TRole::Active);
    // The other learns of the holder with its next look at the row.
    EXPECT_TRUE(Wait([&] { return other.Cluster().Role() == TClusterLease::TRole::Standby; }));
    Sql sql(Postgres().ConnString());
    EXPECT_EQ(sql.Column("SELECT reason FROM quellpost_lease"),
              std::vector<std::string>{"modem lost on " + holder.name.toStdString()});

    other.StartModem();  // this one can send again: it takes the duty over at once and alerts
    ASSERT_TRUE(Wait([&] { return other.SentStartingWith(QStringLiteral("False:")) >= 1; }))
        << other.Memo().join(u'\n').toStdString();
    ASSERT_TRUE(Wait([&] {
        return other.Cluster().Role() == TClusterLease::TRole::Active &&
               holder.Cluster().Role() == TClusterLease::TRole::Standby;
    }));
    EXPECT_EQ(queuedAlerts(holder), 0) << "the former holder's queued alerts are the other node's duty now";
    EXPECT_EQ(TermsWithTwoHolders(), std::vector<std::string>{});
}

// Two nodes given the same name (a cloned host): the second is refused the lease while the first holds it
// and says so once, as an Error; it sends nothing. Told apart by the instance id each keeps in its state file,
// which a restart keeps.
TEST_F(ClusterTest, SecondNodeWithTheSameNameIsRefusedAndSaysSoOnce)
{
    beta.name = QStringLiteral("alpha");
    StartNode(alpha);
    ASSERT_EQ(alpha.Cluster().Role(), TClusterLease::TRole::Active);
    const QString instance = alpha.Cluster().Instance();
    StartNode(beta);
    ASSERT_NE(beta.Cluster().Instance(), instance);
    const QString clash = TClusterLease::ClashText(QStringLiteral("alpha"), instance, beta.Cluster().Instance());
    ASSERT_TRUE(Wait([&] { return alpha.SentStartingWith(QStringLiteral("False:")) >= 3; }));
    Run(kLeaseMs);
    EXPECT_EQ(beta.MemoCount(clash), 1) << beta.Memo().join(u'\n').toStdString();
    int clashErrors = 0;
    for (const auto& row : beta.app->Tables().Log.Rows())
        if (row[tables::lgDescription].contains(QStringLiteral("узел с именем alpha уже работает")) &&
            row[tables::lgStatus] == logstatus::Error)
            ++clashErrors;
    EXPECT_EQ(clashErrors, 1);
    EXPECT_FALSE(beta.Cluster().MayAlert());
    EXPECT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
    EXPECT_EQ(beta.Sent(), QStringList{});
    EXPECT_EQ(alpha.Cluster().Role(), TClusterLease::TRole::Active);

    // A restart keeps the id: the node takes its own lease back at once, without a take-over text.
    alpha.app.reset();
    StartNode(alpha);
    EXPECT_EQ(alpha.Cluster().Instance(), instance);
    EXPECT_EQ(alpha.Cluster().Role(), TClusterLease::TRole::Active);
    Run(kLeaseMs);
    EXPECT_EQ(alpha.SentStartingWith(TakeOverPrefix(QStringLiteral("alpha"))), 0);
    EXPECT_EQ(beta.Sent(), QStringList{});
}

// Two pairs in one database, told apart by [Cluster] Cluster: each has its active node. A node whose
// connection text sets another search_path still meets its partner in public.quellpost_lease (one active
// node, not two tables); a table named in [Cluster] Table is made in its schema.
TEST_F(ClusterTest, PairsAreKeyedByTheirNameAndTheTableIsSchemaQualified)
{
    Sql sql(Postgres().ConnString());
    sql.Run("CREATE SCHEMA qpother");
    StartNode(alpha);
    const QString otherPath = StoreConninfo() + QStringLiteral(" options='-c search_path=qpother'");
    StartNode(beta, otherPath);
    EXPECT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby) << "the same table whatever the search_path";

    Node gamma, delta;
    gamma.name = QStringLiteral("gamma");
    delta.name = QStringLiteral("delta");
    const std::map<QString, QString> second{{"Cluster/Cluster", "second"}};
    StartNode(gamma, {}, second);
    StartNode(delta, {}, second);
    EXPECT_EQ(gamma.Cluster().Role(), TClusterLease::TRole::Active);
    EXPECT_EQ(delta.Cluster().Role(), TClusterLease::TRole::Standby);
    ASSERT_TRUE(Wait([&] {
        return alpha.SentStartingWith(QStringLiteral("False:")) >= 2 &&
               gamma.SentStartingWith(QStringLiteral("False:")) >= 2;
    }));
    EXPECT_EQ(beta.Sent(), QStringList{});
    EXPECT_EQ(delta.Sent(), QStringList{});
    EXPECT_EQ(sql.Column("SELECT cluster || '=' || holder FROM public.quellpost_lease ORDER BY cluster"),
              (std::vector<std::string>{"quellpost=alpha", "second=gamma"}));
    EXPECT_EQ(sql.Column("SELECT to_regclass('qpother.quellpost_lease') IS NULL"), std::vector<std::string>{"t"});

    Node epsilon;
    epsilon.name = QStringLiteral("epsilon");
    StartNode(epsilon, {}, {{"Cluster/Table", "qpother.pair_lease"}});
    EXPECT_EQ(epsilon.Cluster().Role(), TClusterLease::TRole::Active);
    EXPECT_EQ(sql.Column("SELECT holder FROM qpother.pair_lease"), std::vector<std::string>{"epsilon"});
    for (Node* n : {&gamma, &delta, &epsilon}) n->app.reset();
}

// The lease's row deleted by hand: a node makes it again (its term goes on from the highest seen), one node
// is active again and texts nothing about the store; the store is asked at most about once a second per node
// meanwhile, not in a tight loop. Every term had one holder.
TEST_F(ClusterTest, DeletedLeaseRowIsMadeAgainAndOneNodeHoldsIt)
{
    StartNode(alpha);
    KeepHistory();
    StartNode(beta);
    ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
    Sql sql(Postgres().ConnString());
    const auto commits = [&] {
        return std::stoll(
            sql.Column("SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()").at(0));
    };
    sql.Run("SELECT pg_stat_clear_snapshot()");
    const qint64 before = commits();
    sql.Run("DELETE FROM quellpost_lease");
    Run(3 * kLeaseMs);
    sql.Run("SELECT pg_stat_clear_snapshot()");
    const qint64 during = commits() - before;
    // Two nodes renewing or reading every third of the lease: a handful in three lease periods; a tight
    // loop makes hundreds.
    EXPECT_LT(during, 100) << "exchanges with the store in " << 3 * kLeaseMs << " ms";
    ASSERT_TRUE(Wait([&] {
        return (alpha.Cluster().Role() == TClusterLease::TRole::Active) !=
               (beta.Cluster().Role() == TClusterLease::TRole::Active);
    }));
    EXPECT_EQ(alpha.MemoCount(TClusterLease::RecreatedText()) + beta.MemoCount(TClusterLease::RecreatedText()), 1);
    EXPECT_EQ(alpha.SentStartingWith(StoreLostPrefix()) + beta.SentStartingWith(StoreLostPrefix()), 0);
    EXPECT_EQ(TermsWithTwoHolders(), std::vector<std::string>{});
}

// The take-over's UPDATE commits but its answer never reaches the node (the server is slow, the exchange
// times out): the retry finds the lease already its own and still names the node it took over from, texts it
// and runs the pass.
TEST_F(ClusterTest, TakeOverWhoseAnswerWasLostStillTextsWhoWasTakenOver)
{
    StartNode(alpha);
    StartNode(beta);
    ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
    Sql sql(Postgres().ConnString());
    // The first take-over by beta commits after beta gave up waiting for it (an exchange lasts a third of
    // the lease: kLeaseMs / 3 ms).
    sql.Run("CREATE TABLE lease_once (done boolean)");
    sql.Run(QStringLiteral(R"(CREATE OR REPLACE FUNCTION lease_slow() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.holder = 'beta' AND OLD.holder <> 'beta' AND NOT EXISTS (SELECT 1 FROM lease_once) THEN
    INSERT INTO lease_once VALUES (true);
    PERFORM pg_sleep(%1);
  END IF;
  RETURN NEW;
END $$)")
                .arg(kLeaseMs / 3 * 1.5 / 1000.0)
                .toStdString());
    sql.Run("CREATE TRIGGER lease_slow BEFORE UPDATE ON quellpost_lease FOR EACH ROW EXECUTE FUNCTION lease_slow()");

    alpha.app.reset();
    ASSERT_TRUE(Wait([&] { return beta.SentStartingWith(QStringLiteral("False:")) >= 1; }))
        << beta.Memo().join(u'\n').toStdString();
    EXPECT_EQ(sql.Column("SELECT count(*) FROM lease_once"), std::vector<std::string>{"1"}) << "the slow take-over ran";
    EXPECT_EQ(beta.SentStartingWith(TakeOverPrefix(QStringLiteral("alpha"))), 1)
        << beta.Sent().join(u'\n').toStdString();
    EXPECT_EQ(sql.Column("SELECT previous_holder FROM quellpost_lease"), std::vector<std::string>{"alpha"});
}

// The active node's store hangs while its modem is slow and it alerts many administrators: every alert it
// hands to the modem leaves before the other node's term begins. Alerts decided under its term that would
// reach the modem later are dropped with a log entry, neither sent nor queued.
TEST_F(ClusterTest, NoAlertLeavesTheModemUnderATermItsNodeNoLongerHolds)
{
    TcpProxy proxy(Postgres().Port());
    ASSERT_GT(proxy.Port(), 0);
    QString viaProxy = StoreConninfo();
    viaProxy.replace(QStringLiteral("port=%1").arg(Postgres().Port()), QStringLiteral("port=%1").arg(proxy.Port()));
    alpha.StartModem(60);
    StartNode(alpha, viaProxy);
    for (int i = 2; i <= 12; ++i)
        alpha.app->Tables().Wardlist.Append({QStringLiteral("+791600000%1").arg(i, 2, 10, QChar(u'0'))});
    ASSERT_EQ(alpha.Cluster().Role(), TClusterLease::TRole::Active);
    KeepHistory();
    StartNode(beta);
    ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);

    // The store goes silent while alpha is in the middle of its alerts (looked at from a timer: a send turns
    // the event loop inside itself).
    bool hung = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!hung && alpha.SentStartingWith(QStringLiteral("False:")) >= 14 && alpha.app->Dispatch().Sending()) {
            proxy.Hang();
            hung = true;
        }
    });
    watch.start(5);
    ASSERT_TRUE(Wait([&] { return hung; }));
    ASSERT_TRUE(Wait([&] { return beta.SentStartingWith(TakeOverPrefix(QStringLiteral("alpha"))) == 1; }));
    ASSERT_TRUE(Wait([&] { return alpha.app->ModemSettled() && !alpha.app->Dispatch().Sending(); }));
    Run(kLeaseMs);

    Sql sql(Postgres().ConnString());
    const std::vector<std::string> betaFrom =
        sql.Column("SELECT (extract(epoch from min(at)) * 1000)::bigint FROM lease_history WHERE holder = 'beta'");
    ASSERT_EQ(betaFrom.size(), 1u);
    const qint64 betaTermBegan = std::stoll(betaFrom[0]);
    QFile outbox(alpha.Path(QStringLiteral("outbox.jsonl")));
    ASSERT_TRUE(outbox.open(QIODevice::ReadOnly));
    // The records and their texts in the same order (the store-loss text alpha sends later is no alert).
    const QStringList texts = alpha.Sent();
    int late = 0, record = 0;
    for (const QByteArray& line : outbox.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty()) continue;
        const qint64 at =
            QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
        if (at >= betaTermBegan && texts.value(record).startsWith(QStringLiteral("False:"))) ++late;
        ++record;
    }
    EXPECT_EQ(record, texts.size());
    EXPECT_EQ(late, 0) << "alerts of alpha that left its modem after beta's term began";
    for (const auto& row : alpha.app->Tables().NotSendSMS.Rows())
        EXPECT_FALSE(row[tables::nsTextSMS].startsWith(QStringLiteral("False:"))) << "a dropped alert is not queued";
    EXPECT_EQ(TermsWithTwoHolders(), std::vector<std::string>{});
}

// A connection text gets target_session_attrs=read-write unless it sets the key itself: a server that only
// reads is passed over at connect time (with several hosts the next one is tried), never used for a lease
// that cannot be written. Here every session of the server is read-only, so the error tells which rule held.
TEST_F(ClusterTest, StoreSessionMustBeWritableUnlessTheTextSaysOtherwise)
{
    const QString readOnly = StoreConninfo() + QStringLiteral(" options='-c default_transaction_read_only=on'");
    const std::pair<QString, QString> cases[] = {
        {readOnly, QStringLiteral("read-only")},
        {readOnly + QStringLiteral(" target_session_attrs=any"), QStringLiteral("in a read-only transaction")},
    };
    for (const auto& [conninfo, error] : cases) {
        SCOPED_TRACE(conninfo.toStdString());
        alpha.app.reset();
        StartNode(alpha, conninfo);
        ASSERT_TRUE(Wait(
            [&] { return alpha.Cluster().StatusJson().value(QStringLiteral("store")).toString() == u"unreachable"; }));
        const QString storeError = alpha.Cluster().StatusJson().value(QStringLiteral("storeError")).toString();
        EXPECT_TRUE(storeError.contains(error)) << storeError.toStdString();
        EXPECT_EQ(storeError.contains(QStringLiteral("in a read-only transaction")), error.startsWith(u"in "))
            << storeError.toStdString();
    }
}

// The standby has used its hour up to the alerts' reserve when the active node goes: the take-over text is
// sent from the reserve (it is what the reserve is for), not queued behind the hourly limit.
TEST_F(ClusterTest, TakeOverTextGoesOutFromTheAlertsReserve)
{
    const std::map<QString, QString> reserve{{"Alerts/ReserveForAlerts", "5"}, {"Alerts/HourlyLimit", "20"}};
    StartNode(alpha, {}, reserve);
    StartNode(beta, {}, reserve);
    ASSERT_EQ(beta.Cluster().Role(), TClusterLease::TRole::Standby);
    alpha.app.reset();
    // Every turn of the loop, beta's hour stands at the reserve: ordinary messages may not go.
    ASSERT_TRUE(PollUntil(
        [&] {
            beta.app->Dispatch().SetKolSMS_CurrentForTest(15);
            return beta.SentStartingWith(TakeOverPrefix(QStringLiteral("alpha"))) == 1;
        },
        kWaitMs))
        << beta.Memo().join(u'\n').toStdString();
    EXPECT_TRUE(beta.app->Dispatch().HeldForAlerts());
}

}  // namespace

// The active node alerts a failing connection and goes (its lease is left to run out, as when it is
// killed). The standby takes over with the pair's alert state: it does not alert the connection again, and
// when the connection works again it sends the "True:" the old node owed.
TEST_F(ClusterTest, TakeOverNeitherAlertsAgainNorLosesTheTrue)
{
    StartPair();
    ASSERT_TRUE(Wait([&] { return alpha.SentStartingWith(QStringLiteral("False:")) == 1 && Alerted(StoredEntry()); }));

    alpha.app.reset();
    ASSERT_TRUE(Wait([&] { return beta.SentStartingWith(TakeOverPrefix(QStringLiteral("alpha"))) == 1; }));
    ASSERT_TRUE(
        Wait([&] { return beta.Memo().contains(QStringLiteral("Старт автоматической проверки коннекта DB. ")); }));
    Run(4 * kCheckTickMs);
    EXPECT_EQ(beta.SentStartingWith(QStringLiteral("False:")), 0) << beta.Sent().join(u'\n').toStdString();

    MakeSqlite(sharedDb);
    ASSERT_TRUE(Wait([&] { return beta.SentStartingWith(QStringLiteral("True:")) == 1; }))
        << beta.Sent().join(u'\n').toStdString();
    EXPECT_TRUE(beta.Sent().contains(QStringLiteral("True:") + kFailing)) << beta.Sent().join(u'\n').toStdString();
    EXPECT_EQ(beta.SentStartingWith(QStringLiteral("False:")), 0);
    ASSERT_TRUE(Wait([&] { return !StoredEntry().isEmpty() && !Alerted(StoredEntry()); }))
        << "beta's snapshot under its term";
}

// ACK texted to the standby's SIM is answered from the pair's state and acknowledges the connection at the
// active node, which then sends no reminder.
TEST_F(ClusterTest, AckTextedToTheStandbyStopsTheActivesReminders)
{
    now = QDateTime(QDate(2026, 12, 13), QTime(9, 0));
    StartPair({{"Alerts/RepeatMinutes", "10"}});
    ASSERT_TRUE(Wait([&] { return alpha.SentStartingWith(QStringLiteral("False:")) == 1 && Alerted(StoredEntry()); }));
    ASSERT_TRUE(Wait([&] { return LocalEntry(beta) && LocalEntry(beta)->alerted; }))
        << "the standby took the pair's state";

    Text(beta, QStringLiteral("ACK"));
    ASSERT_TRUE(Wait([&] { return beta.Sent().contains(QStringLiteral("ACK: ") + kFailing); }))
        << beta.Sent().join(u'\n').toStdString();
    ASSERT_TRUE(Wait([&] { return LocalEntry(alpha) && LocalEntry(alpha)->acknowledged; }))
        << alpha.Memo().join(u'\n').toStdString();
    EXPECT_TRUE(alpha.Memo().contains(TClusterLease::CommandAppliedText(
        QStringLiteral("beta"), TAlertState::AckCommand(LocalEntry(alpha)->connection))));
    ASSERT_TRUE(Wait([&] { return Acknowledged(StoredEntry()); })) << "the active's snapshot carries it";

    *now = now->addSecs(11 * 60);
    Run(4 * kCheckTickMs);
    EXPECT_EQ(alpha.SentStartingWith(QStringLiteral("False:")), 1)
        << "no reminder: " << alpha.Sent().join(u'\n').toStdString();
    EXPECT_EQ(beta.SentStartingWith(QStringLiteral("False:")), 0);
}

// MUTE texted to the standby's SIM holds the active node's alerts; UNMUTE there lets them go again.
TEST_F(ClusterTest, MuteTextedToTheStandbyHoldsTheActivesAlerts)
{
    MakeSqlite(shared.filePath(QStringLiteral("crm.db")));
    StartPair();
    Text(beta, QStringLiteral("MUTE 30"));
    ASSERT_TRUE(Wait([&] { return beta.SentStartingWith(QStringLiteral("MUTE до ")) == 1; }))
        << beta.Sent().join(u'\n').toStdString();
    ASSERT_TRUE(Wait([&] { return alpha.app->SmsCommands().MutedUntil().isValid(); }))
        << alpha.Memo().join(u'\n').toStdString();
    EXPECT_EQ(alpha.app->SmsCommands().MutedUntil().toSecsSinceEpoch(),
              beta.app->SmsCommands().MutedUntil().toSecsSinceEpoch());

    QFile::remove(sharedDb);
    ASSERT_TRUE(Wait([&] { return !alpha.Memo().filter(QStringLiteral(" - НЕуспешно")).isEmpty(); }));
    Run(4 * kCheckTickMs);
    EXPECT_EQ(alpha.SentStartingWith(QStringLiteral("False:")), 0)
        << "muted: " << alpha.Sent().join(u'\n').toStdString();

    Text(beta, QStringLiteral("UNMUTE"));
    ASSERT_TRUE(Wait([&] { return alpha.SentStartingWith(QStringLiteral("False:")) == 1; }))
        << alpha.Memo().join(u'\n').toStdString();
    EXPECT_FALSE(alpha.app->SmsCommands().MutedUntil().isValid());
    EXPECT_EQ(beta.SentStartingWith(QStringLiteral("False:")), 0);
}

// STATUS texted to the standby answers from the pair's state: the connection the active alerted, and a
// mute given at the active.
TEST_F(ClusterTest, StatusAtTheStandbyAnswersFromThePairsState)
{
    StartPair();
    ASSERT_TRUE(Wait([&] { return alpha.SentStartingWith(QStringLiteral("False:")) == 1 && Alerted(StoredEntry()); }));
    Text(alpha, QStringLiteral("MUTE 30"));
    ASSERT_TRUE(Wait([&] { return beta.app->SmsCommands().MutedUntil().isValid(); }));

    Text(beta, QStringLiteral("STATUS"));
    ASSERT_TRUE(Wait([&] { return beta.SentStartingWith(QStringLiteral("False:")) == 1; }))
        << beta.Sent().join(u'\n').toStdString();
    const QString status = beta.Sent().filter(QRegularExpression(QStringLiteral("^False:"))).first();
    EXPECT_TRUE(status.startsWith(QStringLiteral("False:") + kFailing + QStringLiteral(" (с ")))
        << status.toStdString();
    EXPECT_TRUE(status.endsWith(TSmsCommands::MuteText(alpha.app->SmsCommands().MutedUntil()))) << status.toStdString();
}

// A snapshot sent under a term the node no longer holds (another node took the lease a moment before) is
// refused by the store: the pair's state keeps what the new holder's term allows.
TEST_F(ClusterTest, SnapshotUnderATermNoLongerHeldIsRefused)
{
    StartNode(alpha);
    Sql sql(Postgres().ConnString());
    const auto stored = [&] { return sql.Column("SELECT term || ' ' || state FROM quellpost_lease_state"); };
    // The lease moves on in the store while alpha still counts itself the holder; alpha's state changes at
    // once (no turn of the event loop between, so alpha cannot have heard of it). A renewal that was under
    // way may tell alpha first and then nothing is sent: the step is tried again.
    bool refused = false;
    for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
        // alpha holds the lease and the store has its snapshot under this term.
        ASSERT_TRUE(Wait([&] {
            const std::vector<std::string> s = stored();
            return alpha.Cluster().MayAlert() && s.size() == 1 &&
                   s[0].starts_with(std::to_string(alpha.Cluster().Term()) + ' ');
        }));
        Run(kLeaseMs / 3);
        const std::vector<std::string> before = stored();
        sql.Run("UPDATE quellpost_lease SET holder = 'gamma', instance = 'other', term = term + 1, "
                "expires = now() + interval '1 hour'");
        TAlertState(alpha.app->Tables().AlertState)
            .SetMutedUntil(QDateTime::currentDateTimeUtc().addSecs(3600 + attempt));
        alpha.Cluster().StateChanged();
        ASSERT_TRUE(Wait([&] { return alpha.Cluster().Role() != TClusterLease::TRole::Active; }));
        Run(kLeaseMs / 3);
        refused = alpha.Memo().filter(QStringLiteral("хранилище не приняло состояние оповещений")).size() > 0;
        EXPECT_EQ(stored(), before) << "written under a stale term";
        // The lease back to alpha for another try (it takes it with a new term).
        sql.Run("UPDATE quellpost_lease SET expires = now()");
    }
    EXPECT_TRUE(refused) << alpha.Memo().join(u'\n').toStdString();
}

// The node loses the duty with a daily message and an alert in its unsent queue (its modem refused them):
// both are the active node's now and are dropped, each with a log entry; a message of the outgoing folder
// stays with the node that took it.
TEST_F(ClusterTest, QueuedDutyMessagesGoWithTheDutyFolderMessagesStay)
{
    now = QDateTime(QDate(2026, 12, 13), QTime(6, 59, 30));
    StartNode(alpha, {}, {{"Alerts/HeartbeatTime", "07:00"}});
    TTableFile& queue = alpha.app->Tables().NotSendSMS;
    const QString heartbeat = QStringLiteral("Quellpost работает.");
    const auto queued = [&](const QString& aPrefix) {
        int n = 0;
        for (const TTableRow& r : queue.Rows())
            if (r[tables::nsTextSMS].startsWith(aPrefix)) ++n;
        return n;
    };
    alpha.sim->control(QStringLiteral("fail-sends -1"));
    queue.Append({TimeStamp(), kAdmin, QStringLiteral("из папки"), QStringLiteral("report.sms")});
    now = now->addSecs(40);
    ASSERT_TRUE(Wait([&] { return queued(heartbeat) == 1 && queued(QStringLiteral("False:")) >= 1; }))
        << alpha.Memo().join(u'\n').toStdString();

    Sql sql(Postgres().ConnString());
    sql.Run("UPDATE quellpost_lease SET holder = 'gamma', instance = 'other', term = term + 1, "
            "expires = now() + interval '1 hour'");
    ASSERT_TRUE(Wait([&] { return alpha.Cluster().Role() == TClusterLease::TRole::Standby; }));
    EXPECT_EQ(queued(heartbeat), 0);
    EXPECT_EQ(queued(QStringLiteral("False:")), 0);
    EXPECT_EQ(queued(QStringLiteral("из папки")), 1);
    EXPECT_EQ(alpha.Memo()
                  .filter(QStringLiteral("Кластер: работу ведёт другой узел, оповещение из очереди удалено. ") +
                          kAdmin + QStringLiteral(" / ") + heartbeat)
                  .size(),
              1)
        << alpha.Memo().join(u'\n').toStdString();
}
