// A fail-over pair: two application objects, each with its own virtual modem and tables, sharing one lease
// in the real PostgreSQL server of the probe tests. Time is shortened through the lease's hook (one of
// LeaseSeconds' seconds lasts kSecondMs), never through the settings. A trigger in the test keeps every
// acquisition of the lease in lease_history, so "never two holders for one term" is read from the database.
#include "app/core/eventlog.h"
#include "app/core/inifile.h"
#include "app/quellpostapp.h"
#include "app/sending/dispatch.h"
#include "app/service/clusterlease.h"
#include "app/service/statusfile.h"
#include "modemsim.h"
#include "pdu/pdusms.h"
#include "pgserver.h"
#include "tcpproxy.h"
#include "tests/common/outbox.h"
#include "tests/common/qptest.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        PQsetNoticeProcessor(fConn, [](void*, const char*) {}, nullptr);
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

    QStringList Memo() const
    {
        QStringList out;
        for (const QString& l : app->Controls().Lines(ctl::MemoLog)) out << l.mid(25);
        return out;
    }
    int MemoCount(const QString& aText) const { return int(Memo().count(aText)); }

    // What its virtual modem sent.
    QStringList Sent() const
    {
        return OutboxTexts(Path(QStringLiteral("outbox.jsonl")));
    }
    int SentStartingWith(const QString& aPrefix) const
    {
        int n = 0;
        for (const QString& t : Sent())
            if (t.startsWith(aPrefix)) ++n;
        return n;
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
        sql.Run("DROP TABLE IF EXISTS quellpost_lease, lease_history CASCADE");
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
        if (!n.sim) {
            qpsim::ModemSimOptions o;
            o.profile = QStringLiteral("siemens-mc35i");
            o.outbox = n.Path(QStringLiteral("outbox.jsonl"));
            o.unsolicitedIntervalMs = 0;
            n.sim = std::make_unique<qpsim::ModemSim>(o);
            QString error;
            ASSERT_TRUE(n.sim->start(&error)) << error.toStdString();
        }
        std::map<QString, QString> values = {
            {"CheckDB/StartAvto", "-1"}, {"CheckDB/Timer", "-1"}, {"CheckDB/TimerValue", "5"},
            {"CheckDB/TrueConnect", "0"}, {"CheckDB/FalseConnect", "-1"}, {"SpamSMS/StartAvto", "0"},
            {"SpamSMS/Timer", "0"}, {"SpamSMS/TimerValue", "5"}, {"SpamSMS/PapkaMonitoringa", ""},
            {"AllSettings/MaxKolSimSMS", "200"}, {"GSMModem/AutoOpenPortGSM", "-1"}, {"GSMModem/GSMDevice", "-1"},
            {"GSMModem/GSMDeviceComPort", "1"}, {"GSMModem/GSMDevicePath", n.sim->devicePath()},
            {"GSMModem/AutoGSMDriver", "-1"}, {"GSMModem/NomerTestSMS", ""},
            {"Cluster/Conninfo", aConninfo.isEmpty() ? StoreConninfo() : aConninfo}, {"Cluster/Node", n.name},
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
            n.app->Tables().Wardlist.Append({kAdmin});
            n.app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), n.Path(QStringLiteral("missing.db")), kFailing});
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
                    if (n->app) n->app->Dispatch().KolSMS_Current = 0;
                return aDone();
            },
            aMs);
    }

    // Lets aMs pass with the event loop running.
    void Run(int aMs)
    {
        Wait([] { return false; }, aMs);
    }

    // Every later acquisition of the lease is kept in lease_history (term, holder, the server's time).
    void KeepHistory()
    {
        Sql sql(Postgres().ConnString());
        sql.Run("CREATE TABLE lease_history (term bigint, holder text, at timestamptz DEFAULT clock_timestamp())");
        sql.Run(R"(CREATE OR REPLACE FUNCTION lease_history_add() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' OR NEW.term <> OLD.term THEN
    INSERT INTO lease_history (term, holder) VALUES (NEW.term, NEW.holder);
  END IF;
  RETURN NEW;
END $$)");
        sql.Run("CREATE TRIGGER lease_history_add AFTER INSERT OR UPDATE ON quellpost_lease FOR EACH ROW "
                "EXECUTE FUNCTION lease_history_add()");
        sql.Run("INSERT INTO lease_history (term, holder) SELECT term, holder FROM quellpost_lease");
    }

    // The terms that had more than one holder, and the holders in the order of acquisition.
    std::vector<std::string> TermsWithTwoHolders()
    {
        Sql sql(Postgres().ConnString());
        return sql.Column("SELECT term FROM lease_history GROUP BY term HAVING count(*) > 1");
    }
    std::vector<std::string> Holders()
    {
        Sql sql(Postgres().ConnString());
        return sql.Column("SELECT holder FROM lease_history ORDER BY term");
    }

    static QString TakeOverPrefix(const QString& aOld) { return QStringLiteral("Quellpost: узел %1 не отвечает с ").arg(aOld); }
    static QString StoreLostPrefix() { return QStringLiteral("Quellpost: нет связи с хранилищем аренды "); }

    Node alpha, beta;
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
    EXPECT_TRUE(alpha.Memo().contains(QStringLiteral("Кластер: активный узел alpha."))) << alpha.Memo().join(u'\n').toStdString();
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
    EXPECT_TRUE(QDateTime::fromString(status.value(QStringLiteral("leaseExpiry")).toString(), Qt::ISODateWithMs).isValid());

    // The status file's member and the one line of STATUS= and --status.
    const QJsonObject file = beta.app->StatusFile().Snapshot();
    EXPECT_EQ(file.value(QStringLiteral("cluster")).toObject(), status);
    EXPECT_TRUE(TStatusFile::Summary(file).endsWith(QStringLiteral(", cluster standby (node beta, active alpha)")))
        << TStatusFile::Summary(file).toStdString();
    EXPECT_TRUE(TStatusFile::Summary(alpha.app->StatusFile().Snapshot())
                    .endsWith(QStringLiteral(", cluster active (node alpha, term %1)").arg(alpha.Cluster().Term())));

    Sql sql(Postgres().ConnString());
    EXPECT_EQ(sql.Column("SELECT obj_description('quellpost_lease'::regclass) IS NOT NULL"), std::vector<std::string>{"t"});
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
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Quellpost: узел alpha не отвечает с \\d\\d:\\d\\d, работу принял узел beta\\.$"))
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

    ASSERT_TRUE(Wait([&] { return alpha.SentStartingWith(StoreLostPrefix()) == 1 && beta.SentStartingWith(StoreLostPrefix()) == 1; }));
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
               (alpha.Cluster().Role() == TClusterLease::TRole::Active || beta.Cluster().Role() == TClusterLease::TRole::Active);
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
        int leaseSeconds;  // 0: an error
    };
    const Case cases[] = {
        {"empty", QString(), 30}, {"lowest", QStringLiteral("10"), 10}, {"highest", QStringLiteral("600"), 600},
        {"too short", QStringLiteral("9"), 0}, {"too long", QStringLiteral("601"), 0}, {"no number", QStringLiteral("30s"), 0},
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
        app.RunHandler([&] { app.Cluster().Start(); });
        if (c.leaseSeconds == 0) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains(QStringLiteral("[Cluster] LeaseSeconds"))) << errors[0].toStdString();
            EXPECT_FALSE(app.Cluster().Enabled());
        } else {
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(app.Cluster().LeaseMs(), c.leaseSeconds * 1000);
            EXPECT_EQ(app.Cluster().Node(), QSysInfo::machineHostName());
        }
        app.Cluster().Stop();
    }
}

}  // namespace
