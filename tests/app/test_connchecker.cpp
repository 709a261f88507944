// The connection check with real SQLite probes and the alerts through the virtual modem: statuses, time
// stamps, log entries, alert texts and their order, debug mode, an unknown identifier, masking.
#include "appfixture.h"

#include "app/alerting/alertstate.h"
#include "app/alerting/alerttexts.h"
#include "app/alerting/connchecker.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include "sqlitefile.h"

#include <cstdio>

using namespace qp;
using namespace qptest;

namespace {

// Fixture for the connection-check tests: every test starts on the virtual modem with one
// answering SQLite file and two administrator rows, then adds its own ConnectDB entries.
class ConnCheckTest : public AppTest {
protected:
    // The base setup runs first so that app exists before StartOnModem and N1Click use it. The two
    // Wardlist rows receive every alert; the expected outbox lines such as "79160000001 False:A;C"
    // show that the first row's padding spaces and both plus signs are gone from the number
    // texted.
    void SetUp() override
    {
        AppTest::SetUp();
        StartOnModem();
        app->N1Click();
        // A database that answers; "missing.sqlite" does not exist.
        MakeSqlite(Path(QStringLiteral("ok.sqlite")));
        app->Tables().Wardlist.Append({QStringLiteral(" +79160000001 ")});
        app->Tables().Wardlist.Append({QStringLiteral("+79160000002")});
    }

    // Both are full paths under the test directory; only ok.sqlite is created in SetUp, so any
    // SQLite probe against Missing, or Missing plus a suffix, fails.
    QString Ok() const { return Path(QStringLiteral("ok.sqlite")); }
    QString Missing() const { return Path(QStringLiteral("missing.sqlite")); }
    // Columns go in the order identifier, connection text, description; status and time stamps
    // stay empty until a pass fills them.
    void AddEntry(const QString& aCom, const QString& aText, const QString& aDescription)
    {
        app->Tables().ConnectDB.Append({aCom, aText, aDescription});
    }
    // Reads the status column of every row in table order, so expectations list outcomes entry by
    // entry.
    QStringList Statuses()
    {
        QStringList out;
        for (const auto& r : Rows(app->Tables().ConnectDB)) out << r[tables::cfStatus];
        return out;
    }
    // One element per sent message, in send order, joining number and text so a test checks both
    // who got a text and which text went out first.
    QStringList Recipients() const
    {
        QStringList out;
        for (const auto& s : Outbox()) out << s.to + u' ' + s.text;
        return out;
    }
};

// Three entries, two failing; with both boxes ticked A and C share one failure text, which goes to
// both administrators before the success text does, giving four messages.
TEST_F(ConnCheckTest, FailureAlertThenSuccessAlertToEveryAdministratorInTableOrder)
{
    AddEntry(QStringLiteral("SQLite"), Missing(), QStringLiteral("A"));
    AddEntry(QStringLiteral("sqlite"), Ok(), QStringLiteral("B"));
    AddEntry(QStringLiteral("SQLite"), Missing() + QStringLiteral("2"), QStringLiteral("C"));
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    app->Controls().SetChecked(ctl::CheckDB_TrueConnect, true);
    app->cxButton1Click();

    // A missing SQLite file is reported through the row's status and the memo, never as an error
    // box.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(Statuses(),
              (QStringList{QStringLiteral("НЕуспешно"), QStringLiteral("Успешно"), QStringLiteral("НЕуспешно")}));
    EXPECT_EQ(Recipients(),
              (QStringList{QStringLiteral("79160000001 False:A;C"), QStringLiteral("79160000002 False:A;C"),
                           QStringLiteral("79160000001 True:B"), QStringLiteral("79160000002 True:B")}));
    // The failed row gets only its last-check stamp; the successful row also gets the success
    // stamp.
    const QList<QStringList> rows = Rows(app->Tables().ConnectDB);
    EXPECT_TRUE(rows[0][tables::cfDateSuccessfully].isEmpty());
    EXPECT_FALSE(rows[0][tables::cfDateLast].isEmpty());
    EXPECT_FALSE(rows[1][tables::cfDateSuccessfully].isEmpty());
    const QStringList memo = Memo();
    // After the start line each entry logs its result line, and a failure adds a reason line, so
    // memo[3] is B's line rather than C's.
    EXPECT_EQ(memo.first(), QStringLiteral("Старт ручной проверки коннекта DB. "));
    EXPECT_EQ(memo[1], QStringLiteral("Коннект. SQLite / ") + Missing() + QStringLiteral(" - НЕуспешно"));
    EXPECT_TRUE(memo[2].startsWith(QStringLiteral("Причина: "))) << "the failure's reason follows its entry";
    EXPECT_EQ(memo[3], QStringLiteral("Коннект. sqlite / ") + Ok() + QStringLiteral(" - Успешно"));
    // A manual pass replaces the last-check label's placeholder.
    EXPECT_NE(app->Controls().Text(ctl::LastCheckConnectDB), QStringLiteral("---"));
}

// Each case reruns the check on a fresh two-entry list where B always succeeds and A fails only
// when withFailure is set.
TEST_F(ConnCheckTest, WhichAlertsGoOut)
{
    struct Case {
        const char* name;
        bool falseBox, trueBox;
        bool withFailure;
        QStringList sent;
    };
    // A text goes out only when its box is ticked and at least one entry has that outcome, and
    // each expected text appears twice, once per administrator; in the success-only case A fails,
    // so only B is named.
    const Case cases[] = {
        {"only the failure box", true, false, true, {"False:A", "False:A"}},
        {"nothing fails", true, false, false, {}},
        {"no box ticked", false, false, true, {}},
        {"only the success box", false, true, true, {"True:B", "True:B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the table keeps one case's entries out of the next.
        app->Tables().ConnectDB.Replace({});
        // The outbox grows across cases, so only messages after this count belong to the current
        // case.
        const int before = int(Outbox().size());
        AddEntry(QStringLiteral("SQLite"), c.withFailure ? Missing() : Ok(), QStringLiteral("A"));
        AddEntry(QStringLiteral("SQLite"), Ok(), QStringLiteral("B"));
        app->Controls().SetChecked(ctl::CheckDB_FalseConnect, c.falseBox);
        app->Controls().SetChecked(ctl::CheckDB_TrueConnect, c.trueBox);
        app->TruComConnect();
        EXPECT_EQ(Texts(Outbox()).mid(before), c.sent);
    }
}

// An empty identifier skips the probe yet counts as success with both stamps set; the memo line
// has two spaces where the identifier would be, and no alert is sent although the success box is
// ticked.
TEST_F(ConnCheckTest, EmptyIdentifierIsNotTestedButMarkedSuccessful)
{
    AddEntry(QString(), QStringLiteral("anything"), QStringLiteral("E"));
    app->Controls().SetChecked(ctl::CheckDB_TrueConnect, true);
    app->TruComConnect();
    EXPECT_EQ(Statuses(), QStringList{QStringLiteral("Успешно")});
    const QStringList row = Rows(app->Tables().ConnectDB)[0];
    EXPECT_FALSE(row[tables::cfDateSuccessfully].isEmpty());
    EXPECT_FALSE(row[tables::cfDateLast].isEmpty());
    EXPECT_EQ(Memo(), QStringList{QStringLiteral("Коннект.  / anything - Успешно")});
    EXPECT_TRUE(Outbox().isEmpty()) << "adds nothing to either alert";
}

// With no entries the pass writes only its start and finish lines and still updates the last-check
// label.
TEST_F(ConnCheckTest, EmptyListGivesOnlyTheLabelAndTheFramingEntries)
{
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    app->cxButton1Click();
    EXPECT_EQ(Memo(), (QStringList{QStringLiteral("Старт ручной проверки коннекта DB. "),
                                   QStringLiteral("Финиш ручной проверки коннекта DB. ")}));
    EXPECT_NE(app->Controls().Text(ctl::LastCheckConnectDB), QStringLiteral("---"));
}

// Each unknown identifier fails through the same path as a missing file, and the entries after it
// are still probed, so C succeeds and the failure text names A, B and D.
TEST_F(ConnCheckTest, UnknownIdentifierFailsLikeAnyOtherEntryAndThePassGoesOn)
{
    // Before, the first unknown identifier ended the pass: A's failure was never alerted, C never tested.
    AddEntry(QStringLiteral("SQLite"), Missing(), QStringLiteral("A"));
    AddEntry(QStringLiteral("postgres"), QStringLiteral("host=db"), QStringLiteral("B"));
    AddEntry(QStringLiteral("SQLite"), Ok(), QStringLiteral("C"));
    AddEntry(QStringLiteral("Excel.Application"), QStringLiteral("x"), QStringLiteral("D"));
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    app->Controls().SetChecked(ctl::CheckDB_TrueConnect, true);
    app->cxButton1Click();

    // Both unknown identifiers' messages are joined with a newline into the one error box.
    ASSERT_EQ(errors.size(), 1) << "one error box per pass";
    EXPECT_EQ(errors[0],
              QStringLiteral("Объект \"postgres\" не может быть создан: no probe named \"postgres\"; known: ODBC, "
                             "PostgreSQL, SQLite\nОбъект \"Excel.Application\" не может быть создан: no probe "
                             "named \"Excel.Application\"; known: ODBC, PostgreSQL, SQLite"));
    EXPECT_EQ(Statuses(), (QStringList{QStringLiteral("НЕуспешно"), QStringLiteral("НЕуспешно"),
                                       QStringLiteral("Успешно"), QStringLiteral("НЕуспешно")}));
    EXPECT_EQ(Texts(Outbox()), (QStringList{QStringLiteral("False:A;B;D"), QStringLiteral("False:A;B;D"),
                                            QStringLiteral("True:C"), QStringLiteral("True:C")}));
    EXPECT_TRUE(Memo().contains(QStringLiteral("Коннект. postgres / host=db - НЕуспешно")));
    EXPECT_EQ(Memo().last(), QStringLiteral("Финиш ручной проверки коннекта DB. "))
        << "the pass and its framing end normally";
}

// Once the first entry is done, the handler deletes the tested row and appends one that takes the
// same rowid; the pass must then write nothing to it, log no result line and send no alert.
TEST_F(ConnCheckTest, AnOutcomeGoesOnlyToTheRowThatWasTested)
{
    // Before, outcomes were written by rowid: a row deleted while the probes ran and a new one given its
    // rowid got the old row's outcome.
    AddEntry(QStringLiteral("SQLite"), Missing(), QStringLiteral("A"));
    bool replaced = false;
    // jobProgress fires for every progress report, so the job name, the aDone guard and replaced
    // make the swap happen exactly once.
    QObject::connect(app.get(), &TQuellpostApp::jobProgress, [&](const QString& aJob, int aDone, int) {
        if (replaced || aJob != QStringLiteral("TruComConnect") || aDone < 1) return;
        replaced = true;
        const qint64 id = app->Tables().ConnectDB.Rows().value(0).id;
        app->Tables().ConnectDB.Delete(id);
        EXPECT_EQ(app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), Ok(), QStringLiteral("B")}), id)
            << "SQLite gives the new row the deleted one's rowid";
    });
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    app->TruComConnect();
    ASSERT_TRUE(replaced);
    const QList<QStringList> rows = Rows(app->Tables().ConnectDB);
    ASSERT_EQ(rows.size(), 1);
    // From the description column on: description B followed by empty status and stamp columns.
    EXPECT_EQ(rows[0].mid(2, 4), (QStringList{QStringLiteral("B"), QString(), QString(), QString()}))
        << "the new row keeps no status and no time stamps";
    EXPECT_TRUE(Memo().filter(QStringLiteral("Коннект. ")).isEmpty());
    EXPECT_TRUE(Outbox().isEmpty()) << "no alert about an entry that is gone";
}

// With ComDebug ticked a success sets its status but sends nothing; a failure becomes the driver's
// error box, logs the COM error line, stamps only its last check and ends the pass.
TEST_F(ConnCheckTest, DebugMode)
{
    app->Controls().SetChecked(ctl::ComDebug, true);
    app->Controls().SetChecked(ctl::CheckDB_TrueConnect, true);
    AddEntry(QStringLiteral("SQLite"), Ok(), QStringLiteral("A"));
    app->TruComConnect();
    EXPECT_EQ(Statuses(), QStringList{QStringLiteral("Успешно")});
    EXPECT_TRUE(Outbox().isEmpty()) << "the alert texts stay empty in debug mode";

    AddEntry(QStringLiteral("SQLite"), Missing(), QStringLiteral("B"));
    AddEntry(QStringLiteral("SQLite"), Ok(), QStringLiteral("C"));
    // The second pass goes through RunHandler because the debug-mode failure is expected to reach
    // errors.
    app->RunHandler([&] { app->TruComConnect(); });
    ASSERT_EQ(errors.size(), 1);
    EXPECT_FALSE(errors[0].isEmpty()) << "the driver's own message";
    EXPECT_EQ(Memo().last(), QStringLiteral("Коннект. SQLite / ") + Missing() + QStringLiteral(" - ошибка COM"));
    const QList<QStringList> rows = Rows(app->Tables().ConnectDB);
    EXPECT_TRUE(rows[1][tables::cfStatus].isEmpty()) << "the failing entry's status is unchanged";
    EXPECT_FALSE(rows[1][tables::cfDateLast].isEmpty());
    // rows[2] is C; its empty last-check stamp shows that no entry after B was probed.
    EXPECT_TRUE(rows[2][tables::cfDateLast].isEmpty());
}

// The list renamed over between passes (configuration management): the next pass tests the new file's
// entries and writes their outcomes to their own rows. Before, it tested the old file's entries and wrote
// their statuses by row id into unrelated rows of the new one.
TEST_F(ConnCheckTest, AListRenamedOverBetweenPassesIsTestedAsItIs)
{
    // The first pass against the original list fills the old rows.
    AddEntry(QStringLiteral("SQLite"), Missing(), QStringLiteral("old-missing"));
    AddEntry(QStringLiteral("SQLite"), Ok(), QStringLiteral("old-ok"));
    app->TruComConnect();
    // The replacement list is built as its own table file in a subdirectory and renamed over
    // connectDB.cds, so the swap bypasses the app's table calls.
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("next"))));
    {
        TTableFile next(Path(QStringLiteral("next/connectDB.cds")), tables::kConnectDB);
        next.Open();
        next.Append({QStringLiteral("SQLite"), Ok(), QStringLiteral("new-ok")});
        next.Close();
    }
    ASSERT_EQ(::rename(QFile::encodeName(Path(QStringLiteral("next/connectDB.cds"))).constData(),
                       QFile::encodeName(Path(QStringLiteral("connectDB.cds"))).constData()),
              0);
    // After N1Click only the new file's single entry may be probed and logged, with its outcome in
    // its own row.
    app->N1Click();
    app->TruComConnect();
    EXPECT_EQ(Statuses(), QStringList{QStringLiteral("Успешно")});
    EXPECT_EQ(Memo().filter(QStringLiteral("Коннект.")).size(), 1) << Memo().join(u'\n').toStdString();
}

TEST_F(ConnCheckTest, LongAlertIsShortenedAndPasswordsNeverReachTheLog)
{
    // The ODBC text carries a password, and the 60-character description alone is longer than one
    // alert text allows.
    AddEntry(QStringLiteral("ODBC"), QStringLiteral("DSN=nosuchdsn;UID=dba;PWD=s3cret"), QString(60, u'x'));
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    app->TruComConnect();
    // The memo shows the connection text with the PWD value masked, and no Log row holds the plain
    // password anywhere.
    EXPECT_EQ(Memo().first(), QStringLiteral("Коннект. ODBC / DSN=nosuchdsn;UID=dba;PWD=*** - НЕуспешно"));
    for (const auto& r : Rows(app->Tables().Log)) EXPECT_FALSE(r.join(u' ').contains(QStringLiteral("s3cret")));
    // The one name longer than a text is cut by the alert itself, within the limit.
    EXPECT_EQ(Texts(Outbox()).value(0), QStringLiteral("False:") + QString(44, u'x'));
    // The text fits by itself, so no over-length warning line is logged.
    EXPECT_TRUE(Memo().filter(QStringLiteral("Превышение кол-ва символов")).isEmpty());
}

// ---- Alerts within the length limit: never a name dropped without a word ----------------------------

TEST(AlertTexts, ReasonsShortenedThenDroppedThenSeveralTextsThenACount)
{
    // The full reason is 28 characters; the cases trace how ComposeAlert fits it under a limit of
    // 50.
    const QString reason = QStringLiteral("unable to open database file");
    struct Case {
        const char* name;
        QList<TAlertName> names;
        int total, limit, maxTexts;
        bool withReason;
        QStringList texts;
    } const cases[] = {
        {"one name with its reason",
         {{"billing", reason}},
         3,
         50,
         3,
         true,
         {QStringLiteral("False:billing (unable to open database file)")}},
        {"reasons shortened",
         {{"db1", reason}, {"db2", reason}},
         3,
         50,
         3,
         true,
         {QStringLiteral("False:db1 (unable to);db2 (unable to)")}},
        {"reasons dropped",
         {{"billing", reason}, {"crm", reason}, {"stock", reason}},
         3,
         50,
         3,
         true,
         {QStringLiteral("False:billing;crm;stock")}},
        {"several texts",
         {{"aaaaaaaaaa", {}}, {"bbbbbbbbbb", {}}, {"cccccccccc", {}}, {"dddddddddd", {}}, {"eeeeeeeeee", {}}},
         5,
         30,
         3,
         false,
         {QStringLiteral("False:aaaaaaaaaa;bbbbbbbbbb"), QStringLiteral("False:cccccccccc;dddddddddd"),
          QStringLiteral("False:eeeeeeeeee")}},
        {"more than fit: the count in front and at the end",
         {{"db00001", {}}, {"db00003", {}}, {"db00005", {}}, {"db00007", {}}, {"db00009", {}}, {"db00011", {}}},
         12,
         42,
         1,
         false,
         {QStringLiteral("False: 6 из 12: db00001; db00003 … и ещё 4")}},
    };
    // Worked numbers: one name with its full reason is 6 + 7 + 2 + 28 + 1 = 44 characters, which
    // fits. Two full reasons would need 75, so each is cut to "unable to", giving 37. Three
    // shortened reasons would need 59, so the reasons are dropped. At limit 30, "False:" plus two
    // ten-letter names and a separator is 27, and a third name would make 38, so the texts split.
    // In the last case the 6 of 12 listed plus two names plus "… и ещё 4" makes exactly 42.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList texts;
        for (const TAlertText& t :
             ComposeAlert(QStringLiteral("False:"), c.names, c.total, c.limit, c.maxTexts, c.withReason))
            texts << t.text;
        EXPECT_EQ(texts, c.texts);
    }
}

// The fixed seed 24 makes any failing round replayable.
TEST(AlertTexts, EveryNameIsNamedOrCountedWithinTheLimits)
{
    // Random lists, limits and text counts (seeded, replayable): the texts keep the limits, and each
    // connection is named in a text or counted by the last one's "… и ещё N".
    QRandomGenerator random(24);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        // Every tenth round draws up to 3000 names so that the count-in-front path is reached; the
        // other rounds stay small.
        const int n = 1 + random.bounded(round % 10 == 0 ? 3000 : 12);
        const int limit = 30 + random.bounded(171);
        const int maxTexts = 1 + random.bounded(5);
        QList<TAlertName> names;
        for (int i = 0; i < n; ++i)
            names << TAlertName{QStringLiteral("[%1]").arg(i) + QString(random.bounded(8), u'x'),
                                random.bounded(2) ? QStringLiteral("timeout after %1 s").arg(i) : QString()};
        // The total passed to ComposeAlert may exceed the number of names by up to four, as in the
        // count case above.
        const QList<TAlertText> texts = ComposeAlert(QStringLiteral("False:"), names, n + random.bounded(5), limit,
                                                     maxTexts, random.bounded(2) == 1);
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_LE(texts.size(), maxTexts);
        QSet<int> covered;
        int named = 0;
        // Each text must keep the limit and the prefix, and its covers lists the name indexes it
        // accounts for, whether named or counted.
        for (const TAlertText& t : texts) {
            EXPECT_LE(t.text.size(), limit) << t.text.toStdString();
            EXPECT_TRUE(t.text.startsWith(QStringLiteral("False:")));
            for (int i : t.covers) covered.insert(i);
            for (int i : t.covers) named += t.text.contains(names[i].description) ? 1 : 0;
        }
        // Together the covers must include all n indexes, so no name is left out of every text.
        EXPECT_EQ(covered.size(), n);
        static const QRegularExpression rest(QStringLiteral("… и ещё (\\d+)$"));
        const QRegularExpressionMatch m = rest.match(texts.last().text);
        // Names not found in the texts are the ones counted at the end.
        EXPECT_EQ(n - named, m.hasMatch() ? m.captured(1).toInt() : 0) << texts.last().text.toStdString();
    }
}

// With reasons ticked the three names still lose their reasons, as in the unit case above, and
// every AlertState entry ends up marked alerted.
TEST_F(ConnCheckTest, ThreeFailuresWithReasonsNameEveryConnectionAndMarkEachAlerted)
{
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    app->Controls().SetChecked(ctl::Alerts_OnChange, true);
    app->Controls().SetChecked(ctl::Alerts_Reason, true);
    for (const char* name : {"billing", "crm", "stock"})
        AddEntry(QStringLiteral("SQLite"), Missing(), QString::fromUtf8(name));
    app->TruComConnect();
    EXPECT_EQ(Texts(Outbox()),
              (QStringList{QStringLiteral("False:billing;crm;stock"), QStringLiteral("False:billing;crm;stock")}));
    for (const TAlertEntry& e : TAlertState(app->Tables().AlertState).Entries())
        EXPECT_TRUE(e.alerted) << e.description.toStdString();
}

// The first pass fails with the failure box unticked, so nothing is texted and the entry stays
// unalerted.
TEST_F(ConnCheckTest, AFailureNeverTextedIsNeitherMarkedAlertedNorToldAsBack)
{
    app->Controls().SetChecked(ctl::CheckDB_TrueConnect, true);
    app->Controls().SetChecked(ctl::Alerts_OnChange, true);
    AddEntry(QStringLiteral("SQLite"), Path(QStringLiteral("x.sqlite")), QStringLiteral("x"));
    app->TruComConnect();  // fails; the failure box is not ticked
    EXPECT_FALSE(TAlertState(app->Tables().AlertState).Entries().value(0).alerted);
    MakeSqlite(Path(QStringLiteral("x.sqlite")));
    // After the file exists the entry succeeds, but no return-to-service text goes out for a
    // failure that was never texted.
    app->TruComConnect();
    EXPECT_TRUE(Outbox().isEmpty()) << Texts(Outbox()).join(u'\n').toStdString();
}

// One success and 40 failures: the count in front reads 40 of 41 entries, and the default allows
// three texts.
TEST_F(ConnCheckTest, AMassFailureCountsInFrontAndUsesTheAllowedTexts)
{
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    app->Controls().SetChecked(ctl::Alerts_OnChange, true);
    AddEntry(QStringLiteral("SQLite"), Ok(), QStringLiteral("ok"));
    for (int i = 1; i <= 40; ++i)
        AddEntry(QStringLiteral("SQLite"), Missing(), QStringLiteral("db%1").arg(i, 5, 10, QChar(u'0')));
    app->TruComConnect();
    // [Alerts] AlertTexts at its default: three texts to each of the two administrators, each text to both
    // before the next.
    QStringList texts = Texts(Outbox());
    // Each text goes to both administrators before the next is sent, so texts[0] equals texts[1]
    // and the even indexes hold the three distinct texts.
    ASSERT_EQ(texts.size(), 6) << texts.join(u'\n').toStdString();
    EXPECT_EQ(texts[0], texts[1]);
    texts = QStringList{texts[0], texts[2], texts[4]};
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("False: 40 из 41: db00001; db00002"))) << texts[0].toStdString();
    // The last allowed text ends with the count of failures left unnamed.
    EXPECT_TRUE(texts[2].contains(QStringLiteral("… и ещё "))) << texts[2].toStdString();
    for (const QString& t : texts) EXPECT_LE(t.size(), 50);
    // Only the failing entries, those not described "ok", are marked alerted.
    for (const TAlertEntry& e : TAlertState(app->Tables().AlertState).Entries())
        EXPECT_EQ(e.alerted, e.description != QStringLiteral("ok")) << e.description.toStdString();
    // The memo's sending lines stay readable.
    for (const QString& line : Memo().filter(QStringLiteral("Отправка сообщения. "))) EXPECT_LE(line.size(), 100);
}

}  // namespace
