// The object names of the controls the logic reads or writes. The window gives its widgets these names;
// TControls keeps their state under them, so the jobs and the window meet on one name per control.
#pragma once

#include <QString>

namespace qp {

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
inline const QString ClusterName = QStringLiteral("qpCluster_Cluster");
inline const QString ClusterTable = QStringLiteral("qpCluster_Table");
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
inline const QString Alerts_RepliesPerHour = QStringLiteral("cxSpinEdit_Alerts_RepliesPerHour");
inline const QString Alerts_AlertTexts = QStringLiteral("cxSpinEdit_Alerts_AlertTexts");
// Mail when no SMS can go out (TMailFallback); the mail program's path is set in utils.ini only (its edit hidden).
inline const QString Alerts_MailTo = QStringLiteral("cxTextEdit_Alerts_MailTo");
inline const QString Alerts_MailAfterMinutes = QStringLiteral("cxSpinEdit_Alerts_MailAfterMinutes");
inline const QString Alerts_Sendmail = QStringLiteral("qpAlerts_Sendmail");
}  // namespace ctl

}  // namespace qp
