// TJobRunner: the handler call and the job guard every job runs under.
//
// Handlers: every click, tick and the start-up sequence run through RunHandler, which behaves like the
// UI framework's handler call: an error that escapes is shown in an error box (the errorBox signal; the
// window shows a dialog, the headless service writes "Quellpost: <message>" to standard error) and the
// rest of that handler is skipped; the program goes on.
//
// Jobs never run inside one another: while a connection check, a folder check, a retry of the unsent
// queue or the test sender runs (its sends wait for the modem with the event loop running), a button press
// for a check is refused with a log entry, and a timer tick (or the test sender, or the automatic retry) is
// held: that job runs as soon as the running one ends, at most one held pass per job, so coinciding timers
// both run every time. A send outside any job (a caller of its own, marked with SendStarted/SendEnded)
// counts as running too (its end runs what it held), and so does the modem's idle probe, which holds a
// button's job as well (it runs when the probe ends).
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace qp {

class TEventLog;

// The names of the two passes the status file reports on (also their progress names).
namespace jobname {
inline const QString ConnectionCheck = QStringLiteral("TruComConnect");
inline const QString FolderCheck = QStringLiteral("SpamSMS");
}  // namespace jobname

class TJobRunner : public QObject {
    Q_OBJECT
public:
    explicit TJobRunner(TEventLog& aLog, QObject* parent = nullptr) : QObject(parent), fLog(aLog) {}

    // Runs aHandler; an error that escapes it is noted as the last error and shown in an error box.
    // Returns false when an error escaped.
    bool RunHandler(const std::function<void()>& aHandler);
    // Errors shown in an error box since the start.
    int EscapedErrors() const { return fEscapedErrors; }

    // Runs aJob framed by its two log entries (none when empty) unless another job runs: then a button
    // press is refused with a log entry, and any other caller's pass is held and run as soon as the
    // running job ends (one held pass per job name; a later one replaces it). Returns false when it did
    // not run now. aThen runs after the finish entry, still inside the guard (the queue retry).
    bool RunJob(const QString& aJob, bool aFromButton, const QString& aStartText, const QString& aFinishText,
                const std::function<void()>& aJob_, const std::function<void()>& aThen = {});
    // Runs aJob under the job guard without framing log entries (work of its own, such as answering
    // commands by SMS); false, with nothing run, while another job runs.
    bool RunQuietJob(const QString& aJob, const std::function<void()>& aJob_);
    // Holds aRun ahead of every held pass, to run as soon as no job runs and no message is being sent (the
    // texts a pair's take-over must send first); one per name.
    void HoldFirst(const QString& aName, const std::function<void()>& aRun);
    // Names of the held passes, in the order they will run.
    QStringList HeldJobs() const;
    // Forgets the held passes (the end of the program).
    void DropHeldJobs() { fHeld.clear(); }

    bool JobRunning() const { return !fRunningJob.isEmpty(); }
    QString RunningJob() const { return fRunningJob; }
    // When a run of aJob last came to its end without an error (UTC; invalid before the first).
    QDateTime LastCompleted(const QString& aJob) const { return fLastCompleted.value(aJob); }

    // A send outside any job is under way (waiting for the modem with the event loop turning).
    void SendStarted() { ++fSendDepth; }
    void SendEnded();
    bool Sending() const { return fSendDepth > 0; }
    // A job runs or a message is being sent: nothing else may talk to the modem.
    bool Busy() const { return JobRunning() || Sending(); }
    // The idle probe runs: every job, a button's too, is held meanwhile and runs at its end.
    void SetProbeRunning(bool aRunning);

    // Asks running jobs to stop at the next message boundary (SIGTERM, window closing).
    void RequestStop() { fStopRequested = true; }
    bool StopRequested() const { return fStopRequested; }

    void ReportProgress(const QString& aJob, int aDone, int aTotal) { emit jobProgress(aJob, aDone, aTotal); }

signals:
    // An error escaped a handler: the text of the error box.
    void errorBox(const QString& aMessage);
    // A job started, advanced or ended (aDone == aTotal at its end): for progress shown by the window.
    void jobProgress(const QString& aJob, int aDone, int aTotal);

private:
    // Runs the first held pass when no job runs (on the turn of the loop after a job ended).
    void RunHeldJobs();
    // RunHeldJobs after aDelayMs when a pass is held and no run of it is scheduled yet.
    void ScheduleHeldJobs(int aDelayMs = 0);

    TEventLog& fLog;
    QString fRunningJob;
    bool fProbeRunning = false;
    int fSendDepth = 0;
    struct THeldJob {
        QString name;
        std::function<void()> run;
    };
    QList<THeldJob> fHeld;
    bool fHeldScheduled = false;
    QHash<QString, QDateTime> fLastCompleted;
    int fEscapedErrors = 0;
    bool fStopRequested = false;
};

}  // namespace qp
