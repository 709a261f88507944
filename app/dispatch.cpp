/*
 * Sends one message through the modem under an hourly count limit and a length limit, retrying
 * once after GSMModemUP. Messages that still fail go to the unsent table. SendAlert, SendSMS1 and
 * SendRecorded all funnel into Send; they differ only in fSendingAlert and in whether a recorded
 * row exists. SMSSent is cleared by Send and set by the sent event qpGsm1SmsSent during the modem
 * call, so Send reads it right after each SmsSendWaitRefID. KolSMS_Current counts sent parts until
 * Timer2_ClearColSMSTimer zeroes it. CheckNotSendSMS replays the unsent table, deleting rows once
 * sent.
 */
#include "app/dispatch.h"

#include "app/eventlog.h"
#include "app/quellpostapp.h"
#include "app/smstext.h"
#include "app/timestamp.h"
#include "pdu/pdusms.h"

#include <QScopedValueRollback>

namespace qp {

int TDispatch::SendingLimit() const { return fApp.Controls().Number(ctl::KontrolKolSMS); }

int TDispatch::LengthLimit() const { return fApp.Controls().Number(ctl::MaxKolSimSMS); }

int TDispatch::ReserveForAlerts() const { return fApp.Controls().Number(ctl::Alerts_ReserveForAlerts); }

// Alerts may use the whole limit, other messages only what the reserve leaves: with 20 and a
// reserve of 5, alerts stop at 20 and others at 15.
int TDispatch::HourlyLimitFor(bool aConnectionAlert) const
{
    return aConnectionAlert ? SendingLimit() : SendingLimit() - ReserveForAlerts();
}

void TDispatch::SendAlert(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS)
{
    // Set for this call only and restored on return, so a nested send sees its own kind.
    const QScopedValueRollback alert(fSendingAlert, true);
    Send(NomerSMS, TextSMS, AddNotSenSMS, 0);
}

void TDispatch::SendSMS1(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS)
{
    // Not an alert, even when sent while an alert waits for the modem (the window's test button).
    const QScopedValueRollback notAlert(fSendingAlert, false);
    Send(NomerSMS, TextSMS, AddNotSenSMS, 0);
}

void TDispatch::SendRecorded(const QString& NomerSMS, const QString& TextSMS, qint64 aRecordedRow)
{
    const QScopedValueRollback notAlert(fSendingAlert, false);
    // AddNotSenSMS is true, so a failure updates the recorded row instead of adding one.
    Send(NomerSMS, TextSMS, true, aRecordedRow);
}

// The message's entry in the unsent table: the recorded row brought up to date, or a new row.
void TDispatch::Queue(const QString& NomerSMS, const QString& TextSMS, qint64 aRecordedRow)
{
    TTableFile& table = fApp.Tables().NotSendSMS;
    // A recorded row gets the new time and the possibly cut text. A new row is marked only for
    // alerts while a reserve exists, so CheckNotSendSMS resends it as an alert.
    if (aRecordedRow > 0) {
        table.Update(aRecordedRow, tables::nsData, TimeStamp());
        table.Update(aRecordedRow, tables::nsTextSMS, TextSMS);
    } else {
        const bool marked = fSendingAlert && ReserveForAlerts() > 0;
        table.Append({TimeStamp(), NomerSMS, TextSMS, marked ? QueuedAlertMark() : QString()});
    }
}

// A number that is no dial string never reaches the modem (it would go out as a meaningless alphanumeric
// address); the message is not queued, as no retry could send it.
bool TDispatch::RefuseBadNumber(const QString& NomerSMS)
{
    // A valid dial string logs nothing and lets the send go on.
    if (IsSmsDialString(NomerSMS)) return false;
    fApp.AddTocxMemo_Log(BadNumberText(NomerSMS), true, QString(), logstatus::Error);
    return true;
}

QString TDispatch::BadNumberText(const QString& NomerSMS) { return QStringLiteral("Неверный номер телефона. ") + NomerSMS; }

void TDispatch::Send(const QString& NomerSMS, const QString& TextSMS_, bool AddNotSenSMS, qint64 aRecordedRow)
{
    // A copy, because the text may be cut below.
    QString TextSMS = TextSMS_;
    // Cleared so that only a sent event from this call counts.
    SMSSent = false;
    if (RefuseBadNumber(NomerSMS)) return;
    bool queued = false;
    TqpComm& port = fApp.qpComm1();
    if (port.Active()) {
        fApp.AddTocxMemo_Log(QStringLiteral("Отправка сообщения. ") + NomerSMS + QStringLiteral(" / ") + TextSMS, true,
                             NomerSMS, logstatus::Info);
        // Example: KolSMS_Current 15, limit 20, reserve 5: a plain message is refused (15 >= 15),
        // an alert goes out.
        if (KolSMS_Current >= HourlyLimitFor(fSendingAlert)) {
            fApp.AddTocxMemo_Log(QStringLiteral("Отмена отправки, превышено допустимое кол-во  SMS. ") + NomerSMS +
                                     QStringLiteral(" / ") + TextSMS,
                                 true, QString(), logstatus::Error);
            // A recorded message stays queued for a later retry rather than living in the log only.
            return;
        }
        if (TextSMS.size() > LengthLimit()) {
            // CutToLength shortens the text, and the log entry shows what is actually sent.
            TextSMS = CutToLength(TextSMS, LengthLimit());
            fApp.AddTocxMemo_Log(QStringLiteral("Превышение кол-ва символов в сообщении. Обрезано. ") + NomerSMS +
                                     QStringLiteral(" / ") + TextSMS,
                                 true, QString(), logstatus::Warning);
        }
        const bool confirm = fApp.Controls().Checked(ctl::Confirm);
        fApp.WaitModemSettled();
        fApp.qpGsm1().SmsSendWaitRefID(NomerSMS, TextSMS, confirm);
        // One retry after GSMModemUP, unless a stop was requested.
        if (!SMSSent && !fApp.StopRequested()) {
            fApp.GSMModemUP();
            fApp.WaitModemSettled();
            fApp.qpGsm1().SmsSendWaitRefID(NomerSMS, TextSMS, confirm);
        }
        if (!SMSSent && AddNotSenSMS) {
            fApp.AddTocxMemo_Log(QStringLiteral("Ошибка повторной отправки SMS. "), true, NomerSMS, logstatus::Error);
            // Queued after the second failure; queued keeps the closed-port branch below from
            // adding a second row.
            Queue(NomerSMS, TextSMS, aRecordedRow);
            queued = true;
        }
        // A recorded message that went out leaves the queue.
        if (SMSSent && aRecordedRow > 0) fApp.Tables().NotSendSMS.Delete(aRecordedRow);
    }
    // Checked again after the send, since the retry may have left the port closed; also reached
    // when it was never open.
    if (!port.Active()) {
        fApp.AddTocxMemo_Log(QStringLiteral("Модем не инициализирован. Отмена действия."), true, QString(),
                             logstatus::Error);
        // Cancelled for a closed port: the message is kept in the unsent table (a recorded one is there).
        if (AddNotSenSMS && !queued && !SMSSent && aRecordedRow <= 0) Queue(NomerSMS, TextSMS, 0);
    }
}

void TDispatch::qpGsm1SmsSent(TqpPduSms* aSms)
{
    // A null message still counts as sent, with an empty number in the log.
    const QString phone = aSms ? QString::fromStdU16String(aSms->Phone()) : QString();
    fApp.AddTocxMemo_Log(QStringLiteral("Сообщение отправлено. "), true, phone, logstatus::Info);
    // The count HourlyLimitFor compares against, mirrored in its control.
    ++KolSMS_Current;
    fApp.Controls().SetNumber(ctl::KontrolKolSMS_Current, KolSMS_Current);
    SMSSent = true;
}

void TDispatch::Timer2_ClearColSMSTimer()
{
    KolSMS_Current = 0;
    fApp.Controls().SetNumber(ctl::KontrolKolSMS_Current, 0);
}

void TDispatch::CheckNotSendSMS()
{
    TTableFile& table = fApp.Tables().NotSendSMS;
    // A snapshot; it is re-read after each deletion.
    QList<TTableRow> rows = table.Rows();
    if (rows.isEmpty()) return;
    fApp.AddTocxMemo_Log(QStringLiteral("Отправка <<неотправленных>> сообщений."), true, QString(), logstatus::Info);
    const int total = int(rows.size());
    int i = 0;
    while (i < rows.size() && !fApp.StopRequested()) {
        const TTableRow row = rows[i];
        // Rows already deleted count as done: total 5, two sent and deleted, i 0 gives 3 remaining
        // and progress 2 of 5.
        fApp.ReportProgress(QStringLiteral("CheckNotSendSMS"), total - int(rows.size()) + i, total);
        // AddNotSenSMS is false, so a failure adds no row and the row itself stays in the table.
        if (row[tables::nsNameFile] == QueuedAlertMark())
            SendAlert(row[tables::nsNomer].trimmed(), row[tables::nsTextSMS].trimmed(), false);
        else
            SendSMS1(row[tables::nsNomer].trimmed(), row[tables::nsTextSMS].trimmed(), false);
        if (SMSSent) {
            // Deleted and the scan starts again at the first row.
            table.Delete(row.id);
            rows = table.Rows();
            i = 0;
        } else {
            ++i;
        }
    }
    fApp.ReportProgress(QStringLiteral("CheckNotSendSMS"), total, total);
}

}  // namespace qp
