// The virtual modem on a pseudo-terminal: ModemSimServer runs it on the current thread's
// event loop (the qp-modemsim program); ModemSim runs one on a thread of its own, for tests
// that talk to the device from blocking code.
#pragma once

#include "engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QSocketNotifier;
class QThread;
class QTimer;

namespace qpsim {

struct ModemSimOptions {
    QString profile = QStringLiteral("generic");
    QString outbox;   // JSON-lines record of submitted messages
    QString control;  // Unix socket path of the control channel
    QString link;     // symbolic link to create to the device
    QString pin;      // when set, the SIM starts in "SIM PIN" with this PIN
    QString puk = QStringLiteral("12345678");
    QString pin2 = QStringLiteral("4321");
    QString simState;    // ready, pin, puk, pin2, puk2, ph-sim, ph-net (overrides --pin's state)
    int delayMs = 0;     // every reply delayed by this much
    bool split = false;  // replies written in random chunks
    quint32 splitSeed = 1;
    QSet<int> dropReplies;  // command lines (1-based) whose reply is swallowed
    int failMessage = 0;    // n-th message answered with +CMS ERROR
    int failCode = 500;
    int closeAfter = 0;                // close the line after n command lines
    bool hang = false;                 // start hung: nothing answered until the client drops the line
    bool phoneBookCounts = true;       // false: +CPBS? names the memory only
    int unsolicitedIntervalMs = 3000;  // period of a device's own notices (0: none)
    QString timeline;                  // JSON-lines record of client opens, command lines, submissions and faults
    bool faults = false;               // a random fault schedule from the start (faults.cpp)
    quint32 faultSeed = 1;
    double faultsPerMinute = 2;
};

// Parses "N" or "N:CODE" for --fail-message, "N[,N...]" for --drop-reply.
bool parseFailMessage(const QString& text, int* n, int* code);
bool parseNumberList(const QString& text, QSet<int>* out);
// Parses "SEED[,RATE]" for --faults (RATE: faults per minute, more than 0, default 2).
bool parseFaults(const QString& text, quint32* seed, double* perMinute);

class ModemSimServer : public QObject {
    Q_OBJECT
public:
    explicit ModemSimServer(ModemSimOptions options, QObject* parent = nullptr);
    ~ModemSimServer() override;

    bool start(QString* error);
    void shutdown();
    QString devicePath() const { return path; }
    bool lineOpen() const { return masterFd >= 0; }

    // One control-channel request line; returns the reply line (without its line end).
    QString control(const QString& line);
    QJsonObject state() const;

signals:
    void lineClosed();
    void stopRequested();

private:
    // Creates the pseudo-terminal (and the link to it) and watches it: at start and when a dropped line
    // comes back.
    bool openLine(QString* error);
    // One JSON line in the timeline: {"t": ms since start, "at": UTC time, "ev": event, ...fields}.
    void note(const QString& event, QJsonObject fields = {});
    // Opens and closes of the device by clients, seen through inotify (the simulator's own are drained).
    void onDeviceEvents();
    void drainDeviceEvents();
    void unwatchDevice();

    // The fault schedule (faults.cpp): at random moments, one fault of the list in faults.cpp.
    QString startFaults(quint32 seed, double perMinute);
    QString stopFaults();
    void scheduleFault();
    void runFault();
    // A dropped line comes back after ms as a new pseudo-terminal under the same link, the device reset.
    void dropLine(const QString& why, int returnAfterMs);
    void comeBack();
    // Output hooks of the armed faults: the prompt cut, a notice between the lines of a reply.
    QByteArray faultOutput(const QByteArray& bytes, OutKind kind);
    // Input hook: a message cut by a drop in the middle of its PDU. Returns the bytes to feed.
    QByteArray faultInput(const QByteArray& bytes);

    void enqueue(const QByteArray& bytes, OutKind kind, int pauseMs);
    void pump();
    void onReadable();
    void requestClose();
    void closeLine();
    void closeWhenRead(int waitedMs);
    void onControlConnection();
    // The control requests (control.cpp): one handler a verb, given the rest of the request line.
    using ControlHandler = QString (ModemSimServer::*)(const QString& rest);
    struct ControlVerb {
        const char* name;
        ControlHandler run;
        bool needsLine;  // refused while the line is closed
    };
    static const ControlVerb* findControlVerb(const QString& verb);
    QString ctlState(const QString& rest);
    QString ctlHelp(const QString& rest);
    QString ctlStop(const QString& rest);
    QString ctlClose(const QString& rest);
    QString ctlFaults(const QString& rest);
    QString ctlHang(const QString& rest);
    QString ctlSms(const QString& rest);
    QString ctlReport(const QString& rest);
    QString ctlRing(const QString& rest);
    QString ctlFailSends(const QString& rest);
    QString ctlCloseOnSend(const QString& rest);
    QString ctlNetwork(const QString& rest);
    QString ctlHangup(const QString& rest);
    QString ctlBattery(const QString& rest);
    QString ctlSignal(const QString& rest);
    QString ctlNotice(const QString& rest);
    void recordSubmitted(const QJsonObject& o);
    // Hung: input is swallowed and nothing is written until a client that wrote to the device closes it.
    // The simulator lets go of its own hold on the device meanwhile, so that the client's close is seen.
    void startHang();
    void endHang();
    // The output queue thrown away (hang, closed line): a message's result still in it never reaches the
    // client, which cannot tell the message from one the modem never took ("result-lost" in the timeline).
    void dropOutput();
    // A hang that starts at a moment of the next send instead of now: once the send prompt has gone out, or
    // once a message's result (+CMGS) has (the first part of a long message). stuckMs as for stuckUntil.
    enum class HangAt { None, Prompt, Sent };
    void armHang(HangAt at, int stuckMs);
    static QString hangAtName(HangAt at);
    // Opens the slave side of the pseudo-terminal (raw, 115200 baud) and keeps it open in slaveFd.
    bool holdSlave();

    struct Chunk {
        QByteArray bytes;
        qint64 due;
        OutKind kind;
    };

    ModemSimOptions opt;
    std::unique_ptr<ModemEngine> engine;
    QString path;
    int masterFd = -1;
    int slaveFd = -1;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    QTimer* pumpTimer = nullptr;
    QTimer* noticeTimer = nullptr;
    QTimer* retryTimer = nullptr;
    QLocalServer* controlServer = nullptr;
    QFile outboxFile;
    std::deque<Chunk> queue;
    qint64 queuedBytes = 0;
    qint64 lastDue = 0;
    QElapsedTimer clock;
    QRandomGenerator rng;
    bool closePending = false;
    bool hung = false;
    bool hungClientSeen = false;  // a client wrote while hung: its close ends the hang
    QFile timelineFile;
    int inotifyFd = -1;
    QSocketNotifier* inotifyNotifier = nullptr;

    // Fault schedule state.
    enum class Armed { None, DropOnPrompt, DropInPdu, NoticeInReply };
    QTimer* faultTimer = nullptr;
    QRandomGenerator faultRng;
    double faultRate = 0;  // faults per minute; 0: no schedule
    Armed armed = Armed::None;
    bool dropAfterPrompt = false;  // the prompt being written is cut and the line dropped
    HangAt hangAt = HangAt::None;  // an armed hang (armHang)
    int hangAtStuckMs = 0;
    bool hangWhenDrained = false;  // the armed hang's moment has been written: hang once the output is out
    bool hangResultSeen = false;   // armed for after a send: its result line has been queued
    QString lastRecipient;         // of the last message the modem took
    int armedReturnMs = 0;         // drawn when a fault is armed: when its dropped line comes back
    qint64 stuckUntil = 0;         // a hang that dropping the line does not cure before this time (clock)
    int baseDelayMs = 0;           // --delay, restored when a slow spell ends
    int refuseSpell = 0;           // generation of the current refusal spell (a later one replaces it)
    int slowSpell = 0;             // the same for a slow spell
    bool returning = false;        // the line was dropped by the schedule and comes back
    QTimer* returnTimer = nullptr;
};

class ModemSim {
public:
    explicit ModemSim(ModemSimOptions options = {});
    ~ModemSim();
    ModemSim(const ModemSim&) = delete;
    ModemSim& operator=(const ModemSim&) = delete;

    bool start(QString* error = nullptr);
    void stop();
    QString devicePath() const { return path; }
    // The control protocol, in-process (same requests and replies as the socket).
    QString control(const QString& line);
    QJsonObject state();

private:
    ModemSimOptions opt;
    QThread* thread = nullptr;
    ModemSimServer* server = nullptr;
    QString path;
};

}  // namespace qpsim
