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

// A probe on its pool thread: connects, runs the job's queries, and hands the result to the Run (or, when
// the Run abandoned it, counts itself out of AbandonedProbes).
void RunProbe(const std::shared_ptr<TRunShared>& aShared, qsizetype aIndex, std::unique_ptr<TConnectionProbe> aProbe,
              const QString& aText, const QString& aIdentifier)
{
    bool ok = false;
    QString message;
    QList<TQueryResult> results;
    try {
        aProbe->Connect(aText);
        ok = true;
        results = aProbe->QueryResults();
    } catch (const TProbeError& e) {
        message = e.Message();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("unknown error");
    }
    aProbe.reset();  // the driver's handles are released on the thread that opened them
    std::lock_guard lock(aShared->m);
    TRunShared::TResult& r = aShared->results[size_t(aIndex)];
    r.done = true;
    r.ok = ok;
    r.message = message;
    r.results = std::move(results);
    if (r.abandoned) AbandonedProbes().Remove(aIdentifier);
    aShared->arrived.push_back(aIndex);
    aShared->anyDone = true;
    if (aShared->waker) QMetaObject::invokeMethod(aShared->waker, "quit", Qt::QueuedConnection);
    aShared->arrivedSignal.notify_all();
}

// One Run on the calling thread: starts the jobs as places free up, collects their results and time-outs,
// and waits in slices with the event loop turning until every job has its outcome.
class TRun {
public:
    TRun(const QList<TProbeJob>& aJobs, const TProbeRunner::TFactory& aFactory,
         const TProbeRunner::TOutcomeHandler& aOnOutcome, int aTimeoutMs, int aParallel)
        : fJobs(aJobs), fFactory(aFactory), fOnOutcome(aOnOutcome), fTimeoutMs(aTimeoutMs), fParallel(aParallel),
          fSlowAfterMs(std::max(1, aTimeoutMs / 4)), fCount(aJobs.size()), fOutcomes(fCount),
          fState(size_t(fCount), TJobState::Waiting), fStarted{size_t(fCount)}
    {
        fShared->results.resize(size_t(fCount));
    }

    QList<TProbeOutcome> Run()
    {
        while (true) {
            const int waitMs = Pump();
            if (fFinished == fCount) break;
            Wait(waitMs);
        }
        return fOutcomes;
    }

private:
    // What a look at the running jobs found: how many still hold a place (not yet slow), how many are in
    // flight, and the ms until the next thing to check.
    struct TLoad {
        int active = 0;
        int inFlight = 0;
        qint64 nextCheck = kProbeSliceMs;
    };

    // A job with queries may take the time-out once for the connection and once per query.
    qint64 Deadline(qsizetype i) const
    {
        return std::min<qint64>(qint64(fTimeoutMs) * (1 + fJobs[i].queries.size()), INT_MAX);
    }

    void Finish(qsizetype i, bool aOk, const QString& aMessage, QList<TQueryResult> aResults = {})
    {
        fState[size_t(i)] = TJobState::Finished;
        TProbeOutcome& outcome = fOutcomes[i];
        outcome.ok = aOk;
        // The driver's message may quote the secret as it was written (libpq: an undecodable value).
        const auto mask = [&](const QString& aText) {
            return MaskConnectionSecrets(
                TSecrets::MaskValues(aText, ConnectionSecrets(fJobs[i].identifier, fJobs[i].connectText)));
        };
        outcome.message = aOk ? QString() : mask(aMessage);
        for (TQueryResult& r : aResults)
            if (!r.error.isEmpty()) r.error = mask(r.error);
        outcome.results = aOk ? std::move(aResults) : QList<TQueryResult>();
        ++fFinished;
        if (fOnOutcome) fOnOutcome(i, outcome);
    }

    void Start(qsizetype i)
    {
        const TProbeJob& job = fJobs[i];
        std::unique_ptr<TConnectionProbe> probe = fFactory ? fFactory(job.identifier) : nullptr;
        if (!probe) {
            Finish(i, false, UnknownProbeText(job.identifier));
            return;
        }
        if (const int stuck = AbandonedProbes().Count(job.identifier); stuck >= kProbeMaxAbandoned) {
            Finish(i, false, TProbeRunner::AbandonedText(job.identifier, stuck));
            return;
        }
        probe->SetDriverTimeoutMs(int(std::min<qint64>(qint64(fTimeoutMs) + kProbeDriverExtraMs, INT_MAX)));
        probe->SetQueries(job.queries);
        probe->SetStatementTimeoutMs(fTimeoutMs);
        fState[size_t(i)] = TJobState::Running;
        fStarted[size_t(i)].start();
        fRunning.push_back(i);
        ProbeThreads().Start(
            [shared = fShared, i, probe = std::move(probe), text = job.connectText,
             identifier = job.identifier]() mutable { RunProbe(shared, i, std::move(probe), text, identifier); });
    }

    // The results that came in since the last look. Only the jobs that arrived are looked at: a pass of
    // thousands of entries costs no scan of the whole list per result.
    void CollectArrived()
    {
        std::vector<std::pair<qsizetype, TRunShared::TResult>> arrived;
        {
            std::lock_guard lock(fShared->m);
            fShared->anyDone = false;
            for (qsizetype i : fShared->arrived)
                if (fState[size_t(i)] == TJobState::Running) arrived.emplace_back(i, fShared->results[size_t(i)]);
            fShared->arrived.clear();
        }
        for (const auto& [i, r] : arrived) Finish(i, r.ok, r.message, r.results);
    }

    // Abandoned: the worker finishes on its own and its result is dropped; until then it counts against its
    // identifier's cap.
    void Abandon(qsizetype i, qint64 aLimit)
    {
        {
            std::lock_guard lock(fShared->m);
            if (!fShared->results[size_t(i)].done) {
                fShared->results[size_t(i)].abandoned = true;
                AbandonedProbes().Add(fJobs[i].identifier);
            }
        }
        Finish(i, false, TProbeRunner::TimeoutMessage(int(aLimit)));
    }

    bool IsRunning(qsizetype i) const { return fState[size_t(i)] == TJobState::Running; }

    // The running jobs past their deadline abandoned; the others counted.
    TLoad CheckRunning()
    {
        TLoad load;
        std::erase_if(fRunning, [&](qsizetype i) { return !IsRunning(i); });
        for (qsizetype i : fRunning) {
            const qint64 elapsed = fStarted[size_t(i)].elapsed();
            const qint64 limit = Deadline(i);
            if (elapsed >= limit) {
                Abandon(i, limit);
                continue;
            }
            ++load.inFlight;
            load.nextCheck = std::min(load.nextCheck, limit - elapsed);
            if (elapsed < fSlowAfterMs) {
                ++load.active;
                load.nextCheck = std::min(load.nextCheck, fSlowAfterMs - elapsed);
            }
        }
        std::erase_if(fRunning, [&](qsizetype i) { return !IsRunning(i); });
        return load;
    }

    // Collects results and time-outs, starts what may start; returns the ms until the next thing to check.
    int Pump()
    {
        CollectArrived();
        TLoad load = CheckRunning();
        while (fNextWaiting < fCount && load.active < fParallel && load.inFlight < kProbeMaxThreads) {
            const qsizetype i = fNextWaiting++;
            Start(i);
            if (IsRunning(i)) {
                ++load.active;
                ++load.inFlight;
                load.nextCheck = std::min<qint64>(load.nextCheck, fSlowAfterMs);
            }
        }
        return int(std::max<qint64>(load.nextCheck, 1));
    }

    // Waits with the event loop turning until a result arrives or aWaitMs (at most kProbeSliceMs) passed.
    void Wait(int aWaitMs)
    {
        QEventLoop loop;
        {
            std::lock_guard lock(fShared->m);
            if (fShared->anyDone) return;  // a result came in while pumping: look again at once
            fShared->waker = &loop;
        }
        QTimer slice;
        slice.setSingleShot(true);
        slice.setTimerType(Qt::PreciseTimer);
        QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
        slice.start(std::min(aWaitMs, kProbeSliceMs));
        const int rc = loop.exec();
        std::unique_lock lock(fShared->m);
        fShared->waker = nullptr;
        // While the application is quitting, event loops return at once (-1): wait on the workers instead
        // of spinning.
        if (rc == -1)
            fShared->arrivedSignal.wait_for(lock, std::chrono::milliseconds(std::min(aWaitMs, kProbeSliceMs)),
                                            [&] { return fShared->anyDone; });
    }

    const QList<TProbeJob>& fJobs;
    const TProbeRunner::TFactory& fFactory;
    const TProbeRunner::TOutcomeHandler& fOnOutcome;
    const int fTimeoutMs;
    const int fParallel;
    // A probe still connecting after this long is waiting on its server and no longer holds a place.
    const int fSlowAfterMs;
    const qsizetype fCount;
    QList<TProbeOutcome> fOutcomes;
    // What the Run shares with its workers; it outlives the Run while an abandoned worker still holds it.
    std::shared_ptr<TRunShared> fShared = std::make_shared<TRunShared>();
    std::vector<TJobState> fState;
    std::vector<QElapsedTimer> fStarted;
    std::vector<qsizetype> fRunning;  // the jobs started and not finished, oldest first
    qsizetype fNextWaiting = 0;
    qsizetype fFinished = 0;
};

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
    if (aJobs.isEmpty()) return {};
    return TRun(aJobs, fFactory, fOnOutcome, fTimeoutMs, fParallel).Run();
}

}  // namespace qp
