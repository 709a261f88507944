// Device readings on request, the diagnostic run and voice calls against the scripted modem.
#include "gsmfixture.h"

using namespace qp;
using namespace qptest;

namespace {

struct DiagCall {
    QString at;
    QString reply;
    bool flBreakIn;
};

// Three diagnostic steps; the second is answered with ERROR.
constexpr const char* kThreeStepDriver = "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00, 00\r\n"
                                         "HKR, Responses, \"<cr><lf>ERROR<cr><lf>\", 1, 03, 00\r\n"
                                         "HKR, Responses, \"<cr><lf>+CMTI:\", 1, 104, 01\r\n"
                                         "HKR, gsmDiagnostics, \"ATI<cr>\", 1, 0\r\n"
                                         "HKR, gsmDiagnostics, \"AT+CPBS=?<cr>\", 2, 0\r\n"
                                         "HKR, gsmDiagnostics, \"AT+CSQ<cr>\", 3, 0\r\n";

}  // namespace

class GsmDevice : public GsmFixture {
protected:
    void SetUp() override { OpenQuiet(); }
    void UseThreeStepDriver()
    {
        gsm.AddDriverFromText("three steps", kThreeStepDriver);
        gsm.SetDriverIndex(gsm.DriverCount() - 1);
        modem.replies["ATI\r"] = "\r\nNokia Mobile Phones\r\n\r\nOK\r\n";
        modem.replies["AT+CPBS=?\r"] = "\r\nERROR\r\n";
        modem.replies["AT+CSQ\r"] = "\r\n+CSQ: 17,99\r\n\r\nOK\r\n";
        gsm.OnDiagnostic = [this](QObject*, const QString& at, const QString& reply, bool& flBreak) {
            calls.append({at, reply, flBreak});
            if (resendFirst && calls.size() == 1) flBreak = false;
        };
    }
    QList<DiagCall> calls;
    bool resendFirst = false;
};

TEST_F(GsmDevice, BatteryAndSignalOnRequest)
{
    modem.replies["AT+CBC\r"] = "\r\n+CBC: 1,85\r\n\r\nOK\r\n";
    modem.replies["AT+CSQ\r"] = "\r\n+CSQ: 99,99\r\n\r\nOK\r\n";
    gsm.UpdateBatteryInfo();
    gsm.UpdateSignalInfo();
    EXPECT_EQ(modem.commands, (QList<QByteArray>{"AT+CBC\r", "AT+CSQ\r"}));
    EXPECT_TRUE(gsm.BatteryIsCharging());
    EXPECT_EQ(gsm.BatteryLevel(), 85);
    EXPECT_EQ(gsm.SignalQuality(), 0);  // 99: no reading
    EXPECT_EQ(gsm.SignalQualityMax(), 31);

    modem.replies["AT+CSQ\r"] = "\r\n+CSQ: 17,99\r\n\r\nOK\r\n";
    gsm.UpdateSignalInfo();
    EXPECT_EQ(gsm.SignalQuality(), 17);

    // A failed read (error reply, or none at all) leaves the values as they were.
    modem.replies["AT+CBC\r"] = "\r\n+CME ERROR: 100\r\n\r\nERROR\r\n";
    gsm.UpdateBatteryInfo();
    modem.replies.remove("AT+CSQ\r");
    modem.hook = [](const QByteArray& cmd, QByteArray&) { return cmd == "AT+CSQ\r"; };  // never answered
    gsm.UpdateSignalInfo();
    EXPECT_TRUE(gsm.BatteryIsCharging());
    EXPECT_EQ(gsm.BatteryLevel(), 85);
    EXPECT_EQ(gsm.SignalQuality(), 17);
}

TEST_F(GsmDevice, DiagnosticReportsEveryStepThenTheEnd)
{
    UseThreeStepDriver();
    gsm.RunDiagnostic();
    EXPECT_EQ(gsm.CurrentState(), gsDiagnostic);
    ASSERT_TRUE(PollUntil([&] { return calls.size() == 4; }));
    EXPECT_EQ(modem.commands, (QList<QByteArray>{"ATI\r", "AT+CPBS=?\r", "AT+CSQ\r"}));
    EXPECT_EQ(calls[0].at, "ATI<cr>");  // as the driver writes it
    EXPECT_EQ(calls[0].reply, "Nokia Mobile Phones\r\n\r\nOK");
    EXPECT_TRUE(calls[0].flBreakIn);
    EXPECT_EQ(calls[1].at, "AT+CPBS=?<cr>");
    EXPECT_EQ(calls[1].reply, "ERROR");
    EXPECT_EQ(calls[2].reply, "+CSQ: 17,99\r\n\r\nOK");
    EXPECT_TRUE(calls[3].at.isEmpty());
    EXPECT_TRUE(calls[3].reply.isEmpty());
    EXPECT_FALSE(calls[3].flBreakIn);
    EXPECT_TRUE(log.Has("qpGsm: Diagnostic:ATI<cr> Reply:\r\nNokia Mobile Phones\r\n\r\nOK\r\n"));
    EXPECT_TRUE(log.Has("qpGsm: Diagnostic:AT+CPBS=?<cr> Reply:\r\nERROR\r\n"));
    int lines = 0;
    for (const auto& l : log.lines) lines += l.second.startsWith("qpGsm: Diagnostic:") ? 1 : 0;
    EXPECT_EQ(lines, 3);
    EXPECT_FALSE(gsm.IsBusy());
}

TEST_F(GsmDevice, DiagnosticStepSentAgainWhenTheHandlerAsks)
{
    UseThreeStepDriver();
    int ati = 0;
    modem.hook = [&](const QByteArray& cmd, QByteArray& reply) {
        if (cmd != "ATI\r") return false;
        reply = "\r\nanswer " + QByteArray::number(++ati) + "\r\n\r\nOK\r\n";
        return true;
    };
    resendFirst = true;
    gsm.RunDiagnostic();
    ASSERT_TRUE(PollUntil([&] { return calls.size() == 5; }));
    EXPECT_EQ(modem.commands, (QList<QByteArray>{"ATI\r", "ATI\r", "AT+CPBS=?\r", "AT+CSQ\r"}));
    EXPECT_EQ(calls[0].reply, "answer 1\r\n\r\nOK");
    EXPECT_EQ(calls[1].at, "ATI<cr>");
    EXPECT_EQ(calls[1].reply, "answer 2\r\n\r\nOK");
}

// During diagnostics a notice is one more reply, not a notice; a step that gets no reply stops the run
// without an end notice, and the component does not stay busy.
TEST_F(GsmDevice, DiagnosticIgnoresNoticesAndStopsOnATimeOut)
{
    UseThreeStepDriver();
    int received = 0;
    gsm.OnSmsReceived = [&](QObject*, const QString&, int32_t, TqpPduSms*) { ++received; };
    modem.replies["ATI\r"] = "\r\n+CMTI: \"SM\",1\r\n\r\nOK\r\n";
    modem.hook = [](const QByteArray& cmd, QByteArray&) { return cmd == "AT+CSQ\r"; };  // never answered
    gsm.RunDiagnostic();
    ASSERT_TRUE(PollUntil([&] { return log.Contains("Timeout!!!"); }));
    EXPECT_TRUE(Settle());
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(received, 0);
    EXPECT_FALSE(gsm.IsBusy());
}

TEST_F(GsmDevice, Calls)
{
    EXPECT_TRUE(gsm.MakeCall("+79161234567"));
    EXPECT_TRUE(gsm.MakeCall(""));
    modem.replies["ATDT112;\r"] = "\r\nERROR\r\n";
    EXPECT_FALSE(gsm.MakeCall("112"));
    gsm.AnswerCall();
    gsm.Hungup();
    EXPECT_EQ(modem.commands,
              (QList<QByteArray>{"ATDT+79161234567;\r", "ATDT;\r", "ATDT112;\r", "ATA\r", "ATH\r", "AT+CHUP\r"}));
    // The second hang-up step only follows a successful first.
    modem.commands.clear();
    modem.replies["ATH\r"] = "\r\nERROR\r\n";
    gsm.Hungup();
    EXPECT_EQ(modem.commands, QList<QByteArray>{"ATH\r"});

    // Anything but a dial string would change the command: refused, nothing sent.
    modem.commands.clear();
    EXPECT_FALSE(gsm.MakeCall("123;\rAT+CPIN=0000"));
    EXPECT_FALSE(gsm.MakeCall("+7916\""));
    EXPECT_TRUE(modem.commands.isEmpty());

    // A closed port sends nothing and reports failure.
    gsm.SetActive(false);
    port.Close();
    EXPECT_FALSE(gsm.MakeCall("+1"));
    EXPECT_TRUE(modem.commands.isEmpty());
}

// Regression: a notice recognised during a diagnostic step stopped the reply timer for good: the run
// never ended, gsDiagnostic stayed on the stack and every later notice was ignored.
TEST_F(GsmDevice, NoticeDuringADiagnosticStepKeepsItsTimeOut)
{
    UseThreeStepDriver();
    int received = 0;
    gsm.OnSmsReceived = [&](QObject*, const QString&, int32_t, TqpPduSms*) { ++received; };
    modem.replies["ATI\r"] = "\r\n+CMTI: \"SM\",1\r\n";  // and never the step's OK
    gsm.RunDiagnostic();
    ASSERT_TRUE(PollUntil([&] { return log.Contains("Timeout!!!"); }));
    EXPECT_TRUE(Settle());
    EXPECT_FALSE(gsm.IsBusy());
    EXPECT_TRUE(calls.isEmpty());  // no step completed, and no end notice
    modem.Inject("\r\n+CMTI: \"SM\",2\r\n");
    EXPECT_TRUE(PollUntil([&] { return received == 1; }));
}
