// TSettings: "utils.ini" beside the executable. LoadINI reads it once at start-up and puts each value into
// its control (a check box's click handler runs when its state changes); SaveINI writes the controls back,
// only when the user asks. One table lists every key; loading and saving walk it.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <stdexcept>

namespace qp {

class TControls;
class TModem;

enum class TSettingType {
    Bool,        // check box: written "-1"/"0"; read strictly (a number or True/False)
    Int,         // number box: decimal
    Text,        // edit: unchanged; a missing key is empty
    NumberText,  // the length-limit box's displayed text
    ListIndex,   // the port chooser's selected entry (-1: none)
    PortNumber,  // the serial port's number; a value that is no number is ignored
    Optional,    // text written only when set or already in the file (keys added on this platform)
};

enum TSettingKey : int {
    skCheckDBStartAvto,
    skCheckDBTimer,
    skCheckDBTimerValue,
    skCheckDBTrueConnect,
    skCheckDBFalseConnect,
    skSpamSMSStartAvto,
    skSpamSMSTimer,
    skSpamSMSTimerValue,
    skSpamSMSPapkaMonitoringa,
    skMaxKolSimSMS,
    skAutoOpenPortGSM,
    skGSMDevice,
    skGSMDeviceComPort,
    skGSMDevicePath,
    skAutoGSMDriver,
    skNomerTestSMS,
    skPIN,
    skAlertsOnChange,
    skAlertsConfirmFailures,
    skAlertsRepeatMinutes,
    skAlertsReason,
    skAlertsReserveForAlerts,
    skAlertsCommands,
    skAlertsCommandPin,
    skAlertsHeartbeatTime,
    skAlertsRepliesPerHour,
    skAlertsAlertTexts,
    skAlertsHourlyLimit,
    skAlertsMailTo,
    skAlertsMailAfterMinutes,
    skAlertsSendmail,
    skClusterConninfo,
    skClusterNode,
    skClusterLeaseSeconds,
    skClusterName,
    skClusterTable,
    skCount
};

struct TSettingDef {
    TSettingKey key;
    const char* section;
    const char* name;
    TSettingType type;
    const char* control;  // the control that shows it (empty: the serial port itself)
    bool secret;          // never shown in a log line
    // Keys of [Alerts]: the value of a missing key (nullptr: a missing key reads as the empty text). They
    // are saved when one of them differs from this or the file has one of them already, so that a file
    // without the section keeps the fifteen keys of the old program.
    const char* fallback;
};

// In the order SaveINI writes them.
inline constexpr std::array<TSettingDef, skCount> kSettings{{
    {skCheckDBStartAvto, "CheckDB", "StartAvto", TSettingType::Bool, "cxCheckBox_CheckDB_StartAvto", false, nullptr},
    {skCheckDBTimer, "CheckDB", "Timer", TSettingType::Bool, "cxCheckBox_CheckDB_Timer", false, nullptr},
    {skCheckDBTimerValue, "CheckDB", "TimerValue", TSettingType::Int, "cxSpinEdit_CheckDB_TimerValue", false, nullptr},
    {skCheckDBTrueConnect, "CheckDB", "TrueConnect", TSettingType::Bool, "cxCheckBox_CheckDB_TrueConnect", false,
     nullptr},
    {skCheckDBFalseConnect, "CheckDB", "FalseConnect", TSettingType::Bool, "cxCheckBox_CheckDB_FalseConnect", false,
     nullptr},
    {skSpamSMSStartAvto, "SpamSMS", "StartAvto", TSettingType::Bool, "cxCheckBox_SpamSMS_StartAvto", false, nullptr},
    {skSpamSMSTimer, "SpamSMS", "Timer", TSettingType::Bool, "cxCheckBox_SpamSMS_Timer", false, nullptr},
    {skSpamSMSTimerValue, "SpamSMS", "TimerValue", TSettingType::Int, "cxSpinEdit_SpamSMS_TimerValue", false, nullptr},
    {skSpamSMSPapkaMonitoringa, "SpamSMS", "PapkaMonitoringa", TSettingType::Text, "cxTextEdit_PapkaMonitoringa", false,
     nullptr},
    {skMaxKolSimSMS, "AllSettings", "MaxKolSimSMS", TSettingType::NumberText, "cxSpinEdit_MaxKolSimSMS", false,
     nullptr},
    {skAutoOpenPortGSM, "GSMModem", "AutoOpenPortGSM", TSettingType::Bool, "CheckBox_AutoOpenPortGSM", false, nullptr},
    {skGSMDevice, "GSMModem", "GSMDevice", TSettingType::ListIndex, "qpDeviceBox1", false, nullptr},
    {skGSMDeviceComPort, "GSMModem", "GSMDeviceComPort", TSettingType::PortNumber, "", false, nullptr},
    {skGSMDevicePath, "GSMModem", "GSMDevicePath", TSettingType::Optional, "", false, nullptr},
    {skAutoGSMDriver, "GSMModem", "AutoGSMDriver", TSettingType::Bool, "chAutodetect", false, nullptr},
    {skNomerTestSMS, "GSMModem", "NomerTestSMS", TSettingType::Text, "Edit_NomerTestSMS", false, nullptr},
    {skPIN, "GSMModem", "PIN", TSettingType::Optional, "ePin", true, nullptr},
    // Alerts a DBA can act on (see TConnectionChecker, TDispatch): every default keeps the plain behaviour.
    {skAlertsOnChange, "Alerts", "OnChange", TSettingType::Bool, "cxCheckBox_Alerts_OnChange", false, "0"},
    {skAlertsConfirmFailures, "Alerts", "ConfirmFailures", TSettingType::Int, "cxSpinEdit_Alerts_ConfirmFailures",
     false, "1"},
    {skAlertsRepeatMinutes, "Alerts", "RepeatMinutes", TSettingType::Int, "cxSpinEdit_Alerts_RepeatMinutes", false,
     "0"},
    {skAlertsReason, "Alerts", "Reason", TSettingType::Bool, "cxCheckBox_Alerts_Reason", false, "0"},
    {skAlertsReserveForAlerts, "Alerts", "ReserveForAlerts", TSettingType::Int, "cxSpinEdit_Alerts_ReserveForAlerts",
     false, "0"},
    // Two-way SMS (TSmsCommands): commands from administrators, their PIN, the daily heartbeat.
    {skAlertsCommands, "Alerts", "Commands", TSettingType::Bool, "cxCheckBox_Alerts_Commands", false, "0"},
    {skAlertsCommandPin, "Alerts", "CommandPin", TSettingType::Text, "cxTextEdit_Alerts_CommandPin", true, ""},
    {skAlertsHeartbeatTime, "Alerts", "HeartbeatTime", TSettingType::Text, "cxTextEdit_Alerts_HeartbeatTime", false,
     ""},
    // Answers to SMS commands per number and hour (TSmsCommands); texts of one alert per administrator and
    // pass (TConnectionChecker); the hourly sending limit, shown in the read-only box of the page "Общие
    // настройки" (TDispatch).
    {skAlertsRepliesPerHour, "Alerts", "RepliesPerHour", TSettingType::Int, "cxSpinEdit_Alerts_RepliesPerHour", false,
     "5"},
    {skAlertsAlertTexts, "Alerts", "AlertTexts", TSettingType::Int, "cxSpinEdit_Alerts_AlertTexts", false, "3"},
    {skAlertsHourlyLimit, "Alerts", "HourlyLimit", TSettingType::Int, "cxSpinEdit_KontrolKolSMS", false, "20"},
    // Mail when no SMS could go out for MailAfterMinutes (TMailFallback): to MailTo (empty: none), through the
    // local mail transfer agent's sendmail interface.
    {skAlertsMailTo, "Alerts", "MailTo", TSettingType::Text, "cxTextEdit_Alerts_MailTo", false, ""},
    {skAlertsMailAfterMinutes, "Alerts", "MailAfterMinutes", TSettingType::Int, "cxSpinEdit_Alerts_MailAfterMinutes",
     false, "10"},
    {skAlertsSendmail, "Alerts", "Sendmail", TSettingType::Text, "qpAlerts_Sendmail", false, "/usr/sbin/sendmail"},
    // A fail-over pair (TClusterLease); absent: a single node.
    {skClusterConninfo, "Cluster", "Conninfo", TSettingType::Optional, "qpCluster_Conninfo", true, nullptr},
    {skClusterNode, "Cluster", "Node", TSettingType::Optional, "qpCluster_Node", false, nullptr},
    {skClusterLeaseSeconds, "Cluster", "LeaseSeconds", TSettingType::Optional, "qpCluster_LeaseSeconds", false,
     nullptr},
    // The pair's row (several pairs share one database) and the lease table, schema-qualified.
    {skClusterName, "Cluster", "Cluster", TSettingType::Optional, "qpCluster_Cluster", false, nullptr},
    {skClusterTable, "Cluster", "Table", TSettingType::Optional, "qpCluster_Table", false, nullptr},
}};

constexpr bool SettingsTableInKeyOrder()
{
    for (size_t i = 0; i < kSettings.size(); ++i)
        if (kSettings[i].key != TSettingKey(i)) return false;
    return true;
}
static_assert(SettingsTableInKeyOrder(), "every key has its row, in enum order");

// The order LoadINI reads them: the timer switches before their minutes, the port's settings and the
// driver choice before the port switch that opens the port with them; the keys of [Alerts] after all of them.
inline constexpr std::array<TSettingKey, skCount> kLoadOrder{{
    skCheckDBStartAvto,
    skCheckDBTimer,
    skCheckDBTimerValue,
    skCheckDBTrueConnect,
    skCheckDBFalseConnect,
    skSpamSMSTimer,
    skSpamSMSStartAvto,
    skSpamSMSTimerValue,
    skSpamSMSPapkaMonitoringa,
    skMaxKolSimSMS,
    skGSMDevice,
    skGSMDeviceComPort,
    skGSMDevicePath,
    skPIN,
    skAutoGSMDriver,
    skAutoOpenPortGSM,
    skNomerTestSMS,
    skClusterConninfo,
    skClusterNode,
    skClusterLeaseSeconds,
    skClusterName,
    skClusterTable,
    skAlertsOnChange,
    skAlertsConfirmFailures,
    skAlertsRepeatMinutes,
    skAlertsReason,
    skAlertsReserveForAlerts,
    skAlertsCommands,
    skAlertsCommandPin,
    skAlertsHeartbeatTime,
    skAlertsRepliesPerHour,
    skAlertsAlertTexts,
    skAlertsHourlyLimit,
    skAlertsMailTo,
    skAlertsMailAfterMinutes,
    skAlertsSendmail,
}};

// Raised by LoadINI for a value that does not convert; the message names the key and the value.
class TSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSettings {
public:
    // aFolder: the settings folder (the application's sAppPath, set at start-up), read at every use.
    TSettings(TControls& aControls, TModem& aModem, const QString& aFolder)
        : fControls(aControls), fModem(aModem), fFolder(aFolder)
    {}

    // The settings file: "utils.ini" in the settings folder.
    QString FilePath() const;
    void LoadINI();
    void SaveINI();

private:
    void Apply(const TSettingDef& aDef, const QString& aValue);
    QString ValueOf(const TSettingDef& aDef);

    TControls& fControls;
    TModem& fModem;
    const QString& fFolder;
};

}  // namespace qp
