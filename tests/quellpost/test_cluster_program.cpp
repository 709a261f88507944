// A fail-over pair of two quellpost programs, each with its own virtual modem, sharing a lease in the real
// PostgreSQL server of the probe tests (LeaseSeconds=10, the shortest; the programs get no time hook).
// The active program is killed with SIGKILL: the standby takes over, texts it and runs the connection pass;
// the killed program started again stands by. A trigger keeps every acquisition, so "one holder per term"
// is read from the database.
#include "../app/pgserver.h"
#include "clusterpair.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace qptest;

namespace {

const QString kProgram = QStringLiteral(QP_QUELLPOST_PATH);
constexpr int kWaitMs = 90000;

std::vector<std::string> Column(const std::string& aConninfo, const char* aSql)
{
    std::vector<std::string> out;
    PGconn* c = PQconnectdb(aConninfo.c_str());
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(c, aSql);
    const ExecStatusType s = PQresultStatus(r);
    EXPECT_TRUE(s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) << aSql << ": " << PQerrorMessage(c);
    if (s == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
    PQclear(r);
    PQfinish(c);
    return out;
}

// A fresh lease table; aFirst started until it alerts, then aSecond until its output has aSecondSays.
void StartPair(ClusterNodeProcess& aFirst, ClusterNodeProcess& aSecond, const QString& aSecondSays)
{
    EnsureApp();
    PgServer& pg = PgServer::Shared();
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    const std::string conninfo = pg.ConnString();
    Column(
        conninfo,
        "DROP TABLE IF EXISTS quellpost_lease, quellpost_lease_state, quellpost_lease_commands, lease_history CASCADE");
    QString error;
    ASSERT_TRUE(aFirst.Prepare(QString::fromStdString(conninfo), 10, &error)) << error.toStdString();
    ASSERT_TRUE(aSecond.Prepare(QString::fromStdString(conninfo), 10, &error)) << error.toStdString();
    ASSERT_TRUE(aFirst.Start());
    ASSERT_TRUE(PollUntil([&] { return aFirst.SentStartingWith(QStringLiteral("False:")) >= 1; }, kWaitMs))
        << aFirst.Output().toStdString();
    ASSERT_TRUE(aSecond.Start());
    ASSERT_TRUE(PollUntil([&] { return aSecond.Output().contains(aSecondSays); }, kWaitMs))
        << aSecond.Output().toStdString();
}

TEST(ClusterProgramTest, ActiveKilledStandbyTakesOverTheOldNodeStandsByWhenBack)
{
    EnsureApp();
    PgServer& pg = PgServer::Shared();
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    const std::string conninfo = pg.ConnString();
    Column(
        conninfo,
        "DROP TABLE IF EXISTS quellpost_lease, quellpost_lease_state, quellpost_lease_commands, lease_history CASCADE");

    ClusterNodeProcess alpha(QStringLiteral("alpha"), kProgram), beta(QStringLiteral("beta"), kProgram);
    QString error;
    ASSERT_TRUE(alpha.Prepare(QString::fromStdString(conninfo), 10, &error)) << error.toStdString();
    ASSERT_TRUE(beta.Prepare(QString::fromStdString(conninfo), 10, &error)) << error.toStdString();

    ASSERT_TRUE(alpha.Start());
    ASSERT_TRUE(PollUntil([&] { return alpha.SentStartingWith(QStringLiteral("False:")) >= 1; }, kWaitMs))
        << alpha.Output().toStdString();
    EXPECT_TRUE(alpha.Output().contains(QStringLiteral(" - Кластер: активный узел alpha.\n")));
    for (const char* sql :
         {"CREATE TABLE lease_history (term bigint, holder text)",
          "CREATE OR REPLACE FUNCTION lease_history_add() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "IF TG_OP = 'INSERT' OR NEW.term <> OLD.term THEN INSERT INTO lease_history VALUES "
          "(NEW.term, NEW.holder); END IF; RETURN NEW; END $$",
          "CREATE TRIGGER lease_history_add AFTER INSERT OR UPDATE ON quellpost_lease FOR EACH ROW "
          "EXECUTE FUNCTION lease_history_add()",
          "INSERT INTO lease_history SELECT term, holder FROM quellpost_lease"})
        Column(conninfo, sql);

    ASSERT_TRUE(beta.Start());
    ASSERT_TRUE(PollUntil(
        [&] { return beta.Output().contains(QStringLiteral(" - Кластер: резервный узел, активен alpha.\n")); },
        kWaitMs))
        << beta.Output().toStdString();
    EXPECT_FALSE(beta.Output().contains(QStringLiteral("Старт автоматической проверки коннекта DB.")));

    alpha.Kill();
    ASSERT_TRUE(PollUntil([&] { return beta.SentStartingWith(QStringLiteral("False:")) >= 1; }, kWaitMs))
        << beta.Output().toStdString();
    const QStringList sent = beta.Sent();
    ASSERT_EQ(sent.size(), 2) << sent.join(u'\n').toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Quellpost: узел alpha молчит с \\d\\d:\\d\\d, работу принял beta\\.$"))
            .match(sent[0])
            .hasMatch())
        << sent[0].toStdString();
    EXPECT_EQ(sent[1], QStringLiteral("False:склад"));
    // The status command shows the role: the line and the JSON's "cluster" member.
    ASSERT_TRUE(PollUntil(
        [&] { return beta.StatusCommand().contains(QStringLiteral(", cluster active (node beta, term ")); }, 10000))
        << beta.StatusCommand().toStdString();
    const QJsonObject cluster = QJsonDocument::fromJson(beta.StatusCommand({QStringLiteral("--json")}).toUtf8())
                                    .object()
                                    .value(QStringLiteral("cluster"))
                                    .toObject();
    EXPECT_EQ(cluster.value(QStringLiteral("node")).toString(), QStringLiteral("beta"));
    EXPECT_EQ(cluster.value(QStringLiteral("role")).toString(), QStringLiteral("active"));
    EXPECT_EQ(cluster.value(QStringLiteral("holder")).toString(), QStringLiteral("beta"));
    EXPECT_GE(cluster.value(QStringLiteral("term")).toInteger(), 2);
    EXPECT_FALSE(cluster.value(QStringLiteral("leaseExpiry")).toString().isEmpty());

    const int alphaAlerts = alpha.SentStartingWith(QStringLiteral("False:"));
    ASSERT_TRUE(alpha.Start());
    ASSERT_TRUE(PollUntil(
        [&] { return alpha.Output().contains(QStringLiteral(" - Кластер: резервный узел, активен beta.\n")); },
        kWaitMs))
        << alpha.Output().toStdString();
    EXPECT_EQ(alpha.SentStartingWith(QStringLiteral("False:")), alphaAlerts);
    EXPECT_TRUE(beta.Running());

    EXPECT_EQ(Column(conninfo, "SELECT term FROM lease_history GROUP BY term HAVING count(*) > 1"),
              std::vector<std::string>{});
    EXPECT_EQ(Column(conninfo, "SELECT holder FROM lease_history ORDER BY term"),
              (std::vector<std::string>{"alpha", "beta"}));
    const QString password = QString::fromStdString(pg.Password());
    EXPECT_FALSE(alpha.Output().contains(password));
    EXPECT_FALSE(beta.Output().contains(password));
}

// The active program's modem is unplugged: it stops renewing, logs why and leaves the reason in the lease's
// row; the standby program takes the duty, texts it and alerts.
TEST(ClusterProgramTest, ActiveWhoseModemIsLostHandsTheDutyToTheStandby)
{
    ClusterNodeProcess alpha(QStringLiteral("alpha"), kProgram), beta(QStringLiteral("beta"), kProgram);
    StartPair(alpha, beta, QStringLiteral(" - Кластер: резервный узел, активен alpha.\n"));
    if (HasFatalFailure()) return;

    alpha.StopModem();
    ASSERT_TRUE(PollUntil([&] { return beta.SentStartingWith(QStringLiteral("False:")) >= 1; }, kWaitMs))
        << alpha.Output().toStdString() << beta.Output().toStdString();
    EXPECT_EQ(beta.SentStartingWith(QStringLiteral("Quellpost: узел alpha ")), 1)
        << beta.Sent().join(u'\n').toStdString();
    EXPECT_EQ(alpha.Output().count(QStringLiteral(
                  "Кластер: узел не может отправлять SMS (modem lost on alpha), аренду не продлевает и не берёт.")),
              1)
        << alpha.Output().toStdString();
    EXPECT_TRUE(alpha.Running());
}

// Two programs given the same node name (cloned hosts): the second is refused the lease, says so once as an
// Error, and sends nothing while the first holds the duty.
TEST(ClusterProgramTest, TwoProgramsWithOneNameOneHoldsTheOtherSaysSoOnce)
{
    ClusterNodeProcess first(QStringLiteral("alpha"), kProgram), clone(QStringLiteral("alpha"), kProgram);
    const QString clash = QStringLiteral("Кластер: узел с именем alpha уже работает");
    StartPair(first, clone, clash);
    if (HasFatalFailure()) return;
    // Three renewals later: still one entry, no message.
    PollUntil([] { return false; }, 12000);
    EXPECT_EQ(clone.Output().count(clash), 1) << clone.Output().toStdString();
    EXPECT_EQ(clone.Sent(), QStringList{});
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(clone.Running());
}

}  // namespace
