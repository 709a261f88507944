// Alerts a DBA can act on: the durable alert state, the [Alerts] settings, alerts on a change of state with
// confirmation and reminders, the failure's reason, and the room kept for alerts under the hourly limit.
#include "appfixture.h"

#include "app/alerting/alertstate.h"
#include "app/alerting/connchecker.h"
#include "app/core/settings.h"
#include "app/headless.h"
#include "app/service/statusfile.h"

#include "pgserver.h"
#include "silentserver.h"
#include "sqlitefile.h"

#include <QDir>
#include <QTimeZone>

#include <cstdio>
#include <functional>

using namespace qp;
using namespace qptest;

namespace {

// An entry named as failed by an alert a minute after its failures began.
TAlertEntry AlertedEntry(const QString& aKey, const QString& aIdentifier, const QString& aDescription,
                         int aFailedPasses, const QDateTime& aSince, const QString& aReason)
{
    // failingSince and lastNamed keep whole seconds here, so the round trip through the table can
    // be compared with EXPECT_EQ.
    TAlertEntry e;
    e.connection = aKey;
    e.identifier = aIdentifier;
    e.description = aDescription;
    e.failedPasses = aFailedPasses;
    e.alerted = true;
    e.failingSince = aSince;
    e.lastNamed = aSince.addSecs(60);
    e.reason = aReason;
    return e;
}

class AlertStateTest : public AppTest {};

TEST_F(AlertStateTest, EntriesSurviveTheTableBeingReopenedAndOnlyListedOnesAreKept)
{
    // The connection text contains a password; the file check below shows the key does not store
    // that text readably.
    const QString billing = TAlertState::KeyOf(QStringLiteral("PostgreSQL"), QStringLiteral("host=db1 password=x"),
                                               QStringLiteral("billing"));
    const QString crm =
        TAlertState::KeyOf(QStringLiteral("SQLite"), QStringLiteral("/srv/crm.db"), QStringLiteral("crm"));
    // A fixed UTC time, so the values read back do not depend on the machine's clock or zone.
    const QDateTime since = QDateTime(QDate(2026, 12, 13), QTime(2, 10), QTimeZone::utc());
    {
        TTableFile table(QStringLiteral("alertstate.cds"), tables::kAlertState, false);
        table.Open();
        TAlertState state(table);
        EXPECT_TRUE(state.Entries().isEmpty());
        TAlertEntry e = AlertedEntry(billing, QStringLiteral("PostgreSQL"), QStringLiteral("billing"), 3, since,
                                     QStringLiteral("password authentication failed"));
        // The first Save gives the entry its id; the second Save with that id updates the same
        // row, which the later read of failedPasses 4 confirms.
        state.Save(e);
        EXPECT_GT(e.id, 0);
        e.failedPasses = 4;
        state.Save(e);
        // An entry with only a connection and description set: read back it is not failing.
        TAlertEntry c;
        c.connection = crm;
        c.description = QStringLiteral("crm");
        state.Save(c);
        table.Close();
    }
    QFile file(Path(QStringLiteral("alertstate.cds")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("password=x")) << "the connection text is not stored a second time";
    file.close();

    // A fresh table object on the same file, so every value below comes from disk and not from
    // memory.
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

    // Store keeps only the entries it is given: billing, left out, disappears, and the count drops
    // to one.
    state.Store({*state.Find(crm)});
    EXPECT_FALSE(state.Find(billing));
    EXPECT_EQ(state.Entries().size(), 1);
}

TEST_F(AlertStateTest, AnEditToAnyPartOfAnEntryGivesAnotherKey)
{
    const QString key = TAlertState::KeyOf(QStringLiteral("SQLite"), QStringLiteral("/a"), QStringLiteral("A"));
    // Blanks around the identifier and the connection text are trimmed before the key is made.
    EXPECT_EQ(key, TAlertState::KeyOf(QStringLiteral(" SQLite "), QStringLiteral("/a "), QStringLiteral("A")))
        << "blanks around the values are not part of the entry";
    // Each case changes one part; the last moves "/a" from the text into the identifier, so the
    // parts are kept apart and not merely concatenated.
    for (const auto& [com, text, description] : {std::array<const char*, 3>{"ODBC", "/a", "A"},
                                                 {"SQLite", "/b", "A"},
                                                 {"SQLite", "/a", "B"},
                                                 {"SQLite/a", "", "A"}})
        EXPECT_NE(key,
                  TAlertState::KeyOf(QString::fromUtf8(com), QString::fromUtf8(text), QString::fromUtf8(description)))
            << com << ' ' << text << ' ' << description;
}

TEST_F(AlertStateTest, StoringAPassKeepsAnAcknowledgementMadeMeanwhileWhileTheConnectionFails)
{
    TTableFile table(QStringLiteral("alertstate.cds"), tables::kAlertState, false);
    table.Open();
    TAlertState state(table);
    TAlertEntry a, b, gone;
    a.connection = QStringLiteral("a");
    b.connection = QStringLiteral("b");
    gone.connection = QStringLiteral("gone");
    // All three start failing with two passes each, so each of them has an acknowledgement that
    // can be kept or cleared.
    a.failedPasses = b.failedPasses = gone.failedPasses = 2;
    state.Store({a, b, gone});
    // The pass read a and b; meanwhile both were acknowledged (a command, say); then b worked again.
    for (TAlertEntry e : state.Entries()) {
        e.acknowledged = true;
        state.Save(e);
    }
    a.failedPasses = 3;
    b.failedPasses = 0;
    // gone is left out and dropped; a is still failing (3 passes) and keeps its acknowledgement; b
    // passes again (0) and loses it.
    state.Store({a, b});
    const QList<TAlertEntry> stored = state.Entries();
    ASSERT_EQ(stored.size(), 2) << "only what the pass names";
    // The checks rely on Entries() returning a before b, the order in which they were stored.
    EXPECT_EQ(stored[0].failedPasses, 3);
    EXPECT_TRUE(stored[0].acknowledged);
    EXPECT_FALSE(stored[1].acknowledged) << "working again: the acknowledgement is over";
}

TEST_F(AlertStateTest, NoFileUntilThereIsStateToKeep)
{
    // The log file is there after shutdown, so the missing alert state file is no accident of a
    // run that wrote nothing at all.
    StartApp(false);
    app->Shutdown();
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("log.cds"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("alertstate.cds"))));
}

// A fail-over pair's state moves between the nodes' files: the snapshot of one imported into the other
// replaces its connection rows and mute and joins the handled messages, each node keeping its instance id;
// a text that is no snapshot changes nothing. A command given at one node does at the other what it did
// there, twice as once; a text that is no command changes nothing.
TEST_F(AlertStateTest, SnapshotAndCommandsCarryThePairsStateToTheOtherFile)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("a")) && QDir().mkpath(QStringLiteral("b")));
    TTableFile fileA(QStringLiteral("a/alertstate.cds"), tables::kAlertState, false);
    TTableFile fileB(QStringLiteral("b/alertstate.cds"), tables::kAlertState, false);
    fileA.Open();
    fileB.Open();
    TAlertState a(fileA), b(fileB);
    // Instance ids differ between the two files; the import below must leave b's own id as it was.
    const QString idB = b.InstanceId();
    ASSERT_NE(a.InstanceId(), idB);
    const QDateTime t(QDate(2026, 12, 13), QTime(2, 10), QTimeZone::utc());
    TAlertEntry crm = AlertedEntry(
        TAlertState::KeyOf(QStringLiteral("SQLite"), QStringLiteral("/srv/crm.db"), QStringLiteral("crm")),
        QStringLiteral("SQLite"), QStringLiteral("crm"), 2, t, QStringLiteral("unable to open database file"));
    a.Save(crm);
    // Only a has a mute and handled key k1; b has its own entry billing and key k2. After the
    // import b's entries are a's, its mute is a's, and its handled keys hold both.
    a.SetMutedUntil(t.addSecs(1800));
    a.RememberHandled(QStringLiteral("k1"), t);
    TAlertEntry billing;
    billing.connection =
        TAlertState::KeyOf(QStringLiteral("PostgreSQL"), QStringLiteral("host=db1"), QStringLiteral("billing"));
    billing.description = QStringLiteral("billing");
    b.Save(billing);
    b.RememberHandled(QStringLiteral("k2"), t);

    ASSERT_TRUE(b.Import(a.Snapshot()));
    const auto same = [&] {
        const QList<TAlertEntry> entries = b.Entries();
        return entries.size() == 1 && entries[0].connection == crm.connection && entries[0].alerted &&
               entries[0].failedPasses == 2 && entries[0].failingSince == t && entries[0].lastNamed == t.addSecs(60) &&
               entries[0].reason == crm.reason && !entries[0].acknowledged;
    };
    EXPECT_TRUE(same());
    EXPECT_EQ(b.MutedUntil(), t.addSecs(1800));
    EXPECT_TRUE(b.Handled(QStringLiteral("k1")));
    EXPECT_TRUE(b.Handled(QStringLiteral("k2")));
    EXPECT_EQ(b.InstanceId(), idB);

    // Empty text, broken JSON, a JSON array and an object whose entries is no list: each is
    // refused and leaves entries and mute as they were.
    for (const QByteArray& bad : {QByteArray(), QByteArray("{"), QByteArray("[]"), QByteArray("{\"entries\":5}")}) {
        EXPECT_FALSE(b.Import(bad)) << bad.constData();
        EXPECT_TRUE(same()) << bad.constData();
        EXPECT_EQ(b.MutedUntil(), t.addSecs(1800));
    }

    struct Case {
        QString command;
        bool known;
        std::function<bool()> holds;
    };
    // The cases run in order and build on each other: the unknown "mute soon" still expects the
    // mute set by the MuteCommand case before it.
    const QList<Case> cases = {
        {TAlertState::AckCommand(crm.connection), true, [&] { return b.Find(crm.connection)->acknowledged; }},
        {TAlertState::UnmuteCommand(), true, [&] { return !b.MutedUntil().isValid(); }},
        {TAlertState::MuteCommand(t.addSecs(3600)), true, [&] { return b.MutedUntil() == t.addSecs(3600); }},
        {TAlertState::HandledCommand(QStringLiteral("k3"), t), true, [&] { return b.Handled(QStringLiteral("k3")); }},
        {QStringLiteral("reboot"), false, [&] { return b.Entries().size() == 1; }},
        {QStringLiteral("ack"), false, [&] { return b.Entries().size() == 1; }},
        {QStringLiteral("mute soon"), false, [&] { return b.MutedUntil() == t.addSecs(3600); }},
    };
    // Each command is applied twice; a known one must report true and leave the same state both
    // times, an unknown one false and change nothing.
    for (const Case& c : cases)
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_EQ(b.ApplyCommand(c.command), c.known) << c.command.toStdString();
            EXPECT_TRUE(c.holds()) << c.command.toStdString();
        }
    EXPECT_EQ(b.Entries().size(), 1);
}

// ---------------------------------------------------------------------------------------------------
// Passes of the connection check, each one start of the service with --once (a restart between passes),
// on the virtual modem: connection A is a SQLite file the test creates and deletes, B always works.

class AlertPassTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // B's file is made once here; A's file is created or deleted by SetA before each pass, so
        // A works or fails as a step asks.
        StartModem();
        MakeSqlite(Path(QStringLiteral("b.sqlite")));
        qp::TAppTables tables;
        tables.OpenAll();
        // One recipient and two connections, A first, so texts list A before B.
        tables.Wardlist.Append({QStringLiteral("+79160000001")});
        tables.ConnectDB.Append({QStringLiteral("SQLite"), Path(QStringLiteral("a.sqlite")), QStringLiteral("A")});
        tables.ConnectDB.Append({QStringLiteral("SQLite"), Path(QStringLiteral("b.sqlite")), QStringLiteral("B")});
        tables.CloseAll();
    }

    // Settings that open the modem and run the connection check at start-up with both alerts, plus aAlerts.
    void Settings(const std::map<QString, QString>& aAlerts)
    {
        auto values = QuietIni();
        // "-1" is a true Boolean in these settings: the check runs at start-up and sends both the
        // failure and the success alerts.
        values["CheckDB/StartAvto"] = "-1";
        values["CheckDB/TrueConnect"] = "-1";
        values["CheckDB/FalseConnect"] = "-1";
        values["GSMModem/AutoOpenPortGSM"] = "-1";
        // Keys in aAlerts are written after the base values and override them.
        for (const auto& [k, v] : aAlerts) values[k] = v;
        WriteIni(values);
    }

    void SetA(bool aWorks)
    {
        const QString a = Path(QStringLiteral("a.sqlite"));
        if (aWorks)
            MakeSqlite(a);
        else
            QFile::remove(a);
    }

    // One run of the service with --once at aNow; the texts the modem received during it.
    QStringList Pass(const QDateTime& aNow)
    {
        // The outbox grows across passes; only the texts added after this count belong to the
        // pass.
        const int before = int(Outbox().size());
        // A new app each pass, so every bit of alert state has to survive through the files, as
        // across a service restart.
        app = std::make_unique<qp::TQuellpostApp>(dir.path());
        QObject::connect(app.get(), &qp::TQuellpostApp::errorBox, [this](const QString& m) { errors << m; });
        // The pass sees aNow as the current time, which is what the minute offsets in the steps
        // control.
        app->NowForTests = [aNow] { return aNow; };
        FILE* out = std::fopen("/dev/null", "w");
        qp::THeadlessOptions once;
        once.once = true;
        // Output of the headless run goes to /dev/null; the status must be 0 or the error boxes
        // are shown.
        const int status = qp::RunHeadless(*app, once, out, out);
        std::fclose(out);
        EXPECT_EQ(status, 0) << errors.join(u'\n').toStdString();
        return Texts(Outbox()).mid(before);
    }

    QDateTime fStart = QDateTime(QDate(2026, 12, 13), QTime(1, 0), QTimeZone::utc());
};

TEST_F(AlertPassTest, AlertsAtTheChangesConfirmedAndRepeatedAcrossRestarts)
{
    struct Step {
        bool aWorks;
        int minute;  // since the first pass
        QStringList sent;
    };
    struct Case {
        const char* name;
        std::map<QString, QString> alerts;
        QList<Step> steps;
    };
    // Every [Alerts] key written out at its default value behaves like no section at all.
    const std::map<QString, QString> defaults = {{"Alerts/OnChange", "0"},
                                                 {"Alerts/ConfirmFailures", "1"},
                                                 {"Alerts/RepeatMinutes", "0"},
                                                 {"Alerts/Reason", "0"},
                                                 {"Alerts/ReserveForAlerts", "0"}};
    // Without OnChange each pass names every connection: a failing A in its own text, working
    // connections joined by ';' in one text.
    const QList<Step> plain = {
        {false, 0, {"False:A", "True:B"}}, {false, 1, {"False:A", "True:B"}}, {true, 2, {"True:A;B"}}};
    const Case cases[] = {
        {"no [Alerts]: every pass names every connection", {}, plain},
        {"every key at its default: the same", defaults, plain},
        {"OnChange: failing, still failing, back, still working, failing again",
         {{"Alerts/OnChange", "-1"}},
         {{false, 0, {"False:A"}}, {false, 1, {}}, {true, 2, {"True:A"}}, {true, 3, {}}, {false, 4, {"False:A"}}}},
        {"ConfirmFailures=2 with OnChange: a single failed pass between good ones is no alert",
         {{"Alerts/OnChange", "-1"}, {"Alerts/ConfirmFailures", "2"}},
         {{true, 0, {}},
          {false, 1, {}},
          {true, 2, {}},
          {false, 3, {}},
          {false, 4, {"False:A"}},
          {false, 5, {}},
          {true, 6, {"True:A"}}}},
        {"ConfirmFailures=2 without OnChange: unconfirmed is in neither text",
         {{"Alerts/ConfirmFailures", "2"}},
         {{false, 0, {"True:B"}}, {false, 1, {"False:A", "True:B"}}, {true, 2, {"True:A;B"}}}},
        {"RepeatMinutes=1: the reminder once a minute has passed since the last naming",
         {{"Alerts/OnChange", "-1"}, {"Alerts/RepeatMinutes", "1"}},
         {{false, 0, {"False:A"}},
          {false, 0, {}},
          {false, 1, {"False:A"}},
          {false, 1, {}},
          {false, 3, {"False:A"}},
          {true, 4, {"True:A"}},
          {true, 6, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without state, so one case's entries cannot carry over into the next.
        QFile::remove(Path(QStringLiteral("alertstate.cds")));
        Settings(c.alerts);
        int n = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(++n);
            SetA(s.aWorks);
            EXPECT_EQ(Pass(fStart.addSecs(s.minute * 60)), s.sent);
        }
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        // Only the first case has no [Alerts] keys at all; the defaults case writes them, so the
        // file check applies to it alone.
        if (c.alerts.empty()) {
            EXPECT_FALSE(QFile::exists(Path(QStringLiteral("alertstate.cds")))) << "nothing kept without [Alerts]";
        }
    }
}

TEST_F(AlertPassTest, AReminderDueAsThePassComesGoesWithIt)
{
    // The timer equal to RepeatMinutes, firing a few milliseconds early (and the state keeps whole seconds):
    // the reminder comes with the next pass, not a whole interval later.
    Settings({{"Alerts/OnChange", "-1"}, {"Alerts/RepeatMinutes", "1"}});
    SetA(false);
    const QDateTime first = fStart;
    // Passes 59 990 ms apart, 10 ms short of the minute: each is still treated as due and sends
    // the reminder.
    EXPECT_EQ(Pass(first), QStringList{"False:A"});
    EXPECT_EQ(Pass(first.addMSecs(59990)), QStringList{"False:A"});
    EXPECT_EQ(Pass(first.addMSecs(2 * 59990)), QStringList{"False:A"});
    // Only 30 s after the last reminder: too early, nothing is sent.
    EXPECT_EQ(Pass(first.addMSecs(2 * 59990 + 30000)), QStringList{}) << "not before its time";
}

TEST_F(AlertPassTest, AnEntryEditedOrRemovedBetweenPassesStartsAfresh)
{
    Settings({{"Alerts/OnChange", "-1"}, {"Alerts/ConfirmFailures", "2"}});
    SetA(false);
    // ConfirmFailures=2: the first failed pass is unconfirmed, the second alerts.
    EXPECT_EQ(Pass(fStart), QStringList{});
    EXPECT_EQ(Pass(fStart.addSecs(60)), QStringList{"False:A"});

    // Renamed: a new connection whose first failure is not confirmed yet; A's state is gone.
    {
        qp::TAppTables tables;
        tables.OpenAll();
        // Rows()[0] is A, appended first in SetUp; a new description gives a new key, so A's two
        // counted failures are lost.
        tables.ConnectDB.Update(tables.ConnectDB.Rows()[0].id, tables::cfDescription, QStringLiteral("A2"));
        tables.CloseAll();
    }
    EXPECT_EQ(Pass(fStart.addSecs(120)), QStringList{});
    EXPECT_EQ(Pass(fStart.addSecs(180)), QStringList{"False:A2"});

    // Removed: its state goes with it; put back, it is new again.
    {
        qp::TAppTables tables;
        tables.OpenAll();
        // The deleted row is A2; its entry goes away at the next pass, leaving B's alone.
        tables.ConnectDB.Delete(tables.ConnectDB.Rows()[0].id);
        tables.CloseAll();
    }
    EXPECT_EQ(Pass(fStart.addSecs(240)), QStringList{});
    {
        qp::TAppTables tables;
        tables.OpenAll();
        const QList<TAlertEntry> kept = TAlertState(tables.AlertState).Entries();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0].description, QStringLiteral("B"));
        // Put back with the same text and description as before: with no entry left, its first
        // failure is unconfirmed again.
        tables.ConnectDB.Append({QStringLiteral("SQLite"), Path(QStringLiteral("a.sqlite")), QStringLiteral("A2")});
        tables.CloseAll();
    }
    EXPECT_EQ(Pass(fStart.addSecs(300)), QStringList{});
    EXPECT_EQ(Pass(fStart.addSecs(360)), QStringList{"False:A2"});
}

// ---------------------------------------------------------------------------------------------------
// The failure's reason, in the log always and in the alert with Reason.

class AlertReasonTest : public AppTest {};

TEST_F(AlertReasonTest, WrongPasswordRefusedAndSilentServer)
{
    // The shared server must be running; otherwise the test fails with the server's reason and
    // nothing below runs.
    const PgServer& pg = PgServer::Shared();
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    SilentServer silent;
    StartOnModem({{"AllSettings/MaxKolSimSMS", "200"}});
    app->Tables().Wardlist.Append({QStringLiteral("+79160000001")});
    auto add = [&](const std::string& aText, const char* aDescription) {
        app->Tables().ConnectDB.Append(
            {QStringLiteral("PostgreSQL"), QString::fromStdString(aText), QString::fromUtf8(aDescription)});
    };
    // Three failures of different kinds: the right server with a wrong password, a port with
    // nothing listening, and a server that accepts but never answers.
    add(pg.ConnString("wrong"), "billing");
    add("host=127.0.0.1 port=" + std::to_string(FreePort()) + " dbname=x user=qp password=s3cret", "crm");
    add("host=127.0.0.1 port=" + std::to_string(silent.Port()) + " dbname=x user=qp password=s3cret", "dwh");
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);

    // Reason only affects the alert text; the memo gets the reason lines either way.
    app->Controls().SetChecked(ctl::Alerts_Reason, true);
    app->N1Click();
    app->TruComConnect();
    const QStringList memo = Memo();
    const QStringList reasons = memo.filter(QRegularExpression(QStringLiteral("^Причина: ")));
    ASSERT_EQ(reasons.size(), 3) << memo.join(u'\n').toStdString();
    EXPECT_TRUE(reasons[0].contains(QStringLiteral("password authentication failed"))) << reasons[0].toStdString();
    EXPECT_TRUE(reasons[1].contains(QStringLiteral("Connection refused"))) << reasons[1].toStdString();
    // The silent server's reason is the timeout itself, so the whole line is exact.
    EXPECT_EQ(reasons[2], QStringLiteral("Причина: no answer within 10000 ms"));
    // The first reason line comes right after the first failure line of the memo.
    EXPECT_EQ(memo.indexOf(reasons[0]), memo.indexOf(QRegularExpression(QStringLiteral(".* - НЕуспешно$"))) + 1)
        << "right after the entry's own line";
    // The connection texts carry s3cret, and no log row may contain it.
    for (const auto& r : Rows(app->Tables().Log)) EXPECT_FALSE(r.join(u' ').contains(QStringLiteral("s3cret")));
    // One failure text lists each description with its short reason in parentheses, separated by
    // ';'.
    EXPECT_EQ(Texts(Outbox()), QStringList{QStringLiteral("False:billing (password authentication failed for user);"
                                                          "crm (Connection refused);dwh (no answer within 10000 ms)")});
}

// Passwords in every form the drivers accept, failing with Reason on: none reaches the log table, the memo,
// the alert state, the error boxes, the status file or the SMS the virtual modem received. One description
// carries a password too: what leaves the program is masked whoever wrote it.
TEST_F(AlertReasonTest, PasswordsInEveryFormNeverLeaveTheProgram)
{
    StartOnModem({{"AllSettings/MaxKolSimSMS", "200"}, {"Alerts/ConfirmFailures", "1"}});
    app->Tables().Wardlist.Append({QStringLiteral("+79160000001")});
    // The port is free when asked, so each PostgreSQL entry fails quickly with a refusal; the ODBC
    // entries fail on the unknown DSN.
    const QString port = QString::number(FreePort());
    const QString at = QStringLiteral("127.0.0.1:") + port;
    const struct {
        const char* identifier;
        QString text;
        // Passwords put in a URL's user part, its query (one with the key itself percent-escaped),
        // a keyword string with separators and a no-break space, a broken percent escape, and ODBC
        // braces where a doubled brace stands for one.
        QStringList secrets;  // as meant and as written
    } entries[] = {
        {"PostgreSQL", QStringLiteral("postgresql://qp:pa?ss1Kq@%1/db").arg(at), {"pa?ss1Kq"}},
        {"PostgreSQL", QStringLiteral("postgresql://qp:pa#ss2Kq@%1/db").arg(at), {"pa#ss2Kq"}},
        {"PostgreSQL", QStringLiteral("postgresql://qp:pa ss3Kq@%1/db").arg(at), {"pa ss3Kq"}},
        {"PostgreSQL", QStringLiteral("postgresql://%1/db?pass%77ord=sec4Kq").arg(at), {"sec4Kq"}},
        {"PostgreSQL", QStringLiteral("postgresql://%1/db?password=ab#cd5Kq").arg(at), {"ab#cd5Kq"}},
        {"PostgreSQL", QStringLiteral("host=127.0.0.1 port=%1 password=se;x=cret6Kq").arg(port), {"se;x=cret6Kq"}},
        {"PostgreSQL", QStringLiteral("host=127.0.0.1 port=%1 password=ab\u00a0cd7Kq").arg(port), {"ab\u00a0cd7Kq"}},
        {"PostgreSQL", QStringLiteral("postgresql://qp:se%zzcret8Kq@%1/db").arg(at), {"se%zzcret8Kq"}},
        {"PostgreSQL", QStringLiteral("postgresql://%1/db?password=ab%00cd9Kq").arg(at), {"ab%00cd9Kq"}},
        {"ODBC", QStringLiteral("DSN=nosuchdsn;pqopt={sslpassword=ssl10Kq}"), {"ssl10Kq"}},
        {"ODBC", QStringLiteral("DSN=nosuchdsn;UID=u;PWD={p;w}}11Kq}"), {"p;w}11Kq", "p;w}}11Kq"}},
    };
    int n = 0;
    for (const auto& e : entries)
        app->Tables().ConnectDB.Append({QString::fromUtf8(e.identifier), e.text,
                                        n++ == 0 ? QStringLiteral("billing pa?ss1Kq") : QStringLiteral("db%1").arg(n)});
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    app->Controls().SetChecked(ctl::Alerts_Reason, true);
    app->N1Click();
    app->TruComConnect();
    // Written explicitly so the status file can be read and checked along with the rest.
    app->StatusFile().Write();

    QStringList shown = Memo();
    for (const auto& r : Rows(app->Tables().Log)) shown << r.join(u' ');
    for (const auto& r : Rows(app->Tables().AlertState)) shown << r.join(u' ');
    shown << Texts(Outbox()) << errors;
    QFile status(app->StatusFile().Path());
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    shown << QString::fromUtf8(status.readAll());
    ASSERT_GE(Texts(Outbox()).size(), 1);
    // n is the number of entries after the loop, so every entry must be reported as failed.
    EXPECT_EQ(Memo().filter(QStringLiteral(" - НЕуспешно")).size(), n);
    const QString all = shown.join(u'\n');
    for (const auto& e : entries)
        for (const QString& secret : e.secrets)
            EXPECT_FALSE(all.contains(secret)) << secret.toStdString() << "\n" << all.toStdString();
    // The failure of the broken percent escape is still reported, with its token masked.
    EXPECT_TRUE(all.contains(QStringLiteral("invalid percent-encoded token: \"***\""))) << all.toStdString();
}

TEST(AlertReason, ShortReasonKeepsTheHeartOfTheMessage)
{
    struct Case {
        const char* message;
        const char* reason;
    };
    // Each message keeps its core: the text after the location and FATAL tag, the first line only,
    // the ODBC text after its bracketed tags shortened to its first words, a password value
    // masked, and empty stays empty.
    const Case cases[] = {
        {"connection to server at \"127.0.0.1\", port 5433 failed: FATAL:  password authentication failed for user "
         "\"qp\"",
         "password authentication failed for user"},
        {"connection to server at \"db1\" (10.0.0.5), port 5432 failed: Connection refused\n\tIs the server running on "
         "that host and accepting TCP/IP connections?",
         "Connection refused"},
        {"[unixODBC][Driver Manager]Data source name not found and no default driver specified",
         "Data source name not found and no"},
        {"no answer within 10000 ms", "no answer within 10000 ms"},
        {"unable to open database file", "unable to open database file"},
        {"password=s3cret rejected", "password=*** rejected"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TConnectionChecker::ShortReason(QString::fromUtf8(c.message)), QString::fromUtf8(c.reason))
            << c.message;
}

// ---------------------------------------------------------------------------------------------------
// The room kept for connection alerts under the hourly limit.

class AlertReserveTest : public AppTest {};

TEST_F(AlertReserveTest, AFullFolderWaitsWhileAlertsUseTheReserve)
{
    QDir().mkpath(Path(QStringLiteral("out")));
    // ReserveForAlerts=5 keeps the last five of the hourly limit, which is 20 here, for connection
    // alerts.
    StartOnModem({{"SpamSMS/PapkaMonitoringa", Path(QStringLiteral("out"))}, {"Alerts/ReserveForAlerts", "5"}});
    app->Tables().Wardlist.Append({QStringLiteral("+79160000001")});
    app->Tables().ConnectDB.Append(
        {QStringLiteral("SQLite"), Path(QStringLiteral("missing.sqlite")), QStringLiteral("A")});
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    for (const char* name : {"1.sms", "2.sms", "3.sms"}) {
        QFile f(Path(QStringLiteral("out/") + QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each file holds a number, a message line and a blank line.
        f.write("+79160000002\r\nmessage " + QByteArray(name) + "\r\n\r\n");
    }
    // 14 of 20 used: one more message may go before the last five are kept for alerts.
    app->Dispatch().SetKolSMS_CurrentForTest(14);
    // With 14 used and 15 the limit for everything but alerts, one folder file goes out and the
    // other two wait.
    app->N1Click();
    app->cxButton_SpamSMSClick();
    EXPECT_EQ(Texts(Outbox()), QStringList{"message 1.sms"});
    EXPECT_EQ(QDir(Path(QStringLiteral("out"))).entryList(QDir::Files), (QStringList{"2.sms", "3.sms"}));
    EXPECT_EQ(Memo().filter(QStringLiteral("Резерв для оповещений: папка отложена.")).size(), 1);
    EXPECT_TRUE(Memo().filter(QStringLiteral("Файл удален. 2.sms")).isEmpty()) << "no entry per file";
    EXPECT_TRUE(Rows(app->Tables().NotSendSMS).isEmpty()) << "the files stay in the folder, not in the queue";

    // The test sender is held back like the folder; a connection alert uses the reserve.
    app->Controls().SetText(ctl::NomerTestSMS, QStringLiteral("+79160000003"));
    app->cxButton_SendTestSMSClick();
    EXPECT_EQ(Outbox().size(), 1);
    EXPECT_EQ(Memo()
                  .filter(QStringLiteral(
                      "Отмена отправки, остаток часового лимита оставлен для оповещений (ReserveForAlerts). "
                      "+79160000003"))
                  .size(),
              1);
    // The alert uses the reserve: 15 before it, 16 after.
    app->TruComConnect();
    EXPECT_EQ(Texts(Outbox()).mid(1), QStringList{"False:A"});
    EXPECT_EQ(app->KolSMS_Current(), 16);

    // The whole limit is the alerts' own: at 20 they are refused as before.
    app->Dispatch().SetKolSMS_CurrentForTest(20);
    app->TruComConnect();
    EXPECT_EQ(Outbox().size(), 2);

    // A new hour: the folder goes out, and the manual check's retry sends what the limit refused and kept
    // (the test message and the second alert).
    app->Timer2_ClearColSMSTimer();
    app->cxButton_SpamSMSClick();
    EXPECT_EQ(Outbox().size(), 6);
    EXPECT_TRUE(QDir(Path(QStringLiteral("out"))).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(Rows(app->Tables().NotSendSMS).isEmpty());
}

TEST_F(AlertReserveTest, AQueuedAlertKeepsItsRightToTheReserve)
{
    // The modem port is left closed, so nothing can be sent and both messages go into the queue.
    StartOnModem({{"Alerts/ReserveForAlerts", "5"}}, false);
    app->Tables().Wardlist.Append({QStringLiteral("+79160000001")});
    app->Tables().ConnectDB.Append(
        {QStringLiteral("SQLite"), Path(QStringLiteral("missing.sqlite")), QStringLiteral("A")});
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    // The port is closed: both messages are kept in the queue, the alert marked as one.
    app->TruComConnect();
    app->SendSMS1(QStringLiteral("+79160000002"), QStringLiteral("from a script"), true);
    QList<QStringList> queued = Rows(app->Tables().NotSendSMS);
    ASSERT_EQ(queued.size(), 2);
    // The alert row carries the mark in the file-name column, which is what lets it use the
    // reserve later; the script's row has none.
    EXPECT_EQ(queued[0][tables::nsNameFile], TDispatch::QueuedAlertMark());
    EXPECT_EQ(queued[1][tables::nsNameFile], QString());

    // 15 of 20 used when the modem comes back: its return retries the queue (passing over the ordinary
    // row without a word), and the manual retry after it sends nothing more and says why once.
    app->Dispatch().SetKolSMS_CurrentForTest(15);
    OpenModem();
    // The retry when the modem opens passes over the held row without a memo line.
    EXPECT_TRUE(Memo().filter(QStringLiteral("Отмена отправки")).isEmpty());
    app->CheckNotSendSMS();
    EXPECT_EQ(Texts(Outbox()), QStringList{"False:A"});
    EXPECT_EQ(Memo().filter(QStringLiteral("Отмена отправки, остаток часового лимита оставлен для оповещений")).size(),
              1);
    queued = Rows(app->Tables().NotSendSMS);
    ASSERT_EQ(queued.size(), 1);
    // The held message stays in the queue for a later hour instead of being dropped.
    EXPECT_EQ(queued[0][tables::nsTextSMS], QStringLiteral("from a script")) << "held back by the reserve, kept";
}

// ---------------------------------------------------------------------------------------------------
// The settings of [Alerts]: read after the old keys, missing ones at their defaults, saved after them.

class AlertSettingsTest : public AppTest {
protected:
    // The entries of a settings file as "section/key=value", in file order.
    static QStringList KeyLines(const TIniFile& aIni)
    {
        QStringList keys;
        for (const auto& e : aIni.Entries()) keys << e.section + u'/' + e.key + u'=' + e.value;
        return keys;
    }
};

TEST_F(AlertSettingsTest, ReadWithTheOldRulesDefaultsWhenMissingSavedAfterTheOldKeys)
{
    StartModem();
    WriteIni(QuietIni());
    auto addAlerts = [&](const QString& aReason) {
        TIniFile file;
        ASSERT_TRUE(file.Load(Path(QStringLiteral("utils.ini"))));
        // True is accepted for a Boolean under the old rules, and saved back as -1.
        file.WriteString(QStringLiteral("Alerts"), QStringLiteral("OnChange"), QStringLiteral("True"));
        file.WriteString(QStringLiteral("Alerts"), QStringLiteral("ConfirmFailures"), QStringLiteral("3"));
        file.WriteString(QStringLiteral("Alerts"), QStringLiteral("Reason"), aReason);
        ASSERT_TRUE(file.Save(Path(QStringLiteral("utils.ini"))));
    };
    addAlerts(QStringLiteral("-1"));
    StartApp();
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    const TControls& c = app->Controls();
    EXPECT_TRUE(c.Checked(ctl::Alerts_OnChange));
    EXPECT_EQ(c.Number(ctl::Alerts_ConfirmFailures), 3);
    EXPECT_EQ(c.Number(ctl::Alerts_RepeatMinutes), 0) << "missing: its default";
    EXPECT_TRUE(c.Checked(ctl::Alerts_Reason));
    // ReserveForAlerts is missing from the file and comes out at its default, 0.
    EXPECT_EQ(c.Number(ctl::Alerts_ReserveForAlerts), 0);

    app->Controls().SetNumber(ctl::Alerts_ReserveForAlerts, 5);
    app->cxButton_SaveINIClick();
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    TIniFile ini;
    ASSERT_TRUE(ini.Load(Path(QStringLiteral("utils.ini"))));
    const QStringList keys = KeyLines(ini);
    // The keys the file had keep their places; the others follow them, in the order of the settings.
    EXPECT_EQ(keys.mid(keys.size() - 14),
              (QStringList{"Alerts/OnChange=-1", "Alerts/ConfirmFailures=3", "Alerts/Reason=-1",
                           "Alerts/RepeatMinutes=0", "Alerts/ReserveForAlerts=5", "Alerts/Commands=0",
                           "Alerts/CommandPin=", "Alerts/HeartbeatTime=", "Alerts/RepliesPerHour=5",
                           "Alerts/AlertTexts=3", "Alerts/HourlyLimit=20",
                           "Alerts/MailTo=", "Alerts/MailAfterMinutes=10", "Alerts/Sendmail=/usr/sbin/sendmail"}))
        << keys.join(u' ').toStdString();

    // The old rules: a Boolean that is no number and no True/False stops the loading with its key named.
    app.reset();
    // app is reset first, so the next start reads the changed file with a new app.
    addAlerts(QStringLiteral("yes"));
    StartApp();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("[Alerts] Reason"))) << errors[0].toStdString();
}

TEST_F(AlertSettingsTest, AFileWithoutTheSectionGetsItWholeOnlyOnceAValueIsSet)
{
    StartModem();
    WriteIni(QuietIni());
    StartApp();
    app->cxButton_SaveINIClick();
    TIniFile ini;
    ASSERT_TRUE(ini.Load(Path(QStringLiteral("utils.ini"))));
    // Saving when no [Alerts] value differs from the file writes no [Alerts] entries.
    for (const auto& e : ini.Entries()) EXPECT_NE(e.section, QStringLiteral("Alerts")) << e.key.toStdString();

    app->Controls().SetNumber(ctl::Alerts_RepeatMinutes, 60);
    app->cxButton_SaveINIClick();
    ASSERT_TRUE(ini.Load(Path(QStringLiteral("utils.ini"))));
    const QStringList keys = KeyLines(ini);
    // Here the whole section is written in the settings' own order, RepeatMinutes before Reason,
    // unlike the file that had some keys already.
    EXPECT_EQ(keys.mid(keys.size() - 14),
              (QStringList{"Alerts/OnChange=0", "Alerts/ConfirmFailures=1", "Alerts/RepeatMinutes=60",
                           "Alerts/Reason=0", "Alerts/ReserveForAlerts=0", "Alerts/Commands=0",
                           "Alerts/CommandPin=", "Alerts/HeartbeatTime=", "Alerts/RepliesPerHour=5",
                           "Alerts/AlertTexts=3", "Alerts/HourlyLimit=20",
                           "Alerts/MailTo=", "Alerts/MailAfterMinutes=10", "Alerts/Sendmail=/usr/sbin/sendmail"}))
        << keys.join(u' ').toStdString();
    EXPECT_EQ(keys.size(), 16 + 14) << "the old keys (and the device path) before them";
}

TEST_F(AlertSettingsTest, TheHourlyLimitIsASettingTheWindowOnlyShows)
{
    StartModem();
    auto values = QuietIni();
    // HourlyLimit is set only in the file; the window's field and the sending limit both take the
    // value 30.
    values["Alerts/HourlyLimit"] = "30";
    WriteIni(values);
    StartApp();
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(app->Controls().Number(ctl::KontrolKolSMS), 30);
    EXPECT_EQ(app->Dispatch().SendingLimit(), 30);
    // The keys not in the file keep their defaults, 5 and 3.
    EXPECT_EQ(app->Controls().Number(ctl::Alerts_RepliesPerHour), 5);
    EXPECT_EQ(app->Controls().Number(ctl::Alerts_AlertTexts), 3);
}

}  // namespace
