// The command interpreter of the virtual modem: bytes from the terminal in, bytes to the
// terminal out. No I/O of its own; ModemSimServer connects it to a pseudo-terminal. engine.cpp frames
// replies and dispatches commands; the commands live in engine_<concern>.cpp (basic, sim, store, send,
// charset, phonebook, network, calls).
#pragma once

#include "profiles.h"
#include "smspdu.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace qpsim {

// SIM states of +CPIN (TS 27.007 8.3), plus a SIM blocked for good after the PUK attempts.
enum class SimState { Ready, SimPin, SimPuk, SimPin2, SimPuk2, PhSimPin, PhNetPin, Blocked };

QString simStateText(SimState s);
// "ready", "pin", "puk", "pin2", "puk2", "ph-sim", "ph-net" (or the +CPIN texts); false if unknown.
bool parseSimState(const QString& text, SimState* out);

struct EngineOptions {
    Profile profile;
    QString pin = QStringLiteral("1234");
    QString puk = QStringLiteral("12345678");
    QString pin2 = QStringLiteral("4321");
    QString puk2 = QStringLiteral("87654321");
    SimState simState = SimState::Ready;
    QSet<int> dropReplies;  // 1-based numbers of command lines whose reply is swallowed
    int failMessage = 0;    // n-th submitted message answered with +CMS ERROR (0: none)
    int failCode = 500;
    int closeAfter = 0;           // close the line after answering this many command lines (0: never)
    bool phoneBookCounts = true;  // +CPBS? gives <used>,<total> after the memory (optional, TS 27.007 8.11)
    QString smsc = QStringLiteral("+79168999100");
};

enum class OutKind { Echo, Reply, Unsolicited };

class ModemEngine {
public:
    explicit ModemEngine(EngineOptions options);

    // Output: bytes, kind, and a pause to keep before these bytes (milliseconds).
    std::function<void(const QByteArray&, OutKind, int pauseMs)> output;
    // The line is to be closed once the output written so far has gone out.
    std::function<void()> closeRequested;
    // A message was accepted for sending: time, reference, PDU hex as received, ...
    std::function<void(const QJsonObject&)> submitted;
    // Optional observers for the fault schedule's timeline: each command line as typed (before it runs),
    // and each submission answered with an error (+CMS ERROR code) or lost with the line (code -1).
    std::function<void(const QByteArray&)> commandLine;
    std::function<void(int code)> refused;

    void feed(const QByteArray& bytes);

    // Control-channel actions; each returns a one-line result ("OK ..." or "ERROR ...").
    // at: the service centre's time stamp (invalid: now); onlyParts: the part numbers that arrive (empty: all).
    QString injectSms(const QString& sender, const QString& text, const QDateTime& at = {},
                      const QList<int>& onlyParts = {});
    QString injectStatusReport(int reference, int status);
    QString ring(const QString& number);
    // The next n submitted messages (all of them for a negative n, none for 0) are answered
    // +CMS ERROR: code (TS 27.005 3.2.5).
    QString failSends(int n, int code = 500);
    // The next n submitted messages (all for a negative n) lose the line: the PDU is read, then the line is
    // closed without a reply, as a modem browning out while it transmits.
    QString closeOnSends(int n);
    // What +CREG? answers as <stat> (TS 27.007 7.2): 1 registered (home), 5 roaming, 0/2/3/4 not registered.
    int regStat = 1;
    // The other side ends the call, or a caller gives up before it was answered (a missed call).
    QString remoteHangup();
    // +CBC: <bcs> 0-3 (TS 27.007 8.4) and <bcl> 0-100; +CSQ: <rssi> 0-31 or 99, <ber> 0-7 or 99.
    QString setBattery(int status, int level);
    QString setSignal(int rssi, int ber);
    QString rawNotice(const QString& line);
    void periodic();  // unsolicited notices some devices send on their own
    QJsonObject state() const;

    // After AT+CMGS/AT+CMGW's prompt, collecting the message up to Ctrl-Z.
    bool prompting() const { return inPrompt; }
    // The device lost its power and came back: settings as after ATZ, a half-typed line or message gone.
    // The SIM, the memories and the traffic counters stay.
    void powerCycle();

    const Profile& profile() const { return opt.profile; }
    int commandCount() const { return commands; }

private:
    struct Stored {
        int stat = 0;  // 0 REC UNREAD, 1 REC READ, 2 STO UNSENT, 3 STO SENT
        HexPdu pdu;
        QString number, text;
        QDateTime time;
    };
    struct Memory {
        int capacity = 0;
        QMap<int, Stored> items;  // 1-based
    };
    struct PbEntry {
        QString number;
        int type = 129;
        QString name;
        QDateTime time;  // call lists: when the call was
    };
    struct PhoneBook {
        int capacity = 250;
        QMap<int, PbEntry> entries;
    };
    enum class Result { Ok, Error, Cme, Cms, NoCarrier, Pending };
    struct Outcome {
        Result r = Result::Ok;
        int code = 0;
    };
    struct Cmd {
        QString name;  // upper-case, with leading + or ^ for extended commands
        enum Form { Exec, Set, Read, Test } form = Exec;
        QStringList args;  // unquoted
        QString rawArgs;   // as typed after '='
        bool exec() const { return form == Exec; }
        bool set() const { return form == Set; }
        bool read() const { return form == Read; }
        bool test() const { return form == Test; }
    };
    // The extended commands by name (engine.cpp): adding a command is one row there and one handler.
    using Handler = Outcome (ModemEngine::*)(const Cmd&);
    struct ExtendedCommand {
        const char* name;
        Handler run;
    };
    static const ExtendedCommand* findExtended(const QString& name);
    struct SentRecord {
        int reference;
        QString recipient;
        QDateTime time;
    };

    // Framing and dispatch (engine.cpp).
    void handleByte(char c);
    void handlePromptByte(char c);
    void runLine(const QByteArray& line);
    Outcome runExtendedText(const QString& text);
    Outcome runExtended(const Cmd& cmd);
    void finish(const Outcome& o);
    void emitReply(const QByteArray& bytes, int pauseMs = 0);
    void info(const QString& frame);
    void unsolicited(const QByteArray& bytes);
    QByteArray frame(const QString& text) const;
    QByteArray finalText(const QString& verbose, int numeric) const;
    Outcome cme(int code) { return {Result::Cme, code}; }
    Outcome cms(int code) { return {Result::Cms, code}; }
    static Outcome error() { return {Result::Error, 0}; }
    void resetSettings();

    // V.250 basic commands and the general device commands (engine_basic.cpp).
    Outcome runBasic(const QString& cmd);
    Outcome cmdIdentity(const Cmd& c);
    Outcome cmdSerialNumber(const Cmd& c);
    Outcome cmdImsi(const Cmd& c);
    Outcome cmdGcap(const Cmd& c);
    Outcome cmdCmee(const Cmd& c);
    Outcome cmdCfun(const Cmd& c);
    Outcome cmdCbc(const Cmd& c);
    Outcome cmdCind(const Cmd& c);
    Outcome cmdIpr(const Cmd& c);
    Outcome cmdAccepted(const Cmd& c);
    Outcome cmdRefused(const Cmd& c);
    Outcome cmdSind(const Cmd& c);
    Outcome cmdCurc(const Cmd& c);
    Outcome cmdWavecomConfig(const Cmd& c);

    // SIM (engine_sim.cpp).
    Outcome simCheckCme() const;
    Outcome simCheckCms() const;
    bool simReady() const;
    Outcome cmdCpin(const Cmd& c);
    Outcome enterCode(const QString& a, const QString& b);
    Outcome cmdCnum(const Cmd& c);

    // Message memories (engine_store.cpp).
    Memory* memory(const QString& name);
    bool memoryKnown(const QString& name) const;
    int used(const QString& name) const;
    int total(const QString& name) const;
    // Resolves an index of the named memory (MT spans SM then ME) to a slot.
    Stored* slot(const QString& name, int index, Memory** mem = nullptr, int* local = nullptr);
    // Stores into the first free slot; returns its index in the named memory, 0 when full.
    int storeInto(const QString& name, const Stored& s);
    QString cpmsCounts() const;
    QString statText(int stat) const;
    QString textHeader(const Stored& s) const;
    Outcome cmdCmgf(const Cmd& c);
    Outcome cmdCsms(const Cmd& c);
    Outcome cmdCpms(const Cmd& c);
    Outcome cmdCmgl(const Cmd& c);
    Outcome cmdCmgr(const Cmd& c);
    Outcome cmdCmgd(const Cmd& c);

    // Sending (engine_send.cpp).
    Outcome cmdCsca(const Cmd& c);
    Outcome cmdCsmp(const Cmd& c);
    Outcome cmdCmgs(const Cmd& c);
    void finishPdu(bool cancelled);
    void storeWritten(const QByteArray& pdu, const QString& text);
    Outcome cmdCmss(const Cmd& c);
    void recordSent(const QByteArray& pdu, int length, const QString& text);

    // Character sets (engine_charset.cpp).
    QString encodeText(const QString& s) const;  // per +CSCS
    QString decodeText(const QString& s) const;
    Outcome cmdCscs(const Cmd& c);

    // Phone books (engine_phonebook.cpp).
    void fillPhoneBooks();
    QString pbRecord(const QString& mem, int index, const PbEntry& e) const;
    bool isCallList(const QString& mem) const;
    // A call goes to the top of a call list (index 1); the oldest falls off a full list.
    void logCall(const QStringList& lists, const QString& number);
    Outcome cmdCpbs(const Cmd& c);
    Outcome cmdCpbr(const Cmd& c);
    Outcome cmdCpbw(const Cmd& c);

    // Registration and the traffic from the network side (engine_network.cpp).
    Outcome cmdCreg(const Cmd& c);
    Outcome cmdCops(const Cmd& c);
    Outcome cmdCsq(const Cmd& c);
    Outcome cmdPacketDomain(const Cmd& c);
    Outcome cmdCnmi(const Cmd& c);
    Outcome cmdCnma(const Cmd& c);
    void deliverIndication(const QByteArray& bytes);

    // Voice calls (engine_calls.cpp).
    Outcome dial(const QString& cmdIn);
    Outcome answer();
    void hangUp();
    Outcome cmdChup(const Cmd& c);
    Outcome cmdClcc(const Cmd& c);
    Outcome cmdCpas(const Cmd& c);
    Outcome cmdClip(const Cmd& c);
    Outcome cmdCrc(const Cmd& c);

    EngineOptions opt;

    // Line discipline.
    QByteArray lineBuf;
    QByteArray lastLine;
    bool inPrompt = false;  // after AT+CMGS: collecting the message up to Ctrl-Z
    bool promptTextMode = false;
    bool promptWrite = false;  // AT+CMGW: store instead of send
    int promptStat = 2;
    int promptLength = 0;
    QString promptNumber;
    QByteArray promptBuf;
    int commands = 0;
    bool suppressReply = false;

    // Settings (reset by ATZ).
    bool echo = true;
    bool verbose = true;
    bool quiet = false;
    int cmee = 0;
    int cmgf = 0;
    QString cscs;
    int creg = 0;
    int clip = 0;
    int crc = 0;
    int csms = 0;
    int cnmi[5] = {0, 0, 0, 0, 0};
    bool curc = true;
    int cfun = 1;
    QString cpms[3];
    QString pbMem;
    QString smsc;
    int smscType = 145;

    // SIM.
    SimState sim;
    int pinAttempts = 3, pukAttempts = 10, pin2Attempts = 3, puk2Attempts = 10;
    QString pin, pin2;

    // Storage and traffic.
    QMap<QString, Memory> memories;
    QMap<QString, PhoneBook> phoneBooks;
    int nextReference = 0;
    int submittedCount = 0;
    int failSendsLeft = 0;  // control request "fail-sends": submissions still to answer with an error (<0: all)
    int failSendsCode = 500;
    int closeOnSendsLeft = 0;  // control request "close-on-send": submissions that lose the line (<0: all)
    int failedCount = 0;
    int receivedCount = 0;
    int concatRef = 0;
    QVector<SentRecord> sent;
    QVector<QByteArray> buffered;  // indications held while +CNMI mode is 0
    int pendingAck = 0;
    enum class Call { Idle, Ringing, Active } call = Call::Idle;
    QString callNumber;
    int bootTick = 0;
    int batteryStatus = 0, batteryLevel = 85;
    int rssi = 17, ber = 99;
};

}  // namespace qpsim
