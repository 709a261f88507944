// Reply parsers: prefixes, memory state, memory types, battery, signal, PIN markers, network errors.
#include "gsmfixture.h"

using namespace qp;
using namespace qptest;

// Each row pairs a raw reply with what StripReplyPrefix leaves. Surrounding spaces and CR LF are
// trimmed. Only a text that starts with "+" and holds a colon loses everything up to the colon,
// and the space after the colon is kept. For example, "  +CPMS: \"SM\",1,2\r\n" becomes "
// \"SM\",1,2".
TEST(GsmParsers, StripReplyPrefix)
{
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"+CSQ: 17,99", " 17,99"},
        {"  +CPMS: \"SM\",1,2\r\n", " \"SM\",1,2"},
        {"17,99", "17,99"},
        {"+CSQ 17", "+CSQ 17"},  // no colon: trimmed text
        {"A: b", "A: b"},        // no leading plus
        {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(StripReplyPrefix(QString::fromLatin1(r.in)), QString::fromLatin1(r.out));
    }
}

// ParseMemoryState reads a +CPMS reply. The long form gives each memory's name with its used and
// total counts. The short form gives counts only: read and write are then named "SM", and special
// stays empty.
TEST(GsmParsers, MemoryState)
{
    struct Row {
        const char* name;
        const char* reply;
        TgsmMemForm form;
        const char *read, *write, *special;
        // A counter the reply does not give stays -1. A field that is not a number is also -1
        // while later fields still parse: "x,,5" gives read -1/-1 and write used 5.
        int32_t counters[6];  // read used/total, write used/total, special used/total
    } rows[] = {
        {"long, three memories",
         "+CPMS: \"SM\",3,30,\"SM\",3,30,\"SM\",3,30",
         mfLong,
         "SM",
         "SM",
         "SM",
         {3, 30, 3, 30, 3, 30}},
        {"long, one memory", "+CPMS: \"ME\",1,100", mfLong, "ME", "SM", "", {1, 100, -1, -1, -1, -1}},
        {"long, mixed",
         "+CPMS: \"ME\",0,200,\"SM\",5,20,\"MT\",5,220",
         mfLong,
         "ME",
         "SM",
         "MT",
         {0, 200, 5, 20, 5, 220}},
        {"short", "+CPMS: 5,20,5,20,5,20", mfShort, "SM", "SM", "", {5, 20, 5, 20, 5, 20}},
        {"short, not numbers", "+CPMS: x,,5", mfShort, "SM", "SM", "", {-1, -1, 5, -1, -1, -1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh component per row, so the -1 expected for missing counters is not hidden by an
        // earlier row's values.
        TqpGsm gsm;
        gsm.ParseMemoryState(QString::fromLatin1(r.reply), r.form);
        EXPECT_EQ(gsm.MemoryRead(), r.read);
        EXPECT_EQ(gsm.MemoryWrite(), r.write);
        EXPECT_EQ(gsm.MemorySpecial(), r.special);
        const int32_t got[6] = {gsm.MemReadUsed(),   gsm.MemReadTotal(), gsm.MemWriteUsed(),
                                gsm.MemWriteTotal(), gsm.MemSpecUsed(),  gsm.MemSpecTotal()};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], r.counters[i]) << "counter " << i;
    }
}

TEST(GsmParsers, MemoryTypesFromTheDriver)
{
    TqpGsm gsm;
    gsm.LoadMemoryTypes();  // Nokia 6230i
    EXPECT_EQ(gsm.MemTypesWrite(), QStringList({"ME", "SM"}));
    EXPECT_EQ(gsm.MemTypesRead(), QStringList({"ME", "SM"}));
    EXPECT_EQ(gsm.MemTypesSpecial(), QStringList({"MT"}));
    ASSERT_EQ(gsm.PhoneBookTypes().size(), 6);
    EXPECT_EQ(gsm.PhoneBookTypes()[5], std::make_pair(QString("FD"), int32_t(5)));
    gsm.SetPhoneListType(pltSim);
    EXPECT_EQ(gsm.PhoneBookMemName(), "SM");
    gsm.SetPhoneListType(pltUnknown);
    EXPECT_EQ(gsm.PhoneBookMemName(), "??");

    // Rows 1 and 3 (no row 2): the first missing row ends the list.
    gsm.AddDriverFromText("gap", "HKR, Settings, gsmSMSMemRead, 1, SM\r\nHKR, Settings, gsmSMSMemRead, 3, ME\r\n");
    // Selects the "gap" driver added just above. The expectations below hold only for its text.
    gsm.SetDriverIndex(16);
    gsm.LoadMemoryTypes();
    EXPECT_EQ(gsm.MemTypesRead(), QStringList({"SM"}));
    // That driver has no write or phone book rows, so the lists loaded earlier are replaced by
    // empty ones, not kept.
    EXPECT_TRUE(gsm.MemTypesWrite().isEmpty());
    EXPECT_TRUE(gsm.PhoneBookTypes().isEmpty());
}

TEST(GsmParsers, BatteryAndSignal)
{
    TqpGsm gsm;
    TATCommand battery;
    battery.idCmd = gsmGetBatteryStatus;
    // Field numbers in the reply: for the battery, field 1 is the charging flag and field 2 the
    // level. For the signal, field 1 is the quality and 31 the maximum.
    battery.Data = {1, 2};
    TATCommand signal;
    signal.idCmd = gsmGetSignalStatus;
    signal.Data = {1, 31};

    struct BRow {
        const char* reply;
        bool charging;
        int32_t level;
    } brows[] = {{"+CBC: 1,85", true, 85}, {"+CBC: 0,60", false, 60}, {"+CBC: 2,x", false, 0}};
    for (const BRow& r : brows) {
        SCOPED_TRACE(r.reply);
        gsm.ParseBatteryReply(QString::fromLatin1(r.reply), &battery);
        EXPECT_EQ(gsm.BatteryIsCharging(), r.charging);
        EXPECT_EQ(gsm.BatteryLevel(), r.level);
    }
    // A step without field numbers, or another command's step, changes nothing.
    gsm.ParseBatteryReply("+CBC: 1,80", &battery);
    TATCommand noFields;
    noFields.idCmd = gsmGetBatteryStatus;
    gsm.ParseBatteryReply("+CBC: 0,10", &noFields);
    gsm.ParseBatteryReply("+CBC: 0,10", &signal);
    gsm.ParseBatteryReply("+CBC: 0,10", nullptr);
    EXPECT_TRUE(gsm.BatteryIsCharging());
    EXPECT_EQ(gsm.BatteryLevel(), 80);

    struct SRow {
        const char* reply;
        std::array<uint8_t, 2> data;
        int32_t quality, max;
    } srows[] = {
        {"+CSQ: 17,99", {1, 31}, 17, 31},
        {"+CSQ: 99,99", {1, 31}, 0, 31},  // 99: no reading
        {"+CSQ: 5,20", {2, 0}, 20, 31},   // quality in field 2, maximum 0 means 31
        {"+CSQ: x,0", {1, 31}, 0, 31},
    };
    for (const SRow& r : srows) {
        SCOPED_TRACE(r.reply);
        // The field numbers change per row. {2,0} takes 20 from field 2, and a maximum of 0
        // becomes 31.
        signal.Data = {r.data[0], r.data[1]};
        gsm.ParseSignalReply(QString::fromLatin1(r.reply), &signal);
        EXPECT_EQ(gsm.SignalQuality(), r.quality);
        EXPECT_EQ(gsm.SignalQualityMax(), r.max);
    }
}

// MatchPinStatus needs "+CPIN: ", the exact upper-case state and then CR. The CR is what keeps
// "SIM PIN2" from matching "SIM PIN". A "+CME ERROR" reply gives pinError. PinStatusText gives
// each status its display text.
TEST(GsmParsers, PinMarkers)
{
    struct Row {
        const char* reply;
        TGsmPinStatus status;
        const char* text;
    } rows[] = {
        {"\r\n+CPIN: READY\r\n\r\nOK\r\n", pinReady, "Ready"},
        {"\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", pinPIN, "SIM PIN"},
        {"\r\n+CPIN: SIM PIN2\r\n\r\nOK\r\n", pinPIN2, "SIM PIN2"},  // not taken for SIM PIN
        {"\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n", pinPUK, "SIM PUK"},
        {"\r\n+CPIN: SIM PUK2\r\n\r\nOK\r\n", pinPUK2, "SIM PUK2"},
        {"\r\n+CPIN: PH-SIM PIN\r\n\r\nOK\r\n", pinPhSimPIN, "PH-SIM PIN"},
        {"\r\n+CPIN: PH-NET PIN\r", pinPhNetPIN, "PH-NET PIN"},
        {"\r\n+CME ERROR: 10\r\n", pinError, "Error"},
        {"\r\n+CPIN: ready\r\n", pinUnknown, "Unknown"},  // case-sensitive
        {"\r\n+CPIN: READY", pinUnknown, "Unknown"},      // no CR after the state
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reply);
        EXPECT_EQ(MatchPinStatus(r.reply), r.status);
        EXPECT_EQ(PinStatusText(r.status), QString::fromLatin1(r.text));
    }
}

// With no command pending, DoGsmError still passes the text unchanged to OnGsmError. It marks the
// last-sent-message reply as rcError with no useful data, and it logs the text after "qpGsm: GSM
// Error: ". The leading space of " 500" therefore shows as two spaces in the log.
TEST(GsmParsers, NetworkErrorWithEmptyFifoStillSignalsAndReports)
{
    TestGsm gsm;
    QStringList errors;
    gsm.OnGsmError = [&](QObject*, const QString& s) { errors.append(s); };
    MemoryLog log;
    gsm.SetLog(&log);
    gsm.DoGsmError(" 500");
    EXPECT_EQ(errors, QStringList({" 500"}));
    EXPECT_EQ(gsm.ReplyLastSentSms().idResponse, rcError);
    EXPECT_TRUE(gsm.ReplyLastSentSms().sDataUseful.isEmpty());
    EXPECT_TRUE(log.Has("qpGsm: GSM Error:  500"));
    gsm.OnGsmError = nullptr;
    // With the handler cleared, the call must only skip the event. The test passes if it returns.
    gsm.DoGsmError(" 1");  // unassigned: skipped
}
