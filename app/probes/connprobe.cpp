// The probe registry and the runner that keeps probes off the calling thread.
#include "app/probes/connprobe.h"

#include "app/core/secrets.h"

#include <QElapsedTimer>
#include <QHash>
#include <QEventLoop>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace qp {

// Defined in connprobe_drivers.cpp.
std::unique_ptr<TConnectionProbe> CreateOdbcProbe();
std::unique_ptr<TConnectionProbe> CreatePostgreSqlProbe();
std::unique_ptr<TConnectionProbe> CreateSqliteProbe();

namespace {

struct TRegistryRow {
    const char* identifier;
    std::unique_ptr<TConnectionProbe> (*create)();
};

const TRegistryRow kRegistry[] = {
    {"ODBC", CreateOdbcProbe},
    {"PostgreSQL", CreatePostgreSqlProbe},
    {"SQLite", CreateSqliteProbe},
};

// ---- Probe threads ------------------------------------------------------------------------------------
//
// Probes run on threads of this pool: a thread that has run a probe takes the next one already queued, and
// ends when none is waiting. It is not kept longer: the database drivers' TLS library
// keeps state per thread that is freed only when the thread ends, and a thread still idle at exit would
// outlive that library's own clean-up (the sanitizer build reports it as a leak). A thread abandoned by its
// Run (time-out) goes on until its driver call returns; the drivers' own time-outs are set to the Run's, so
// that happens soon after. At exit the threads still busy get kProbeExitGraceMs to end and are joined; any
// that a driver still holds after that are detached, so a stuck driver call never holds up the program's
// end. A detached thread touches nothing of this object: what it shares with it lives in reference-counted
// blocks the thread holds itself.

struct TPoolShared {
    std::mutex m;
    std::condition_variable ended;  // a thread finished a task or left
    std::deque<std::function<void()>> queue;
    int busy = 0;
    bool stopping = false;
};

class TProbeThreads {
public:
    template <class F>
    void Start(F&& aWork)
    {
        // std::function needs a copyable target; the work holds move-only parts (the probe).
        auto work = std::make_shared<std::decay_t<F>>(std::forward<F>(aWork));
        std::lock_guard lock(fMutex);
        ReapLocked();
        {
            std::lock_guard l(fShared->m);
            fShared->queue.emplace_back([work] { (*work)(); });
        }
        auto left = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([shared = fShared, left] {
            Serve(*shared);
            {
                std::lock_guard l(shared->m);
                left->store(true);
            }
            shared->ended.notify_all();
        });
        fThreads.push_back({std::move(thread), std::move(left)});
    }

    // Probes running or queued now.
    int Running()
    {
        std::lock_guard lock(fMutex);
        ReapLocked();
        std::lock_guard l(fShared->m);
        return fShared->busy + int(fShared->queue.size());
    }

    ~TProbeThreads()
    {
        std::lock_guard lock(fMutex);
        {
            std::unique_lock l(fShared->m);
            fShared->stopping = true;
            fShared->queue.clear();
            fShared->ended.wait_for(l, std::chrono::milliseconds(kProbeExitGraceMs), [this] {
                return std::all_of(fThreads.begin(), fThreads.end(), [](const TEntry& e) { return e.left->load(); });
            });
        }
        for (TEntry& e : fThreads) {
            if (e.left->load())
                e.thread.join();
            else
                e.thread.detach();
        }
    }

private:
    struct TEntry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> left;
    };

    // A pool thread: runs queued work until none is waiting or the pool stops.
    static void Serve(TPoolShared& aShared)
    {
        std::unique_lock l(aShared.m);
        while (!aShared.stopping && !aShared.queue.empty()) {
            std::function<void()> task = std::move(aShared.queue.front());
            aShared.queue.pop_front();
            ++aShared.busy;
            l.unlock();
            // The work and what it holds are released before the thread counts as free.
            task();
            task = nullptr;
            l.lock();
            --aShared.busy;
            aShared.ended.notify_all();
        }
    }

    void ReapLocked()
    {
        for (auto it = fThreads.begin(); it != fThreads.end();) {
            if (it->left->load()) {
                it->thread.join();
                it = fThreads.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex fMutex;
    std::list<TEntry> fThreads;
    std::shared_ptr<TPoolShared> fShared = std::make_shared<TPoolShared>();
};

TProbeThreads& ProbeThreads()
{
    static TProbeThreads threads;
    return threads;
}

// Probes abandoned by their Run (time-out) and still inside their driver, per identifier, for the whole
// process: over kProbeMaxAbandoned of one identifier, new probes of it fail at once until one comes back,
// so a driver that never returns cannot pile up threads pass after pass.
class TAbandonedProbes {
public:
    int Count(const QString& aIdentifier)
    {
        std::lock_guard lock(fMutex);
        return fCount.value(aIdentifier.toLower());
    }
    void Add(const QString& aIdentifier)
    {
        std::lock_guard lock(fMutex);
        ++fCount[aIdentifier.toLower()];
    }
    void Remove(const QString& aIdentifier)
    {
        std::lock_guard lock(fMutex);
        if (--fCount[aIdentifier.toLower()] <= 0) fCount.remove(aIdentifier.toLower());
    }

private:
    std::mutex fMutex;
    QHash<QString, int> fCount;
};

TAbandonedProbes& AbandonedProbes()
{
    // Never destroyed: a thread left inside its driver at exit may still count itself back.
    static TAbandonedProbes* abandoned = new TAbandonedProbes;
    return *abandoned;
}

// ---- One Run ------------------------------------------------------------------------------------------

// What a Run shares with its worker threads. It outlives the Run while an abandoned worker still holds it.
struct TRunShared {
    struct TResult {
        bool done = false;
        bool ok = false;
        bool abandoned = false;  // timed out: the worker counts itself out of AbandonedProbes when it ends
        QString message;
        QList<TQueryResult> results;
    };
    std::mutex m;
    std::vector<TResult> results;
    std::vector<qsizetype> arrived;  // jobs whose result came in since the runner last looked
    bool anyDone = false;            // a result arrived since the runner last looked
    QEventLoop* waker = nullptr;     // the loop the runner waits in, while it waits
    std::condition_variable arrivedSignal;
};

enum class TJobState { Waiting, Running, Finished };

}  // namespace

namespace {

const TRegistryRow* FindProbe(const QString& aIdentifier)
{
    for (const TRegistryRow& row : kRegistry)
        if (aIdentifier.compare(QLatin1String(row.identifier), Qt::CaseInsensitive) == 0) return &row;
    return nullptr;
}

}  // namespace

std::unique_ptr<TConnectionProbe> CreateConnectionProbe(const QString& aIdentifier)
{
    const TRegistryRow* row = FindProbe(aIdentifier);
    return row ? row->create() : nullptr;
}

bool IsProbeIdentifier(const QString& aIdentifier) { return FindProbe(aIdentifier) != nullptr; }

QString UnknownProbeText(const QString& aIdentifier)
{
    QStringList known;
    for (const TRegistryRow& row : kRegistry) known << QLatin1String(row.identifier);
    return QStringLiteral("no probe named \"%1\"; known: %2").arg(aIdentifier, known.join(QStringLiteral(", ")));
}

TQueryResult TConnectionProbe::ValueResult(const QString& aFirst, bool aNull, const QString& aSecond)
{
    TQueryResult r;
    r.note = aSecond.simplified();
    const QString text = aFirst.trimmed();
    bool number = false;
    const double value = text.toDouble(&number);
    if (aNull) {
        r.error = QStringLiteral("the first column is NULL, not a number");
    } else if (number && std::isfinite(value)) {
        r.ok = true;
        r.value = value;
    } else if (text == u"t" || text.compare(u"true", Qt::CaseInsensitive) == 0) {
        r.ok = true;
        r.value = 1;
    } else if (text == u"f" || text.compare(u"false", Qt::CaseInsensitive) == 0) {
        r.ok = true;
        r.value = 0;
    } else {
        r.error = QStringLiteral("the first column is no number: \"%1\"").arg(text.left(40));
    }
    return r;
}

int RunningProbeThreads() { return ProbeThreads().Running(); }

TProbeRunner::TProbeRunner() : TProbeRunner(CreateConnectionProbe) {}

TProbeRunner::TProbeRunner(TFactory aFactory) : fFactory(std::move(aFactory)) {}

QString TProbeRunner::TimeoutMessage(int aMs) { return QStringLiteral("no answer within %1 ms").arg(aMs); }

QString TProbeRunner::AbandonedText(const QString& aIdentifier, int aStuck)
{
    return QStringLiteral("not tried: %1 earlier %2 probes are still waiting for their driver to return")
        .arg(aStuck)
        .arg(aIdentifier);
}

QList<TProbeOutcome> TProbeRunner::Run(const QList<TProbeJob>& aJobs)
{
    const qsizetype count = aJobs.size();
    QList<TProbeOutcome> outcomes(count);
    if (count == 0) return outcomes;

    const int timeoutMs = fTimeoutMs;
    // A probe still connecting after this long is waiting on its server and no longer holds a place.
    const int slowAfterMs = std::max(1, timeoutMs / 4);
    auto shared = std::make_shared<TRunShared>();
    shared->results.resize(size_t(count));
    std::vector<TJobState> state(size_t(count), TJobState::Waiting);
    std::vector<QElapsedTimer> started{size_t(count)};
    qsizetype nextWaiting = 0;
    qsizetype finished = 0;

    // A job with queries may take the time-out once for the connection and once per query.
    auto deadline = [&](qsizetype i) {
        return std::min<qint64>(qint64(timeoutMs) * (1 + aJobs[i].queries.size()), INT_MAX);
    };
    auto finish = [&](qsizetype i, bool aOk, const QString& aMessage, QList<TQueryResult> aResults = {}) {
        state[size_t(i)] = TJobState::Finished;
        outcomes[i].ok = aOk;
        // The driver's message may quote the secret as it was written (libpq: an undecodable value).
        const auto mask = [&](const QString& aText) {
            return MaskConnectionSecrets(
                TSecrets::MaskValues(aText, ConnectionSecrets(aJobs[i].identifier, aJobs[i].connectText)));
        };
        outcomes[i].message = aOk ? QString() : mask(aMessage);
        for (TQueryResult& r : aResults)
            if (!r.error.isEmpty()) r.error = mask(r.error);
        outcomes[i].results = aOk ? std::move(aResults) : QList<TQueryResult>();
        ++finished;
        if (fOnOutcome) fOnOutcome(i, outcomes[i]);
    };

    std::vector<qsizetype> running;  // the jobs started and not finished, oldest first

    auto start = [&](qsizetype i) {
        const TProbeJob& job = aJobs[i];
        std::unique_ptr<TConnectionProbe> probe = fFactory ? fFactory(job.identifier) : nullptr;
        if (!probe) {
            finish(i, false, UnknownProbeText(job.identifier));
            return;
        }
        if (const int stuck = AbandonedProbes().Count(job.identifier); stuck >= kProbeMaxAbandoned) {
            finish(i, false, AbandonedText(job.identifier, stuck));
            return;
        }
        probe->SetDriverTimeoutMs(int(std::min<qint64>(qint64(timeoutMs) + kProbeDriverExtraMs, INT_MAX)));
        probe->SetQueries(job.queries);
        probe->SetStatementTimeoutMs(timeoutMs);
        state[size_t(i)] = TJobState::Running;
        started[size_t(i)].start();
        running.push_back(i);
        ProbeThreads().Start(
            [shared, i, probe = std::move(probe), text = job.connectText, identifier = job.identifier]() mutable {
                bool ok = false;
                QString message;
                QList<TQueryResult> results;
                try {
                    probe->Connect(text);
                    ok = true;
                    results = probe->QueryResults();
                } catch (const TProbeError& e) {
                    message = e.Message();
                } catch (const std::exception& e) {
                    message = QString::fromUtf8(e.what());
                } catch (...) {
                    message = QStringLiteral("unknown error");
                }
                probe.reset();  // the driver's handles are released on the thread that opened them
                std::lock_guard lock(shared->m);
                TRunShared::TResult& r = shared->results[size_t(i)];
                r.done = true;
                r.ok = ok;
                r.message = message;
                r.results = std::move(results);
                if (r.abandoned) AbandonedProbes().Remove(identifier);
                shared->arrived.push_back(i);
                shared->anyDone = true;
                if (shared->waker) QMetaObject::invokeMethod(shared->waker, "quit", Qt::QueuedConnection);
                shared->arrivedSignal.notify_all();
            });
    };

    // Collects results and time-outs, starts what may start; returns the ms until the next thing to check.
    auto pump = [&]() -> int {
        // Only the jobs that arrived or run are looked at: a pass of thousands of entries costs no scan of
        // the whole list per result.
        std::vector<std::pair<qsizetype, TRunShared::TResult>> arrived;
        {
            std::lock_guard lock(shared->m);
            shared->anyDone = false;
            for (qsizetype i : shared->arrived)
                if (state[size_t(i)] == TJobState::Running) arrived.emplace_back(i, shared->results[size_t(i)]);
            shared->arrived.clear();
        }
        for (const auto& [i, r] : arrived) finish(i, r.ok, r.message, r.results);
        int active = 0;
        int inFlight = 0;
        qint64 nextCheck = kProbeSliceMs;
        std::erase_if(running, [&](qsizetype i) { return state[size_t(i)] != TJobState::Running; });
        for (qsizetype i : running) {
            const qint64 elapsed = started[size_t(i)].elapsed();
            const qint64 limit = deadline(i);
            if (elapsed >= limit) {
                // Abandoned: the worker finishes on its own and its result is dropped; until then it counts
                // against its identifier's cap.
                {
                    std::lock_guard lock(shared->m);
                    if (!shared->results[size_t(i)].done) {
                        shared->results[size_t(i)].abandoned = true;
                        AbandonedProbes().Add(aJobs[i].identifier);
                    }
                }
                finish(i, false, TimeoutMessage(int(limit)));
                continue;
            }
            ++inFlight;
            nextCheck = std::min(nextCheck, limit - elapsed);
            if (elapsed < slowAfterMs) {
                ++active;
                nextCheck = std::min(nextCheck, slowAfterMs - elapsed);
            }
        }
        std::erase_if(running, [&](qsizetype i) { return state[size_t(i)] != TJobState::Running; });
        while (nextWaiting < count && active < fParallel && inFlight < kProbeMaxThreads) {
            const qsizetype i = nextWaiting++;
            start(i);
            if (state[size_t(i)] == TJobState::Running) {
                ++active;
                ++inFlight;
                nextCheck = std::min<qint64>(nextCheck, slowAfterMs);
            }
        }
        return int(std::max<qint64>(nextCheck, 1));
    };

    while (true) {
        const int waitMs = pump();
        if (finished == count) break;
        QEventLoop loop;
        {
            std::lock_guard lock(shared->m);
            if (shared->anyDone) continue;  // a result came in while pumping: look again at once
            shared->waker = &loop;
        }
        QTimer slice;
        slice.setSingleShot(true);
        slice.setTimerType(Qt::PreciseTimer);
        QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
        slice.start(std::min(waitMs, kProbeSliceMs));
        const int rc = loop.exec();
        std::unique_lock lock(shared->m);
        shared->waker = nullptr;
        // While the application is quitting, event loops return at once (-1): wait on the workers instead
        // of spinning.
        if (rc == -1)
            shared->arrivedSignal.wait_for(lock, std::chrono::milliseconds(std::min(waitMs, kProbeSliceMs)),
                                           [&] { return shared->anyDone; });
    }
    return outcomes;
}

}  // namespace qp
