/*
 * Builds the alarm application without its window and wires its job objects together. The
 * constructor creates each job with only the collaborators it uses, so a job exists before any job
 * that calls it, and back-links such as the duty gate, the port switch and the modem bring-up are
 * set once both ends exist. Log, queue, modem-watch and role changes all end in StatusChanged,
 * which has the status file rewritten. CreateDataModule opens the tables and starts the status
 * file and mail fallback, FormShow runs the start-up sequence, and Shutdown stops the timers,
 * lease, port and status file before closing the tables. Clicks, timer ticks and modem events pass
 * through RunHandler so an escaping error becomes an error box, and passes go through RunJob so
 * jobs never nest; most named methods just forward to the job that owns the work.
 */
#include "app/quellpostapp.h"

#include "app/alerting/alertstate.h"
#include "app/alerting/connchecker.h"
#include "app/alerting/smscommands.h"
#include "app/alerting/sqlchecks.h"
#include "app/core/eventlog.h"
#include "app/core/jobcontext.h"
#include "app/core/jobrunner.h"
#include "app/core/settings.h"
#include "app/sending/dispatch.h"
#include "app/sending/foldermonitor.h"
#include "app/service/clusterlease.h"
#include "app/service/interpreter.h"
#include "app/service/mailfallback.h"
#include "app/service/modempage.h"
#include "app/service/modemwatch.h"
#include "app/service/statusfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QFileInfo>

#include <climits>

namespace qp {

namespace {

// One hour in milliseconds (60 × 60 × 1000), the period of the hourly reset of the SMS counter.
constexpr int kHourMs = 3600000;

QString DiagnosticLogPath(const QString& aAppPath)
{
    // The executable's name without its last suffix, plus ".log", in the application folder: an
    // executable "quellpost.exe" with aAppPath "/srv/q" gives "/srv/q/quellpost.log".
    return QDir(aAppPath).filePath(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                                   QStringLiteral(".log"));
}

}  // namespace

// The initialiser list relies on the header's declaration order: fControls and fTables are built
// before fEventLog, which is built before fJobs, which is built before fModem.
TQuellpostApp::TQuellpostApp(const QString& aAppPath, QObject* parent)
    : QObject(parent), fAppPathGiven(aAppPath), fEventLog(fControls, fTables), fJobs(fEventLog),
      fModem(DiagnosticLogPath(aAppPath), fJobs)
{
    // The jobs, each with the collaborators it uses; a job is built after the jobs it calls.
    const TJobContext context{fEventLog, fControls, fTables, fJobs};
    // Routes every clock read of the SMS commands and the connection checker through Now(), so
    // NowForTests moves their time as well.
    const auto now = [this] { return Now(); };
    fSettings = std::make_unique<TSettings>(fControls, fModem, sAppPath);
    fDispatch = std::make_unique<TDispatch>(context, fModem);
    fFolderMonitor = std::make_unique<TFolderMonitor>(context, *fDispatch);
    fModemWatch = std::make_unique<TModemWatch>(context, fModem, *fDispatch, fTiming);
    fStatusFile = std::make_unique<TStatusFile>(context, *fDispatch, *fModemWatch, fTiming);
    fMailFallback = std::make_unique<TMailFallback>(context, *fDispatch, *fModemWatch, *fStatusFile, fTiming);
    // A lease take-over starts an automatic connection pass through this callback, held if another
    // job is running.
    fCluster =
        std::make_unique<TClusterLease>(context, *fDispatch, *fStatusFile, [this] { return RunConnectionPass(); });
    // The dispatch is built before the lease (the lease needs it), so the gate is set only now
    // that the lease exists.
    fDispatch->SetDutyGate(fCluster.get());
    // The SMS commands start an automatic connection check through this callback rather than
    // running the check themselves.
    fSmsCommands = std::make_unique<TSmsCommands>(context, fModem, *fDispatch, *fCluster, now,
                                                  [this] { return RunConnectionCheck(false); });
    fConnectionChecker = std::make_unique<TConnectionChecker>(context, *fDispatch, *fSmsCommands, *fCluster, now);
    fModemPage =
        std::make_unique<TModemPage>(context, fModem, *fDispatch, *fModemWatch, *fSmsCommands, OnOpenFileDialog);
    // The modem watch is built before the modem page, which needs it, so the port switch is
    // attached afterwards.
    fModemWatch->AttachPortSwitch(*fModemPage);
    // The lambda reaches the modem page through this object, so the bring-up follows whatever
    // fModemPage currently points to.
    fModem.SetBringUp([this] { fModemPage->GSMModemUP(); });
    fInterpreter = std::make_unique<TInterpreter>(fEventLog, fModem);

    fEventLog.OnChanged = [this] { StatusChanged(); };
    fDispatch->OnQueueChanged = [this] { StatusChanged(); };
    connect(&fJobs, &TJobRunner::errorBox, this, &TQuellpostApp::errorBox);
    connect(&fJobs, &TJobRunner::jobProgress, this, &TQuellpostApp::jobProgress);
    connect(&fModem, &TModem::busy, this, &TQuellpostApp::modemBusy);
    connect(fModemWatch.get(), &TModemWatch::stateChanged, this, [this] { StatusChanged(); });
    connect(fCluster.get(), &TClusterLease::roleChanged, this, [this] { StatusChanged(); });
    // An import from the other node can change the mute, so the SMS commands re-read it; an error
    // there ends in an error box instead of escaping the signal.
    connect(fCluster.get(), &TClusterLease::stateImported, this,
            [this] { RunHandler([this] { fSmsCommands->MuteChangedElsewhere(); }); });
    // The window and its controls with their design-time state.
    DeclareControls();
    WireEvents();
    // The mute and the acknowledgements made by SMS, for `quellpost --status --json` (the command PIN is
    // never part of them).
    fStatusFile->SetSection(QStringLiteral("alerts"), [this] {
        // The mute time is written only while it is valid; "acknowledged" is always present, as an
        // empty array when nothing is acknowledged.
        QJsonObject o;
        const QDateTime muted = fSmsCommands->MutedUntil();
        if (muted.isValid()) o.insert(QStringLiteral("mutedUntil"), TStatusFile::IsoTime(muted));
        QJsonArray acknowledged;
        for (const TAlertEntry& e : TAlertState(fTables.AlertState).Entries())
            if (e.acknowledged) acknowledged.append(e.description);
        o.insert(QStringLiteral("acknowledged"), acknowledged);
        return o;
    });
    // The automatic connection check's period while this node runs it (0: off, or a pair's standby) and since
    // when it has had that duty: `quellpost --status` says CRITICAL when no pass finished for three periods.
    fStatusFile->SetSection(QStringLiteral("connectionCheck"), [this] {
        // Seconds from the minute box, computed in 64 bits: 5 minutes with a minuteMs of 60000
        // gives 5 × 60000 / 1000 = 300. A cleared timer box or a node that may not alert gives 0.
        const qint64 every = fControls.Checked(ctl::CheckDB_Timer) && fCluster->MayAlert()
                                 ? qint64(fControls.Number(ctl::CheckDB_TimerValue)) * fTiming.minuteMs / 1000
                                 : 0;
        // The start of the duty is kept while the period stays above zero and is cleared when it
        // drops to zero. It is stamped the first time this section is built with the duty on, so
        // "since" restarts after each standby spell.
        if (every <= 0)
            fConnectionDutySince = QDateTime();
        else if (!fConnectionDutySince.isValid())
            fConnectionDutySince = QDateTime::currentDateTimeUtc();
        return QJsonObject{{QStringLiteral("everySeconds"), every},
                           {QStringLiteral("since"), TStatusFile::IsoTime(fConnectionDutySince)}};
    });
    // The SQL checks' last values and states, for --status and --prometheus.
    fStatusFile->SetSection(QStringLiteral("checks"), [this] {
        // An unopened checks table reports an empty list, not an error.
        return fTables.Checks.IsOpen() ? QJsonValue(ChecksStatus(fTables.Checks.Rows())) : QJsonValue(QJsonArray());
    });

    // Only the interval is set here; CreateDataModule starts the timer.
    fTimerClearColSMS.setInterval(kHourMs);
}

void TQuellpostApp::CreateDataModule()
{
    // Started before the tables open, so the hourly reset runs even when opening them throws.
    fTimerClearColSMS.start();
    // The service's state beside the tables, from now on, even when a table file cannot be used (its
    // error goes on after).
    try {
        // On failure the status file and mail fallback are still started, and the same exception
        // is then rethrown to the caller.
        fTables.OpenAll();
    } catch (...) {
        fStatusFile->Start(QDir::currentPath());
        fMailFallback->Start();
        throw;
    }
    fStatusFile->Start(QDir::currentPath());
    fMailFallback->Start();
}

void TQuellpostApp::StatusChanged() { fStatusFile->Changed(); }

bool TQuellpostApp::ModemSettled() { return fModem.Settled(); }

TQuellpostApp::~TQuellpostApp()
{
    // Dropping every receiver of errorBox first makes the destructor's Shutdown silent: a table
    // that cannot be written raises no box while the window may already be gone.
    if (!fShutDown) {
        QObject::disconnect(this, &TQuellpostApp::errorBox, nullptr, nullptr);
        Shutdown();
    }
    // The jobs go before the log: nothing they still write may reach the status file once it is gone.
    fEventLog.OnChanged = nullptr;
    // Members are destroyed in reverse declaration order, so the job objects, the status file
    // among them, go before fEventLog and fModem; clearing these callbacks keeps later calls from
    // reaching them.
    fDispatch->OnQueueChanged = nullptr;
    fDispatch->OnSendUnanswered = nullptr;
}

void TQuellpostApp::Shutdown()
{
    // Set first, so the destructor does not run Shutdown a second time.
    fShutDown = true;
    // The stop request ends a running job at its next boundary, and dropping the held passes keeps
    // any of them from starting once it ends.
    fJobs.RequestStop();
    fJobs.DropHeldJobs();
    // The timers stop before the lease and the port, so no tick starts a pass on a closing
    // service.
    fTimerCheckDB.stop();
    fTimerSendSMS.stop();
    fTimerClearColSMS.stop();
    fCluster->Stop();
    fMailFallback->Stop();
    fModem.Port().Close();
    fStatusFile->Stop();
    fModem.Gsm().SetLog(nullptr);
    // Tables are closed last, through RunHandler, so a table that cannot be written is shown in an
    // error box instead of escaping Shutdown.
    RunHandler([this] { fTables.CloseAll(); });
}

void TQuellpostApp::DeclareControls()
{
    TControls& c = fControls;
    // Page "Проверка коннекта DB".
    c.AddCheckBox(ctl::ComDebug);
    // Page "Рассылка SMS".
    c.AddText(ctl::LastCheckConnectDB, QStringLiteral("---"));
    c.AddText(ctl::LastCheckPapkaSMS, QStringLiteral("---"));
    // A read-only display of the current count, so it accepts the whole int range.
    c.AddNumberBox(ctl::KontrolKolSMS_Current, 0, INT_MIN, INT_MAX);
    c.SetEnabled(ctl::KontrolKolSMS_Current, false);
    // Page "Общие настройки".
    c.AddCheckBox(ctl::CheckDB_StartAvto);
    c.AddCheckBox(ctl::CheckDB_Timer);
    // Minutes between timer passes, 1 to 10000; 0 is not allowed, so an armed timer never gets a
    // zero interval.
    c.AddNumberBox(ctl::CheckDB_TimerValue, 1, 1, 10000);
    c.AddCheckBox(ctl::CheckDB_TrueConnect);
    c.AddCheckBox(ctl::CheckDB_FalseConnect);
    c.AddCheckBox(ctl::SpamSMS_StartAvto);
    c.AddCheckBox(ctl::SpamSMS_Timer);
    c.AddNumberBox(ctl::SpamSMS_TimerValue, 1, 1, 10000);
    c.AddText(ctl::PapkaMonitoringa);
    // [Alerts] HourlyLimit: shown, not edited here.
    c.AddNumberBox(ctl::KontrolKolSMS, 20, 1, 1000);
    c.SetEnabled(ctl::KontrolKolSMS, false);
    c.AddNumberBox(ctl::MaxKolSimSMS, 50, 1, 200);
    c.AddCheckBox(ctl::Alerts_OnChange);
    c.AddNumberBox(ctl::Alerts_ConfirmFailures, 1, 1, 10);
    // The only alert box whose range starts at 0; the others start at 1 or more, with the reserve
    // and the replies per hour also accepting 0.
    c.AddNumberBox(ctl::Alerts_RepeatMinutes, 0, 0, 1440);
    c.AddCheckBox(ctl::Alerts_Reason);
    c.AddNumberBox(ctl::Alerts_ReserveForAlerts, 0, 0, 1000);
    c.AddCheckBox(ctl::Alerts_Commands);
    c.AddText(ctl::Alerts_CommandPin);
    c.AddText(ctl::Alerts_HeartbeatTime);
    c.AddNumberBox(ctl::Alerts_RepliesPerHour, 5, 0, 100);
    c.AddNumberBox(ctl::Alerts_AlertTexts, 3, 1, 20);
    c.AddText(ctl::Alerts_MailTo);
    c.AddNumberBox(ctl::Alerts_MailAfterMinutes, 10, 1, 1440);
    // The sendmail text defaults to the settings table's own fallback for that key, so both start
    // from the same value.
    c.AddText(ctl::Alerts_Sendmail, QString::fromLatin1(kSettings[skAlertsSendmail].fallback));
    // Page "Настройка GSM модема".
    c.AddCheckBox(ctl::AutoOpenPortGSM);
    c.AddList(ctl::DeviceBox);
    c.AddTable(ctl::Info, TModemPage::InitialInfoRows());
    c.AddList(ctl::Drivers);
    c.AddText(ctl::ClearDriver);
    c.AddText(ctl::LoadDrivers);
    c.AddCheckBox(ctl::Autodetect);
    c.AddText(ctl::NomerTestSMS);
    c.AddMemo(ctl::MessageTestSMS, {QStringLiteral("Текст SMS сообщения")});
    c.AddNumberBox(ctl::KolTestSMS, 1, INT_MIN, INT_MAX);
    c.AddList(ctl::OnNewSms,
              {QStringLiteral("Notify only"), QStringLiteral("Skip Store and Show"), QStringLiteral("Read and Show")});
    // No PIN is built in: a fixed PIN sent to every SIM would use up its attempts (setting GSMModem/PIN).
    c.AddText(ctl::Pin);
    c.AddList(ctl::Mem);
    c.AddCheckBox(ctl::Confirm);
    c.AddCheckBox(ctl::Alert);
    // Page "Дополнительно".
    c.AddText(ctl::InterprComand);
    // The memo under the pages.
    c.AddMemo(ctl::MemoLog);
}

void TQuellpostApp::WireEvents()
{
    TControls& c = fControls;
    c.OnClick(ctl::CheckDB_Timer, [this] { cxCheckBox_CheckDB_TimerClick(); });
    c.OnClick(ctl::SpamSMS_Timer, [this] { cxCheckBox_SpamSMS_TimerClick(); });
    c.OnClick(ctl::AutoOpenPortGSM, [this] { fModemPage->CheckBox_AutoOpenPortGSMClick(); });
    c.OnClick(ctl::Autodetect, [this] { fModemPage->chAutodetectClick(); });
    c.OnClick(ctl::Alerts_Commands, [this] { fSmsCommands->Apply(); });

    // Each tick runs inside RunHandler, so an error in a pass ends that tick with an error box and
    // leaves the timer running.
    connect(&fTimerCheckDB, &QTimer::timeout, this, [this] { RunHandler([this] { Timer_CheckDBTimer(); }); });
    connect(&fTimerSendSMS, &QTimer::timeout, this, [this] { RunHandler([this] { Timer_SendSMSTimer(); }); });
    connect(&fTimerClearColSMS, &QTimer::timeout, this, [this] { RunHandler([this] { Timer2_ClearColSMSTimer(); }); });

    // The modem component's events are raised on this thread; an error in a handler is the error box's.
    TqpGsm& gsm = fModem.Gsm();
    gsm.OnSmsSent = [this](QObject*, const QString&, int32_t, TqpPduSms* aSms) {
        // Capturing by reference is enough because RunHandler runs the lambda before returning.
        // CountSent is outside the handler, so a sent message is counted even when the dispatch
        // handler throws.
        RunHandler([&] { fDispatch->qpGsm1SmsSent(aSms); });
        fSmsCommands->CountSent();
    };
    gsm.OnAfterInit = [this](QObject*) {
        RunHandler([this] { fModemPage->qpGsm1AfterInit(); });
        // Runs outside RunHandler, so the SMS commands see the initialisation even when the modem
        // page's handler failed.
        fSmsCommands->qpGsm1AfterInit();
    };
    gsm.OnGsmError = [this](QObject*, const QString& sData) {
        // The dispatch notes the error before the modem page handles it, and outside RunHandler,
        // so a failure on the page cannot skip it.
        fDispatch->NoteGsmError(sData);
        RunHandler([&] { fModemPage->qpGsm1GsmError(sData); });
    };
}

int TQuellpostApp::KolSMS_Current() const { return fDispatch->KolSMS_Current(); }

// ---- Handlers and jobs ---------------------------------------------------------------------------

bool TQuellpostApp::RunHandler(const std::function<void()>& aHandler) { return fJobs.RunHandler(aHandler); }
int TQuellpostApp::EscapedErrors() const { return fJobs.EscapedErrors(); }

bool TQuellpostApp::RunJob(const QString& aJob, bool aFromButton, const QString& aStartText, const QString& aFinishText,
                           const std::function<void()>& aJob_, const std::function<void()>& aThen)
{
    return fJobs.RunJob(aJob, aFromButton, aStartText, aFinishText, aJob_, aThen);
}

bool TQuellpostApp::RunQuietJob(const QString& aJob, const std::function<void()>& aJob_)
{
    return fJobs.RunQuietJob(aJob, aJob_);
}

QStringList TQuellpostApp::HeldJobs() const { return fJobs.HeldJobs(); }
bool TQuellpostApp::JobRunning() const { return fJobs.JobRunning(); }
QString TQuellpostApp::RunningJob() const { return fJobs.RunningJob(); }
void TQuellpostApp::SetProbeRunning(bool aRunning) { fJobs.SetProbeRunning(aRunning); }
void TQuellpostApp::ReportProgress(const QString& aJob, int aDone, int aTotal)
{
    fJobs.ReportProgress(aJob, aDone, aTotal);
}
void TQuellpostApp::RetryQueue() { fDispatch->RetryQueue(); }
void TQuellpostApp::WaitModemSettled(int aMs) { fModem.WaitSettled(aMs); }

// Both times are the job runner's completion times for that job name, so they stay invalid until a
// pass of that name has finished.
QDateTime TQuellpostApp::LastConnectionPass() const { return fJobs.LastCompleted(jobname::ConnectionCheck); }
QDateTime TQuellpostApp::LastFolderPass() const { return fJobs.LastCompleted(jobname::FolderCheck); }
QString TQuellpostApp::LastError() const { return fEventLog.LastError(); }
QDateTime TQuellpostApp::LastErrorTime() const { return fEventLog.LastErrorTime(); }

void TQuellpostApp::FormShow()
{
    ReloadDriveList();
    // The current SMS count starts from zero at each start-up.
    fDispatch->ResetKolSMS_Current();
    sAppPath = fAppPathGiven;
    // Ensures a trailing separator, accepting either the native one or '/': "/srv/q" becomes
    // "/srv/q/", while "C:\q\" is left as it is.
    if (!sAppPath.endsWith(QDir::separator()) && !sAppPath.endsWith(u'/')) sAppPath += u'/';
    // Each step runs whatever an earlier one raised (a port that does not open must not leave the pair's
    // lease, the [Alerts] settings or the timers undone); each error gets its own error box.
    const auto step = [this](const std::function<void()>& aStep) { RunHandler(aStep); };
    step([this] { fModemPage->RefreshPortList(); });
    // The only result kept: the pages are switched only when the settings loaded.
    const bool loaded = RunHandler([this] { LoadINI(); });
    // In a fail-over pair only the lease holder checks connections: its first answer decides.
    step([this] {
        fCluster->Start();
        // Waiting for the lease's first answer lets the start-up check below ask MayAlert after
        // this node's role is known.
        fCluster->WaitFirstAnswer();
    });
    step([this] { fSmsCommands->Apply(); });
    step([this] {
        if (fControls.Checked(ctl::CheckDB_StartAvto) && fCluster->MayAlert()) RunConnectionCheck(false);
    });
    step([this] {
        if (fControls.Checked(ctl::SpamSMS_StartAvto)) RunFolderCheck(false);
    });
    step([this] {
        // Timers are armed only when their boxes are checked after LoadINI, with the interval from
        // the loaded minute box.
        if (fControls.Checked(ctl::CheckDB_Timer)) ArmTimer(fTimerCheckDB, ctl::CheckDB_TimerValue);
        if (fControls.Checked(ctl::SpamSMS_Timer)) ArmTimer(fTimerSendSMS, ctl::SpamSMS_TimerValue);
    });
    if (loaded) emit pagesSwitched();
}

void TQuellpostApp::Close()
{
    // Running jobs are asked to stop before the window is told to close.
    RequestStop();
    emit closeRequested();
}

void TQuellpostApp::RequestStop() { fJobs.RequestStop(); }
bool TQuellpostApp::StopRequested() const { return fJobs.StopRequested(); }

bool TQuellpostApp::RunConnectionCheck(bool aManual)
{
    const QString kind = aManual ? QStringLiteral("ручной") : QStringLiteral("автоматической");
    // After the pass the unsent queue is retried: for the buttons as they always did, automatically (and
    // quietly while the modem cannot send) after the start-up and timer passes.
    return RunJob(
        jobname::ConnectionCheck, aManual, QStringLiteral("Старт %1 проверки коннекта DB. ").arg(kind),
        QStringLiteral("Финиш %1 проверки коннекта DB. ").arg(kind), [this] { TruComConnect(); },
        [this, aManual] { fDispatch->CheckNotSendSMS(!aManual); });
}

void TQuellpostApp::RunFolderCheck(bool aManual)
{
    const QString kind = aManual ? QStringLiteral("ручной") : QStringLiteral("автоматической");
    RunJob(
        jobname::FolderCheck, aManual, QStringLiteral("Старт %1 проверки папки исходящих SMS. ").arg(kind),
        QStringLiteral("Финиш %1 проверки папки исходящих SMS. ").arg(kind), [this] { SpamSMS(); },
        [this, aManual] { fDispatch->CheckNotSendSMS(!aManual); });
}

void TQuellpostApp::Timer_CheckDBTimer()
{
    // The timer keeps ticking on a standby node, so each tick checks again both the box and the
    // lease before starting a pass.
    if (fControls.Checked(ctl::CheckDB_Timer) && fCluster->MayAlert()) RunConnectionCheck(false);
}

bool TQuellpostApp::RunConnectionPass() { return RunConnectionCheck(false); }

void TQuellpostApp::Timer_SendSMSTimer()
{
    if (fControls.Checked(ctl::SpamSMS_Timer)) RunFolderCheck(false);
}

void TQuellpostApp::Timer2_ClearColSMSTimer() { fDispatch->Timer2_ClearColSMSTimer(); }

void TQuellpostApp::cxButton1Click()
{
    // The button runs the check inside RunHandler, so a refused press or an error leaves the
    // window working.
    RunHandler([this] { RunConnectionCheck(true); });
}

void TQuellpostApp::cxButton_SpamSMSClick()
{
    RunHandler([this] { RunFolderCheck(true); });
}

void TQuellpostApp::ArmTimer(QTimer& aTimer, const QString& aMinutes)
{
    // Minutes times the service's minute length: 5 in the box with a minuteMs of 60000 gives
    // 300000 ms. The box's limit of 10000 keeps this within int for that minute length.
    aTimer.setInterval(fControls.Number(aMinutes) * fTiming.minuteMs);
    aTimer.start();
}

void TQuellpostApp::SwitchTimer(QTimer& aTimer, const QString& aBox, const QString& aMinutes, const QString& aName)
{
    // The box's state after the click decides the branch: checked re-arms the timer with the
    // current minutes, restarting it, and unchecked stops it; both write a log entry.
    if (fControls.Checked(aBox)) {
        ArmTimer(aTimer, aMinutes);
        AddTocxMemo_Log(QStringLiteral("Таймер %1 инициализирован. ").arg(aName), true, QString(), logstatus::Info);
    } else {
        aTimer.stop();
        AddTocxMemo_Log(QStringLiteral("Таймер %1 выключен. ").arg(aName), true, QString(), logstatus::Info);
    }
}

void TQuellpostApp::cxCheckBox_CheckDB_TimerClick()
{
    SwitchTimer(fTimerCheckDB, ctl::CheckDB_Timer, ctl::CheckDB_TimerValue, QStringLiteral("CheckDB"));
}

void TQuellpostApp::cxCheckBox_SpamSMS_TimerClick()
{
    SwitchTimer(fTimerSendSMS, ctl::SpamSMS_Timer, ctl::SpamSMS_TimerValue, QStringLiteral("SendSMS"));
}

void TQuellpostApp::cxButton_SaveINIClick()
{
    RunHandler([this] { SaveINI(); });
}
void TQuellpostApp::N1Click()
{
    RunHandler([this] { fEventLog.ClearMemo(); });
}
void TQuellpostApp::MenuItem1Click_Log()
{
    RunHandler([this] { CleraAllLog(); });
}
void TQuellpostApp::MenuItem1Click_Tray() { Close(); }
void TQuellpostApp::cxButton_ClearDriverClick()
{
    RunHandler([this] { fModemPage->cxButton_ClearDriverClick(); });
}
void TQuellpostApp::cxButton_LoadDriversClick()
{
    RunHandler([this] { fModemPage->cxButton_LoadDriversClick(); });
}
void TQuellpostApp::cxButton_SendTestSMSClick()
{
    RunHandler([this] { fModemPage->cxButton_SendTestSMSClick(); });
}
void TQuellpostApp::cxButton_InterprComandClick()
{
    RunHandler([this] { InterprComand(fControls.Text(ctl::InterprComand)); });
}

void TQuellpostApp::ClickCheckBox(const QString& aName, bool aChecked)
{
    // Capturing by reference is enough because RunHandler runs the lambda before returning.
    RunHandler([&] { fControls.SetChecked(aName, aChecked); });
}

void TQuellpostApp::qpDeviceBox1Change(int aIndex)
{
    RunHandler([&] { fModemPage->ChoosePort(aIndex); });
}

// ---- The named methods ---------------------------------------------------------------------------

void TQuellpostApp::AddTocxMemo_Log(const QString& ss_log, bool addAllLog, const QString& addAllLog_Nomer,
                                    const QString& addAllLog_Status)
{
    fEventLog.AddTocxMemo_Log(ss_log, addAllLog, addAllLog_Nomer, addAllLog_Status);
}
void TQuellpostApp::CleraAllLog() { fEventLog.CleraAllLog(); }
void TQuellpostApp::AddInfo(const QString& sCapt, const QString& sVal) { fModemPage->AddInfo(sCapt, sVal); }
bool TQuellpostApp::SendSMS1(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS)
{
    return fDispatch->SendSMS1(NomerSMS, TextSMS, AddNotSenSMS);
}
bool TQuellpostApp::SendConnectionAlert(const QString& NomerSMS, const QString& TextSMS)
{
    // A connection alert goes through the dispatch's alert path rather than SendSMS1; the header
    // says it may use the room kept for alerts and is queued when it fails.
    return fDispatch->SendAlert(NomerSMS, TextSMS, true);
}
void TQuellpostApp::CheckNotSendSMS() { fDispatch->CheckNotSendSMS(); }
void TQuellpostApp::SpamSMS() { fFolderMonitor->SpamSMS(); }
void TQuellpostApp::TruComConnect() { fConnectionChecker->TruComConnect(); }
void TQuellpostApp::GSMModemUP() { fModemPage->GSMModemUP(); }
void TQuellpostApp::OpenPortGSMModem() { fModemPage->OpenPortGSMModem(); }
void TQuellpostApp::ReloadDriveList() { fModemPage->ReloadDriveList(); }
void TQuellpostApp::LoadINI() { fSettings->LoadINI(); }
void TQuellpostApp::SaveINI() { fSettings->SaveINI(); }
void TQuellpostApp::InterprComand(const QString& Comanda) { fInterpreter->InterprComand(Comanda); }

}  // namespace qp
