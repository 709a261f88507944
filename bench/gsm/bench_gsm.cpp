// The modem component against the virtual modem (no reply delay) on a real pseudo-terminal, wall time:
//
//   BM_OpenToAfterInit/<profile>/<autodetect>   port open -> OnAfterInit
//   BM_SmsSendWaitRefID/<profile>               one single-part message, send -> reference returned
//
// Each is set against its floor: the processor keeps a pause of 20 ms between a completed reply and
// the next write (TqpCustomATProcessor::kReplyOkPauseMs), so an operation in which N writes follow a
// completed exchange takes at least N x 20 ms. Counters per iteration: "writes" (commands written to
// the device), "completed" (exchanges ended by a reply, cached detection replies included), "paused"
// (writes that followed an exchange completed with its expected reply; an error reply, as most
// detection steps of the wrong drivers get, leaves no pause), "floor_ms" (20 ms x paused) and "ratio"
// (time / floor). QP_BENCH_TRACE=1 prints the component's log with a millisecond clock.
#include "gsm/qpgsm.h"
#include "modemsim.h"
#include "platform/qpcomm.h"
#include "platform/qplog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "qp_bench_gsm";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

const char* const kProfiles[] = {"nokia-6230i", "siemens-mc35i", "novatel-mc950d"};
const int kDrivers[] = {0, 8, 15};

// Counts what the component writes and which replies complete an exchange.
class CountingLog : public qp::TqpCustomLog {
public:
    void Add(int, const QByteArray& aText) override
    {
        if (trace) {
            if (!clock.isValid()) clock.start();
            std::fprintf(stderr, "%8.3f %s\n", clock.nsecsElapsed() / 1e6,
                         aText.left(60).replace('\r', ' ').replace('\n', ' ').constData());
        }
        if (aText.startsWith("qpGsm: send:") || aText.startsWith("send:")) {
            ++sends;
            if (okSinceWrite) ++paused;
            okSinceWrite = false;
        } else if (aText.contains("OK Returned !!! ")) {
            // An exchange completed with its expected reply (a cached detection reply too): the
            // processor keeps its pause before the next write.
            ++completed;
            okSinceWrite = true;
        } else if (aText.contains("ERROR Returned !!! ") || aText.contains("Reply did not match !!! ")) {
            ++completed;  // no pause after an error reply or one the step refused
        } else if (aText.contains("Timeout!!!")) {
            ++timeouts;
        }
    }
    int sends = 0, completed = 0, timeouts = 0;
    int paused = 0;  // writes that followed a completed exchange: each waited the 20 ms pause
    bool okSinceWrite = false;
    bool trace = qEnvironmentVariableIsSet("QP_BENCH_TRACE");
    QElapsedTimer clock;
};

struct Rig {
    explicit Rig(const char* aProfile)
    {
        qpsim::ModemSimOptions o;
        o.profile = QString::fromLatin1(aProfile);
        o.unsolicitedIntervalMs = 0;
        o.delayMs = 0;
        sim = std::make_unique<qpsim::ModemSim>(o);
        ok = sim->start();
        gsm.SetLog(&log);
        port.SetDataProcessor(&gsm);
        port.SetDeviceName(sim->devicePath());
        gsm.SetActive(true);
    }
    ~Rig()
    {
        port.Close();
        port.SetDataProcessor(nullptr);
    }
    std::unique_ptr<qpsim::ModemSim> sim;
    qp::TqpComm port;
    qp::TqpGsm gsm;
    CountingLog log;
    bool ok = false;
};

// Runs the event loop until aDone() holds (woken by aLoop.quit()) or 30 s pass.
template <class F>
bool RunUntil(QEventLoop& aLoop, F aDone)
{
    QElapsedTimer t;
    t.start();
    while (!aDone() && t.elapsed() < 30000) {
        QTimer::singleShot(100, &aLoop, &QEventLoop::quit);
        aLoop.exec();
    }
    return aDone();
}

void SetCounters(benchmark::State& state, double aSeconds, int aIterations, int aSends, int aCompleted, int aPaused)
{
    const double floorMs = double(qp::TqpCustomATProcessor::kReplyOkPauseMs) * aPaused / aIterations;
    state.counters["writes"] = double(aSends) / aIterations;
    state.counters["completed"] = double(aCompleted) / aIterations;
    state.counters["paused"] = double(aPaused) / aIterations;
    state.counters["floor_ms"] = floorMs;
    state.counters["ratio"] = aSeconds * 1000.0 / aIterations / floorMs;
}

void BM_OpenToAfterInit(benchmark::State& state)
{
    App();
    const char* profile = kProfiles[state.range(0)];
    const bool autodetect = state.range(1) != 0;
    double total = 0;
    int sends = 0, completed = 0, paused = 0, n = 0;
    for (auto _ : state) {
        Rig rig(profile);
        if (!rig.ok) {
            state.SkipWithError("virtual modem did not start");
            return;
        }
        rig.gsm.SetAutodetect(autodetect);
        if (!autodetect) rig.gsm.SetDriverIndex(kDrivers[state.range(0)]);
        QEventLoop loop;
        bool done = false;
        rig.gsm.OnAfterInit = [&](QObject*) {
            done = true;
            loop.quit();
        };
        QElapsedTimer t;
        t.start();
        if (!rig.port.Open()) {
            state.SkipWithError("port did not open");
            return;
        }
        RunUntil(loop, [&] { return done; });
        const double s = t.nsecsElapsed() / 1e9;
        if (!done || rig.log.timeouts > 0) {
            state.SkipWithError("initialisation did not end with OnAfterInit");
            return;
        }
        state.SetIterationTime(s);
        total += s;
        sends += rig.log.sends;
        completed += rig.log.completed;
        paused += rig.log.paused;
        ++n;
    }
    state.SetLabel(std::string(profile) + (autodetect ? " detect" : " driver given"));
    if (n) SetCounters(state, total, n, sends, completed, paused);
}
BENCHMARK(BM_OpenToAfterInit)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_SmsSendWaitRefID(benchmark::State& state)
{
    App();
    const char* profile = kProfiles[state.range(0)];
    Rig rig(profile);
    bool ready = false;
    rig.gsm.OnAfterInit = [&](QObject*) { ready = true; };
    QEventLoop loop;
    if (!rig.ok || !rig.port.Open() || !RunUntil(loop, [&] { return ready; })) {
        state.SkipWithError("initialisation did not end with OnAfterInit");
        return;
    }
    // The first message settles the state after the initialisation; it is not counted.
    rig.gsm.SmsSendWaitRefID(QStringLiteral("+12345678901"), QStringLiteral("Warm-up"), false);
    double total = 0;
    int sends = 0, completed = 0, paused = 0, n = 0;
    for (auto _ : state) {
        const int s0 = rig.log.sends, c0 = rig.log.completed, p0 = rig.log.paused;
        QElapsedTimer t;
        t.start();
        const QString ref =
            rig.gsm.SmsSendWaitRefID(QStringLiteral("+12345678901"), QStringLiteral("Server db1 is down"), false);
        const double s = t.nsecsElapsed() / 1e9;
        if (ref.trimmed().isEmpty()) {
            state.SkipWithError("no reference");
            return;
        }
        state.SetIterationTime(s);
        total += s;
        sends += rig.log.sends - s0;
        completed += rig.log.completed - c0;
        paused += rig.log.paused - p0;
        ++n;
    }
    state.SetLabel(profile);
    if (n) SetCounters(state, total, n, sends, completed, paused);
}
BENCHMARK(BM_SmsSendWaitRefID)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
