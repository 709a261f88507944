// The virtual modem on a pseudo-terminal: the line and the client's opens and closes, the output queue with
// its delays and chunks, hangs and closes, the outbox and the timeline, and ModemSim's thread. The control
// requests are in control.cpp, the fault schedule in faults.cpp, the command interpreter in engine*.cpp.
#include "modemsim.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace qpsim {

namespace {

// Upper bound on bytes waiting in the output queue. enqueue discards any write that would push the
// total past it.
constexpr qint64 kMaxQueued = 256 * 1024;

}  // namespace

// "3" gives n 3 and code 500. "3:330" gives code 330. "0", "3:512", "3:x" and "3:4:5" are all
// rejected. The outputs are written only on success.
bool parseFailMessage(const QString& text, int* n, int* code)
{
    const QStringList parts = text.split(u':');
    bool ok = false;
    const int v = parts.value(0).toInt(&ok);
    if (!ok || v < 1 || parts.size() > 2) return false;
    int c = 500;
    if (parts.size() == 2) {
        c = parts[1].toInt(&ok);
        if (!ok || c < 0 || c > 511) return false;
    }
    *n = v;
    *code = c;
    return true;
}

// "7" gives seed 7 at 2 faults a minute, and "7,0.5" gives 0.5. "7,0", "7,601" and more than one
// comma fail. !(rate > 0) also rejects NaN.
bool parseFaults(const QString& text, quint32* seed, double* perMinute)
{
    const QStringList parts = text.split(u',');
    bool ok = false;
    const quint32 s = parts.value(0).toUInt(&ok);
    if (!ok || parts.size() > 2) return false;
    double rate = 2;
    if (parts.size() == 2) {
        rate = parts[1].toDouble(&ok);
        if (!ok || !(rate > 0) || rate > 600) return false;
    }
    *seed = s;
    *perMinute = rate;
    return true;
}

// Empty parts are skipped and each part is trimmed: "2,,5" gives {2, 5}. An empty list or a value
// below 1 fails. *out changes only on success, because the numbers are collected first and merged
// at the end.
bool parseNumberList(const QString& text, QSet<int>* out)
{
    QSet<int> set;
    for (const QString& s : text.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int v = s.trimmed().toInt(&ok);
        if (!ok || v < 1) return false;
        set.insert(v);
    }
    if (set.isEmpty()) return false;
    out->unite(set);
    return true;
}

// rng is seeded from splitSeed even when --split is off; it is drawn from only when opt.split is
// set.
ModemSimServer::ModemSimServer(ModemSimOptions options, QObject* parent)
    : QObject(parent), opt(std::move(options)), rng(opt.splitSeed)
{}

// shutdown nulls every pointer and sets each descriptor to -1, so calling it again after a failed
// start or an explicit shutdown is harmless.
ModemSimServer::~ModemSimServer() { shutdown(); }

bool ModemSimServer::start(QString* error)
{
    // Every failure path goes through shutdown, which undoes whatever this method has opened so
    // far.
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        shutdown();
        return false;
    };
    const Profile* profile = findProfile(opt.profile);
    if (!profile) return fail("unknown profile: " + opt.profile);

    EngineOptions eo;
    eo.profile = *profile;
    eo.puk = opt.puk;
    eo.pin2 = opt.pin2;
    // --pin alone starts the SIM in SimPin. A --sim-state given as well is parsed afterwards and
    // overrides that state.
    if (!opt.pin.isEmpty()) {
        eo.pin = opt.pin;
        eo.simState = SimState::SimPin;
    }
    if (!opt.simState.isEmpty() && !parseSimState(opt.simState, &eo.simState))
        return fail("unknown SIM state: " + opt.simState);
    eo.dropReplies = opt.dropReplies;
    eo.failMessage = opt.failMessage;
    eo.failCode = opt.failCode;
    eo.closeAfter = opt.closeAfter;
    eo.phoneBookCounts = opt.phoneBookCounts;
    engine = std::make_unique<ModemEngine>(eo);
    engine->output = [this](const QByteArray& b, OutKind k, int pause) { enqueue(b, k, pause); };
    engine->closeRequested = [this] { requestClose(); };
    engine->submitted = [this](const QJsonObject& o) { recordSubmitted(o); };

    if (!opt.outbox.isEmpty()) {
        outboxFile.setFileName(opt.outbox);
        if (!outboxFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return fail("cannot open outbox " + opt.outbox + ": " + outboxFile.errorString());
    }

    if (!opt.timeline.isEmpty()) {
        timelineFile.setFileName(opt.timeline);
        if (!timelineFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return fail("cannot open timeline " + opt.timeline + ": " + timelineFile.errorString());
    }
    // Set only after the files are open. When a drop-on-prompt fault is armed, the next +CMGS=
    // command line sets dropAfterPrompt, and faultOutput then cuts the prompt that answers it.
    engine->commandLine = [this](const QByteArray& line) {
        note("cmd", {{"line", QString::fromLatin1(line)}});
        if (armed == Armed::DropOnPrompt && line.toUpper().contains("+CMGS=")) {
            armed = Armed::None;
            dropAfterPrompt = true;
        }
    };
    engine->refused = [this](int code) { note("refused", {{"code", code}}); };

    // Started before openLine and the first note, because every timeline entry and every due time
    // counts from it.
    clock.start();
    QString why;
    if (!openLine(&why)) return fail(why);
    pumpTimer = new QTimer(this);
    pumpTimer->setSingleShot(true);
    pumpTimer->setTimerType(Qt::PreciseTimer);
    connect(pumpTimer, &QTimer::timeout, this, [this] { pump(); });
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    // Re-enables reading after onReadable paused it on an error such as EIO, when no slave side is
    // open.
    connect(retryTimer, &QTimer::timeout, this, [this] {
        if (readNotifier) readNotifier->setEnabled(true);
    });
    // The periodic notices run only for profiles that have them and only with a positive interval;
    // "--unsolicited-interval 0" turns them off.
    if (profile->bootNotices && opt.unsolicitedIntervalMs > 0) {
        noticeTimer = new QTimer(this);
        connect(noticeTimer, &QTimer::timeout, this, [this] { engine->periodic(); });
        noticeTimer->start(opt.unsolicitedIntervalMs);
    }
    // The configured delay is kept here so that a slow fault can add to opt.delayMs and the cure
    // or stopFaults can restore it.
    baseDelayMs = opt.delayMs;
    note("start", {{"device", path}, {"profile", profile->name}});
    if (opt.faults) startFaults(opt.faultSeed, opt.faultsPerMinute);

    if (opt.hang) startHang();

    if (!opt.control.isEmpty()) {
        controlServer = new QLocalServer(this);
        // Removes a socket file left by an earlier run; without this, listen on the same path
        // fails.
        QLocalServer::removeServer(opt.control);
        // Only the same user may connect to the control socket.
        controlServer->setSocketOptions(QLocalServer::UserAccessOption);
        if (!controlServer->listen(opt.control))
            return fail("control socket " + opt.control + ": " + controlServer->errorString());
        connect(controlServer, &QLocalServer::newConnection, this, [this] { onControlConnection(); });
    }
    return true;
}

// Also called by comeBack after a dropped line, which creates a new pseudo-terminal, possibly with
// a different path.
bool ModemSimServer::openLine(QString* error)
{
    // The pseudo-terminal. The simulator keeps the slave side open itself, so a client may
    // close and reopen the device as often as it likes without the master seeing a hang-up.
    masterFd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd < 0) {
        *error = QString("posix_openpt: ") + std::strerror(errno);
        return false;
    }
    char name[128] = {};
    if (::grantpt(masterFd) != 0 || ::unlockpt(masterFd) != 0 || ::ptsname_r(masterFd, name, sizeof name) != 0) {
        *error = QString("grantpt/unlockpt/ptsname: ") + std::strerror(errno);
        return false;
    }
    path = QString::fromLocal8Bit(name);
    // Opening the slave here keeps the master from seeing a hang-up before any client has opened
    // the device.
    if (!holdSlave()) {
        *error = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);

    if (!opt.link.isEmpty()) {
        // A new device under the old name: the link is replaced in one step (rename), never missing.
        const QByteArray link = QFile::encodeName(opt.link);
        // The new link is created under a temporary name and renamed over the old one. A stale
        // temporary link from an interrupted run is removed first.
        const QByteArray tmp = link + ".new";
        ::unlink(tmp.constData());
        if (::symlink(name, tmp.constData()) != 0 || ::rename(tmp.constData(), link.constData()) != 0) {
            *error = "symlink " + opt.link + ": " + std::strerror(errno);
            return false;
        }
    }

    // Created anew for each line; closeLine and shutdown delete them.
    readNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, [this] { onReadable(); });
    writeNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Write, this);
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, [this] {
        writeNotifier->setEnabled(false);
        pump();
    });

    // Opens and closes of the device are watched only when there is a timeline to record them in.
    if (timelineFile.isOpen()) {
        inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd >= 0 && ::inotify_add_watch(inotifyFd, name, IN_OPEN | IN_CLOSE) >= 0) {
            inotifyNotifier = new QSocketNotifier(inotifyFd, QSocketNotifier::Read, this);
            connect(inotifyNotifier, &QSocketNotifier::activated, this, [this] { onDeviceEvents(); });
        }
    }
    return true;
}

void ModemSimServer::onDeviceEvents()
{
    // Aligned so the records can be read in place. Each record is a header plus e->len bytes of
    // name. The loop reads until the non-blocking descriptor returns nothing more.
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(inotifyFd, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
            if (e->mask & IN_OPEN)
                note("open");
            else if (e->mask & IN_CLOSE)
                note("close");
            i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

void ModemSimServer::unwatchDevice()
{
    delete inotifyNotifier;
    inotifyNotifier = nullptr;
    if (inotifyFd >= 0) ::close(inotifyFd);
    inotifyFd = -1;
}

// Discards pending events after the simulator itself opens or closes the slave, so its own hold is
// not logged as a client's open or close.
void ModemSimServer::drainDeviceEvents()
{
    char buf[4096];
    while (inotifyFd >= 0 && ::read(inotifyFd, buf, sizeof buf) > 0) {}
}

// Each entry gets t (ms since start), at (UTC wall time) and ev. These overwrite any same-named
// fields passed in. The flush after every line lets a test read the file while it is being
// written.
void ModemSimServer::note(const QString& event, QJsonObject fields)
{
    if (!timelineFile.isOpen()) return;
    fields.insert("t", clock.elapsed());
    fields.insert("at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    fields.insert("ev", event);
    timelineFile.write(QJsonDocument(fields).toJson(QJsonDocument::Compact) + "\n");
    timelineFile.flush();
}

void ModemSimServer::shutdown()
{
    delete faultTimer;
    faultTimer = nullptr;
    delete returnTimer;
    returnTimer = nullptr;
    unwatchDevice();
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    delete pumpTimer;
    pumpTimer = nullptr;
    delete noticeTimer;
    noticeTimer = nullptr;
    delete retryTimer;
    retryTimer = nullptr;
    if (controlServer) {
        controlServer->close();
        delete controlServer;
        controlServer = nullptr;
    }
    if (masterFd >= 0) ::close(masterFd);
    if (slaveFd >= 0) ::close(slaveFd);
    masterFd = slaveFd = -1;
    // path is set only once a line has been opened, so a start that failed before that leaves any
    // link at that path alone.
    if (!opt.link.isEmpty() && !path.isEmpty()) ::unlink(QFile::encodeName(opt.link).constData());
    queue.clear();
    queuedBytes = 0;
    outboxFile.close();
    timelineFile.close();
}

// Closing the simulator's own hold on the slave means that once the client also closes, the master
// reads EIO. onReadable takes that as the client dropping the line, which can end the hang.
void ModemSimServer::startHang()
{
    hung = true;
    hungClientSeen = false;
    dropOutput();
    if (slaveFd >= 0) {
        ::close(slaveFd);
        slaveFd = -1;
        drainDeviceEvents();
    }
}

void ModemSimServer::endHang()
{
    hung = false;
    hungClientSeen = false;
    // Hold the device again, so that clients may come and go without the master seeing a hang-up.
    if (masterFd >= 0 && slaveFd < 0) {
        holdSlave();
        drainDeviceEvents();
    }
}

// Raw mode at 115200. CLOCAL ignores modem control lines and CREAD enables the receiver. Only an
// open failure returns false; if tcgetattr fails, the settings are left as they are.
bool ModemSimServer::holdSlave()
{
    slaveFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveFd < 0) return false;
    termios tio{};
    if (::tcgetattr(slaveFd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(slaveFd, TCSANOW, &tio);
    }
    return true;
}

void ModemSimServer::enqueue(const QByteArray& bytesIn, OutKind kind, int pauseMs)
{
    if (masterFd < 0 || bytesIn.isEmpty() || hung) return;
    // The hang-at checks look at the output before any fault changes it. For Sent, the first reply
    // containing "+CMGS: " marks the result, and the next reply (its final result) arms the hang
    // for when the queue drains.
    if (hangAt == HangAt::Prompt && kind == OutKind::Reply && bytesIn.contains("> ")) hangWhenDrained = true;
    if (hangAt == HangAt::Sent && kind == OutKind::Reply) {
        // The result line, then its final result: the hang comes once that has gone out.
        if (hangResultSeen)
            hangWhenDrained = true;
        else
            hangResultSeen = bytesIn.contains("+CMGS: ");
    }
    const QByteArray bytes = faultRate > 0 ? faultOutput(bytesIn, kind) : bytesIn;
    if (bytes.isEmpty()) return;
    if (queuedBytes + bytes.size() > kMaxQueued) {
        // Nobody is reading: like a modem without flow control, output is lost.
        return;
    }
    const qint64 now = clock.elapsed();
    // Echo is never delayed. Due times never go backwards, so nothing overtakes earlier output: a
    // reply due at 1500 and an echo queued at 1100 both go out at 1500.
    qint64 due = now + pauseMs + (kind == OutKind::Echo ? 0 : opt.delayMs);
    due = std::max(due, lastDue);
    if (opt.split && kind != OutKind::Echo) {
        // With --split, the output is cut into pieces of 1 to 8 bytes, each due 0 to 2 ms after
        // the one before it.
        for (qsizetype i = 0; i < bytes.size();) {
            const qsizetype n = std::min<qsizetype>(bytes.size() - i, 1 + rng.bounded(8));
            queue.push_back({bytes.mid(i, n), due, kind});
            i += n;
            due += rng.bounded(3);
        }
    } else {
        queue.push_back({bytes, due, kind});
    }
    queuedBytes += bytes.size();
    lastDue = due;
    pump();
}

// Writes every chunk that is due. For a chunk not yet due, it sets a timer; when the write would
// block or is partial, it waits for the write notifier. Any other write error discards all queued
// output.
void ModemSimServer::pump()
{
    if (masterFd < 0) return;
    while (!queue.empty()) {
        Chunk& c = queue.front();
        const qint64 now = clock.elapsed();
        if (c.due > now) {
            pumpTimer->start(static_cast<int>(c.due - now));
            return;
        }
        const ssize_t n = ::write(masterFd, c.bytes.constData(), static_cast<size_t>(c.bytes.size()));
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                writeNotifier->setEnabled(true);
                return;
            }
            dropOutput();
            break;
        }
        queuedBytes -= n;
        if (n < c.bytes.size()) {
            c.bytes.remove(0, n);
            writeNotifier->setEnabled(true);
            return;
        }
        // Worked out before pop_front, while the next chunk is still counted in the queue's size.
        const bool chunked = opt.split && queue.size() > 1;
        queue.pop_front();
        if (chunked) {
            // Give the reader a chance to see each chunk on its own.
            pumpTimer->start(1);
            return;
        }
    }
    // A hang armed for a prompt or a result starts only once that output has fully reached the
    // line.
    if (hangWhenDrained && !hung) {
        // At once, before the client's next bytes are read.
        note("fault",
             {{"kind", hangAtStuckMs > 0 ? "hang-stuck" : "hang"}, {"moment", hangAtName(hangAt)}, {"now", true}});
        stuckUntil = clock.elapsed() + hangAtStuckMs;
        hangAt = HangAt::None;
        hangWhenDrained = hangResultSeen = false;
        startHang();
    }
    // A pending close waits until the queue is empty, so the last reply is written before the line
    // goes.
    if (closePending) closeWhenRead(0);
}

// Polls every 10 ms. It closes once the slave holds no unread bytes and at least 100 ms have
// passed, or at 2000 ms in any case.
void ModemSimServer::closeWhenRead(int waitedMs)
{
    // Closing a pseudo-terminal throws away what its reader has not taken yet: wait (up to
    // two seconds) until the last reply has been read.
    // Bytes written to the master reach the slave's queue a moment later, so an empty queue
    // counts only after a short grace period.
    int unread = 0;
    const bool pending = slaveFd >= 0 && ::ioctl(slaveFd, FIONREAD, &unread) == 0 && unread > 0;
    if ((pending || waitedMs < 100) && waitedMs < 2000) {
        QTimer::singleShot(10, this, [this, waitedMs] { closeWhenRead(waitedMs + 10); });
        return;
    }
    closeLine();
}

// Reads until the descriptor would block. While hung, input is counted only to record that the
// client has met the hang.
void ModemSimServer::onReadable()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(masterFd, buf, sizeof buf);
        if (n > 0 && hung) {
            if (!hungClientSeen) note("hung-input");  // the client has met the hang
            hungClientSeen = true;                    // swallowed: a hung modem neither echoes nor answers
            continue;
        }
        if (n > 0) {
            const QByteArray in(buf, static_cast<qsizetype>(n));
            engine->feed(faultRate > 0 ? faultInput(in) : in);
            // Stops if handling the input closed the line, since masterFd is then no longer valid.
            if (masterFd < 0) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // EIO: no slave side open at the moment; look again shortly. A hung modem whose client dropped
        // the line comes back to life.
        if (hung && hungClientSeen && clock.elapsed() >= stuckUntil) {
            note("cured", {{"how", "line dropped"}});
            endHang();
        }
        // Without this pause, a master with no slave open would report readable over and over;
        // retryTimer turns reading back on after 50 ms.
        readNotifier->setEnabled(false);
        retryTimer->start(50);
        return;
    }
}

// Deferred so that output queued in the same turn is enqueued first. pump then closes once that
// output has drained.
void ModemSimServer::requestClose()
{
    closePending = true;
    QTimer::singleShot(0, this, [this] { pump(); });
}

// Clears closePending first, so a pending close never fires against a later line.
void ModemSimServer::closeLine()
{
    closePending = false;
    if (masterFd < 0) return;
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    unwatchDevice();
    ::close(masterFd);
    if (slaveFd >= 0) ::close(slaveFd);
    masterFd = slaveFd = -1;
    dropOutput();
    hung = false;
    hangWhenDrained = hangResultSeen = false;  // an armed hang waits for the next send on the next line
    note("line-closed");
    emit lineClosed();
}

void ModemSimServer::dropOutput()
{
    // Whole, not chunk by chunk: with --split a result line is queued in pieces.
    QByteArray pending;
    for (const Chunk& c : queue) pending += c.bytes;
    // Logs the loss only when a submission's result line was still waiting; lastRecipient names
    // the recipient of the latest submission.
    if (pending.contains("+CMGS: ") || pending.contains("+CMSS: ")) note("result-lost", {{"recipient", lastRecipient}});
    queue.clear();
    queuedBytes = 0;
}

void ModemSimServer::recordSubmitted(const QJsonObject& o)
{
    // Kept so that dropOutput can name the recipient whose result was lost.
    lastRecipient = o.value("recipient").toString();
    note("sent", {{"reference", o.value("reference")}, {"recipient", o.value("recipient")}, {"pdu", o.value("pdu")}});
    if (!outboxFile.isOpen()) return;
    outboxFile.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n");
    outboxFile.flush();
}

// The engine's state, or an empty object before start, plus the line's own fields, which replace
// any of the same name.
QJsonObject ModemSimServer::state() const
{
    QJsonObject o = engine ? engine->state() : QJsonObject{};
    o.insert("device", path);
    o.insert("lineOpen", masterFd >= 0);
    o.insert("hung", hung);
    o.insert("faultRate", faultRate);
    return o;
}

// ---------------------------------------------------------------------------------------------

ModemSim::ModemSim(ModemSimOptions options) : opt(std::move(options)) {}

ModemSim::~ModemSim() { stop(); }

// The server is moved to its thread before start runs there, so its timers and notifiers belong to
// that thread. The blocking call makes it safe to capture ok and err by reference.
bool ModemSim::start(QString* error)
{
    stop();
    thread = new QThread;
    thread->setObjectName("qp-modemsim");
    server = new ModemSimServer(opt);
    server->moveToThread(thread);
    thread->start();
    bool ok = false;
    QString err;
    QMetaObject::invokeMethod(
        server, [&] { ok = server->start(&err); }, Qt::BlockingQueuedConnection);
    if (!ok) {
        if (error) *error = err;
        stop();
        return false;
    }
    path = server->devicePath();
    return true;
}

// shutdown and moveToThread must run in the server's own thread, where its objects live. Moving
// the server back to the caller lets it be deleted here once the thread has ended.
void ModemSim::stop()
{
    if (!thread) return;
    QThread* caller = QThread::currentThread();
    QMetaObject::invokeMethod(
        server,
        [&] {
            server->shutdown();
            server->moveToThread(caller);
        },
        Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete server;
    delete thread;
    server = nullptr;
    thread = nullptr;
}

// Blocks until the server's thread has handled the request. Calling this from that same thread
// would deadlock.
QString ModemSim::control(const QString& line)
{
    if (!server) return "ERROR not running";
    QString reply;
    QMetaObject::invokeMethod(
        server, [&] { reply = server->control(line); }, Qt::BlockingQueuedConnection);
    return reply;
}

// Blocks like control(), and returns an empty object when the simulator is not running.
QJsonObject ModemSim::state()
{
    if (!server) return {};
    QJsonObject o;
    QMetaObject::invokeMethod(
        server, [&] { o = server->state(); }, Qt::BlockingQueuedConnection);
    return o;
}

}  // namespace qpsim
