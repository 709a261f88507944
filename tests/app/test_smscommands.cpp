// Two-way SMS: the command parser and the number comparison as tables of cases, then commands sent to the
// virtual modem (its control request "sms") and the application's answers, the storage emptied, unknown
// senders, the PIN rules, the mute and the daily heartbeat (the application's clock hook).
#include "appfixture.h"

#include "app/alerting/smscommand.h"
#include "app/alerting/smscommands.h"
#include "app/service/statusfile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTimeZone>

#include <ctime>

#include "sqlitefile.h"

using namespace qp;
using namespace qptest;

namespace {

// ---- Parser and numbers ----------------------------------------------------------------------------

struct ParseCase {
    // One row of the parser table: the text received, then what ParseSmsCommand must give and the
    // form LoggedWords must produce. Every unrecognised row expects kind Help, recognised false
    // and minutes 0, so those are the values the parser falls back to.
    const char* name;
    QString text;
    TSmsCommandKind kind;
    bool recognised;
    int minutes;
    // The word the parser took as PIN, empty when none. The parser is not given the configured
    // PIN, so "43210" lands here just as "4321" does.
    QString pinWord;
    QString logged;  // LoggedWords with the PIN "4321"
};

// Command words are matched in either alphabet and in any case. Blanks, line breaks and a no-break
// space all separate words. Mute minutes must be plain digits: the table accepts 1, 5, 30 and 1440
// and rejects 0, 1441, "30m" and "+30".
TEST(SmsCommandParse, WordsInBothAlphabetsAnyCase)
{
    using K = TSmsCommandKind;
    // A PIN is found as the last word even with other words in between, glued to the command word,
    // after a comma, or as part of a longer digit run. An unrecognised text keeps its own spelling
    // in the log, a recognised one is logged in canonical form.
    const ParseCase cases[] = {
        {"status", QStringLiteral("status"), K::Status, true, 0, {}, QStringLiteral("STATUS")},
        {"cyrillic status", QStringLiteral("Статус"), K::Status, true, 0, {}, QStringLiteral("STATUS")},
        {"blanks and line breaks", QStringLiteral("  \r\nSTATUS \n"), K::Status, true, 0, {}, QStringLiteral("STATUS")},
        {"ack", QStringLiteral("Ack"), K::Ack, true, 0, {}, QStringLiteral("ACK")},
        {"ack with pin", QStringLiteral("ack 4321"), K::Ack, true, 0, QStringLiteral("4321"),
         QStringLiteral("ACK PIN ***")},
        {"cyrillic ack", QStringLiteral("принято"), K::Ack, true, 0, {}, QStringLiteral("ACK")},
        {"mute", QStringLiteral("MUTE 30"), K::Mute, true, 30, {}, QStringLiteral("MUTE 30")},
        {"mute with pin", QStringLiteral("mute 1440 4321"), K::Mute, true, 1440, QStringLiteral("4321"),
         QStringLiteral("MUTE 1440 PIN ***")},
        {"pin is the last word", QStringLiteral("тихо 5 please 4321"), K::Mute, true, 5, QStringLiteral("4321"),
         QStringLiteral("MUTE 5 PIN ***")},
        {"no-break space", QStringLiteral("MUTE\u00a01"), K::Mute, true, 1, {}, QStringLiteral("MUTE 1")},
        {"mute 0", QStringLiteral("MUTE 0"), K::Help, false, 0, {}, QStringLiteral("MUTE 0")},
        {"mute 1441", QStringLiteral("MUTE 1441"), K::Help, false, 0, {}, QStringLiteral("MUTE 1441")},
        {"mute with a unit", QStringLiteral("MUTE 30m"), K::Help, false, 0, {}, QStringLiteral("MUTE 30m")},
        {"mute signed", QStringLiteral("MUTE +30"), K::Help, false, 0, {}, QStringLiteral("MUTE +30")},
        {"mute without minutes", QStringLiteral("mute"), K::Help, false, 0, {}, QStringLiteral("mute")},
        {"unmute", QStringLiteral("UNMUTE"), K::Unmute, true, 0, {}, QStringLiteral("UNMUTE")},
        {"cyrillic unmute with pin", QStringLiteral("Громко 4321"), K::Unmute, true, 0, QStringLiteral("4321"),
         QStringLiteral("UNMUTE PIN ***")},
        {"help", QStringLiteral("help"), K::Help, true, 0, {}, QStringLiteral("HELP")},
        {"cyrillic help", QStringLiteral("ПОМОЩЬ"), K::Help, true, 0, {}, QStringLiteral("HELP")},
        {"anything else", QStringLiteral("hello there"), K::Help, false, 0, {}, QStringLiteral("hello there")},
        {"a typo keeps the pin out of the log",
         QStringLiteral("ACKK 4321"),
         K::Help,
         false,
         0,
         {},
         QStringLiteral("ACKK PIN ***")},
        {"pin glued to the command", QStringLiteral("ack4321"), K::Ack, true, 0, QStringLiteral("4321"),
         QStringLiteral("ACK PIN ***")},
        {"pin after a comma", QStringLiteral("ACK,4321"), K::Ack, true, 0, QStringLiteral("4321"),
         QStringLiteral("ACK PIN ***")},
        {"pin inside a longer word", QStringLiteral("MUTE 10 43210"), K::Mute, true, 10, QStringLiteral("43210"),
         QStringLiteral("MUTE 10 PIN ***")},
        {"pin glued inside a word",
         QStringLiteral("x4321y hello"),
         K::Help,
         false,
         0,
         {},
         QStringLiteral("x PIN *** hello")},
        {"empty", QString(), K::Help, false, 0, {}, QString()},
        {"long text logged as whole words",
         QStringLiteral("aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeee"),
         K::Help,
         false,
         0,
         {},
         QStringLiteral("aaaaaaaaaa bbbbbbbbbb cccccccccc")},
    };
    for (const ParseCase& c : cases) {
        // SCOPED_TRACE adds the row's name to any failure, and EXPECT lets the loop carry on
        // through the rest of the rows.
        SCOPED_TRACE(c.name);
        // ParseSmsCommand sees only the text. Whether the PIN is right is judged later by
        // ReadSmsCommand, so here a PIN-like word is reported in pinWord whatever its value.
        const TSmsCommand p = ParseSmsCommand(c.text);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.recognised, c.recognised);
        EXPECT_EQ(p.minutes, c.minutes);
        EXPECT_EQ(p.pinWord, c.pinWord);
        // LoggedWords masks by the configured PIN rather than by pinWord. In the typo row pinWord
        // is empty, yet "4321" is still logged as "PIN ***", and "x4321y hello" comes out as "x
        // PIN *** hello". A long text keeps whole leading words only: three of the five words
        // survive in the last row.
        EXPECT_EQ(LoggedWords(p, u"4321"), c.logged);
    }
}

// Eight followed by ten digits compares equal to seven followed by the same ten. Blanks are
// dropped, while a second plus sign or brackets make a number differ. An alphanumeric sender does
// not match even itself, and neither does an empty number.
TEST(SmsCommandParse, AdministratorNumbersComparedInInternationalDigits)
{
    struct Case {
        const char* name;
        QString left, right;
        bool same;
    } const cases[] = {
        {"national 8 and international +7", QStringLiteral("89161234567"), QStringLiteral("+79161234567"), true},
        {"blanks ignored", QStringLiteral(" +7 916 123 45 67 "), QStringLiteral("79161234567"), true},
        {"national with blanks", QStringLiteral("8 916 123 45 67"), QStringLiteral("7 916 1234567"), true},
        {"another subscriber", QStringLiteral("+79161234567"), QStringLiteral("+79161234568"), false},
        {"8 with ten digits only", QStringLiteral("8916123456"), QStringLiteral("7916123456"), false},
        {"+8 is a country code, not the trunk prefix", QStringLiteral("+81312345678"), QStringLiteral("+71312345678"),
         false},
        {"two plus signs", QStringLiteral("++79161234567"), QStringLiteral("+79161234567"), false},
        {"other signs", QStringLiteral("+7(916)1234567"), QStringLiteral("+79161234567"), false},
        {"alphanumeric sender", QStringLiteral("Bank"), QStringLiteral("Bank"), false},
        {"empty numbers never match", QString(), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pair is checked both ways round, so the result must not depend on which side is the
        // sender and which the table entry.
        EXPECT_EQ(SameSubscriber(c.left, c.right), c.same);
        EXPECT_EQ(SameSubscriber(c.right, c.left), c.same);
    }
    // A hyphen or brackets give an empty result rather than digits with the signs dropped. With
    // blanks only, the leading 8 of the eleven digits becomes 7. The ten-digit row of the table
    // above shows that a shorter number is not rewritten.
    EXPECT_EQ(InternationalDigits(u"8 916 123-45-67"), QString());
    EXPECT_EQ(InternationalDigits(u"8 (916)"), QString());
    EXPECT_EQ(InternationalDigits(u"8 916 123 45 67"), QStringLiteral("79161234567"));
    // The whole PIN must match exactly: a shorter or longer word fails, and two empty strings do
    // not match. An unset PIN therefore cannot be satisfied by an empty word.
    EXPECT_TRUE(PinMatches(u"4321", u"4321"));
    EXPECT_FALSE(PinMatches(u"432", u"4321"));
    EXPECT_FALSE(PinMatches(u"43210", u"4321"));
    EXPECT_FALSE(PinMatches(u"", u""));
}

// ReadSmsCommand combines the parse with the configured PIN. pinRight holds for a separate word,
// or for digits glued to the command or after punctuation, equal to the PIN. A longer digit run
// containing the PIN is masked in the log but not accepted.
TEST(SmsCommandParse, ThePinIsRightOnlyAsAWholeWordAndNeverLogged)
{
    struct Case {
        const char* name;
        QString text;
        bool pinRight;
        TSmsCommandKind kind;
        QString logged;
    } const cases[] = {
        {"whole word", QStringLiteral("MUTE 10 4321"), true, TSmsCommandKind::Mute, QStringLiteral("MUTE 10 PIN ***")},
        {"the pin as the start of a longer word", QStringLiteral("MUTE 10 43210"), false, TSmsCommandKind::Mute,
         QStringLiteral("MUTE 10 PIN ***")},
        {"the pin as the end of a longer word", QStringLiteral("MUTE 10 04321"), false, TSmsCommandKind::Mute,
         QStringLiteral("MUTE 10 PIN ***")},
        {"the pin read as minutes", QStringLiteral("MUTE 4321"), false, TSmsCommandKind::Help,
         QStringLiteral("MUTE PIN ***")},
        {"glued to the word", QStringLiteral("unmute4321"), true, TSmsCommandKind::Unmute,
         QStringLiteral("UNMUTE PIN ***")},
        {"after a full stop", QStringLiteral("ack.4321"), true, TSmsCommandKind::Ack, QStringLiteral("ACK PIN ***")},
        {"no pin", QStringLiteral("ack"), false, TSmsCommandKind::Ack, QStringLiteral("ACK")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TSmsCommandRead r = ReadSmsCommand(c.text, u"4321");
        EXPECT_EQ(r.pinRight, c.pinRight);
        EXPECT_EQ(r.command.kind, c.kind);
        EXPECT_EQ(r.logged, c.logged);
    }
    // With the PIN 1234, "MUTE 1234" is no mute of 1234 minutes, and the log never shows it.
    const TSmsCommandRead r = ReadSmsCommand(u"MUTE 1234", u"1234");
    EXPECT_FALSE(r.command.recognised);
    EXPECT_FALSE(r.logged.contains(QStringLiteral("1234")));
    // MaskPin replaces every occurrence, even between other characters, with a bare "***". This
    // differs from LoggedWords, which writes "PIN ***".
    EXPECT_EQ(MaskPin(u"abc1234def1234", u"1234"), QStringLiteral("abc***def***"));
}

TEST(SmsCommandParse, OwnTextsAndSenderTypes)
{
    // The shapes of the application's own outgoing texts are recognised, including a lower-case
    // alert prefix after a leading blank and an alert preceded by a timestamp. A text like these
    // that comes back is not answered. Plain commands, and "Okay" with its "Ok" start, are not
    // taken for them.
    for (const char* own :
         {"False:billing", "True:crm", "OK: 3 из 3", "Quellpost работает. Проверок: 0", "MUTE до 10:30", "ACK: billing",
          "Команды: STATUS", "Команда отклонена.", "12:05 13.12 False:billing", " false:x"})
        EXPECT_TRUE(LooksLikeOwnText(QString::fromUtf8(own))) << own;
    for (const char* command : {"STATUS", "MUTE 30", "ack", "help", "Okay"})
        EXPECT_FALSE(LooksLikeOwnText(QString::fromUtf8(command))) << command;
    // TS 23.040 9.1.2.5: international 0x91, national 0xA1; unknown 0x81, alphanumeric 0xD0, other plans.
    EXPECT_TRUE(IsSubscriberAddressType(0x91));
    EXPECT_TRUE(IsSubscriberAddressType(0xA1));
    for (quint8 t : {quint8(0x81), quint8(0xD0), quint8(0x99), quint8(0xC1), quint8(0x00)})
        EXPECT_FALSE(IsSubscriberAddressType(t)) << int(t);
    // SenderDialString adds a plus sign for the international type and leaves the national type as
    // given. A foreign number beginning with 8 therefore keeps its plus and is not read as a
    // national 8 number.
    EXPECT_EQ(SenderDialString(u"81312345678", 0x91), QStringLiteral("+81312345678"));
    EXPECT_EQ(SenderDialString(u"89161234567", 0xA1), QStringLiteral("89161234567"));
}

TEST(StatusSummary, ShowsAMuteWhileItLasts)
{
    // The mute end is set 600 s ahead. The second object moves it 1200 s back, to 600 s in the
    // past, and then no MUTE part may appear.
    const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(600);
    QJsonObject status;
    status.insert(QStringLiteral("alerts"), QJsonObject{{QStringLiteral("mutedUntil"), TStatusFile::IsoTime(until)}});
    EXPECT_TRUE(TStatusFile::Summary(status).contains(QStringLiteral(", MUTE до ") +
                                                      until.toLocalTime().toString(QStringLiteral("hh:mm"))))
        << TStatusFile::Summary(status).toStdString();
    status.insert(QStringLiteral("alerts"),
                  QJsonObject{{QStringLiteral("mutedUntil"), TStatusFile::IsoTime(until.addSecs(-1200))}});
    EXPECT_FALSE(TStatusFile::Summary(status).contains(QStringLiteral("MUTE"))) << "an ended mute is not shown";
}

// ---- Against the virtual modem ----------------------------------------------------------------------

class SmsCommandsTest : public AppTest {
protected:
    static inline const QString kAdmin = QStringLiteral("+79161234567");         // as the table has it
    // Tests send from this administrator as "+79162223344". Every such test therefore also checks
    // that the national 8 form in the table matches the international 7 form.
    static inline const QString kAdminNational = QStringLiteral("89162223344");  // the second, national form

    // The virtual modem, utils.ini with Commands on (plus aChanges), two administrators, the port open.
    void StartCommands(const std::map<QString, QString>& aChanges = {}, bool aOpen = true)
    {
        // Commands are on and the SIM SMS limit is 200 unless aChanges says otherwise. Since these
        // are assigned first and aChanges after, a key in aChanges replaces the default.
        std::map<QString, QString> changes{{"Alerts/Commands", "-1"}, {"AllSettings/MaxKolSimSMS", "200"}};
        for (const auto& [k, v] : aChanges) changes[k] = v;
        StartModem();
        auto values = QuietIni();
        for (const auto& [k, v] : changes) values[k] = v;
        WriteIni(values);
        StartApp(false);
        // Administrators are added only to an empty list, so rows already present are neither
        // doubled nor replaced.
        if (app->Tables().Wardlist.RowCount() == 0) {
            app->Tables().Wardlist.Append({kAdmin});
            app->Tables().Wardlist.Append({kAdminNational});
        }
        Show();
        // With aOpen false the port stays closed, and messages received meanwhile stay in the
        // simulator's storage until a test calls OpenModem.
        if (aOpen) OpenModem();
    }

    void Show()
    {
        // A 20 ms poll interval keeps every wait in these tests short.
        app->SmsCommands().SetPollIntervalMs(20);
        // The hook captures this, so assigning now in a test moves the application's clock at
        // once. Mutes, lockouts, reminders and heartbeats are driven by that, with no real time
        // passing.
        app->NowForTests = [this] { return now; };
        app->RunHandler([&] { app->FormShow(); });
        // Any error recorded while the form was shown fails the helper at this point.
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }

    // A message arrives from aFrom; returns the simulator's answer ("OK stored SM 1").
    QString Receive(const QString& aFrom, const QString& aText)
    {
        // The sender field may carry the suffixes used below: "@" with a time stamp, "#1", or an
        // "alpha:" prefix. The reply begins "OK stored", or is "OK direct" when the modem delivers
        // at once. A three-part message gives a reply with two ';' in it.
        return sim->control(QStringLiteral("sms ") + aFrom + u' ' + aText);
    }

    // aFrom with a service-centre time stamp of its own: texts alike sent within one second are one message
    // sent twice (TAlertState::HandledKey), so a test sending the same text again gives each its second.
    QString Apart(const QString& aFrom)
    {
        // Each call moves the stamp on by one second and formats it as yyMMddHHmmss: the first
        // call is 09:00:01, the third 09:00:03.
        return aFrom + u'@' +
               QDateTime(QDate(2026, 12, 13), QTime(9, 0)).addSecs(++fStamps).toString(QStringLiteral("yyMMddHHmmss"));
    }
    // Counts the Apart calls of one test, since each test gets a new fixture.
    int fStamps = 0;

    // The number of messages the simulator still holds. Zero after handling shows that every
    // message was deleted.
    int Stored() { return sim->state().value(QStringLiteral("stored")).toInt(); }

    // Waits until aCount messages have been sent and nothing is left to handle.
    bool WaitSent(int aCount, int aMs = 30000)
    {
        // Three conditions must hold together: enough sent, no command work pending and the modem
        // settled. That way a following check does not race a reply still on its way. The outbox
        // count covers the whole test, so callers pass a running total.
        return PollUntil(
            [&] { return int(Outbox().size()) >= aCount && !app->SmsCommands().WorkPending() && app->ModemSettled(); },
            aMs);
    }

    bool WaitHandled(int aCount, int aMs = 30000)
    {
        // HandledCount also counts messages that get no answer. It is the wait used for unknown
        // senders, repeats and locked numbers, where the outbox does not grow.
        return PollUntil(
            [&] { return app->SmsCommands().HandledCount() >= aCount && !app->SmsCommands().WorkPending(); }, aMs);
    }

    QStringList Sent() const
    {
        QStringList out;
        // Recipients are reduced to international digits, so national and plus forms compare
        // alike. A long text gives one entry per part here.
        for (const auto& s : Outbox()) out << InternationalDigits(s.to) + u' ' + s.text;
        return out;
    }

    // What each recipient received, the parts of a long text joined.
    QStringList Received() const
    {
        QStringList out;
        for (const OutboxPart& p : ReadOutbox(dir.filePath(QStringLiteral("outbox.jsonl")))) {
            // Parts are read in file order. A part numbered above 1 is appended to the entry
            // before it, so a two-part heartbeat reads as a single text per recipient.
            if (p.partNumber > 1 && !out.isEmpty())
                out.last() += p.text;
            else
                out << InternationalDigits(p.to) + u' ' + p.text;
        }
        return out;
    }

    // Everything a person could read: the memo and the log table.
    QString AllLogText()
    {
        // Memo lines and log-table rows, each row's fields joined with '|', form one text. Checks
        // that a PIN never reaches either place search it.
        QStringList out = app->Controls().Lines(ctl::MemoLog);
        for (const QStringList& r : Rows(app->Tables().Log)) out << r.join(u'|');
        return out.join(u'\n');
    }

    // Answers in these tests follow from this start time: MUTE 30 sent at once reads "до 10:30",
    // and a STATUS after a failure shows the minute the failure began.
    QDateTime now = QDateTime(QDate(2026, 12, 13), QTime(10, 0));
};

TEST_F(SmsCommandsTest, EveryWordFromEitherNumberFormIsAnsweredAndDeleted)
{
    // Commands alternate between both administrators. After each one, the answer must go to the
    // sender's international digits and the message must be gone from storage.
    StartCommands();
    struct Case {
        const char* name;
        QString from;  // as the network gives it
        QString text;
        QString answerTo;  // international digits
        QString answer;
    } const cases[] = {
        {"status, international", QStringLiteral("+79161234567"), QStringLiteral("status"),
         QStringLiteral("79161234567"), QStringLiteral("OK: 0 из 0")},
        {"help, national form in the table", QStringLiteral("+79162223344"), QStringLiteral("ПОМОЩЬ"),
         QStringLiteral("79162223344"), QStringLiteral("Команды: STATUS, ACK, MUTE мин, UNMUTE, HELP")},
        {"ack with nothing failing", QStringLiteral("+79161234567"), QStringLiteral("ack"),
         QStringLiteral("79161234567"), QStringLiteral("ACK: отказов нет")},
        {"mute", QStringLiteral("+79162223344"), QStringLiteral("Тихо 30"), QStringLiteral("79162223344"),
         QStringLiteral("MUTE до 10:30")},
        {"unmute", QStringLiteral("+79161234567"), QStringLiteral("UNMUTE"), QStringLiteral("79161234567"),
         QStringLiteral("UNMUTE: оповещения включены")},
        {"anything else", QStringLiteral("+79161234567"), QStringLiteral("what?"), QStringLiteral("79161234567"),
         QStringLiteral("Команды: STATUS, ACK, MUTE мин, UNMUTE, HELP")},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Receive(c.from, c.text).startsWith(QStringLiteral("OK stored")));
        // sent grows by one per case, since each command gets exactly one answer.
        ASSERT_TRUE(WaitSent(++sent)) << Memo().join(u'\n').toStdString();
        EXPECT_EQ(Sent().last(), c.answerTo + u' ' + c.answer);
        EXPECT_EQ(Stored(), 0) << "handled once, then deleted";
    }
    EXPECT_EQ(int(Outbox().size()), sent) << "each message answered once";
    // The memo names the sender in international digits and the command in its logged form: the
    // Cyrillic mute word is shown as MUTE 30.
    EXPECT_TRUE(Memo().contains(QStringLiteral("Команда от 79162223344: MUTE 30"))) << Memo().join(u'\n').toStdString();
}

TEST_F(SmsCommandsTest, UnknownSenderIsLoggedOnceAndNeverAnswered)
{
    // The text starts with a valid mute, but from an unknown number it is not acted on. There is
    // no answer and no mute, the message is deleted, and one memo line shows the number and the
    // text's first 40 characters.
    StartCommands();
    const QString text = QStringLiteral("MUTE 1440 and this text goes on well past forty characters");
    ASSERT_TRUE(Receive(QStringLiteral("+79990001122"), text).startsWith(QStringLiteral("OK stored")));
    ASSERT_TRUE(WaitHandled(1));
    // Comparing the filtered lines with a one-item list shows the entry is written exactly once.
    EXPECT_EQ(Memo().filter(QStringLiteral("неизвестного")),
              QStringList{QStringLiteral("Сообщение от неизвестного номера. 79990001122 / ") + text.left(40)});
    EXPECT_TRUE(Outbox().isEmpty());
    EXPECT_EQ(Stored(), 0);
    EXPECT_FALSE(app->SmsCommands().MutedUntil().isValid()) << "never acted on";

    // A character outside the BMP across the cut is left out whole: before, its first half was logged.
    const QString wide = QString(39, u'x') + QStringLiteral("\U0001F600 tail");
    // QString counts UTF-16 units. The 39 x's fill units 0 to 38 and the emoji takes units 39 and
    // 40, across the 40-unit cut, so the logged text may end with the x's.
    ASSERT_TRUE(Receive(QStringLiteral("+79990001133"), wide).startsWith(QStringLiteral("OK stored")));
    ASSERT_TRUE(WaitHandled(2));
    EXPECT_TRUE(Memo().contains(QStringLiteral("Сообщение от неизвестного номера. 79990001133 / ") + QString(39, u'x')))
        << Memo().join(u'\n').toStdString();
}

TEST_F(SmsCommandsTest, MessagesStoredBeforeThePortOpenedAreHandledOldestFirst)
{
    // The port stays closed while two messages are stored. Once it opens, the answers follow
    // storage order: HELP before STATUS.
    StartCommands({}, false);
    ASSERT_TRUE(
        Receive(QStringLiteral("+79161234567"), QStringLiteral("HELP")).startsWith(QStringLiteral("OK stored")));
    ASSERT_TRUE(
        Receive(QStringLiteral("+79161234567"), QStringLiteral("STATUS")).startsWith(QStringLiteral("OK stored")));
    ASSERT_EQ(Stored(), 2);
    OpenModem();
    ASSERT_TRUE(WaitSent(2)) << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Sent(), (QStringList{QStringLiteral("79161234567 Команды: STATUS, ACK, MUTE мин, UNMUTE, HELP"),
                                   QStringLiteral("79161234567 OK: 0 из 0")}));
    EXPECT_EQ(Stored(), 0);
}

TEST_F(SmsCommandsTest, ConcatenatedCommandIsJoinedAndHandledOnce)
{
    StartCommands();
    // Cyrillic: UCS2, 67 characters a part; this is three parts.
    QString text = QStringLiteral("тихо 15");
    while (text.size() < 150) text += QStringLiteral(" пожалуйста");
    // The loop grows the text to exactly 150 characters: 7 for "тихо 15" plus 13 words of 11
    // characters. At 67 characters a part that makes 67, 67 and 16. The parts are joined before
    // parsing, so one 15-minute mute is handled once.
    const QString answer = Receive(QStringLiteral("+79161234567"), text);
    // Three stored parts give two ';' in the simulator's reply.
    ASSERT_EQ(answer.count(u';'), 2) << answer.toStdString();
    ASSERT_TRUE(WaitSent(1));
    EXPECT_EQ(Sent(), QStringList{QStringLiteral("79161234567 MUTE до 10:15")});
    EXPECT_EQ(app->SmsCommands().HandledCount(), 1);
    EXPECT_EQ(Stored(), 0);
}

TEST_F(SmsCommandsTest, DeliveredWithoutStoringIsHandledToo)
{
    StartCommands();
    // The modem told to deliver new messages at once (+CMT) instead of storing them.
    app->qpGsm1().CmdSendAndWaitResult("AT+CNMI=1,2,2,1\r");
    // In this mode nothing is stored, yet the command is still answered once.
    ASSERT_EQ(Receive(QStringLiteral("+79161234567"), QStringLiteral("status")), QStringLiteral("OK direct"));
    ASSERT_TRUE(WaitSent(1)) << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Sent(), QStringList{QStringLiteral("79161234567 OK: 0 из 0")});
    EXPECT_EQ(app->SmsCommands().HandledCount(), 1);
}

TEST_F(SmsCommandsTest, OffByDefaultNothingIsReadOrDeleted)
{
    // With Commands set to 0 the message is left stored and unanswered, and the component keeps
    // the modem's new-message mode at notify-only.
    StartCommands({{"Alerts/Commands", "0"}});
    ASSERT_TRUE(
        Receive(QStringLiteral("+79161234567"), QStringLiteral("STATUS")).startsWith(QStringLiteral("OK stored")));
    // The notice reaches the component and is left alone.
    ASSERT_TRUE(PollUntil([&] { return app->ModemSettled(); }));
    // PollUntil returning false means the condition stayed false for the whole 500 ms, which is
    // how absence is checked here.
    EXPECT_FALSE(PollUntil([&] { return !Outbox().isEmpty(); }, 500));
    EXPECT_EQ(Stored(), 1);
    EXPECT_EQ(app->qpGsm1().NewSmsMode(), nsmNotifyOnly);
}

TEST_F(SmsCommandsTest, PinRulesAndLockout)
{
    StartCommands({{"Alerts/CommandPin", "4321"}, {"Alerts/RepliesPerHour", "20"}});
    const QString refused = QStringLiteral("79161234567 Команда отклонена.");
    int sent = 0;
    // Apart gives each message its own stamp, so the three identical "UNMUTE 0000" are not dropped
    // as one message sent twice.
    auto send = [&](const QString& aText) {
        Receive(Apart(QStringLiteral("+79161234567")), aText);
        return WaitSent(++sent);
    };
    // STATUS needs no PIN; ACK without one and with a wrong one is refused; with the right one it works.
    ASSERT_TRUE(send(QStringLiteral("STATUS")));
    EXPECT_EQ(Sent().last(), QStringLiteral("79161234567 OK: 0 из 0"));
    // A missing PIN is refused like a wrong one and counts toward the lockout: this line and the
    // next make two.
    ASSERT_TRUE(send(QStringLiteral("MUTE 10")));
    EXPECT_EQ(Sent().last(), refused);
    ASSERT_TRUE(send(QStringLiteral("MUTE 10 1234")));
    EXPECT_EQ(Sent().last(), refused);
    EXPECT_FALSE(app->SmsCommands().MutedUntil().isValid());
    // The right PIN mutes until 10:10 but does not clear the two failures. With the three below
    // they make five.
    ASSERT_TRUE(send(QStringLiteral("MUTE 10 4321")));
    EXPECT_EQ(Sent().last(), QStringLiteral("79161234567 MUTE до 10:10"));
    // Three more wrong PINs make five within the hour: the number is ignored, even with the right PIN.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(QStringLiteral("UNMUTE 0000")));
    EXPECT_EQ(Sent().last(), refused);
    // No answer comes for this message, so the wait is on the eighth handled message instead.
    Receive(Apart(QStringLiteral("+79161234567")), QStringLiteral("UNMUTE 4321"));
    ASSERT_TRUE(WaitHandled(8));
    // sent is still 7. The locked number's UNMUTE with the right PIN was neither answered nor
    // obeyed, and the mute stays.
    EXPECT_EQ(int(Outbox().size()), sent) << "no answer while ignored";
    EXPECT_TRUE(app->SmsCommands().MutedUntil().isValid());
    // STATUS from the locked number is still answered: a spoofer cannot take it away.
    ASSERT_TRUE(send(QStringLiteral("STATUS")));
    // While muted, a STATUS answer gains "| MUTE до" with the mute's end.
    EXPECT_EQ(Sent().last(), QStringLiteral("79161234567 OK: 0 из 0 | MUTE до 10:10"));
    // The other administrator is not affected.
    Receive(QStringLiteral("+79162223344"), QStringLiteral("STATUS"));
    ASSERT_TRUE(WaitSent(++sent));
    // An hour later the number is heard again.
    now = now.addSecs(3601);
    ASSERT_TRUE(send(QStringLiteral("UNMUTE 4321")));
    EXPECT_EQ(Sent().last(), QStringLiteral("79161234567 UNMUTE: оповещения включены"));

    const QString log = AllLogText();
    EXPECT_FALSE(log.contains(QStringLiteral("4321"))) << log.toStdString();
    // The lockout line is written once, so it appears twice in AllLogText: once from the memo and
    // once from the log table.
    EXPECT_EQ(log.count(QStringLiteral("Номер игнорируется на час: 5 неверных PIN. 79161234567")), 2)
        << "memo and log table, once";
    // This is a contains check, so it finds the refusal of "MUTE 10" whatever follows it in the
    // log.
    EXPECT_TRUE(log.contains(QStringLiteral("Команда отклонена: неверный PIN. 79161234567: MUTE 10")));
}

TEST_F(SmsCommandsTest, MuteHoldsAlertsAcrossARestartAndItsEndAlertsWhatChanged)
{
    // Timeline: at 10:00 billing has no file and both administrators get False:billing, then MUTE
    // 30 runs to 10:30. At 10:05 billing appears and crm goes, with no alert. A restart at 10:15
    // keeps the mute. At 10:31 its end sends the crm failure ahead of the billing recovery.
    const std::map<QString, QString> ini{
        {"CheckDB/FalseConnect", "-1"}, {"CheckDB/TrueConnect", "-1"}, {"Alerts/OnChange", "-1"}};
    StartCommands(ini);
    const QString billing = Path(QStringLiteral("billing.sqlite")), crm = Path(QStringLiteral("crm.sqlite"));
    // Only crm gets a file here, so the first pass fails billing alone.
    MakeSqlite(crm);
    app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), billing, QStringLiteral("billing")});
    app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), crm, QStringLiteral("crm")});
    app->cxButton1Click();
    ASSERT_TRUE(WaitSent(2));
    EXPECT_EQ(Sent(),
              (QStringList{QStringLiteral("79161234567 False:billing"), QStringLiteral("79162223344 False:billing")}));

    Receive(QStringLiteral("+79161234567"), QStringLiteral("MUTE 30"));
    ASSERT_TRUE(WaitSent(3));
    EXPECT_EQ(Sent().last(), QStringLiteral("79161234567 MUTE до 10:30"));
    // The status file shows the mute (and never the command PIN).
    EXPECT_TRUE(qptest::PollUntil(
        [&] {
            // Polled for up to 5 s, since the test cannot tell when the file is written. The
            // stored end must equal MutedUntil in IsoTime form.
            QFile f(Path(QStringLiteral("quellpost-status.json")));
            if (!f.open(QIODevice::ReadOnly)) return false;
            const QJsonObject alerts =
                QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("alerts")).toObject();
            return alerts.value(QStringLiteral("mutedUntil")).toString() ==
                   TStatusFile::IsoTime(app->SmsCommands().MutedUntil());
        },
        5000));
    // Both change during the mute: the pass alerts nothing.
    MakeSqlite(billing);
    ASSERT_TRUE(QFile::remove(crm));
    now = now.addSecs(5 * 60);
    app->cxButton1Click();
    // Still 3: both changes of the 10:05 pass were held back by the mute.
    EXPECT_EQ(int(Outbox().size()), 3) << Sent().join(u'\n').toStdString();
    // STATUS tells the truth meanwhile.
    Receive(QStringLiteral("+79162223344"), QStringLiteral("status"));
    ASSERT_TRUE(WaitSent(4));
    // The crm failure is shown with the time it began, 10:05, even though it was never alerted.
    EXPECT_EQ(Sent().last(), QStringLiteral("79162223344 False:crm (с 10:05) | MUTE до 10:30"));

    // A restart in the middle of the mute keeps it.
    app.reset();
    now = now.addSecs(10 * 60);
    StartApp(false);
    Show();
    OpenModem();
    EXPECT_EQ(app->SmsCommands().MutedUntil().toLocalTime().time(), QTime(10, 30));
    app->cxButton1Click();
    // Still 4: a pass during the rest of the mute sends nothing.
    EXPECT_EQ(int(Outbox().size()), 4);

    // The mute ends: one pass alerts what changed meanwhile, the failure first.
    now = now.addSecs(16 * 60);
    ASSERT_TRUE(WaitSent(8)) << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Sent().mid(4),
              (QStringList{QStringLiteral("79161234567 False:crm"), QStringLiteral("79162223344 False:crm"),
                           QStringLiteral("79161234567 True:billing"), QStringLiteral("79162223344 True:billing")}));
    EXPECT_TRUE(Memo().contains(QStringLiteral("Оповещения включены: время MUTE истекло.")));
    EXPECT_FALSE(app->SmsCommands().MutedUntil().isValid());
}

TEST_F(SmsCommandsTest, AckStopsRemindersUntilTheConnectionComesBack)
{
    // Reminders are due each minute. An ACK from either administrator stops them for billing until
    // billing recovers. A new failure then brings alerts and reminders again.
    StartCommands({{"CheckDB/FalseConnect", "-1"},
                   {"CheckDB/TrueConnect", "-1"},
                   {"Alerts/OnChange", "-1"},
                   {"Alerts/RepeatMinutes", "1"}});
    const QString billing = Path(QStringLiteral("billing.sqlite"));
    app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), billing, QStringLiteral("billing")});
    // Each pass moves the app's clock by the given minutes and then runs a check through the
    // button handler.
    auto pass = [&](int aMinutesLater) {
        now = now.addSecs(aMinutesLater * 60);
        app->cxButton1Click();
    };
    pass(0);
    ASSERT_TRUE(WaitSent(2));
    Receive(QStringLiteral("+79162223344"), QStringLiteral("принято"));
    ASSERT_TRUE(WaitSent(3));
    EXPECT_EQ(Sent().last(), QStringLiteral("79162223344 ACK: billing"));
    // At 10:02 a reminder would be due with RepeatMinutes 1, and none is sent.
    pass(2);
    EXPECT_EQ(int(Outbox().size()), 3) << "no reminder once acknowledged";
    // It comes back, fails again: alerted again, and reminded again.
    MakeSqlite(billing);
    // At 10:03 the recovery sends True:billing to both. At 10:04 the new failure sends
    // False:billing to both, and at 10:06 a reminder goes to both.
    pass(1);
    ASSERT_TRUE(QFile::remove(billing));
    pass(1);
    pass(2);
    // Texts drops the recipients. mid(3) skips the two first alerts and the ACK answer.
    EXPECT_EQ(Texts(Outbox()).mid(3), (QStringList{QStringLiteral("True:billing"), QStringLiteral("True:billing"),
                                                   QStringLiteral("False:billing"), QStringLiteral("False:billing"),
                                                   QStringLiteral("False:billing"), QStringLiteral("False:billing")}));
}

TEST_F(SmsCommandsTest, AckCoversOnlyWhatWasAlerted)
{
    // With ConfirmFailures 2 a database is alerted on its second failed pass, and RepeatMinutes 1
    // makes reminders due a minute later.
    StartCommands({{"CheckDB/FalseConnect", "-1"},
                   {"Alerts/OnChange", "-1"},
                   {"Alerts/ConfirmFailures", "2"},
                   {"Alerts/RepeatMinutes", "1"}});
    // Removing the last row leaves kAdmin alone, so each alert is a single message.
    app->Tables().Wardlist.Delete(app->Tables().Wardlist.Rows().last().id);
    app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), Path(QStringLiteral("a.sqlite")), QStringLiteral("A")});
    auto pass = [&](int aMinutesLater) {
        now = now.addSecs(aMinutesLater * 60);
        app->cxButton1Click();
    };
    pass(0);
    // B is added after the first pass, so it runs one failure behind A.
    app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), Path(QStringLiteral("b.sqlite")), QStringLiteral("B")});
    pass(1);  // A confirmed and alerted; B failed once
    ASSERT_TRUE(WaitSent(1));
    Receive(kAdmin, QStringLiteral("ack"));
    ASSERT_TRUE(WaitSent(2));
    // The ACK answer lists only A, since B's single failure had not been alerted.
    EXPECT_EQ(Sent().last(), QStringLiteral("79161234567 ACK: A"));
    pass(1);  // B confirmed
    pass(1);  // B reminded, A acknowledged
    // B's reminder goes out while A, acknowledged, gets none.
    EXPECT_EQ(Texts(Outbox()), (QStringList{QStringLiteral("False:A"), QStringLiteral("ACK: A"),
                                            QStringLiteral("False:B"), QStringLiteral("False:B")}));
}

TEST_F(SmsCommandsTest, HeartbeatOnceADayAtItsTimeSkippedWhenNotRunning)
{
    // 30 s before the heartbeat time, so the first checks find nothing due.
    now = QDateTime(QDate(2026, 12, 13), QTime(6, 59, 30));
    StartCommands({{"Alerts/HeartbeatTime", "07:00"}, {"Alerts/Commands", "0"}});
    EXPECT_FALSE(PollUntil([&] { return !Outbox().isEmpty(); }, 200));
    // The clock now reads 07:00:10, past the time.
    now = now.addSecs(40);
    const QString text = QStringLiteral("Quellpost работает. Проверок: 0, отказов: 0, отправлено: 0, в очереди: 0.");
    // A long text: two parts each.
    ASSERT_TRUE(WaitSent(4));
    // Received joins the two parts, so each administrator reads one whole text.
    EXPECT_EQ(Received(), (QStringList{QStringLiteral("79161234567 ") + text, QStringLiteral("79162223344 ") + text}));
    // Once: the next is tomorrow; the counts start again (the four parts were sent since).
    now = now.addSecs(3600);
    // An hour later there is still no second heartbeat that day.
    EXPECT_FALSE(PollUntil([&] { return Outbox().size() > 4; }, 200));
    now = QDateTime(QDate(2026, 12, 14), QTime(7, 0, 1));
    ASSERT_TRUE(WaitSent(8));
    // The second day's text counts the four parts sent since the first heartbeat.
    EXPECT_TRUE(Received().last().endsWith(QStringLiteral("отправлено: 4, в очереди: 0.")))
        << Received().last().toStdString();

    // Started after its time: that day is skipped, not sent late.
    app.reset();
    // Started at 07:03, after that day's time, the app does not send late.
    now = QDateTime(QDate(2026, 12, 15), QTime(7, 3));
    StartApp(false);
    Show();
    OpenModem();
    EXPECT_FALSE(PollUntil([&] { return Outbox().size() > 8; }, 300));
    now = QDateTime(QDate(2026, 12, 16), QTime(7, 0));
    // The next day at 07:00 four more parts go out, 12 in all.
    ASSERT_TRUE(WaitSent(12));
}

TEST_F(SmsCommandsTest, HeartbeatTimeThatIsNoTimeIsReportedOnceAndSendsNothing)
{
    // Hour 25 is not a time, so the setting is reported once and no heartbeat is planned.
    StartCommands({{"Alerts/HeartbeatTime", "25:00"}, {"Alerts/Commands", "0"}});
    now = now.addDays(1);
    // A whole day later the outbox is still empty.
    EXPECT_FALSE(PollUntil([&] { return !Outbox().isEmpty(); }, 300));
    EXPECT_EQ(Memo().filter(QStringLiteral("HeartbeatTime")),
              QStringList{QStringLiteral(
                  "Неверное время HeartbeatTime \"25:00\" (нужно чч:мм): ежедневное сообщение не отправляется.")});
}

// ---- What a spoofer can and cannot do ---------------------------------------------------------------

TEST_F(SmsCommandsTest, AFloodFromOneNumberGetsTheReplyCapAndTheAlertStillGoesOut)
{
    // Twenty-five STATUS messages come from one administrator, each with its own stamp so none
    // counts as a repeat. All are handled, five are answered, and the cap is logged once.
    StartCommands({{"CheckDB/FalseConnect", "-1"}});
    // Delivered at once (+CMT): a flood does not fill the SIM.
    app->qpGsm1().CmdSendAndWaitResult("AT+CNMI=1,2,2,1\r");
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(Receive(Apart(kAdmin), QStringLiteral("STATUS")), QStringLiteral("OK direct"));
    // The wait is longer here, 60 s, for 25 messages through the modem.
    ASSERT_TRUE(WaitHandled(25, 60000));
    ASSERT_TRUE(PollUntil([&] { return app->ModemSettled(); }));
    EXPECT_EQ(int(Outbox().size()), 5) << "[Alerts] RepliesPerHour at its default";
    EXPECT_EQ(Memo().filter(QStringLiteral("Ответы на SMS-команды: не больше 5 в час на номер")).size(), 1)
        << "one entry per number and hour";
    // A database fails a minute later: the alert goes out, it is not queued.
    app->Tables().ConnectDB.Append(
        {QStringLiteral("SQLite"), Path(QStringLiteral("billing.sqlite")), QStringLiteral("billing")});
    // The alerts are checked right after the pass. The empty NotSendSMS table shows they went out
    // despite the five replies already sent to that number.
    app->cxButton1Click();
    EXPECT_EQ(Sent().mid(5),
              (QStringList{QStringLiteral("79161234567 False:billing"), QStringLiteral("79162223344 False:billing")}));
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 0);
    // An hour later the number is answered again.
    now = now.addSecs(3601);
    Receive(Apart(kAdmin), QStringLiteral("STATUS"));
    ASSERT_TRUE(WaitSent(8));
}

TEST_F(SmsCommandsTest, TextsLikeOurOwnAndTheModemsOwnNumberAreNeverAnswered)
{
    // The port is closed while six messages are stored, and all are handled once it opens. None is
    // answered, and each gets the no-answer memo line.
    StartCommands({}, false);
    // The modem's own number (the virtual modem's AT+CNUM) in the administrators' list: no HELP loop.
    app->Tables().Wardlist.Append({QStringLiteral("+79160000001")});
    const char* const own[] = {"False:billing", "OK: 2 из 2", "Quellpost работает. Проверок: 1, отказов: 0",
                               "MUTE до 10:30", "Команды: STATUS, ACK, MUTE мин, UNMUTE, HELP"};
    for (const char* text : own)
        ASSERT_TRUE(Receive(kAdmin, QString::fromUtf8(text)).startsWith(QStringLiteral("OK stored")));
    // HELP from the modem's own number is the sixth message. It is not answered although the
    // sender is in the list.
    ASSERT_TRUE(
        Receive(QStringLiteral("+79160000001"), QStringLiteral("HELP")).startsWith(QStringLiteral("OK stored")));
    OpenModem();
    ASSERT_TRUE(WaitHandled(6));
    EXPECT_FALSE(PollUntil([&] { return !Outbox().isEmpty(); }, 500)) << Sent().join(u'\n').toStdString();
    EXPECT_EQ(Memo().filter(QStringLiteral("Сообщение без ответа")).size(), 6);
    EXPECT_EQ(Stored(), 0);
    // The stored "MUTE до 10:30" is not read as a mute command.
    EXPECT_FALSE(app->SmsCommands().MutedUntil().isValid());
}

TEST_F(SmsCommandsTest, OnlyANumericSenderOfItsTypeCanBeAnAdministrator)
{
    StartCommands();
    // A Japanese number: the 8 in front is its country code, not the Russian trunk prefix.
    app->Tables().Wardlist.Append({QStringLiteral("+71312345678")});
    // The alpha: prefix makes the sender alphanumeric, though its text is the administrator's
    // digits, so it is treated as unknown.
    ASSERT_TRUE(Receive(QStringLiteral("alpha:79161234567"), QStringLiteral("MUTE 30"))
                    .startsWith(QStringLiteral("OK stored")));
    ASSERT_TRUE(
        Receive(QStringLiteral("+81312345678"), QStringLiteral("MUTE 30")).startsWith(QStringLiteral("OK stored")));
    ASSERT_TRUE(WaitHandled(2));
    // Both messages are logged as from an unknown number: the alphanumeric one and the foreign
    // one.
    EXPECT_EQ(Memo().filter(QStringLiteral("Сообщение от неизвестного номера.")).size(), 2);
    EXPECT_FALSE(app->SmsCommands().MutedUntil().isValid());
    EXPECT_TRUE(Outbox().isEmpty());
}

TEST_F(SmsCommandsTest, ThePinRulesEndToEnd)
{
    // The PIN is 4321 and 20 replies per hour are allowed, so the cap of five does not cut the
    // answers off.
    StartCommands({{"Alerts/CommandPin", "4321"}, {"Alerts/RepliesPerHour", "20"}});
    struct Case {
        const char* name;
        QString text;
        bool mutes;  // the mute is on after it
    } const cases[] = {
        {"the pin as the start of a longer word", QStringLiteral("MUTE 10 43210"), false},
        {"the pin with a digit in front", QStringLiteral("MUTE 10 04321"), false},
        {"the pin read as minutes", QStringLiteral("MUTE 4321"), false},
        {"the right pin after a comma", QStringLiteral("MUTE 20,4321"), true},
        {"unmute with the pin glued", QStringLiteral("unmute4321"), false},
        {"the right pin", QStringLiteral("Тихо 30 4321"), true},
    };
    int sent = 0;
    // Each case gets one answer, refusal or confirmation, so sent grows by one per case. The texts
    // differ from case to case, so no Apart stamps are needed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receive(kAdmin, c.text);
        ASSERT_TRUE(WaitSent(++sent));
        // The glued unmute follows the comma case, which had muted, so its false shows that the
        // unmute worked. The last case mutes again.
        EXPECT_EQ(app->SmsCommands().MutedUntil().isValid(), c.mutes) << Sent().last().toStdString();
    }
    // An unknown sender's text with the PIN in it.
    Receive(QStringLiteral("+79990001122"), QStringLiteral("ack4321 please"));
    // The unknown sender is not answered, so the wait is on handled messages: the six cases plus
    // this one.
    ASSERT_TRUE(WaitHandled(int(std::size(cases)) + 1));
    const QString log = AllLogText();
    EXPECT_FALSE(log.contains(QStringLiteral("4321"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Команда отклонена: неверный PIN. 79161234567: MUTE 10 PIN ***")));
    // For an unknown sender the text is masked with a bare "***", even inside the glued word.
    EXPECT_TRUE(log.contains(QStringLiteral("Сообщение от неизвестного номера. 79990001122 / ack*** please")));
    // With a PIN set, the warning about commands without a PIN does not appear.
    EXPECT_FALSE(Memo().join(u'\n').contains(TSmsCommands::NoPinWarning()));
}

TEST_F(SmsCommandsTest, CommandsWithoutAPinAreWarnedOf)
{
    StartCommands();
    // The warning appears on its own after start. A second copy must not follow within 300 ms.
    EXPECT_TRUE(PollUntil([&] { return !Memo().filter(TSmsCommands::NoPinWarning()).isEmpty(); }));
    EXPECT_FALSE(PollUntil([&] { return Memo().filter(TSmsCommands::NoPinWarning()).size() > 1; }, 300)) << "once";
}

TEST_F(SmsCommandsTest, AMessageDeliveredAgainAfterARestartIsNotActedOnTwice)
{
    StartCommands();
    // The same message twice: same sender, same service-centre time stamp, same text.
    const QString from = kAdmin + QStringLiteral("@261213095900");
    ASSERT_TRUE(Receive(from, QStringLiteral("MUTE 30")).startsWith(QStringLiteral("OK stored")));
    ASSERT_TRUE(WaitSent(1));
    // UNMUTE clears the first mute, so any mute after the restart could only come from acting on
    // the repeat.
    Receive(kAdmin, QStringLiteral("UNMUTE"));
    ASSERT_TRUE(WaitSent(2));
    app.reset();
    StartApp(false);
    Show();
    OpenModem();
    // The repeat after the restart is handled, deleted and logged once as already handled. It gets
    // no answer and causes no mute.
    ASSERT_TRUE(Receive(from, QStringLiteral("MUTE 30")).startsWith(QStringLiteral("OK stored")));
    ASSERT_TRUE(WaitHandled(1));
    EXPECT_FALSE(app->SmsCommands().MutedUntil().isValid())
        << "the mute is not made again" << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Memo().filter(QStringLiteral("Сообщение уже обработано, повтор удален.")).size(), 1);
    EXPECT_EQ(Stored(), 0);
    EXPECT_FALSE(PollUntil([&] { return Outbox().size() > 2; }, 300));
}

TEST_F(SmsCommandsTest, AnIncompleteConcatenationIsDroppedNotRun)
{
    StartCommands();
    app->qpGsm1().CmdSendAndWaitResult("AT+CNMI=1,2,2,1\r");
    // "тихо 1" ends the first part (67 UCS2 characters), "440" begins the second, which never arrives.
    const QString text = QStringLiteral("тихо") + QString(62, u' ') + QStringLiteral("1440 пожалуйста, на сутки");
    // Four letters and 62 blanks make 66 units, so the 67th, the last of the first part, is the 1
    // of 1440. Run alone, that part would read as a one-minute mute.
    ASSERT_EQ(Receive(kAdmin + QStringLiteral("#1"), text), QStringLiteral("OK direct"));
    // Nothing is handled within 300 ms: the lone part is held back, waiting for the rest.
    EXPECT_FALSE(PollUntil([&] { return app->SmsCommands().HandledCount() > 0; }, 300)) << "waited for";
    // By eleven minutes on the app's clock the missing part is given up. The first part is dropped
    // with a memo line and never run.
    now = now.addSecs(11 * 60);
    ASSERT_TRUE(
        PollUntil([&] { return !Memo().filter(QStringLiteral("Составное сообщение не получено целиком")).isEmpty(); }));
    EXPECT_FALSE(app->SmsCommands().MutedUntil().isValid());
    EXPECT_FALSE(PollUntil([&] { return !Outbox().isEmpty(); }, 300));
}

TEST_F(SmsCommandsTest, StatusFollowsTheConfirmationAndShowsTheMute)
{
    // With ConfirmFailures 2 the first failed pass is not yet a failure, so STATUS still counts
    // billing as up: 1 of 1.
    StartCommands({{"Alerts/ConfirmFailures", "2"}, {"CheckDB/FalseConnect", "-1"}});
    app->Tables().ConnectDB.Append(
        {QStringLiteral("SQLite"), Path(QStringLiteral("billing.sqlite")), QStringLiteral("billing")});
    app->cxButton1Click();
    Receive(Apart(kAdmin), QStringLiteral("STATUS"));
    ASSERT_TRUE(WaitSent(1));
    EXPECT_EQ(Sent().last(), QStringLiteral("79161234567 OK: 1 из 1")) << "one failed pass is no failure yet";
    now = now.addSecs(60);
    // The second failure, a minute later, is confirmed and alerted to both administrators, giving
    // three messages in all.
    app->cxButton1Click();
    ASSERT_TRUE(WaitSent(3));
    // MUTE 15 at 10:01 runs until 10:16.
    Receive(QStringLiteral("+79162223344"), QStringLiteral("MUTE 15"));
    ASSERT_TRUE(WaitSent(4));
    Receive(Apart(kAdmin), QStringLiteral("STATUS"));
    ASSERT_TRUE(WaitSent(5));
    // The failure's time is 10:00, the first failed pass, not 10:01 when it was confirmed.
    EXPECT_EQ(Sent().last(), QStringLiteral("79161234567 False:billing (с 10:00) | MUTE до 10:16"));
}

TEST_F(SmsCommandsTest, HeartbeatAfterTheClocksGoForward)
{
    // 28 March 2027: in Berlin the clocks go from 02:00 to 03:00; 02:30 is no time of that day.
    const QByteArray tz = qgetenv("TZ");
    // TZ is set for the process, and tzset makes the C library take it up.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // The guard runs however the test ends. The app is destroyed first, while the test zone is
    // still in force. Then TZ is put back, or removed if it was unset before.
    const auto restore = qScopeGuard([&] {
        app.reset();
        if (tz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", tz);
        tzset();
    });
    // 23:00 local the evening before, given to the hook in UTC.
    now = QDateTime(QDate(2027, 3, 27), QTime(23, 0)).toUTC();
    StartCommands({{"Alerts/HeartbeatTime", "02:30"}, {"Alerts/Commands", "0"}});
    // 03:00 local (01:00 UTC): that day's text, at the first valid time after 02:30.
    now = QDateTime(QDate(2027, 3, 28), QTime(1, 0), QTimeZone::utc());
    // Four parts: two administrators, two parts each.
    ASSERT_TRUE(WaitSent(4)) << Memo().join(u'\n').toStdString();
    // And the next day at 02:30 as usual.
    now = QDateTime(QDate(2027, 3, 29), QTime(2, 30)).toUTC();
    ASSERT_TRUE(WaitSent(8)) << "the heartbeat goes on after the gap";
}

}  // namespace
