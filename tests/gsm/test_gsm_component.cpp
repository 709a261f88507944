// The component as a whole: defaults, operation names, state stack, driver list, life cycle.
#include "gsmfixture.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <set>

using namespace qp;
using namespace qptest;

// A bare component with no port and no fixture: only what the constructor sets up is checked,
// including the sixteen built-in drivers at indexes 0 to 15.
TEST(GsmComponent, NewComponentHasSixteenDriversAndDefaults)
{
    TqpGsm gsm;
    EXPECT_EQ(gsm.DriverCount(), 16);
    EXPECT_EQ(gsm.DriverIndex(), 0);
    EXPECT_EQ(gsm.Driver()->Caption(), u"Nokia 6230i");
    EXPECT_EQ(gsm.DriverByIndex(15)->Caption(), u"Novatel Ovation MC950D");
    EXPECT_EQ(gsm.DriverByIndex(8)->Caption(), u"Siemens M35i[t]");
    EXPECT_TRUE(gsm.Autodetect());
    EXPECT_EQ(gsm.TimeOut(), 7000u);
    EXPECT_EQ(gsm.NewSmsMode(), nsmNotifyOnly);
    EXPECT_EQ(gsm.MemoryRead(), "SM");
    EXPECT_EQ(gsm.MemoryWrite(), "SM");
    EXPECT_TRUE(gsm.MemorySpecial().isEmpty());
    EXPECT_FALSE(gsm.IsBusy());
    EXPECT_FALSE(gsm.Active());
    EXPECT_FALSE(gsm.IgnoreInitErrors());
    EXPECT_TRUE(gsm.PIN().isEmpty());
    EXPECT_EQ(gsm.PINStatus(), pinUnknown);
    EXPECT_EQ(gsm.LogPrefix(), "qpGsm: ");
    EXPECT_TRUE(gsm.SmsFifo().isEmpty());
    // Every built-in driver was parsed: the first one holds its 32 reply patterns.
    EXPECT_EQ(gsm.Driver()->ResponseCount(), 32);
}

TEST(GsmComponent, CommandNameTable)
{
    // The table holds 39 entries; the id ranges checked below hold 20 + 4 + 6 + 4 + 5 = 39 ids in
    // all.
    ASSERT_EQ(GsmCommandNames().size(), 39u);
    struct Row {
        const char* name;
        int32_t id;
    } rows[] = {
        {"gsmInit", 200},
        {"GSMINIT", 200},
        {"gsmsendsmspdu", 301},
        {"gsmGetIMSI", 218},
        {"gsmSMSDirectConfirm", 219},
        {"gsmSMSList", 303},
        {"gsmPhoneBookMem", 504},
        {"gsmCallHungup", 605},
        {"gsmSetTextMode", 206},
        {"gsmNoSuchThing", 0},
        {"", 0},
    };
    // Lookup ignores case ("gsmInit" and "GSMINIT" both give 200), and an unknown or empty name
    // gives 0 rather than failing.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GsmCommandId(QString::fromLatin1(r.name)), r.id);
    }
    // Every id is one of the documented ranges, and names are unique.
    QSet<QString> names;
    for (const auto& e : GsmCommandNames()) {
        const bool inRange = (e.id >= 200 && e.id <= 219) || (e.id >= 300 && e.id <= 303) ||
                             (e.id >= 403 && e.id <= 408) || (e.id >= 501 && e.id <= 504) ||
                             (e.id >= 601 && e.id <= 605);
        EXPECT_TRUE(inRange) << e.id;
        // Names are lowercased before insertion, so two entries differing only in case would
        // collapse and the count of 39 would fail, which matters because lookup ignores case.
        names.insert(QString::fromLatin1(e.name.data(), qsizetype(e.name.size())).toLower());
    }
    EXPECT_EQ(names.size(), 39);
}

TEST(GsmComponent, DriverLinesGetTheirIdsWhenAdded)
{
    TqpGsm gsm;
    // The unknown "gsmBogus" line is kept with id 0 rather than dropped, and the Settings line
    // goes to the driver's settings list, not its commands, so only two commands count.
    TqpCustomATDriver* d =
        gsm.AddDriverFromText("t", "HKR, GSMINIT, \"AT<cr>\", 1, 0\r\nHKR, gsmBogus, \"AT+X<cr>\", 1, 0\r\n"
                                   "HKR, Settings, gsmSMSMemRead, 1, SM\r\n");
    ASSERT_EQ(d->CommandCount(), 2);
    EXPECT_EQ(d->Commands(0).idCmd, 200);
    EXPECT_EQ(d->Commands(1).idCmd, 0);
    EXPECT_EQ(d->Settings(0).idCmd, 502);
    EXPECT_EQ(gsm.DriverIndex(), 0);  // the current driver does not change
}

TEST(GsmComponent, DriverListOperations)
{
    TqpGsm gsm;
    QTemporaryDir dir;
    const QString path = dir.filePath("x.inf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("HKR, gsmInit, \"AT<cr>\", 1, 0\r\n");
    f.close();

    // With an empty caption the file name becomes the caption; the new driver is appended at index
    // 16, after the sixteen built-ins.
    TqpCustomATDriver* added = gsm.AddDriverFromFile(QString(), path);
    EXPECT_EQ(gsm.DriverCount(), 17);
    EXPECT_EQ(gsm.DriverByIndex(16), added);
    EXPECT_EQ(added->Caption(), u"x.inf");
    EXPECT_EQ(gsm.DriverIndex(), 0);
    // A missing file throws and adds nothing, so the count stays 17.
    EXPECT_THROW(gsm.AddDriverFromFile("y", dir.filePath("missing.inf")), EqpDriverFileError);
    EXPECT_EQ(gsm.DriverCount(), 17);

    // Valid indexes are 0 to 16 here; 17 throws and leaves the current index as it was, while -1
    // below selects the default driver instead of throwing.
    EXPECT_THROW(gsm.SetDriverIndex(17), std::out_of_range);
    EXPECT_EQ(gsm.DriverIndex(), 0);
    gsm.SetDriverIndex(3);
    EXPECT_EQ(gsm.Driver()->Caption(), u"Nokia 5310");
    gsm.SetDriverIndex(-1);
    EXPECT_EQ(gsm.Driver(), gsm.DefaultDriver());

    // With the list empty the index drops to -1 and Driver() falls back to the default driver,
    // which holds 2 reply patterns against the 32 of the first built-in.
    gsm.DriversClearAll();
    EXPECT_EQ(gsm.DriverCount(), 0);
    EXPECT_EQ(gsm.DriverIndex(), -1);
    EXPECT_EQ(gsm.Driver(), gsm.DefaultDriver());
    EXPECT_EQ(gsm.Driver()->ResponseCount(), 2);
}

TEST(GsmComponent, StateStack)
{
    TqpGsm gsm;
    int fired = 0;
    gsm.OnGsmChangeState = [&](QObject* s) {
        EXPECT_EQ(s, &gsm);
        ++fired;
    };
    // Each push fires the change event once, so two pushes give fired == 2.
    gsm.PushState(gsInit);
    gsm.PushState(gsSmsSend);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(gsm.CurrentState(), gsSmsSend);
    EXPECT_TRUE(gsm.IsBusy());

    fired = 0;
    // SetState replaces the whole stack with one entry instead of pushing: after it the stack
    // holds only gsRing.
    gsm.SetState(gsRing);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(gsm.StateStack(), QList<uint8_t>{gsRing});

    fired = 0;
    EXPECT_EQ(gsm.PopState(), gsRing);
    EXPECT_EQ(gsm.PopState(), gsIdle);  // empty stack: 0, and still a change notice
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(gsm.IsBusy());

    gsm.SetState(gsIdle);  // a handled notice leaves gsIdle on the stack: not busy
    EXPECT_EQ(gsm.StateStack().size(), 1);
    EXPECT_FALSE(gsm.IsBusy());

    gsm.OnGsmChangeState = nullptr;  // an unassigned event is skipped
    gsm.PushState(gsInit);
    EXPECT_EQ(gsm.CurrentState(), gsInit);
}

TEST(GsmComponent, PlaceholdersExpandWithCurrentValues)
{
    // Every value the placeholders below read is set here; the others keep their defaults on a
    // fresh component.
    TqpGsm gsm;
    gsm.SetMemoryRead("ME");
    gsm.SetMemoryWrite("SM");
    gsm.SetMemorySpecial("MT");
    gsm.SetPIN("1234");
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"AT+CPMS=<q><SMSrmem><q>,<q><SMSwmem><q>,<q><SMSsmem><q><cr>", "AT+CPMS=\"ME\",\"SM\",\"MT\"\r"},
        {"AT+CPIN=<pin><CR>", "AT+CPIN=1234\r"},
        {"AT+CMGL=<SmsStatus><cr>", "AT+CMGL=0\r"},
        {"AT+CMGR=<SMSid><cr>", "AT+CMGR=0\r"},
        {"AT+CPBS=<q><PhBkMem><q><cr>", "AT+CPBS=\"??\"\r"},
        {"AT+X=<Unknown><cr>", "AT+X=<Unknown>\r"},
        {"<SMSPdu><#26>", "\x1a"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        // <q>, <cr> and <#26> become a quote, CR and byte 0x1A; names match in any case (<CR>,
        // <PIN>), and an unknown placeholder stays as written.
        EXPECT_EQ(gsm.ExpandTokens(QString::fromLatin1(r.in)), QString::fromLatin1(r.out));
    }
}

// Regression: values were searched for placeholders and tokens after they had been put in. A memory name
// a modem reported, a PIN or a number goes out exactly as it is.
TEST(GsmComponent, ValuesGoOutAsTheyAre)
{
    TqpGsm gsm;
    // Each value is itself placeholder or token text; expansion runs once over the template, so
    // these must come out literally.
    gsm.SetPIN("<SMSrmem>");
    gsm.SetMemoryRead("<PIN><q>");
    gsm.SetMemoryWrite("<cr>AT+CPIN?");
    gsm.SetMemorySpecial("<sMsWmEm>");
    EXPECT_EQ(gsm.ExpandTokens("AT+CPMS=<q><SMSrmem><q>,<q><SMSwmem><q>,<q><SMSsmem><q><cr>"),
              "AT+CPMS=\"<PIN><q>\",\"<cr>AT+CPIN?\",\"<sMsWmEm>\"\r");
    EXPECT_EQ(gsm.ExpandTokens("AT+CPIN=<PIN><cr>"), "AT+CPIN=<SMSrmem>\r");
    // Placeholders side by side and next to tokens, names in any case.
    EXPECT_EQ(gsm.ExpandTokens("<q><pin><SMSRMEM><Q><#26>"), "\"<SMSrmem><PIN><q>\"\x1a");
    // Every placeholder has a name of its own, in angle brackets.
    std::set<std::string_view, std::less<>> seen;
    // Every name must be bracketed and longer than "<>", and the set rejects a second insertion of
    // the same name.
    for (const std::string_view name : GsmPlaceholderNames()) {
        EXPECT_TRUE(name.size() > 2 && name.front() == '<' && name.back() == '>') << name;
        EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    }
    // The enum value indexes the name table directly, so the enum order and the table order must
    // match.
    EXPECT_EQ(GsmPlaceholderNames()[phPhBkNameU], "<PhBkNameU>");
}

TEST(GsmComponent, PinNeverShownInTheSendLine)
{
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"AT+CPIN=1234\r", "AT+CPIN=****\r"},
        {"at+cpin=\"12345678\",\"4321\"\r", "at+cpin=****\r"},
        {"AT+CPIN?\r", "AT+CPIN?\r"},
        {"AT+CGMI\r", "AT+CGMI\r"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        // Everything after "AT+CPIN=" up to the CR becomes four asterisks whatever its length or
        // case, so neither the PIN length nor a PUK pair shows; the query form has no '=' and
        // stays as it is.
        EXPECT_EQ(TestGsm::MaskSecrets(r.in), QByteArray(r.out));
    }
}

// Runs on the fixture's in-memory port and scripted modem, which answers each command on the next
// turn of the event loop.
class GsmLifeCycle : public GsmFixture {};

TEST_F(GsmLifeCycle, ActiveAfterOpenDoesNotInitialiseButUpdateDoes)
{
    int afterInit = 0;
    gsm.OnAfterInit = [&](QObject*) { ++afterInit; };
    gsm.SetAutodetect(false);
    // The component is inactive while the port opens, so the open notice starts no initialisation;
    // Settle(200) then gives it time to send anything it would.
    OpenQuiet();
    Settle(200);
    EXPECT_TRUE(modem.commands.isEmpty());
    EXPECT_EQ(afterInit, 0);

    AddNokiaInitReplies(modem);
    // Update starts the initialisation by hand, with driver 0 because detection is off; its first
    // line is the bare "AT".
    gsm.Update();
    ASSERT_TRUE(PollUntil([&] { return afterInit == 1; }));
    EXPECT_EQ(modem.commands.first(), "AT\r");
    EXPECT_EQ(gsm.DeviceManufacturer(), "Nokia");
}

TEST_F(GsmLifeCycle, ClosingEmptiesDeviceStringsButImsi)
{
    AddNokiaInitReplies(modem);
    ASSERT_TRUE(OpenAndInit());
    EXPECT_EQ(gsm.DeviceName(), "Nokia 6230i");
    EXPECT_EQ(gsm.DeviceIMEI(), "351234567890123");
    EXPECT_EQ(gsm.DeviceVersion(), "V 03.80");
    // Closing clears manufacturer, name, version and IMEI but keeps the IMSI read during
    // initialisation.
    port.Close();
    EXPECT_TRUE(gsm.DeviceManufacturer().isEmpty());
    EXPECT_TRUE(gsm.DeviceName().isEmpty());
    EXPECT_TRUE(gsm.DeviceVersion().isEmpty());
    EXPECT_TRUE(gsm.DeviceIMEI().isEmpty());
    EXPECT_EQ(gsm.DeviceIMSI(), "250011234567890");
    EXPECT_TRUE(log.Has("qpGsm: Medium Closed"));
}

TEST_F(GsmLifeCycle, UpdateWithClosedPortFallsBackAndStillEndsInitialisation)
{
    int afterInit = 0;
    gsm.OnAfterInit = [&](QObject*) { ++afterInit; };
    gsm.SetActive(true);
    gsm.SetDriverIndex(5);
    // No reply can come with the port closed, so the component falls back to driver 0 and fires
    // OnAfterInit before Update returns: afterInit is checked without polling.
    gsm.Update();  // linked, port closed
    EXPECT_EQ(afterInit, 1);
    EXPECT_EQ(gsm.DriverIndex(), 0);
    EXPECT_TRUE(modem.commands.isEmpty());
    EXPECT_TRUE(log.Has("qpGsm: === Autodetect failed. Use default driver: Nokia 6230i"));
}

TEST_F(GsmLifeCycle, NewSmsModeSendsItsCommandOnlyOnChange)
{
    OpenQuiet();
    // Mode nsmSkipSave maps to "AT+CNMI=2,2,,1" and nsmRead to "AT+CNMI=2,1,,2"; setting the mode
    // already in force sends nothing.
    gsm.SetNewSmsMode(nsmSkipSave);
    EXPECT_EQ(modem.commands, QList<QByteArray>{"AT+CNMI=2,2,,1\r"});
    gsm.SetNewSmsMode(nsmSkipSave);
    EXPECT_EQ(modem.commands.size(), 1);
    gsm.SetNewSmsMode(nsmRead);
    EXPECT_EQ(modem.commands.last(), "AT+CNMI=2,1,,2\r");
    port.Close();
    gsm.SetNewSmsMode(nsmNotifyOnly);  // closed: stored, nothing sent
    EXPECT_EQ(gsm.NewSmsMode(), nsmNotifyOnly);
    EXPECT_EQ(modem.commands.size(), 2);
}

TEST_F(GsmLifeCycle, PinOperations)
{
    // With the port closed the status query returns "Unknown" without writing.
    EXPECT_EQ(gsm.PINGetStatus(), "Unknown");  // port closed
    OpenQuiet();
    // An empty PIN makes PINApply return false without writing anything.
    EXPECT_FALSE(gsm.PINApply());  // no PIN: nothing sent
    EXPECT_TRUE(modem.commands.isEmpty());

    modem.replies["AT+CPIN?\r"] = "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n";
    // The scripted reply arrives only on a later turn of the event loop, yet the call returns it
    // parsed, so these PIN calls run the loop while they wait.
    EXPECT_EQ(gsm.PINGetStatus(), "SIM PIN");
    EXPECT_EQ(gsm.PINStatus(), pinPIN);

    gsm.SetPIN("1234");
    EXPECT_TRUE(gsm.PINApply());
    EXPECT_EQ(modem.commands.last(), "AT+CPIN=1234\r");
    modem.replies["AT+CPIN=1234\r"] = "\r\nERROR\r\n";
    // The same command now gets ERROR instead of the default OK, and PINApply reports false.
    EXPECT_FALSE(gsm.PINApply());
}
