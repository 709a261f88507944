// TQuellpostApp: the alarm application without its window.
//
// It holds what the main window and the data module hold (the control state, the four tables, the three
// timers, the modem) and owns one small object per job: the event log, the job runner, the settings, the
// dispatch, the outgoing-folder monitor, the connection checker, the SMS commands, the modem page with the
// port switch, the modem watch, the status file, the mail when SMS cannot go out, the pair's lease and the
// command interpreter. It is the
// one place that wires them: each job gets the few collaborators it uses through its constructor and never
// sees this class (docs/architecture.md). The methods keep the names the rest of the documentation uses
// (SendSMS1, SpamSMS, ...), so that a reader goes from a name to its code in one step; the window and the
// headless service bind here.
//
// Handlers and the job guard are the job runner's (app/core/jobrunner.h): RunHandler shows an escaping
// error in an error box, and jobs never run inside one another.
#pragma once

#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/modem.h"
#include "app/core/servicetiming.h"
#include "app/core/tables.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace qp {

class TSettings;
class TDispatch;
class TFolderMonitor;
class TConnectionChecker;
class TModemPage;
class TInterpreter;
class TClusterLease;
class TModemWatch;
class TStatusFile;
class TSmsCommands;
class TMailFallback;

class TQuellpostApp : public QObject {
    Q_OBJECT
public:
    // aAppPath: the folder "beside the executable" (settings file, diagnostic log); see AppPaths.
    explicit TQuellpostApp(const QString& aAppPath, QObject* parent = nullptr);
    ~TQuellpostApp() override;

    // ---- What the window binds to ----
    TControls& Controls() { return fControls; }
    TAppTables& Tables() { return fTables; }
    TqpGsm& qpGsm1() { return fModem.Gsm(); }
    TqpComm& qpComm1() { return fModem.Port(); }
    TqpLogFile& qpLogFile1() { return fModem.LogFile(); }
    TModem& Modem() { return fModem; }
    QTimer& Timer_CheckDB() { return fTimerCheckDB; }
    QTimer& Timer_SendSMS() { return fTimerSendSMS; }
    QTimer& Timer2_ClearColSMS() { return fTimerClearColSMS; }

    TEventLog& EventLog() { return fEventLog; }
    TJobRunner& Jobs() { return fJobs; }
    TSettings& Settings() { return *fSettings; }
    TDispatch& Dispatch() { return *fDispatch; }
    TFolderMonitor& FolderMonitor() { return *fFolderMonitor; }
    TConnectionChecker& ConnectionChecker() { return *fConnectionChecker; }
    TModemPage& ModemPage() { return *fModemPage; }
    TInterpreter& Interpreter() { return *fInterpreter; }
    TClusterLease& Cluster() { return *fCluster; }
    TModemWatch& ModemWatch() { return *fModemWatch; }
    TStatusFile& StatusFile() { return *fStatusFile; }
    TSmsCommands& SmsCommands() { return *fSmsCommands; }
    TMailFallback& MailFallback() { return *fMailFallback; }

    // ---- Application-wide state ----
    QString sAppPath;  // folder of the settings file, ending with a separator; set by FormShow
    QString AppPathGiven() const { return fAppPathGiven; }
    int KolSMS_Current() const;
    // When the last connection and folder passes ended (UTC; invalid before the first).
    QDateTime LastConnectionPass() const;
    QDateTime LastFolderPass() const;
    // The text and time (UTC) of the last error: an Error entry of the log or an error box.
    QString LastError() const;
    QDateTime LastErrorTime() const;

    // ---- Time of the unattended service (tests shorten it here, never through the settings) ----
    using TServiceTiming = qp::TServiceTiming;
    TServiceTiming& ServiceTiming() { return fTiming; }
    // The current time, UTC, for what counts longer spans than a timer tick (the alert reminders). Tests
    // move it on through NowForTests instead of waiting.
    QDateTime Now() const { return NowForTests ? NowForTests() : QDateTime::currentDateTimeUtc(); }
    std::function<QDateTime()> NowForTests;

    // ---- Program entry and start-up ----
    // The data module's creation: the four tables open (a table file that is not ours raises, and is
    // never written to) and the hourly reset starts counting its first hour.
    void CreateDataModule();
    // The start-up sequence run when the window is shown (also by the headless service).
    void FormShow();
    // The error box of the start-up, a click or a tick: the handler ends, the program goes on. Returns
    // false when an error escaped aHandler.
    bool RunHandler(const std::function<void()>& aHandler);
    // Errors shown in an error box since the start.
    int EscapedErrors() const;
    // Ends the program as closing the main window does (signal closeRequested).
    void Close();
    // Something the status file shows changed: it is written on the next turn of the loop.
    void StatusChanged();
    // The end of the program: the port released, every table written (a table file that cannot be written
    // is reported in an error box). Also done by the destructor, silently.
    void Shutdown();
    // Asks running jobs to stop at the next message boundary (SIGTERM, window closing).
    void RequestStop();
    bool StopRequested() const;

    // ---- The methods of the main window, under their names ----
    void AddTocxMemo_Log(const QString& ss_log, bool addAllLog, const QString& addAllLog_Nomer,
                         const QString& addAllLog_Status);
    void CleraAllLog();
    void AddInfo(const QString& sCapt, const QString& sVal);
    // True when the modem reported this message sent.
    bool SendSMS1(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS);
    // SendSMS1 for a connection alert (queued when it fails): it may use the room kept for alerts. True when
    // the modem reported this message sent.
    bool SendConnectionAlert(const QString& NomerSMS, const QString& TextSMS);
    void CheckNotSendSMS();
    void SpamSMS();
    void TruComConnect();
    void GSMModemUP();
    void OpenPortGSMModem();
    void ReloadDriveList();
    void LoadINI();
    void SaveINI();
    void InterprComand(const QString& Comanda);

    // ---- Handlers (the window and the timers call these; each runs through RunHandler) ----
    void cxButton1Click();  // also cxButton2
    void cxButton_SpamSMSClick();
    void cxButton_SaveINIClick();
    void N1Click();              // memo popup "Очистить лог"
    void MenuItem1Click_Log();   // log grid popup "Очистить" (data module)
    void MenuItem1Click_Tray();  // tray menu "Закрыть"
    void cxButton_ClearDriverClick();
    void cxButton_LoadDriversClick();
    void cxButton_SendTestSMSClick();
    void cxButton_InterprComandClick();
    // A check box clicked by the user: its new state, then its click handler.
    void ClickCheckBox(const QString& aName, bool aChecked);
    // The port chosen in the port chooser (qpDeviceBox1) by the user.
    void qpDeviceBox1Change(int aIndex);

    // Answers the file-open dialog of "Загрузить" (filter "*.inf|*.inf|*.*|*.*"): the chosen path, or
    // empty when cancelled. The window installs a real dialog; the headless service has none.
    std::function<QString(const QString& aFilter)> OnOpenFileDialog;

    // ---- Job guard ----
    bool JobRunning() const;
    // Nothing under way with the modem: no exchange, no queue, no notice waiting (or the port is closed).
    bool ModemSettled();
    // Runs the event loop until ModemSettled() or aMs pass: a message is sent after the initialisation
    // that opening the port started, not in the middle of it (which would cut the initialisation short).
    void WaitModemSettled(int aMs = kModemSettleMs);
    static constexpr int kModemSettleMs = TModem::kSettleMs;
    QString RunningJob() const;

signals:
    // An error escaped a handler: the text of the error box.
    void errorBox(const QString& aMessage);
    // The main window is to be closed (tray menu item "Закрыть").
    void closeRequested();
    // A job started, advanced or ended (aDone == aTotal at its end): for progress shown by the window.
    void jobProgress(const QString& aJob, int aDone, int aTotal);
    // The modem is being opened and initialised (true) or that work has ended (false).
    void modemBusy(bool aBusy);
    // The start-up sequence ended: the window shows page "Рассылка SMS" and settings page "Общие настройки".
    void pagesSwitched();

public:
    // ---- For the job objects ----
    // Runs aJob framed by its two log entries (none when empty) unless another job runs: then a button
    // press is refused with a log entry, and any other caller's pass is held and run as soon as the
    // running job ends (one held pass per job name; a later one replaces it). Returns false when it did
    // not run now. aThen runs after the finish entry, still inside the guard (the queue retry).
    bool RunJob(const QString& aJob, bool aFromButton, const QString& aStartText, const QString& aFinishText,
                const std::function<void()>& aJob_, const std::function<void()>& aThen = {});
    // Names of the held passes, in the order they will run.
    QStringList HeldJobs() const;
    // The automatic retry of the unsent queue as a job of its own (held while another job runs).
    void RetryQueue();
    // The idle probe runs: timer ticks are held meanwhile as during a job.
    void SetProbeRunning(bool aRunning);
    // Runs aJob under the job guard without framing log entries (work of its own, such as answering
    // commands by SMS); false, with nothing run, while another job runs.
    bool RunQuietJob(const QString& aJob, const std::function<void()>& aJob_);
    void ReportProgress(const QString& aJob, int aDone, int aTotal);
    // The connection check framed by its log entries: "автоматической" for the start-up, the timer and the
    // end of a mute, "ручной" for the buttons, which then retry the unsent queue. (The folder check below
    // likewise.) False when it did not run now.
    bool RunConnectionCheck(bool aManual);

    // Timer ticks and the timer switches' click handlers (run by the timers and check boxes).
    void Timer_CheckDBTimer();
    void Timer_SendSMSTimer();
    void Timer2_ClearColSMSTimer();
    void cxCheckBox_CheckDB_TimerClick();
    void cxCheckBox_SpamSMS_TimerClick();
    // An automatic connection pass outside the timer (a cluster take-over): now, or held while another job
    // runs. False when it did not run now.
    bool RunConnectionPass();

private:
    void DeclareControls();
    void WireEvents();
    // A timer switch's click: armed with the minute box's value and "Таймер <name> инициализирован. ",
    // or stopped and "Таймер <name> выключен. ".
    void SwitchTimer(QTimer& aTimer, const QString& aBox, const QString& aMinutes, const QString& aName);
    // Interval from the minute box, started (no log entry).
    void ArmTimer(QTimer& aTimer, const QString& aMinutes);
    void RunFolderCheck(bool aManual);

    QString fAppPathGiven;
    TControls fControls;
    TAppTables fTables;
    TServiceTiming fTiming;
    QDateTime fConnectionDutySince;  // since when the automatic connection check has been this node's to run
    // The log and the job runner come before the modem, which waits on the runner's stop request.
    TEventLog fEventLog;
    TJobRunner fJobs;
    TModem fModem;
    QTimer fTimerCheckDB;
    QTimer fTimerSendSMS;
    QTimer fTimerClearColSMS;

    std::unique_ptr<TSettings> fSettings;
    std::unique_ptr<TDispatch> fDispatch;
    std::unique_ptr<TFolderMonitor> fFolderMonitor;
    std::unique_ptr<TConnectionChecker> fConnectionChecker;
    std::unique_ptr<TModemPage> fModemPage;
    std::unique_ptr<TInterpreter> fInterpreter;
    std::unique_ptr<TModemWatch> fModemWatch;
    std::unique_ptr<TStatusFile> fStatusFile;
    std::unique_ptr<TClusterLease> fCluster;
    std::unique_ptr<TSmsCommands> fSmsCommands;
    std::unique_ptr<TMailFallback> fMailFallback;
    bool fShutDown = false;
};

}  // namespace qp
