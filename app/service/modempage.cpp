#include "app/service/modempage.h"

#include "app/alerting/smscommands.h"
#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/modem.h"
#include "app/sending/dispatch.h"
#include "app/service/modemwatch.h"
#include "platform/qpportlist.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <cerrno>
#include <unistd.h>

namespace qp {

int TModemPage::PortNumber() const { return fModem.PortNumber(); }
void TModemPage::SetPortNumber(int aNumber) { fModem.SetPortNumber(aNumber); }
QString TModemPage::DevicePath() const { return fModem.DevicePath(); }
void TModemPage::SetDevicePath(const QString& aPath) { fModem.SetDevicePath(aPath); }
QString TModemPage::PortDevice() const { return fModem.PortDevice(); }

void TModemPage::RefreshPortList()
{
    TqpPortListModel model;
    model.Refresh();
    QStringList items;
    fPortPaths.clear();
    for (const auto& e : model.Entries()) {
        items << TqpPortListModel::DisplayText(e);
        fPortPaths << e.Path;
    }
    const int keep = fControls.ItemIndex(ctl::DeviceBox);
    fControls.SetItems(ctl::DeviceBox, items);
    fControls.SetItemIndex(ctl::DeviceBox, keep);
}

void TModemPage::ChoosePort(int aIndex)
{
    fControls.SetItemIndex(ctl::DeviceBox, aIndex);
    if (aIndex >= 0 && aIndex < fPortPaths.size()) fModem.SetDevicePath(fPortPaths[aIndex]);
}

void TModemPage::OpenPortGSMModem()
{
    TControls& c = fControls;
    TqpGsm& gsm = fModem.Gsm();
    TqpComm& port = fModem.Port();
    TModemWatch& watch = fWatch;
    // While the service reopens a lost port by itself, a user's tick that fails keeps the tick (the port is
    // still meant to be open, and unticking it is how the user ends the recovery).
    const bool recovering = watch.ReopenScheduled() && !fSyncingSwitch;
    try {
        // cbOnNewSms never has a selection: the mode handed over names none, which works as notify-only.
        const int mode = c.ItemIndex(ctl::OnNewSms);
        // Commands by SMS read every new message (nsmRead).
        gsm.SetNewSmsMode(TgsmNewSmsMode(fSmsCommands.NewSmsModeFor(mode == 1   ? nsmSkipSave
                                                                    : mode == 2 ? nsmRead
                                                                                : nsmNotifyOnly)));
        gsm.SetAutodetect(c.Checked(ctl::Autodetect));
        gsm.SetPIN(c.Text(ctl::Pin));
        if (!gsm.Autodetect()) gsm.SetDriverIndex(c.ItemIndex(ctl::Drivers));
        // The reopening before a second attempt follows the user's last wish, not the switch: a line lost
        // during the first attempt cleared it as the program's doing.
        const bool wanted = fReopening ? watch.Wanted() : c.Checked(ctl::AutoOpenPortGSM);
        // The program setting the switch to the port's real state is not the user's choice.
        if (!fSyncingSwitch) watch.SetWanted(wanted);
        if (wanted && !port.Active()) {
            port.SetDeviceName(PortDevice());
            fModem.ReportBusy(true);
            const auto busyEnd = qScopeGuard([this] { fModem.ReportBusy(false); });
            try {
                OpenAndInitialise();
                if (port.Active()) watch.Opened();
            } catch (const TqpCommError& e) {
                watch.OpenFailed(QString::fromUtf8(e.what()));
                // A port the user may not open: say so, and which group gives the right.
                const QString hint = PortAccessHint(PortDevice());
                if (hint.isEmpty()) throw;
                throw TqpCommError((QString::fromUtf8(e.what()) + QStringLiteral(". ") + hint).toStdString());
            }
        } else if (!wanted) {
            port.SetActive(false);
        }
    } catch (...) {
        // The switch shows the port's real state; clearing it runs this method once more, which closes
        // the port quietly. Then the error goes on.
        ShowPortState(port.Active() || (recovering && watch.Wanted()));
        throw;
    }
}

void TModemPage::Reopen()
{
    TqpComm& port = fModem.Port();
    if (port.Active()) return;
    port.SetDeviceName(PortDevice());
    fModem.ReportBusy(true);
    const auto busyEnd = qScopeGuard([this] { fModem.ReportBusy(false); });
    OpenAndInitialise();
    if (port.Active()) ShowPortState(true);
}

void TModemPage::ShowPortState(bool aOpen)
{
    fSyncingSwitch = true;
    const auto done = qScopeGuard([this] { fSyncingSwitch = false; });
    fControls.SetChecked(ctl::AutoOpenPortGSM, aOpen);
}

void TModemPage::ShowLineState(const QString& aText)
{
    ShowPortState(false);
    fControls.SetRows(ctl::Info, {{QStringLiteral("Состояние"), aText}});
}

QString TModemPage::NoAccessText(const QString& aDevice, const QString& aGroup)
{
    const QString group = aGroup.isEmpty() ? QStringLiteral("dialout") : aGroup;
    // Joining an administrators' group (root, wheel, sudo, adm) would give far more than the port: such a
    // device is given to dialout by a udev rule instead.
    static const QStringList kAdminGroups = {QStringLiteral("root"), QStringLiteral("wheel"), QStringLiteral("sudo"),
                                             QStringLiteral("adm")};
    if (kAdminGroups.contains(group))
        return QStringLiteral(
                   "Нет прав на открытие порта %1: устройство принадлежит группе %2. Не добавляйте "
                   "пользователя в эту группу: отдайте устройство группе dialout правилом udev (образец "
                   "с GROUP=\"dialout\" в /usr/share/quellpost/udev/77-quellpost-modem.rules), добавьте "
                   "пользователя в группу dialout (sudo usermod -aG dialout $USER) и войдите в систему заново.")
            .arg(aDevice, group);
    return QStringLiteral("Нет прав на открытие порта %1: устройство доступно группе %2. Добавьте пользователя в "
                          "группу %2 (sudo usermod -aG %2 $USER) и войдите в систему заново.")
        .arg(aDevice, group);
}

QString TModemPage::PortAccessHint(const QString& aDevice)
{
    const QByteArray path = QFile::encodeName(aDevice);
    if (::access(path.constData(), F_OK) != 0) return {};
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES) return {};
    // Serial devices belong to the group dialout on Debian; another system may name its own.
    return NoAccessText(aDevice, QFileInfo(aDevice).group());
}

void TModemPage::OpenAndInitialise()
{
    TqpGsm& gsm = fModem.Gsm();
    TqpComm& port = fModem.Port();
    // A program stopped while the modem waited for a message's text (after "AT+CMGS=" and its "> ") leaves
    // the modem in that prompt, where every command is taken as message text until Ctrl-Z. ESC ends the
    // prompt without sending (TS 27.005 3.5.1); a modem in command state ignores it. The modem component
    // is told of the open port only once the modem's answer to it has passed, so the answer is not taken
    // for the reply to the first detection command.
    gsm.SetActive(false);
    const auto reactivate = qScopeGuard([&gsm] { gsm.SetActive(true); });
    port.SetActive(true);
    port.WriteBytes(QByteArray(1, '\x1b'));
    QEventLoop settle;
    QTimer::singleShot(kPromptCancelMs, &settle, &QEventLoop::quit);
    settle.exec();
    gsm.SetActive(true);
    if (port.Active()) gsm.Update();  // detection and initialisation, as on any open
}

void TModemPage::CheckBox_AutoOpenPortGSMClick() { OpenPortGSMModem(); }

void TModemPage::GSMModemUP()
{
    fModem.Port().SetActive(false);
    fReopening = true;
    const auto done = qScopeGuard([this] { fReopening = false; });
    OpenPortGSMModem();
    // The switch shows the port's state again.
    if (fModem.Port().Active() && !fControls.Checked(ctl::AutoOpenPortGSM)) ShowPortState(true);
}

void TModemPage::ReloadDriveList()
{
    TqpGsm& gsm = fModem.Gsm();
    QStringList captions;
    for (int32_t i = 0; i < gsm.DriverCount(); ++i)
        captions << QString::fromStdU16String(gsm.DriverByIndex(i)->Caption());
    fControls.SetItems(ctl::Drivers, captions);
}

void TModemPage::AddInfo(const QString& sCapt, const QString& sVal)
{
    if (sVal.trimmed().isEmpty()) return;
    fControls.AppendRow(ctl::Info, {sCapt, sVal});
}

void TModemPage::chAutodetectClick()
{
    TControls& c = fControls;
    const bool manual = !c.Checked(ctl::Autodetect);
    c.SetEnabled(ctl::Drivers, manual);
    c.SetEnabled(ctl::ClearDriver, c.Enabled(ctl::Drivers));
    c.SetEnabled(ctl::LoadDrivers, c.Enabled(ctl::Drivers));
}

void TModemPage::cxButton_ClearDriverClick()
{
    fModem.Gsm().DriversClearAll();
    ReloadDriveList();
}

void TModemPage::cxButton_LoadDriversClick()
{
    const QString path = fOpenFileDialog ? fOpenFileDialog(QStringLiteral("*.inf|*.inf|*.*|*.*")) : QString();
    // A file that cannot be read raises here: the error box, and the list is not reloaded.
    if (!path.isEmpty()) fModem.Gsm().AddDriverFromFile(QString(), path);
    ReloadDriveList();
}

QString TModemPage::CommaText(const QStringList& aLines)
{
    if (aLines.size() == 1 && aLines[0].isEmpty()) return QStringLiteral("\"\"");
    QStringList out;
    for (const QString& line : aLines) {
        bool quote = false;
        for (QChar ch : line)
            if (ch.unicode() <= 32 || ch == u',' || ch == u'"') {
                quote = true;
                break;
            }
        if (quote) {
            QString q = line;
            q.replace(u'"', QStringLiteral("\"\""));
            out << u'"' + q + u'"';
        } else {
            out << line;
        }
    }
    return out.join(u',');
}

QList<QStringList> TModemPage::InitialInfoRows()
{
    return {{QStringLiteral("Производитель"), QString()},
            {QStringLiteral("Модель"), QString()},
            {QStringLiteral("Версия"), QString()},
            {QStringLiteral("IMEI"), QString()},
            {QStringLiteral("Драйвер"), QString()}};
}

void TModemPage::cxButton_SendTestSMSClick()
{
    // A job of its own: while a check or a queue retry waits for the modem, the test messages wait for it
    // to end (a send in the middle of another send would take that message's outcome).
    fJobs.RunJob(QStringLiteral("SendTestSMS"), false, QString(), QString(), [this] {
        TControls& c = fControls;
        // The count is read again before every message.
        for (int i = 1; i <= c.Number(ctl::KolTestSMS) && !fJobs.StopRequested(); ++i) {
            const QString text = QString::number(i) + u'/' + CommaText(c.Lines(ctl::MessageTestSMS));
            fDispatch.SendSMS1(c.Text(ctl::NomerTestSMS), text, true);
        }
    });
}

void TModemPage::qpGsm1AfterInit()
{
    TqpGsm& gsm = fModem.Gsm();
    fControls.SetRows(ctl::Info, {});
    AddInfo(QStringLiteral("Производитель"), gsm.DeviceManufacturer());
    AddInfo(QStringLiteral("Устройство"), gsm.DeviceName());
    AddInfo(QStringLiteral("Версия"), gsm.DeviceVersion());
    AddInfo(QStringLiteral("IMEI"), gsm.DeviceIMEI());
    TqpCustomATDriver* driver = gsm.Driver();
    AddInfo(QStringLiteral("Драйвер"), driver ? QString::fromStdU16String(driver->Caption()) : QString());
    const QStringList mems = gsm.MemTypesRead();
    fControls.SetItems(ctl::Mem, mems);
    fControls.SetItemIndex(ctl::Mem, int(mems.size()) - 1);
    fLog.AddTocxMemo_Log(QStringLiteral("GSM модем инициализирован. "), true, QString(), logstatus::Info);
    fWatch.AfterInit();
}

void TModemPage::qpGsm1GsmError(const QString& sData)
{
    fLog.AddTocxMemo_Log(QStringLiteral("Ошибка GSM модема: ") + sData, true, QString(), logstatus::Info);
}

}  // namespace qp
