// Start-up and settings: the loading order and its failure rules, the timer switches, the port switch at
// start-up, saving, and which folder holds what.
#include "appfixture.h"

#include "app/core/apppaths.h"
#include "app/core/settings.h"
#include "app/service/modempage.h"

#include <QSignalSpy>

using namespace qp;
using namespace qptest;

namespace {

class StartupTest : public AppTest {};

TEST_F(StartupTest, WithoutUtilsIniOneErrorBoxAndDesignTimeValuesThenSaveWritesEveryKey)
{
    StartApp(false);
    QSignalSpy switched(app.get(), &TQuellpostApp::pagesSwitched);
    app->RunHandler([&] { app->FormShow(); });
    ASSERT_EQ(errors.size(), 1);
    // Before, the kind words went through Latin-1 ("Ð»Ð¾Ð³Ð¸…") and the file looked for was not named.
    const QString iniPath = QDir(dir.path()).filePath(QStringLiteral("utils.ini"));
    EXPECT_EQ(errors[0], QStringLiteral("\"\" не является логическим значением (%1, [CheckDB] StartAvto). "
                                        "Файл настроек не найден: %1")
                             .arg(iniPath));
    EXPECT_EQ(switched.count(), 0) << "the pages are not switched after a failed load";
    for (const QString& box :
         {ctl::CheckDB_StartAvto, ctl::CheckDB_Timer, ctl::SpamSMS_Timer, ctl::AutoOpenPortGSM, ctl::Autodetect})
        EXPECT_FALSE(app->Controls().Checked(box)) << box.toStdString();
    EXPECT_FALSE(app->Timer_CheckDB().isActive());
    EXPECT_FALSE(app->Timer_SendSMS().isActive());
    EXPECT_TRUE(app->Timer2_ClearColSMS().isActive()) << "the hourly reset runs regardless";
    EXPECT_TRUE(Memo().isEmpty());

    app->cxButton_SaveINIClick();
    ASSERT_EQ(errors.size(), 1);
    TIniFile ini;
    ASSERT_TRUE(ini.Load(Path(QStringLiteral("utils.ini"))));
    QStringList keys;
    for (const auto& e : ini.Entries()) keys << e.section + u'/' + e.key + u'=' + e.value;
    EXPECT_EQ(keys, (QStringList{"CheckDB/StartAvto=0", "CheckDB/Timer=0", "CheckDB/TimerValue=1",
                                 "CheckDB/TrueConnect=0", "CheckDB/FalseConnect=0", "SpamSMS/StartAvto=0",
                                 "SpamSMS/Timer=0", "SpamSMS/TimerValue=1", "SpamSMS/PapkaMonitoringa=",
                                 "AllSettings/MaxKolSimSMS=50", "GSMModem/AutoOpenPortGSM=0", "GSMModem/GSMDevice=-1",
                                 "GSMModem/GSMDeviceComPort=1", "GSMModem/AutoGSMDriver=0", "GSMModem/NomerTestSMS="}));
    EXPECT_EQ(QFile(Path(QStringLiteral("utils.ini"))).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              0)
        << "a new settings file is its owner's only (it can hold the PIN)";

    app.reset();
    errors.clear();
    StartApp();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// The load ends at the key that does not convert; the later steps of the start-up run all the same.
TEST_F(StartupTest, ConversionErrorStopsLoadingAtItsKeyAndTheRestOfTheStartUpRuns)
{
    WriteIni({{"CheckDB/StartAvto", "TRUE"},
              {"CheckDB/Timer", "1"},
              {"CheckDB/TimerValue", "5"},
              {"CheckDB/TrueConnect", "yes"},
              {"CheckDB/FalseConnect", "-1"}});
    StartApp();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("\"yes\" не является логическим значением (%1, [CheckDB] TrueConnect)")
                             .arg(QDir(dir.path()).filePath(QStringLiteral("utils.ini"))));
    EXPECT_TRUE(app->Controls().Checked(ctl::CheckDB_StartAvto));
    EXPECT_EQ(app->Controls().Number(ctl::CheckDB_TimerValue), 5);
    EXPECT_FALSE(app->Controls().Checked(ctl::CheckDB_FalseConnect)) << "keys after the failing one are not loaded";
    // Armed by the box's click handler with the minute box's value at that moment (1), then by the
    // start-up with the minutes loaded (5); the start-up check ran.
    EXPECT_TRUE(app->Timer_CheckDB().isActive());
    EXPECT_EQ(app->Timer_CheckDB().interval(), 5 * 60000);
    EXPECT_TRUE(Memo().contains(QStringLiteral("Финиш автоматической проверки коннекта DB. ")))
        << Memo().join(u'\n').toStdString();
}

TEST_F(StartupTest, BooleanValuesReadStrictly)
{
    struct Case {
        const char* value;
        bool ok;
        bool checked;
    };
    const Case cases[] = {{"True", true, true}, {"true", true, true}, {"FALSE", true, false}, {"1", true, true},
                          {"-1", true, true},   {"0", true, false},   {"yes", false, false},  {"", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto values = QuietIni();
        values["CheckDB/TrueConnect"] = QString::fromLatin1(c.value);
        WriteIni(values);
        errors.clear();
        StartApp();
        EXPECT_EQ(errors.isEmpty(), c.ok);
        EXPECT_EQ(app->Controls().Checked(ctl::CheckDB_TrueConnect), c.checked);
        app.reset();
    }
}

TEST_F(StartupTest, PortNumberThatIsNoNumberIsIgnoredAndLoadingGoesOn)
{
    auto values = QuietIni();
    values["GSMModem/GSMDeviceComPort"] = "COM3";
    values["GSMModem/GSMDevicePath"] = "";
    values["GSMModem/NomerTestSMS"] = "+79160000000";
    WriteIni(values);
    StartApp();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(app->Controls().Text(ctl::NomerTestSMS), QStringLiteral("+79160000000"));
    EXPECT_TRUE(app->Controls().Checked(ctl::Autodetect));
    // Autodetection on: the driver list and its buttons are disabled.
    EXPECT_FALSE(app->Controls().Enabled(ctl::Drivers));
    EXPECT_FALSE(app->Controls().Enabled(ctl::ClearDriver));
    EXPECT_FALSE(app->Controls().Enabled(ctl::LoadDrivers));
}

TEST_F(StartupTest, StartUpCheckAndTimerBothOnForTheConnectionCheck)
{
    auto values = QuietIni();
    values["CheckDB/StartAvto"] = "-1";
    values["CheckDB/Timer"] = "-1";
    values["CheckDB/TimerValue"] = "5";
    WriteIni(values);
    StartApp(false);
    QSignalSpy switched(app.get(), &TQuellpostApp::pagesSwitched);
    app->RunHandler([&] { app->FormShow(); });
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(Memo(), (QStringList{QStringLiteral("Таймер CheckDB инициализирован. "),
                                   QStringLiteral("Старт автоматической проверки коннекта DB. "),
                                   QStringLiteral("Финиш автоматической проверки коннекта DB. ")}));
    EXPECT_TRUE(app->Timer_CheckDB().isActive());
    EXPECT_EQ(app->Timer_CheckDB().interval(), 5 * 60000);
    EXPECT_EQ(switched.count(), 1);

    // A tick that finds its box cleared does nothing and logs nothing.
    app->Controls().SetChecked(ctl::CheckDB_Timer, false);
    const int before = int(Memo().size());
    app->Timer_CheckDBTimer();
    EXPECT_EQ(Memo().size(), before);
}

// Before, the port's error ended the load and the start-up: [Alerts] was not applied, the pair's lease never
// started, no start-up check ran.
TEST_F(StartupTest, PortThatCannotBeOpenedAtStartUpClearsTheSwitchAndTheStartUpGoesOn)
{
    QDir().mkpath(Path(QStringLiteral("out")));
    auto values = QuietIni();
    values["GSMModem/GSMDevicePath"] = Path(QStringLiteral("no-such-device"));
    values["GSMModem/AutoOpenPortGSM"] = "-1";
    values["GSMModem/NomerTestSMS"] = "+79160000000";
    values["Alerts/ReserveForAlerts"] = "3";
    values["SpamSMS/StartAvto"] = "-1";
    values["SpamSMS/Timer"] = "-1";
    values["SpamSMS/PapkaMonitoringa"] = Path(QStringLiteral("out"));
    WriteIni(values);
    StartApp();
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(app->Controls().Checked(ctl::AutoOpenPortGSM));
    EXPECT_FALSE(app->qpComm1().Active());
    EXPECT_EQ(app->Controls().Text(ctl::NomerTestSMS), QStringLiteral("+79160000000"))
        << "the keys after the port switch";
    EXPECT_EQ(app->Controls().Number(ctl::Alerts_ReserveForAlerts), 3);
    EXPECT_TRUE(Memo().contains(QStringLiteral("Финиш автоматической проверки папки исходящих SMS. ")));
    EXPECT_TRUE(app->Timer_SendSMS().isActive());
}

TEST_F(StartupTest, BothModemSwitchesOnInitialiseTheModemOnceAndTheFirstSendGoesOut)
{
    // The driver choice is loaded before the port switch: the port opens with autodetection already on.
    // (Loaded the other way round, the port opened with the default driver, the first send failed and went
    // out only after a reopen.)
    StartModem();
    auto values = QuietIni();
    values["GSMModem/AutoGSMDriver"] = "-1";
    values["GSMModem/AutoOpenPortGSM"] = "-1";
    WriteIni(values);
    StartApp();
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    ASSERT_TRUE(app->qpComm1().Active());
    ASSERT_TRUE(PollUntil([&] { return app->ModemSettled(); }, 30000));
    EXPECT_EQ(Memo().count(QStringLiteral("GSM модем инициализирован. ")), 1);
    EXPECT_TRUE(app->SendSMS1(QStringLiteral("+79160000020"), QStringLiteral("first attempt"), true));
    EXPECT_EQ(Texts(Outbox()), QStringList{QStringLiteral("first attempt")});
    EXPECT_EQ(Memo().count(QStringLiteral("GSM модем инициализирован. ")), 1) << "no reopen was needed";
}

TEST_F(StartupTest, GSMDeviceSelectsTheChooserEntryWithoutChangingThePort)
{
    auto values = QuietIni();
    values["GSMModem/GSMDevice"] = "2";
    values["GSMModem/GSMDevicePath"] = "";
    values["GSMModem/GSMDeviceComPort"] = "4";
    WriteIni(values);
    StartApp(false);
    // The chooser's entries are the fixture's, not the machine's serial ports.
    app->Controls().SetItems(ctl::DeviceBox, {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1"),
                                              QStringLiteral("/dev/ttyACM0")});
    app->sAppPath = dir.path() + u'/';
    app->RunHandler([&] { app->LoadINI(); });
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(app->Controls().ItemIndex(ctl::DeviceBox), 2);
    EXPECT_EQ(app->ModemPage().PortDevice(), QStringLiteral("/dev/ttyS3")) << "the port is GSMDeviceComPort's";
    EXPECT_TRUE(app->ModemPage().DevicePath().isEmpty());
}

TEST_F(StartupTest, ThePackagesExampleSettingsLoadAndExplainEveryKey)
{
    const QString example = QStringLiteral(QP_SOURCE_DIR "/packaging/utils.ini.example");
    ASSERT_TRUE(QFile::copy(example, Path(QStringLiteral("utils.ini"))));
    StartApp();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(app->qpComm1().Active()) << "as shipped the port stays closed";

    // Every key, PIN included, is there with a comment line right above it.
    QFile f(example);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (const TSettingDef& def : kSettings) {
        const QString key = QLatin1String(def.name) + u'=';
        const auto at = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(key); });
        ASSERT_NE(at, lines.end()) << def.name;
        EXPECT_TRUE(at != lines.begin() && (at - 1)->startsWith(u';')) << def.name << " has no comment";
    }
}

TEST_F(StartupTest, TablesInTheWorkingDirectorySettingsBesideTheExecutable)
{
    QTemporaryDir config;
    WriteIni(QuietIni());  // in the working directory: must not be read
    {
        TIniFile ini;
        ini.WriteString(QStringLiteral("CheckDB"), QStringLiteral("StartAvto"), QStringLiteral("0"));
        ini.WriteString(QStringLiteral("CheckDB"), QStringLiteral("Timer"), QStringLiteral("-1"));
        ini.WriteString(QStringLiteral("CheckDB"), QStringLiteral("TimerValue"), QStringLiteral("xx"));
        ASSERT_TRUE(ini.Save(config.filePath(QStringLiteral("utils.ini"))));
    }
    app = std::make_unique<TQuellpostApp>(config.path());
    QObject::connect(app.get(), &TQuellpostApp::errorBox, [this](const QString& m) { errors << m; });
    app->RunHandler([&] { app->CreateDataModule(); });
    app->RunHandler([&] { app->FormShow(); });
    ASSERT_EQ(errors.size(), 1) << "the settings came from the configuration folder";
    EXPECT_TRUE(errors[0].contains(QStringLiteral("TimerValue")));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("log.cds"))));
    EXPECT_FALSE(QFile::exists(config.filePath(QStringLiteral("log.cds"))));
    EXPECT_TRUE(app->sAppPath.endsWith(u'/'));
}

}  // namespace

namespace {

TEST_F(StartupTest, SettingsFileOfTheOldProgramInWindows1251)
{
    TIniFile ini;
    ASSERT_TRUE(ini.Load(QStringLiteral(QP_TEST_DATA_DIR "/app/utils-cp1251.ini")));
    // Its port (COM3) is no modem here: only the switch is turned off, the file stays windows-1251.
    ini.WriteString(QStringLiteral("GSMModem"), QStringLiteral("AutoOpenPortGSM"), QStringLiteral("0"));
    ASSERT_TRUE(ini.Save(Path(QStringLiteral("utils.ini"))));
    ASSERT_EQ(ini.Encoding(), TTextEncoding::Windows1251);

    StartApp();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    TControls& c = app->Controls();
    EXPECT_EQ(c.Text(ctl::PapkaMonitoringa), QStringLiteral("C:\\Исходящие\\SMS"));
    EXPECT_EQ(c.Number(ctl::MaxKolSimSMS), 70);
    EXPECT_EQ(app->Timer_CheckDB().interval(), 30 * 60000);
    EXPECT_EQ(app->Timer_SendSMS().interval(), 5 * 60000);
    EXPECT_EQ(app->ModemPage().PortDevice(), QStringLiteral("/dev/ttyS2"));
    EXPECT_EQ(c.Text(ctl::NomerTestSMS), QStringLiteral("+79161234567"));
    // The start-up checks ran: the folder of the old machine does not exist here.
    EXPECT_TRUE(
        Memo().contains(QStringLiteral("Папка мониторинга исходящих SMS сообщений необнаружена. Отмена действия.")));

    // Saved back, it stays a windows-1251 file with its keys in their places.
    app->cxButton_SaveINIClick();
    TIniFile saved;
    ASSERT_TRUE(saved.Load(Path(QStringLiteral("utils.ini"))));
    EXPECT_EQ(saved.Encoding(), TTextEncoding::Windows1251);
    EXPECT_EQ(saved.ReadString(QStringLiteral("SpamSMS"), QStringLiteral("PapkaMonitoringa"), QString()),
              QStringLiteral("C:\\Исходящие\\SMS"));
    EXPECT_FALSE(saved.KeyExists(QStringLiteral("GSMModem"), QStringLiteral("PIN")))
        << "no PIN key added when none is set";
}

}  // namespace

namespace {

TEST(AppPaths, SettingsFolder)
{
    QTemporaryDir bin, given;
    qputenv("XDG_CONFIG_HOME", given.filePath(QStringLiteral("xdg")).toUtf8());
    const QString xdg = given.filePath(QStringLiteral("xdg/quellpost"));
    EXPECT_EQ(ResolveAppPath(given.path(), bin.path()), given.path()) << "--config-dir wins";
    EXPECT_EQ(ResolveAppPath(QString(), bin.path()), bin.path()) << "a writable build folder";
    // An installed binary: never its system folder, even for root who could write there.
    EXPECT_EQ(ResolveAppPath(QString(), QStringLiteral("/usr/bin")), xdg);
    EXPECT_TRUE(QFileInfo(xdg).isDir());
}

}  // namespace
