// Alerts a DBA can act on: the durable alert state, the [Alerts] settings, alerts on a change of state with
// confirmation and reminders, the failure's reason, and the room kept for alerts under the hourly limit.
#include "appfixture.h"

#include "app/alertstate.h"

#include <QTimeZone>

using namespace qp;
using namespace qptest;

namespace {

class AlertStateTest : public AppTest {};

TEST_F(AlertStateTest, EntriesSurviveTheTableBeingReopenedAndOnlyListedOnesAreKept)
{
    const QString billing = TAlertState::KeyOf(QStringLiteral("PostgreSQL"), QStringLiteral("host=db1 password=x"),
                                               QStringLiteral("billing"));
    const QString crm = TAlertState::KeyOf(QStringLiteral("SQLite"), QStringLiteral("/srv/crm.db"), QStringLiteral("crm"));
    const QDateTime since = QDateTime(QDate(2026, 12, 13), QTime(2, 10), QTimeZone::UTC);
    {
        TTableFile table(QStringLiteral("alertstate.cds"), tables::kAlertState, false);
        table.Open();
        TAlertState state(table);
        EXPECT_TRUE(state.Entries().isEmpty());
        TAlertEntry e{0, billing, QStringLiteral("PostgreSQL"), QStringLiteral("billing"), 3, true, since,
                      since.addSecs(60), false, QStringLiteral("password authentication failed")};
        state.Save(e);
        EXPECT_GT(e.id, 0);
        e.failedPasses = 4;
        state.Save(e);
        TAlertEntry c{0, crm, QStringLiteral("SQLite"), QStringLiteral("crm")};
        state.Save(c);
        table.Close();
    }
    QFile file(Path(QStringLiteral("alertstate.cds")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("password=x")) << "the connection text is not stored a second time";
    file.close();

    TTableFile table(QStringLiteral("alertstate.cds"), tables::kAlertState, false);
    table.Open();
    TAlertState state(table);
    const std::optional<TAlertEntry> e = state.Find(billing);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->failedPasses, 4);
    EXPECT_TRUE(e->alerted);
    EXPECT_EQ(e->failingSince, since);
    EXPECT_EQ(e->lastNamed, since.addSecs(60));
    EXPECT_EQ(e->reason, QStringLiteral("password authentication failed"));
    EXPECT_FALSE(state.Find(crm)->Failing());

    EXPECT_EQ(state.Retain({crm}), 1);
    EXPECT_FALSE(state.Find(billing));
    EXPECT_EQ(state.Entries().size(), 1);
}

TEST_F(AlertStateTest, AnEditToAnyPartOfAnEntryGivesAnotherKey)
{
    const QString key = TAlertState::KeyOf(QStringLiteral("SQLite"), QStringLiteral("/a"), QStringLiteral("A"));
    EXPECT_EQ(key, TAlertState::KeyOf(QStringLiteral(" SQLite "), QStringLiteral("/a "), QStringLiteral("A")))
        << "blanks around the values are not part of the entry";
    for (const auto& [com, text, description] :
         {std::array<const char*, 3>{"ODBC", "/a", "A"}, {"SQLite", "/b", "A"}, {"SQLite", "/a", "B"}, {"SQLite/a", "", "A"}})
        EXPECT_NE(key, TAlertState::KeyOf(QString::fromUtf8(com), QString::fromUtf8(text), QString::fromUtf8(description)))
            << com << ' ' << text << ' ' << description;
}

TEST_F(AlertStateTest, NoFileUntilThereIsStateToKeep)
{
    StartApp(false);
    app->Shutdown();
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("log.cds"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("alertstate.cds"))));
}

}  // namespace
