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
    QString outbox;            // JSON-lines record of submitted messages
    QString control;           // Unix socket path of the control channel
    QString link;              // symbolic link to create to the device
    QString pin;               // when set, the SIM starts in "SIM PIN" with this PIN
    QString puk = QStringLiteral("12345678");
    QString pin2 = QStringLiteral("4321");
    QString simState;          // ready, pin, puk, pin2, puk2, ph-sim, ph-net (overrides --pin's state)
    int delayMs = 0;           // every reply delayed by this much
    bool split = false;        // replies written in random chunks
    quint32 splitSeed = 1;
    QSet<int> dropReplies;     // command lines (1-based) whose reply is swallowed
    int failMessage = 0;       // n-th message answered with +CMS ERROR
    int failCode = 500;
    int closeAfter = 0;        // close the line after n command lines
    bool hang = false;         // start hung: nothing answered until the client drops the line
    bool phoneBookCounts = true;       // false: +CPBS? names the memory only
    int unsolicitedIntervalMs = 3000;  // period of a device's own notices (0: none)
};

// Parses "N" or "N:CODE" for --fail-message, "N[,N...]" for --drop-reply.
bool parseFailMessage(const QString& text, int* n, int* code);
bool parseNumberList(const QString& text, QSet<int>* out);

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
    void enqueue(const QByteArray& bytes, OutKind kind, int pauseMs);
    void pump();
    void onReadable();
    void requestClose();
    void closeLine();
    void closeWhenRead(int waitedMs);
    void onControlConnection();
    void recordSubmitted(const QJsonObject& o);
    // Hung: input is swallowed and nothing is written until a client that wrote to the device closes it.
    // The simulator lets go of its own hold on the device meanwhile, so that the client's close is seen.
    void startHang();
    void endHang();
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
