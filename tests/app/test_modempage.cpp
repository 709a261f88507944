// The modem page against the virtual modem: the driver list and its buttons, the information list after
// initialisation, the test sender, and the command interpreter with the diagnostic log file.
#include "appfixture.h"

#include "app/service/modempage.h"

#include <QTemporaryDir>

#include <unistd.h>

using namespace qp;
using namespace qptest;

namespace {

class ModemPageTest : public AppTest {
protected:
    // Each test starts the application on the virtual modem through the shared fixture, with the
    // modem not yet opened; the tests call OpenModem themselves.
    void SetUp() override
    {
        AppTest::SetUp();
        StartOnModem({}, false);
    }
};

TEST_F(ModemPageTest, DriverListClearAndLoadFromFile)
{
    const int builtIn = app->qpGsm1().DriverCount();
    ASSERT_GT(builtIn, 10);
    QStringList drivers = app->Controls().Items(ctl::Drivers);
    // The list holds every built-in driver, and none is selected (index -1).
    EXPECT_EQ(drivers.size(), builtIn);
    EXPECT_EQ(app->Controls().ItemIndex(ctl::Drivers), -1);

    app->cxButton_ClearDriverClick();
    EXPECT_TRUE(app->Controls().Items(ctl::Drivers).isEmpty());

    // A driver text of the user's, picked in the file dialog, is listed under its file name.
    QFile::copy(QStringLiteral(QP_SOURCE_DIR "/drivers/qpgsm_Siemens_MC35i.inf"), Path(QStringLiteral("mymodem.inf")));
    QString filter;
    // OnOpenFileDialog takes the place of the file dialog. It receives the filter and returns the
    // chosen path, and an empty path means cancelled.
    app->OnOpenFileDialog = [&](const QString& f) {
        filter = f;
        return Path(QStringLiteral("mymodem.inf"));
    };
    app->cxButton_LoadDriversClick();
    EXPECT_EQ(filter, QStringLiteral("*.inf|*.inf|*.*|*.*"));
    EXPECT_EQ(app->Controls().Items(ctl::Drivers), QStringList{QStringLiteral("mymodem.inf")});

    // Cancelled: the list is read again, unchanged. A file that cannot be read: the error box.
    app->OnOpenFileDialog = [](const QString&) { return QString(); };
    app->cxButton_LoadDriversClick();
    EXPECT_EQ(app->Controls().Items(ctl::Drivers).size(), 1);
    // A path that cannot be read brings exactly one error box and leaves the list unchanged.
    app->OnOpenFileDialog = [&](const QString&) { return Path(QStringLiteral("missing.inf")); };
    app->cxButton_LoadDriversClick();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(app->Controls().Items(ctl::Drivers).size(), 1);

    // The loaded driver chosen by hand drives the modem.
    app->Controls().SetChecked(ctl::Autodetect, false);
    EXPECT_TRUE(app->Controls().Enabled(ctl::Drivers));
    EXPECT_TRUE(app->Controls().Enabled(ctl::LoadDrivers));
    // The driver picked by hand at index 0 is the one the component uses after opening, and its
    // file name is the last information row.
    app->Controls().SetItemIndex(ctl::Drivers, 0);
    OpenModem();
    EXPECT_EQ(app->qpGsm1().DriverIndex(), 0);
    EXPECT_EQ(app->Controls().Rows(ctl::Info).last(),
              (QStringList{QStringLiteral("Драйвер"), QStringLiteral("mymodem.inf")}));
}

TEST_F(ModemPageTest, InformationListAfterInitialisation)
{
    EXPECT_EQ(app->Controls().Rows(ctl::Info), TModemPage::InitialInfoRows());
    OpenModem();
    const QList<QStringList> rows = app->Controls().Rows(ctl::Info);
    // Only the labels of version and IMEI are checked, not their values. The memory list selects
    // its last item, and the log's last line is matched exactly, trailing blank included.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], (QStringList{QStringLiteral("Производитель"), QStringLiteral("SIEMENS")}));
    EXPECT_EQ(rows[1], (QStringList{QStringLiteral("Устройство"), QStringLiteral("MC35i")}));
    EXPECT_EQ(rows[2][0], QStringLiteral("Версия"));
    EXPECT_EQ(rows[3][0], QStringLiteral("IMEI"));
    EXPECT_EQ(rows[4][0], QStringLiteral("Драйвер"));
    EXPECT_FALSE(app->Controls().Items(ctl::Mem).isEmpty());
    EXPECT_EQ(app->Controls().ItemIndex(ctl::Mem), app->Controls().Items(ctl::Mem).size() - 1);
    EXPECT_EQ(Memo().last(), QStringLiteral("GSM модем инициализирован. "));

    // A value of blanks adds no row.
    app->AddInfo(QStringLiteral("IMEI"), QStringLiteral("  "));
    EXPECT_EQ(app->Controls().Rows(ctl::Info).size(), 5);
}

TEST_F(ModemPageTest, TestSenderSendsTheCountedCommaTexts)
{
    OpenModem();
    app->Controls().SetText(ctl::NomerTestSMS, QStringLiteral("+79160000009"));
    // With a count of 3, three messages go out. Each is a counter, a slash and the quoted test
    // text, which is quoted because it holds blanks.
    app->Controls().SetNumber(ctl::KolTestSMS, 3);
    app->cxButton_SendTestSMSClick();
    EXPECT_EQ(Texts(Outbox()),
              (QStringList{QStringLiteral("1/\"Текст SMS сообщения\""), QStringLiteral("2/\"Текст SMS сообщения\""),
                           QStringLiteral("3/\"Текст SMS сообщения\"")}));
    // The test messages raise the same counter the sending limit is checked against.
    EXPECT_EQ(app->KolSMS_Current(), 3) << "test messages count against the sending limit";
}

TEST(CommaText, QuotesWhereTheLineNeedsIt)
{
    struct Case {
        QStringList lines;
        QString text;
    };
    // Lines are joined with commas. A line holding a blank, tab, comma or quote, and an empty line
    // standing alone, is wrapped in quotes with inner quotes doubled, so say "hi" becomes "say
    // ""hi""". An empty last line after "x" stays bare, giving "x,".
    const Case cases[] = {
        {{QStringLiteral("plain")}, QStringLiteral("plain")},
        {{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("a,b")},
        {{QStringLiteral("with blank")}, QStringLiteral("\"with blank\"")},
        {{QStringLiteral("a,b")}, QStringLiteral("\"a,b\"")},
        {{QStringLiteral("say \"hi\"")}, QStringLiteral("\"say \"\"hi\"\"\"")},
        {{QStringLiteral("tab\there")}, QStringLiteral("\"tab\there\"")},
        {{QString()}, QStringLiteral("\"\"")},
        {{QStringLiteral("x"), QString()}, QStringLiteral("x,")},
    };
    // The '|' join only labels a failing case in the output.
    for (const Case& c : cases) EXPECT_EQ(TModemPage::CommaText(c.lines), c.text) << c.lines.join(u'|').toStdString();
}

TEST_F(ModemPageTest, InterpreterSwitchesTheDiagnosticLog)
{
    // The log file lies in the test folder and is named after the test executable. It is removed
    // so that everything read later comes from this test.
    const QString logPath = app->qpLogFile1().FileName();
    EXPECT_TRUE(logPath.startsWith(dir.path())) << "beside the executable: the settings folder";
    EXPECT_TRUE(logPath.endsWith(QStringLiteral("/qp_app_tests.log")));
    QFile::remove(logPath);

    // Commands must match exactly: lower case, a trailing blank and an empty command are all
    // refused with the same message, here through the button.
    for (const char* wrong : {"enablelog", "EnableLog ", ""}) {
        app->Controls().SetText(ctl::InterprComand, QString::fromLatin1(wrong));
        app->cxButton_InterprComandClick();
        EXPECT_EQ(Memo().last(), QStringLiteral("Неверная команда. Отмена действия.")) << wrong;
    }
    app->InterprComand(QStringLiteral("EnableLog"));
    EXPECT_EQ(Memo().last(), QStringLiteral("Log файл включен."));
    // Once the log is on, opening the modem writes the component's trace lines to the file.
    OpenModem();
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    EXPECT_TRUE(written.contains("qpGsm: ")) << "the modem component writes its trace";
    log.close();

    app->InterprComand(QStringLiteral("DisableLog"));
    EXPECT_EQ(Memo().last(), QStringLiteral("Log файл вsключен."));
    // After DisableLog, another action on the port leaves the file size unchanged.
    const qint64 size = QFileInfo(logPath).size();
    app->ClickCheckBox(ctl::AutoOpenPortGSM, false);
    EXPECT_EQ(QFileInfo(logPath).size(), size);
    EXPECT_EQ(Rows(app->Tables().Log).last()[tables::lgStatus], QStringLiteral("Error"));
}

}  // namespace

namespace {

// A port the user may not open names the group that gives the right, and how to join it.
TEST(PortAccess, NoAccessTextNamesTheGroup)
{
    // The text names the device, the group that owns it and the usermod command to join that
    // group. An empty group falls back to dialout, and any other group such as uucp is used as
    // given.
    EXPECT_EQ(
        TModemPage::NoAccessText(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("dialout")),
        QStringLiteral("Нет прав на открытие порта /dev/ttyUSB0: устройство доступно группе dialout. Добавьте "
                       "пользователя в группу dialout (sudo usermod -aG dialout $USER) и войдите в систему заново."));
    // A group that cannot be read: the one Debian gives serial devices.
    EXPECT_TRUE(
        TModemPage::NoAccessText(QStringLiteral("/dev/ttyACM0"), QString()).contains(QStringLiteral("группе dialout")));
    EXPECT_TRUE(TModemPage::NoAccessText(QStringLiteral("/dev/ttyACM0"), QStringLiteral("uucp"))
                    .contains(QStringLiteral("sudo usermod -aG uucp $USER")));
    // Before, a device of group root got the advice "sudo usermod -aG root $USER".
    for (const char* admin : {"root", "wheel", "sudo", "adm"}) {
        // For administrative groups, the advice never says to join them. It names the rules file
        // and dialout instead.
        const QString text = TModemPage::NoAccessText(QStringLiteral("/dev/ttyUSB0"), QLatin1String(admin));
        EXPECT_FALSE(text.contains(QStringLiteral("-aG %1").arg(QLatin1String(admin)))) << admin;
        EXPECT_TRUE(text.contains(QStringLiteral("77-quellpost-modem.rules"))) << admin;
        EXPECT_TRUE(text.contains(QStringLiteral("sudo usermod -aG dialout $USER"))) << admin;
    }
}

TEST(PortAccess, HintOnlyForAnExistingDeviceWithoutRights)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A device that does not exist, or one this process may use, gives no hint: the port's own error says it.
    EXPECT_EQ(TModemPage::PortAccessHint(dir.filePath(QStringLiteral("ttyUSB7"))), QString());
    EXPECT_EQ(TModemPage::PortAccessHint(QStringLiteral("/dev/null")), QString());
    const QString locked = dir.filePath(QStringLiteral("ttyLocked"));
    QFile f(locked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The file has every permission bit removed. Root ignores those bits, so the check that
    // follows is skipped for root.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    if (::geteuid() == 0) GTEST_SKIP() << "root may open any file";
    EXPECT_TRUE(TModemPage::PortAccessHint(locked).startsWith(QStringLiteral("Нет прав на открытие порта ") + locked));
}

TEST_F(ModemPageTest, PortWithoutRightsSaysSoInTheErrorBox)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may open any device";
    const QString locked = Path(QStringLiteral("ttyLocked"));
    QFile f(locked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    // The unopenable file stands in as the device path. Turning on auto-open must show one error
    // naming the group and leave the box unchecked again.
    app->ModemPage().SetDevicePath(locked);
    app->ClickCheckBox(ctl::AutoOpenPortGSM, true);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("группе "))) << errors[0].toStdString();
    EXPECT_FALSE(app->Controls().Checked(ctl::AutoOpenPortGSM));
}

class PinTest : public AppTest {};

TEST_F(PinTest, PinFromTheSettingsUnlocksTheSimAndNeverReachesTheLog)
{
    qpsim::ModemSimOptions o = TestModemOptions(dir.path());
    o.pin = QStringLiteral("7359");
    ASSERT_TRUE(StartTestModem(sim, o));
    // The PIN is set both in the virtual modem and in the settings, so the SIM only reaches READY
    // if the application sends it.
    auto values = QuietIni();
    values["GSMModem/PIN"] = "7359";
    WriteIni(values);
    StartApp();
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(app->Controls().Text(ctl::Pin), QStringLiteral("7359"));
    // The log is cleared first, so the search covers only this run. The command must appear masked
    // as AT+CPIN=****, and the digits must appear neither in the file nor in the on-screen log.
    QFile::remove(app->qpLogFile1().FileName());
    app->InterprComand(QStringLiteral("EnableLog"));
    OpenModem();
    EXPECT_EQ(sim->state().value(QStringLiteral("pin")).toString(), QStringLiteral("READY"));
    QFile log(app->qpLogFile1().FileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    // On failure, only the last 2000 bytes of the log are printed.
    EXPECT_TRUE(written.contains("AT+CPIN=****")) << written.right(2000).toStdString();
    EXPECT_FALSE(written.contains("7359"));
    for (const QString& line : app->Controls().Lines(ctl::MemoLog)) EXPECT_FALSE(line.contains(QStringLiteral("7359")));
}

}  // namespace

namespace {

// A program killed after "AT+CMGS=" left the modem waiting for message text; opening the port again must
// not have every detection command swallowed as that text.
TEST_F(ModemPageTest, OpeningCancelsAMessagePromptLeftByAnotherProgram)
{
    {
        // A separate handle to the simulated device sends PDU mode and a message command with
        // length 21, then waits until the modem reports its text prompt. The scope closes the
        // handle before OpenModem.
        QFile tty(sim->devicePath());
        ASSERT_TRUE(tty.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
        tty.write("AT+CMGF=0\rAT+CMGS=21\r");
        ASSERT_TRUE(PollUntil([&] { return sim->state().value(QStringLiteral("prompt")).toBool(); }));
    }
    OpenModem();
    // The manufacturer row shows that the detection commands were answered rather than taken as
    // message text, and the prompt is gone afterwards.
    EXPECT_EQ(app->Controls().Rows(ctl::Info).value(0),
              (QStringList{QStringLiteral("Производитель"), QStringLiteral("SIEMENS")}));
    EXPECT_FALSE(sim->state().value(QStringLiteral("prompt")).toBool());
}

}  // namespace
