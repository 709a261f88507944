// TQuellpostApp: the alarm application without its window.
//
// It holds what the main window and the data module hold (the control state, the four tables, the three
// timers, the modem component with its serial port and diagnostic log file) and owns one small object per
// job: the event log, the settings, the dispatch, the outgoing-folder monitor, the connection checker, the
// modem page with the port switch, and the command interpreter. The methods keep the names the rest of the
// documentation uses (SendSMS1, SpamSMS, ...), so that a reader goes from a name to its code in one step.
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
// both run every time.
#pragma once

#include "app/controls.h"
#include "app/tables.h"
#include "gsm/qpgsm.h"
#include "platform/qpcomm.h"
#include "platform/qplogfile.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace qp {

class TEventLog;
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

class TQuellpostApp : public QObject {
    Q_OBJECT
public:
    // aAppPath: the folder "beside the executable" (settings file, diagnostic log); see AppPaths.
    explicit TQuellpostApp(const QString& aAppPath, QObject* parent = nullptr);
    ~TQuellpostApp() override;

    // ---- What the window binds to ----
    TControls& Controls() { return fControls; }
    TAppTables& Tables() { return fTables; }
    TqpGsm& qpGsm1() { return fGsm; }
    TqpComm& qpComm1() { return fComm; }
    TqpLogFile& qpLogFile1() { return fLogFile; }
    QTimer& Timer_CheckDB() { return fTimerCheckDB; }
    QTimer& Timer_SendSMS() { return fTimerSendSMS; }
    QTimer& Timer2_ClearColSMS() { return fTimerClearColSMS; }

    TEventLog& EventLog() { return *fEventLog; }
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

    // ---- Application-wide state ----
    QString sAppPath;        // folder of the settings file, ending with a separator; set by FormShow
    QString AppPathGiven() const { return fAppPathGiven; }
    int KolSMS_Current() const;
    // When the last connection and folder passes ended (UTC; invalid before the first).
    QDateTime LastConnectionPass() const { return fLastConnectionPass; }
    QDateTime LastFolderPass() const { return fLastFolderPass; }
    // The text and time (UTC) of the last error: an Error entry of the log or an error box.
    QString LastError() const { return fLastError; }
    QDateTime LastErrorTime() const { return fLastErrorTime; }

    // ---- Time of the unattended service (tests shorten it here, never through the settings) ----
    struct TServiceTiming {
        int minuteMs = 60000;          // one minute of the job timers' minute boxes
        int idleProbeMs = 60000;       // a modem idle this long gets a plain "AT"
        int reopenFirstMs = 5000;      // first pause before opening a lost port again (then doubled)
        int reopenMaxMs = 60000;       // longest pause between two tries
        int statusRefreshMs = 60000;   // the status file is written at least this often
    };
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
    int EscapedErrors() const { return fEscapedErrors; }
    // Ends the program as closing the main window does (signal closeRequested).
    void Close();
    // Something the status file shows changed: it is written on the next turn of the loop.
    void StatusChanged();
    // The end of the program: the port released, every table written (a table file that cannot be written
    // is reported in an error box). Also done by the destructor, silently.
    void Shutdown();
    // Asks running jobs to stop at the next message boundary (SIGTERM, window closing).
    void RequestStop();
    bool StopRequested() const { return fStopRequested; }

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
    void cxButton1Click();             // also cxButton2
    void cxButton_SpamSMSClick();
    void cxButton_SaveINIClick();
    void N1Click();                    // memo popup "Очистить лог"
    void MenuItem1Click_Log();         // log grid popup "Очистить" (data module)
    void MenuItem1Click_Tray();        // tray menu "Закрыть"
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
    bool JobRunning() const { return !fRunningJob.isEmpty(); }
    // Nothing under way with the modem: no exchange, no queue, no notice waiting (or the port is closed).
    bool ModemSettled();
    // Runs the event loop until ModemSettled() or aMs pass: a message is sent after the initialisation
    // that opening the port started, not in the middle of it (which would cut the initialisation short).
    void WaitModemSettled(int aMs = kModemSettleMs);
    static constexpr int kModemSettleMs = 30000;
    QString RunningJob() const { return fRunningJob; }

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
    void ReportProgress(const QString& aJob, int aDone, int aTotal) { emit jobProgress(aJob, aDone, aTotal); }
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
    // Runs the first held pass when no job runs (on the turn of the loop after a job ended).
    void RunHeldJobs();
    // RunHeldJobs after aDelayMs when a pass is held and no run of it is scheduled yet.
    void ScheduleHeldJobs(int aDelayMs = 0);

    QString fAppPathGiven;
    TControls fControls;
    TAppTables fTables;
    TqpLogFile fLogFile;
    TqpGsm fGsm;
    TqpComm fComm;
    QTimer fTimerCheckDB;
    QTimer fTimerSendSMS;
    QTimer fTimerClearColSMS;

    std::unique_ptr<TEventLog> fEventLog;
    std::unique_ptr<TSettings> fSettings;
    std::unique_ptr<TDispatch> fDispatch;
    std::unique_ptr<TFolderMonitor> fFolderMonitor;
    std::unique_ptr<TConnectionChecker> fConnectionChecker;
    std::unique_ptr<TModemPage> fModemPage;
    std::unique_ptr<TInterpreter> fInterpreter;
    std::unique_ptr<TModemWatch> fModemWatch;
    std::unique_ptr<TStatusFile> fStatusFile;
    std::unique_ptr<TClusterLease> fCluster;
    QDateTime fLastConnectionPass;
    QDateTime fLastFolderPass;
    QString fLastError;
    QDateTime fLastErrorTime;
    std::unique_ptr<TSmsCommands> fSmsCommands;

    QString fRunningJob;
    bool fProbeRunning = false;
    struct THeldJob {
        QString name;
        std::function<void()> run;
    };
    QList<THeldJob> fHeld;
    bool fHeldScheduled = false;
    TServiceTiming fTiming;
    int fEscapedErrors = 0;
    bool fStopRequested = false;
    bool fShutDown = false;
};

// Names of the controls the logic reads or writes (the window gives its widgets these object names).
namespace ctl {
inline const QString CheckDB_StartAvto = QStringLiteral("cxCheckBox_CheckDB_StartAvto");
inline const QString CheckDB_Timer = QStringLiteral("cxCheckBox_CheckDB_Timer");
inline const QString CheckDB_TimerValue = QStringLiteral("cxSpinEdit_CheckDB_TimerValue");
inline const QString CheckDB_TrueConnect = QStringLiteral("cxCheckBox_CheckDB_TrueConnect");
inline const QString CheckDB_FalseConnect = QStringLiteral("cxCheckBox_CheckDB_FalseConnect");
inline const QString SpamSMS_StartAvto = QStringLiteral("cxCheckBox_SpamSMS_StartAvto");
inline const QString SpamSMS_Timer = QStringLiteral("cxCheckBox_SpamSMS_Timer");
inline const QString SpamSMS_TimerValue = QStringLiteral("cxSpinEdit_SpamSMS_TimerValue");
inline const QString PapkaMonitoringa = QStringLiteral("cxTextEdit_PapkaMonitoringa");
inline const QString MaxKolSimSMS = QStringLiteral("cxSpinEdit_MaxKolSimSMS");
inline const QString KontrolKolSMS = QStringLiteral("cxSpinEdit_KontrolKolSMS");
inline const QString KontrolKolSMS_Current = QStringLiteral("cxSpinEdit_KontrolKolSMS_Current");
inline const QString ComDebug = QStringLiteral("cxCheckBox_ComDebug");
inline const QString LastCheckConnectDB = QStringLiteral("cxLabel10_LastCheckConnectDB");
inline const QString LastCheckPapkaSMS = QStringLiteral("cxLabel10_LastCheckPapkaSMS");
inline const QString MemoLog = QStringLiteral("cxMemo_Log");
inline const QString AutoOpenPortGSM = QStringLiteral("CheckBox_AutoOpenPortGSM");
inline const QString DeviceBox = QStringLiteral("qpDeviceBox1");
inline const QString Autodetect = QStringLiteral("chAutodetect");
inline const QString Drivers = QStringLiteral("eDrivers");
inline const QString ClearDriver = QStringLiteral("cxButton_ClearDriver");
inline const QString LoadDrivers = QStringLiteral("cxButton_LoadDrivers");
inline const QString Info = QStringLiteral("lvInfo");
inline const QString NomerTestSMS = QStringLiteral("Edit_NomerTestSMS");
inline const QString MessageTestSMS = QStringLiteral("Memo1_MessageTestSMS");
inline const QString KolTestSMS = QStringLiteral("cxSpinEdit_KoTestlSMS");
inline const QString OnNewSms = QStringLiteral("cbOnNewSms");
inline const QString Pin = QStringLiteral("ePin");
inline const QString Mem = QStringLiteral("eMem");
inline const QString Confirm = QStringLiteral("chConfirm");
inline const QString Alert = QStringLiteral("chAlert");
inline const QString DevicePath = QStringLiteral("GSMDevicePath");  // the typed/stable device path of the port
inline const QString InterprComand = QStringLiteral("Edit_InterprComand");
// Section [Cluster] (TClusterLease) and the role shown in the status bar.
inline const QString ClusterConninfo = QStringLiteral("qpCluster_Conninfo");
inline const QString ClusterNode = QStringLiteral("qpCluster_Node");
inline const QString ClusterLeaseSeconds = QStringLiteral("qpCluster_LeaseSeconds");
inline const QString ClusterRole = QStringLiteral("qpClusterRole");
// Group "Оповещения" of "Общие настройки" (section [Alerts] of the settings).
inline const QString Alerts_OnChange = QStringLiteral("cxCheckBox_Alerts_OnChange");
inline const QString Alerts_ConfirmFailures = QStringLiteral("cxSpinEdit_Alerts_ConfirmFailures");
inline const QString Alerts_RepeatMinutes = QStringLiteral("cxSpinEdit_Alerts_RepeatMinutes");
inline const QString Alerts_Reason = QStringLiteral("cxCheckBox_Alerts_Reason");
inline const QString Alerts_ReserveForAlerts = QStringLiteral("cxSpinEdit_Alerts_ReserveForAlerts");
inline const QString Alerts_Commands = QStringLiteral("cxCheckBox_Alerts_Commands");
inline const QString Alerts_CommandPin = QStringLiteral("cxTextEdit_Alerts_CommandPin");
inline const QString Alerts_HeartbeatTime = QStringLiteral("cxTextEdit_Alerts_HeartbeatTime");
}  // namespace ctl

}  // namespace qp
