#include "app/quellpostapp.h"

#include "app/alertstate.h"
#include "app/clusterlease.h"
#include "app/connchecker.h"
#include "app/dispatch.h"
#include "app/eventlog.h"
#include "app/foldermonitor.h"
#include "app/interpreter.h"
#include "app/modempage.h"
#include "app/modemwatch.h"
#include "app/settings.h"
#include "app/statusfile.h"
#include "app/smscommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <climits>

namespace qp {

namespace {

constexpr int kHourMs = 3600000;

QString JobBusyText() { return QStringLiteral("Задание уже выполняется. Отмена действия."); }

}  // namespace

TQuellpostApp::TQuellpostApp(const QString& aAppPath, QObject* parent)
    : QObject(parent),
      fAppPathGiven(aAppPath),
      fLogFile(QDir(aAppPath).filePath(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                                       QStringLiteral(".log"))),
      fEventLog(std::make_unique<TEventLog>(*this)),
      fSettings(std::make_unique<TSettings>(*this)),
      fDispatch(std::make_unique<TDispatch>(*this)),
      fFolderMonitor(std::make_unique<TFolderMonitor>(*this)),
      fConnectionChecker(std::make_unique<TConnectionChecker>(*this)),
      fModemPage(std::make_unique<TModemPage>(*this)),
      fInterpreter(std::make_unique<TInterpreter>(*this)),
      fModemWatch(std::make_unique<TModemWatch>(*this)),
      fStatusFile(std::make_unique<TStatusFile>(*this)),
      fCluster(std::make_unique<TClusterLease>(*this)),
      fSmsCommands(std::make_unique<TSmsCommands>(*this))
{
    connect(fModemWatch.get(), &TModemWatch::stateChanged, this, [this] { StatusChanged(); });
    connect(fCluster.get(), &TClusterLease::roleChanged, this, [this] { StatusChanged(); });
    // The window and its controls with their design-time state.
    DeclareControls();
    WireEvents();
    // The mute and the acknowledgements made by SMS, for `quellpost --status --json` (the command PIN is
    // never part of them).
    fStatusFile->SetSection(QStringLiteral("alerts"), [this] {
        QJsonObject o;
        const QDateTime muted = fSmsCommands->MutedUntil();
        if (muted.isValid()) o.insert(QStringLiteral("mutedUntil"), TStatusFile::IsoTime(muted));
        QJsonArray acknowledged;
        for (const TAlertEntry& e : TAlertState(fTables.AlertState).Entries())
            if (e.acknowledged) acknowledged.append(e.description);
        o.insert(QStringLiteral("acknowledged"), acknowledged);
        return o;
    });

    // The modem component as the window holds it: active, autodetection, initialisation errors ignored,
    // a 10 s reply time-out, no diagnostic log until "EnableLog".
    fGsm.SetActive(true);
    fGsm.SetAutodetect(true);
    fGsm.SetIgnoreInitErrors(true);
    fGsm.SetTimeOut(10000);
    fComm.SetDataProcessor(&fGsm);

    fTimerClearColSMS.setInterval(kHourMs);
}

void TQuellpostApp::CreateDataModule()
{
    fTimerClearColSMS.start();
    fTables.OpenAll();
    // The service's state beside the tables, from now on.
    fStatusFile->Start(QDir::currentPath());
}

void TQuellpostApp::StatusChanged() { fStatusFile->Changed(); }

bool TQuellpostApp::ModemSettled()
{
    if (!fComm.Active()) return true;
    return fGsm.State() == atIdle && !fGsm.IsBusy() && fGsm.PendingNoticeCount() == 0;
}

TQuellpostApp::~TQuellpostApp()
{
    if (!fShutDown) {
        QObject::disconnect(this, &TQuellpostApp::errorBox, nullptr, nullptr);
        Shutdown();
    }
    fComm.SetDataProcessor(nullptr);
}

void TQuellpostApp::Shutdown()
{
    fShutDown = true;
    fStopRequested = true;
    fHeld.clear();
    fTimerCheckDB.stop();
    fTimerSendSMS.stop();
    fTimerClearColSMS.stop();
    fCluster->Stop();
    fComm.Close();
    fStatusFile->Stop();
    fGsm.SetLog(nullptr);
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
    c.AddNumberBox(ctl::KontrolKolSMS_Current, 0, INT_MIN, INT_MAX);
    c.SetEnabled(ctl::KontrolKolSMS_Current, false);
    // Page "Общие настройки".
    c.AddCheckBox(ctl::CheckDB_StartAvto);
    c.AddCheckBox(ctl::CheckDB_Timer);
    c.AddNumberBox(ctl::CheckDB_TimerValue, 1, 1, 10000);
    c.AddCheckBox(ctl::CheckDB_TrueConnect);
    c.AddCheckBox(ctl::CheckDB_FalseConnect);
    c.AddCheckBox(ctl::SpamSMS_StartAvto);
    c.AddCheckBox(ctl::SpamSMS_Timer);
    c.AddNumberBox(ctl::SpamSMS_TimerValue, 1, 1, 10000);
    c.AddText(ctl::PapkaMonitoringa);
    c.AddNumberBox(ctl::KontrolKolSMS, 20, 20, 20);
    c.SetEnabled(ctl::KontrolKolSMS, false);
    c.AddNumberBox(ctl::MaxKolSimSMS, 50, 1, 200);
    c.AddCheckBox(ctl::Alerts_OnChange);
    c.AddNumberBox(ctl::Alerts_ConfirmFailures, 1, 1, 10);
    c.AddNumberBox(ctl::Alerts_RepeatMinutes, 0, 0, 1440);
    c.AddCheckBox(ctl::Alerts_Reason);
    c.AddNumberBox(ctl::Alerts_ReserveForAlerts, 0, 0, 20);
    c.AddCheckBox(ctl::Alerts_Commands);
    c.AddText(ctl::Alerts_CommandPin);
    c.AddText(ctl::Alerts_HeartbeatTime);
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

    connect(&fTimerCheckDB, &QTimer::timeout, this, [this] { RunHandler([this] { Timer_CheckDBTimer(); }); });
    connect(&fTimerSendSMS, &QTimer::timeout, this, [this] { RunHandler([this] { Timer_SendSMSTimer(); }); });
    connect(&fTimerClearColSMS, &QTimer::timeout, this, [this] { RunHandler([this] { Timer2_ClearColSMSTimer(); }); });

    // The modem component's events are raised on this thread; an error in a handler is the error box's.
    fGsm.OnSmsSent = [this](QObject*, const QString&, int32_t, TqpPduSms* aSms) {
        RunHandler([&] { fDispatch->qpGsm1SmsSent(aSms); });
        fSmsCommands->CountSent();
    };
    fGsm.OnAfterInit = [this](QObject*) {
        RunHandler([this] { fModemPage->qpGsm1AfterInit(); });
        fSmsCommands->qpGsm1AfterInit();
    };
    fGsm.OnGsmError = [this](QObject*, const QString& sData) {
        RunHandler([&] { fModemPage->qpGsm1GsmError(sData); });
    };
}

int TQuellpostApp::KolSMS_Current() const { return fDispatch->KolSMS_Current; }

// ---- Handlers and jobs ---------------------------------------------------------------------------

bool TQuellpostApp::RunHandler(const std::function<void()>& aHandler)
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
    ++fEscapedErrors;
    fLastError = message;
    fLastErrorTime = QDateTime::currentDateTimeUtc();
    StatusChanged();
    emit errorBox(message);
    return false;
}

bool TQuellpostApp::RunJob(const QString& aJob, bool aFromButton, const QString& aStartText,
                           const QString& aFinishText, const std::function<void()>& aJob_,
                           const std::function<void()>& aThen)
{
    // A send outside any job (a caller of SendSMS1 of its own) counts as running too: nothing is sent in
    // the middle of another message's wait.
    const bool busy = !fRunningJob.isEmpty() || fDispatch->Sending();
    if (busy || (fProbeRunning && !aFromButton)) {
        if (aFromButton) {
            AddTocxMemo_Log(JobBusyText(), true, QString(), logstatus::Warning);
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
    if (!aStartText.isEmpty()) AddTocxMemo_Log(aStartText, true, QString(), logstatus::Info);
    aJob_();
    if (!aFinishText.isEmpty()) AddTocxMemo_Log(aFinishText, true, QString(), logstatus::Info);
    if (aThen) aThen();
    return true;
}

bool TQuellpostApp::RunQuietJob(const QString& aJob, const std::function<void()>& aJob_)
{
    if (!fRunningJob.isEmpty() || fDispatch->Sending() || fProbeRunning) return false;
    fRunningJob = aJob;
    const auto reset = qScopeGuard([this] {
        fRunningJob.clear();
        // Passes held while this ran go now, as after any other job.
        ScheduleHeldJobs();
    });
    aJob_();
    return true;
}

QStringList TQuellpostApp::HeldJobs() const
{
    QStringList out;
    for (const THeldJob& h : fHeld) out << h.name;
    return out;
}

void TQuellpostApp::RunHeldJobs()
{
    fHeldScheduled = false;
    if (fStopRequested) {
        fHeld.clear();
        return;
    }
    if (!fRunningJob.isEmpty() || fHeld.isEmpty()) return;
    if (fProbeRunning) return;  // its end schedules the held passes
    if (fDispatch->Sending()) {
        // A send outside any job: look again once it is over.
        ScheduleHeldJobs(50);
        return;
    }
    const THeldJob next = fHeld.takeFirst();
    // Its end schedules the next held pass.
    RunHandler(next.run);
    if (fRunningJob.isEmpty()) ScheduleHeldJobs();
}

void TQuellpostApp::ScheduleHeldJobs(int aDelayMs)
{
    if (fHeld.isEmpty() || fHeldScheduled) return;
    fHeldScheduled = true;
    QTimer::singleShot(aDelayMs, this, [this] { RunHeldJobs(); });
}

void TQuellpostApp::SetProbeRunning(bool aRunning)
{
    fProbeRunning = aRunning;
    if (!aRunning) ScheduleHeldJobs();
}

void TQuellpostApp::RetryQueue()
{
    RunJob(QStringLiteral("CheckNotSendSMS"), false, QString(), QString(), [this] { fDispatch->CheckNotSendSMS(true); });
}

void TQuellpostApp::WaitModemSettled(int aMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!ModemSettled() && clock.elapsed() < aMs && !fStopRequested) {
        QEventLoop slice;
        QTimer::singleShot(20, &slice, &QEventLoop::quit);
        slice.exec();
    }
}

void TQuellpostApp::FormShow()
{
    ReloadDriveList();
    fDispatch->KolSMS_Current = 0;
    sAppPath = fAppPathGiven;
    if (!sAppPath.endsWith(QDir::separator()) && !sAppPath.endsWith(u'/')) sAppPath += u'/';
    fModemPage->RefreshPortList();
    LoadINI();
    // In a fail-over pair only the lease holder checks connections: its first answer decides.
    fCluster->Start();
    fCluster->WaitFirstAnswer();
    fSmsCommands->Apply();
    if (fControls.Checked(ctl::CheckDB_StartAvto) && fCluster->MayAlert()) RunConnectionCheck(false);
    if (fControls.Checked(ctl::SpamSMS_StartAvto)) RunFolderCheck(false);
    if (fControls.Checked(ctl::CheckDB_Timer)) ArmTimer(fTimerCheckDB, ctl::CheckDB_TimerValue);
    if (fControls.Checked(ctl::SpamSMS_Timer)) ArmTimer(fTimerSendSMS, ctl::SpamSMS_TimerValue);
    emit pagesSwitched();
}

void TQuellpostApp::Close()
{
    RequestStop();
    emit closeRequested();
}

void TQuellpostApp::RequestStop() { fStopRequested = true; }

bool TQuellpostApp::RunConnectionCheck(bool aManual)
{
    const QString kind = aManual ? QStringLiteral("ручной") : QStringLiteral("автоматической");
    // After the pass the unsent queue is retried: as the Parts say for the buttons, automatically (and
    // quietly while the modem cannot send) after the start-up and timer passes.
    return RunJob(QStringLiteral("TruComConnect"), aManual, QStringLiteral("Старт %1 проверки коннекта DB. ").arg(kind),
           QStringLiteral("Финиш %1 проверки коннекта DB. ").arg(kind),
           [this] {
               TruComConnect();
               fLastConnectionPass = QDateTime::currentDateTimeUtc();
           },
           [this, aManual] { fDispatch->CheckNotSendSMS(!aManual); });
}

void TQuellpostApp::RunFolderCheck(bool aManual)
{
    const QString kind = aManual ? QStringLiteral("ручной") : QStringLiteral("автоматической");
    RunJob(QStringLiteral("SpamSMS"), aManual, QStringLiteral("Старт %1 проверки папки исходящих SMS. ").arg(kind),
           QStringLiteral("Финиш %1 проверки папки исходящих SMS. ").arg(kind),
           [this] {
               SpamSMS();
               fLastFolderPass = QDateTime::currentDateTimeUtc();
           },
           [this, aManual] { fDispatch->CheckNotSendSMS(!aManual); });
}

void TQuellpostApp::Timer_CheckDBTimer()
{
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
    RunHandler([this] { RunConnectionCheck(true); });
}

void TQuellpostApp::cxButton_SpamSMSClick()
{
    RunHandler([this] { RunFolderCheck(true); });
}

void TQuellpostApp::ArmTimer(QTimer& aTimer, const QString& aMinutes)
{
    aTimer.setInterval(fControls.Number(aMinutes) * fTiming.minuteMs);
    aTimer.start();
}

void TQuellpostApp::SwitchTimer(QTimer& aTimer, const QString& aBox, const QString& aMinutes, const QString& aName)
{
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

void TQuellpostApp::cxButton_SaveINIClick() { RunHandler([this] { SaveINI(); }); }
void TQuellpostApp::N1Click() { RunHandler([this] { fEventLog->ClearMemo(); }); }
void TQuellpostApp::MenuItem1Click_Log() { RunHandler([this] { CleraAllLog(); }); }
void TQuellpostApp::MenuItem1Click_Tray() { Close(); }
void TQuellpostApp::cxButton_ClearDriverClick() { RunHandler([this] { fModemPage->cxButton_ClearDriverClick(); }); }
void TQuellpostApp::cxButton_LoadDriversClick() { RunHandler([this] { fModemPage->cxButton_LoadDriversClick(); }); }
void TQuellpostApp::cxButton_SendTestSMSClick() { RunHandler([this] { fModemPage->cxButton_SendTestSMSClick(); }); }
void TQuellpostApp::cxButton_InterprComandClick()
{
    RunHandler([this] { InterprComand(fControls.Text(ctl::InterprComand)); });
}

void TQuellpostApp::ClickCheckBox(const QString& aName, bool aChecked)
{
    RunHandler([&] { fControls.SetChecked(aName, aChecked); });
}

void TQuellpostApp::qpDeviceBox1Change(int aIndex) { RunHandler([&] { fModemPage->ChoosePort(aIndex); }); }

// ---- The named methods ---------------------------------------------------------------------------

void TQuellpostApp::AddTocxMemo_Log(const QString& ss_log, bool addAllLog, const QString& addAllLog_Nomer,
                                    const QString& addAllLog_Status)
{
    if (addAllLog_Status == logstatus::Error) {
        fLastError = ss_log;
        fLastErrorTime = QDateTime::currentDateTimeUtc();
    }
    fEventLog->AddTocxMemo_Log(ss_log, addAllLog, addAllLog_Nomer, addAllLog_Status);
    StatusChanged();
}
void TQuellpostApp::CleraAllLog() { fEventLog->CleraAllLog(); }
void TQuellpostApp::AddInfo(const QString& sCapt, const QString& sVal) { fModemPage->AddInfo(sCapt, sVal); }
bool TQuellpostApp::SendSMS1(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS)
{
    return fDispatch->SendSMS1(NomerSMS, TextSMS, AddNotSenSMS);
}
bool TQuellpostApp::SendConnectionAlert(const QString& NomerSMS, const QString& TextSMS)
{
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
