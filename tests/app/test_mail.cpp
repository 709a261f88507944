// The mail when no SMS can go out (TMailFallback): through a real mail transfer agent (msmtp, run as
// sendmail) to an SMTP server the test starts on 127.0.0.1 (tests/app/smtpsink.py, aiosmtpd), each mail read
// back as a mail reader decodes it. The modem is the virtual modem; time is shortened through the service
// timing (a "minute" of a second), never through the settings.
#include "appfixture.h"

#include "app/core/timestamp.h"
#include "app/service/mailfallback.h"
#include "app/service/modemwatch.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace qp;
using namespace qptest;

namespace {

constexpr int kMinuteMs = 1000;

// The real MTA: /usr/sbin/sendmail when msmtp-mta made it, else msmtp itself (the same program, which
// reads the sendmail options): the user configuration in HOME points it at the test's server.
QString MsmtpProgram()
{
    const QFileInfo sendmail(QStringLiteral("/usr/sbin/sendmail"));
    if (sendmail.exists() && QFileInfo(sendmail.canonicalFilePath()).fileName() == QStringLiteral("msmtp"))
        return sendmail.filePath();
    return QFileInfo(QStringLiteral("/usr/bin/msmtp")).isExecutable() ? QStringLiteral("/usr/bin/msmtp") : QString();
}

bool HaveAiosmtpd()
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class MailTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        sendmail = MsmtpProgram();
        if (sendmail.isEmpty() || !HaveAiosmtpd())
            GTEST_SKIP()
                << "no msmtp (Debian: msmtp, msmtp-mta) or no python3-aiosmtpd: ./quellpost.sh test installs them";
        home = qgetenv("HOME");
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("mail"))) && QDir().mkpath(Path(QStringLiteral("home"))));
    }
    void TearDown() override
    {
        AppTest::TearDown();
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
        if (!home.isNull()) qputenv("HOME", home);
    }

    // The SMTP server (answering the first aRefuse messages "451") and msmtp's configuration pointing at it.
    void StartServer(int aRefuse = 0)
    {
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(QP_SOURCE_DIR "/tests/app/smtpsink.py"), Path(QStringLiteral("mail")),
                      QStringLiteral("--refuse"), QString::number(aRefuse)});
        ASSERT_TRUE(server.waitForReadyRead(20000)) << server.readAllStandardError().toStdString();
        const int port = server.readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
        QFile rc(Path(QStringLiteral("home/.msmtprc")));
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
        rc.write(
            QStringLiteral("account default\nhost 127.0.0.1\nport %1\nfrom quellpost@localhost\nauth off\ntls off\n")
                .arg(port)
                .toUtf8());
        rc.close();
        rc.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        qputenv("HOME", Path(QStringLiteral("home")).toLocal8Bit());
    }

    // The application with a minute of kMinuteMs; its mail program aSendmail, given aTimeoutMs.
    void Start(std::map<QString, QString> aChanges, const QString& aSendmail, int aTimeoutMs = 60000)
    {
        auto values = QuietIni();
        aChanges["Alerts/MailAfterMinutes"] = "1";
        aChanges["Alerts/Sendmail"] = aSendmail;
        for (const auto& [k, v] : aChanges) values[k] = v;
        WriteIni(values);
        app = std::make_unique<TQuellpostApp>(dir.path());
        QObject::connect(app.get(), &TQuellpostApp::errorBox, [this](const QString& m) { errors << m; });
        app->ServiceTiming().minuteMs = kMinuteMs;
        app->ServiceTiming().mailTimeoutMs = aTimeoutMs;
        app->RunHandler([&] { app->CreateDataModule(); });
        app->RunHandler([&] { app->FormShow(); });
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }

    // The mails the server accepted, oldest first.
    QList<QJsonObject> Mails() const
    {
        QList<QJsonObject> out;
        const QDir mail(Path(QStringLiteral("mail")));
        for (const QString& name : mail.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile f(mail.filePath(name));
            if (f.open(QIODevice::ReadOnly)) out << QJsonDocument::fromJson(f.readAll()).object();
        }
        return out;
    }
    static QString Body(const QJsonObject& aMail) { return aMail.value(QStringLiteral("body")).toString(); }

    int Count(const QString& aLine) const { return int(Memo().count(aLine)); }
    int CountStarting(const QString& aHead) const
    {
        int n = 0;
        for (const QString& l : Memo()) n += l.startsWith(aHead) ? 1 : 0;
        return n;
    }

    QString sendmail;
    QByteArray home;
    QProcess server;
};

const QString kMailed = QStringLiteral("Письмо о неотправленных SMS отправлено: ");
const QString kMailFailed = QStringLiteral("Письмо о неотправленных SMS не отправлено: ");

TEST_F(MailTest, NoSendForMailAfterMinutesMailsTheQueueAndTheReasonOncePerOutageThenEachNewAlert)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    StartModem();
    ASSERT_NO_FATAL_FAILURE(
        Start({{"GSMModem/GSMDevicePath", sim->devicePath()}, {"GSMModem/AutoOpenPortGSM", "-1"}}, sendmail));
    ASSERT_TRUE(PollUntil([&] { return app->ModemWatch().State() == TModemWatch::TState::Ready; }, 30000));
    app->Controls().SetText(ctl::Alerts_MailTo, QStringLiteral("dba@example.org, oncall@example.org"));
    app->EventLog().Secrets().Set(QStringLiteral("test"), {QStringLiteral("Pa55word!")});
    // While the modem sends, nothing is mailed.
    EXPECT_TRUE(app->SendConnectionAlert(QStringLiteral("+79160000050"), QStringLiteral("True:billing")));
    QTest::qWait(2 * kMinuteMs);
    EXPECT_TRUE(Mails().isEmpty());

    // The SIM refuses every send: two administrators' copies of one alert and a row an older version queued
    // with a password in it.
    sim->control(QStringLiteral("network 0"));
    sim->control(QStringLiteral("fail-sends -1 38"));
    EXPECT_FALSE(app->SendConnectionAlert(QStringLiteral("+79160000051"), QStringLiteral("False:billing")));
    EXPECT_FALSE(app->SendConnectionAlert(QStringLiteral("+79160000052"), QStringLiteral("False:billing")));
    app->Tables().NotSendSMS.Append({TimeStamp(), QStringLiteral("+79160000053"),
                                     QStringLiteral("False:crm (password=Pa55word! rejected)"), QString()});
    ASSERT_TRUE(PollUntil([&] { return Mails().size() == 1 && !app->MailFallback().Mailing(); }, 15000))
        << Memo().join(u'\n').toStdString();
    const QJsonObject first = Mails()[0];
    EXPECT_EQ(first.value(QStringLiteral("to")).toArray(),
              (QJsonArray{QStringLiteral("dba@example.org"), QStringLiteral("oncall@example.org")}));
    EXPECT_TRUE(first.value(QStringLiteral("headers"))
                    .toArray()
                    .contains(QJsonArray{QStringLiteral("To"), QStringLiteral("dba@example.org, oncall@example.org")}));
    EXPECT_TRUE(first.value(QStringLiteral("subject")).toString().endsWith(QStringLiteral("SMS не отправляются")))
        << first.value(QStringLiteral("subject")).toString().toStdString();
    const QString body = Body(first);
    for (const QString& part :
         {QStringLiteral("Причина: Модем отказывает в отправке: нет регистрации в сети (CMS ERROR 38).\n"),
          QStringLiteral("Неотправленные сообщения (3):\n"),
          QStringLiteral("+79160000051, +79160000052: False:billing\n"),
          QStringLiteral("+79160000053: False:crm (password=*** rejected)\n")})
        EXPECT_TRUE(body.contains(part)) << part.toStdString() << "\n" << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("Pa55word!")));
    EXPECT_FALSE(body.contains(QStringLiteral("True:billing"))) << "sent, not queued";
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 3) << "a mail takes nothing out of the queue";
    EXPECT_EQ(Count(kMailed + QStringLiteral("dba@example.org, oncall@example.org, сообщений: 3.")), 1);

    // Nothing new: no second mail. A new alert in the same outage: a mail with it alone.
    QTest::qWait(3 * kMinuteMs);
    EXPECT_EQ(Mails().size(), 1);
    EXPECT_FALSE(app->SendConnectionAlert(QStringLiteral("+79160000051"), QStringLiteral("False:erp")));
    ASSERT_TRUE(PollUntil([&] { return Mails().size() == 2 && !app->MailFallback().Mailing(); }, 15000))
        << Memo().join(u'\n').toStdString();
    const QString second = Body(Mails()[1]);
    EXPECT_TRUE(second.contains(QStringLiteral("Новые неотправленные сообщения (1):\n"))) << second.toStdString();
    EXPECT_TRUE(second.contains(QStringLiteral("+79160000051: False:erp\n"))) << second.toStdString();
    EXPECT_FALSE(second.contains(QStringLiteral("False:billing"))) << second.toStdString();

    // The modem sends again: the queue goes out by SMS, and no mail.
    sim->control(QStringLiteral("fail-sends 0"));
    sim->control(QStringLiteral("network 1"));
    ASSERT_TRUE(PollUntil([&] { return app->Tables().NotSendSMS.RowCount() == 0; }, 30000))
        << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Texts(Outbox()).count(QStringLiteral("False:billing")), 2);
    EXPECT_EQ(Texts(Outbox()).count(QStringLiteral("False:erp")), 1);
    EXPECT_EQ(Mails().size(), 2);

    // A later outage is mailed again, from its own start.
    sim->control(QStringLiteral("network 0"));
    sim->control(QStringLiteral("fail-sends -1 38"));
    EXPECT_FALSE(app->SendConnectionAlert(QStringLiteral("+79160000051"), QStringLiteral("False:billing")));
    ASSERT_TRUE(PollUntil([&] { return Mails().size() == 3 && !app->MailFallback().Mailing(); }, 15000))
        << Memo().join(u'\n').toStdString();
    EXPECT_TRUE(Body(Mails()[2]).contains(QStringLiteral("Неотправленные сообщения (1):\n")))
        << Body(Mails()[2]).toStdString();
    EXPECT_EQ(CountStarting(kMailFailed), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A mail that fails is logged with its reason and tried again until it goes out, whatever failed: the
// server, the program, its time.
struct TMailFault {
    const char* name;
    int refuse;           // messages the server answers "451"
    const char* program;  // the mail program at first: "" the real one, else a file in the test folder
    const char* script;   // that file's content (none: no such file)
    const char* reason;   // a part of the logged failure
};

class MailFaultTest : public MailTest, public ::testing::WithParamInterface<TMailFault> {};

TEST_P(MailFaultTest, AFailedMailIsLoggedWithItsReasonAndTriedAgainUntilItGoesOut)
{
    const TMailFault& fault = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServer(fault.refuse));
    QString program = sendmail;
    if (*fault.program) {
        program = Path(QLatin1String(fault.program));
        if (fault.script) {
            QFile f(program);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(fault.script);
            f.close();
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
    // No modem at all: nothing has gone out since the start.
    ASSERT_NO_FATAL_FAILURE(Start({{"Alerts/MailTo", "dba@example.org"}}, program, fault.script ? 500 : 60000));
    app->Tables().NotSendSMS.Append(
        {TimeStamp(), QStringLiteral("+79160000061"), QStringLiteral("False:billing"), TDispatch::QueuedAlertMark()});
    ASSERT_TRUE(PollUntil([&] { return CountStarting(kMailFailed) == 1; }, 15000)) << Memo().join(u'\n').toStdString();
    const QString failure = Memo().filter(kMailFailed).value(0);
    EXPECT_TRUE(failure.contains(QString::fromUtf8(fault.reason))) << failure.toStdString();
    EXPECT_TRUE(Mails().isEmpty());

    app->Controls().SetText(ctl::Alerts_Sendmail, sendmail);
    ASSERT_TRUE(PollUntil([&] { return Mails().size() == 1 && !app->MailFallback().Mailing(); }, 15000))
        << Memo().join(u'\n').toStdString();
    const QString body = Body(Mails()[0]);
    EXPECT_TRUE(body.contains(QStringLiteral("Причина: Модем не инициализирован.\n"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("+79160000061: False:billing\n"))) << body.toStdString();
    EXPECT_EQ(CountStarting(kMailFailed), 1);
    EXPECT_EQ(CountStarting(kMailed), 1);
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, MailFaultTest,
                         ::testing::Values(TMailFault{"ServerSaysTryLater", 1, "", nullptr, "завершилась с кодом"},
                                           TMailFault{"NoSuchProgram", 0, "no-sendmail", nullptr, "не запускается"},
                                           TMailFault{"ProgramHangs", 0, "hanging-sendmail",
                                                      "#!/bin/sh\nexec sleep 60\n", "не ответила за 0.5 с"}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

TEST(MailAddress, OnlyPlainAddressesSeparatedByCommas)
{
    const struct {
        QString text;
        QStringList addresses;
    } cases[] = {
        {QStringLiteral("dba@example.org"), {QStringLiteral("dba@example.org")}},
        {QStringLiteral(" dba.team+sms@mail.example.org ,oncall@x.io "),
         {QStringLiteral("dba.team+sms@mail.example.org"), QStringLiteral("oncall@x.io")}},
        {QString(), {}},
        {QStringLiteral("dba@example.org\nBcc: all@example.org"), {}},
        {QStringLiteral("dba@exam\rple.org"), {}},
        {QStringLiteral("DBA <dba@example.org>"), {}},
        {QStringLiteral("dba@example.org,"), {}},
        {QStringLiteral("dba @example.org"), {}},
        {QStringLiteral("@example.org"), {}},
        {QStringLiteral("dba@-example.org"), {}},
        {QStringLiteral("dba..x@example.org"), {}},
        {QStringLiteral("дба@example.org"), {}},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(TMailFallback::ParseMailTo(c.text, &error), c.addresses) << c.text.toStdString();
        EXPECT_EQ(error.isEmpty(), !c.addresses.isEmpty()) << c.text.toStdString();
    }
}

// Whatever the texts hold (line breaks, a lone ".", header-like lines, any script), the message has its
// seven headers and no other, every line ASCII and short, and the subject and body decode to the texts.
TEST(MailMessage, NoTextAddsAHeaderAndEveryTextDecodesBack)
{
    QRandomGenerator random(20261213);  // fixed: a failure names its round, and the same seed repeats it
    const QList<QString> pieces = {
        QStringLiteral("\n"),         QStringLiteral("\r\n"),          QStringLiteral("."),    QStringLiteral("\n.\n"),
        QStringLiteral("Bcc: x@y.z"), QStringLiteral("=?UTF-8?B?"),    QStringLiteral("Сбой"), QStringLiteral("😀"),
        QStringLiteral(" "),          QStringLiteral("False:billing"), QString(100, u'я')};
    const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="));
    for (int round = 0; round < 200; ++round) {
        QString subject, body;
        for (int i = int(random.bounded(12)); i > 0; --i) subject += pieces[random.bounded(int(pieces.size()))];
        for (int i = int(random.bounded(40)); i > 0; --i) body += pieces[random.bounded(int(pieces.size()))];
        const QByteArray mail = TMailFallback::ComposeMail({QStringLiteral("dba@example.org")}, subject, body,
                                                           QDateTime::currentDateTime());
        const qsizetype split = mail.indexOf("\n\n");
        ASSERT_GT(split, 0);
        QStringList names;
        QByteArray encodedSubject;
        bool inSubject = false;
        for (const QByteArray& line : mail.left(split).split('\n')) {
            ASSERT_LE(line.size(), 78) << line.toStdString();
            for (const char c : line) ASSERT_TRUE(c >= 32 && c < 127) << "round " << round;
            if (line.startsWith(' ')) {
                ASSERT_TRUE(inSubject) << "only the subject is folded";
                encodedSubject += line;
                continue;
            }
            const QByteArray name = line.left(line.indexOf(':'));
            names << QString::fromLatin1(name);
            inSubject = name == "Subject";
            if (inSubject) encodedSubject = line.mid(9);
        }
        ASSERT_EQ(names, (QStringList{"To", "Subject", "Date", "MIME-Version", "Content-Type",
                                      "Content-Transfer-Encoding", "Auto-Submitted"}));
        QByteArray subjectBytes;
        for (auto m = word.globalMatch(QString::fromLatin1(encodedSubject)); m.hasNext();)
            subjectBytes += QByteArray::fromBase64(m.next().captured(1).toLatin1());
        EXPECT_EQ(QString::fromUtf8(subjectBytes), subject) << "round " << round;
        const QByteArray bodyLines = mail.mid(split + 2);
        for (const QByteArray& line : bodyLines.split('\n')) ASSERT_LE(line.size(), 76);
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(QByteArray(bodyLines).replace('\n', ""))), body)
            << "round " << round;
    }
}

}  // namespace
