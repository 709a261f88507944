#include "app/core/jobrunner.h"

#include "app/core/eventlog.h"

#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace qp {

namespace {

QString JobBusyText() { return QStringLiteral("Задание уже выполняется. Отмена действия."); }

}  // namespace

bool TJobRunner::RunHandler(const std::function<void()>& aHandler)
{
    QString message;
    try {
        aHandler();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
        if (message.isEmpty()) message = QStringLiteral("Неизвестная ошибка");
    } catch (...) {
        message = QStringLiteral("Неизвестная ошибка");
    }
    if (message.isNull()) return true;
    // The box, the journal and stderr show it: a driver's message can quote a password.
    message = fLog.Secrets().Mask(message);
    ++fEscapedErrors;
    fLog.NoteError(message);
    emit errorBox(message);
    return false;
}

bool TJobRunner::RunJob(const QString& aJob, bool aFromButton, const QString& aStartText, const QString& aFinishText,
                        const std::function<void()>& aJob_, const std::function<void()>& aThen)
{
    // A send outside any job (a caller of SendSMS1 of its own) counts as running too: nothing is sent in
    // the middle of another message's wait.
    // The idle probe holds every job, a button's too: a job run inside the probe's wait would talk to the
    // modem in the middle of the probe's exchange.
    if (Busy() || fProbeRunning) {
        if (aFromButton && !fProbeRunning) {
            fLog.AddTocxMemo_Log(JobBusyText(), true, QString(), logstatus::Warning);
            return false;
        }
        // Held, not dropped: the pass runs once the running job has ended.
        THeldJob held{aJob, [=, this] { RunJob(aJob, false, aStartText, aFinishText, aJob_, aThen); }};
        const auto same = std::find_if(fHeld.begin(), fHeld.end(), [&](const THeldJob& h) { return h.name == aJob; });
        if (same != fHeld.end())
            *same = std::move(held);
        else
            fHeld << std::move(held);
        return false;
    }
    fRunningJob = aJob;
    const auto reset = qScopeGuard([this] {
        fRunningJob.clear();
        ScheduleHeldJobs();
    });
    if (!aStartText.isEmpty()) fLog.AddTocxMemo_Log(aStartText, true, QString(), logstatus::Info);
    aJob_();
    fLastCompleted.insert(aJob, QDateTime::currentDateTimeUtc());
    if (!aFinishText.isEmpty()) fLog.AddTocxMemo_Log(aFinishText, true, QString(), logstatus::Info);
    if (aThen) aThen();
    return true;
}

bool TJobRunner::RunQuietJob(const QString& aJob, const std::function<void()>& aJob_)
{
    if (Busy() || fProbeRunning) return false;
    fRunningJob = aJob;
    const auto reset = qScopeGuard([this] {
        fRunningJob.clear();
        // Passes held while this ran go now, as after any other job.
        ScheduleHeldJobs();
    });
    aJob_();
    fLastCompleted.insert(aJob, QDateTime::currentDateTimeUtc());
    return true;
}

void TJobRunner::HoldFirst(const QString& aName, const std::function<void()>& aRun)
{
    fHeld.erase(std::remove_if(fHeld.begin(), fHeld.end(), [&](const THeldJob& h) { return h.name == aName; }),
                fHeld.end());
    fHeld.prepend(THeldJob{aName, aRun});
    // A running job's end schedules the held passes; a send outside any job is looked at again shortly.
    ScheduleHeldJobs(Sending() ? 50 : 0);
}

QStringList TJobRunner::HeldJobs() const
{
    QStringList out;
    for (const THeldJob& h : fHeld) out << h.name;
    return out;
}

void TJobRunner::SendEnded()
{
    if (fSendDepth > 0) --fSendDepth;
    // A pass held behind a send outside any job: no job's end will schedule it.
    if (fSendDepth == 0 && fRunningJob.isEmpty()) ScheduleHeldJobs();
}

void TJobRunner::SetProbeRunning(bool aRunning)
{
    fProbeRunning = aRunning;
    if (!aRunning) ScheduleHeldJobs();
}

void TJobRunner::RunHeldJobs()
{
    fHeldScheduled = false;
    if (fStopRequested) {
        fHeld.clear();
        return;
    }
    if (!fRunningJob.isEmpty() || fHeld.isEmpty()) return;
    if (fProbeRunning) return;  // its end schedules the held passes
    if (Sending()) {
        // A send outside any job: look again once it is over.
        ScheduleHeldJobs(50);
        return;
    }
    const THeldJob next = fHeld.takeFirst();
    // Its end schedules the next held pass.
    RunHandler(next.run);
    if (fRunningJob.isEmpty()) ScheduleHeldJobs();
}

void TJobRunner::ScheduleHeldJobs(int aDelayMs)
{
    if (fHeld.isEmpty() || fHeldScheduled) return;
    fHeldScheduled = true;
    QTimer::singleShot(aDelayMs, this, [this] { RunHeldJobs(); });
}

}  // namespace qp
