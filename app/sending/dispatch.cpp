#include "app/sending/dispatch.h"

#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/modem.h"
#include "app/core/smstext.h"
#include "app/core/tables.h"
#include "app/core/timestamp.h"
#include "pdu/pdusms.h"

#include <QDir>
#include <QSet>
#include <QScopeGuard>
#include <QScopedValueRollback>

namespace qp {

int TDispatch::SendingLimit() const { return fControls.Number(ctl::KontrolKolSMS); }

int TDispatch::LengthLimit() const { return fControls.Number(ctl::MaxKolSimSMS); }

int TDispatch::ReserveForAlerts() const { return fControls.Number(ctl::Alerts_ReserveForAlerts); }

int TDispatch::HourlyLimitFor(bool aConnectionAlert) const
{
    return aConnectionAlert ? SendingLimit() : SendingLimit() - ReserveForAlerts();
}

bool TDispatch::SendAlert(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS)
{
    const QScopedValueRollback alert(fSendingAlert, true);
    return Send(NomerSMS, TextSMS, AddNotSenSMS, 0);
}

bool TDispatch::SendSMS1(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS)
{
    // Not an alert, even when sent while an alert waits for the modem (the window's test button).
    const QScopedValueRollback notAlert(fSendingAlert, false);
    return Send(NomerSMS, TextSMS, AddNotSenSMS, 0);
}

bool TDispatch::SendRecorded(const QString& NomerSMS, const QString& TextSMS, qint64 aRecordedRow)
{
    const QScopedValueRollback notAlert(fSendingAlert, false);
    return Send(NomerSMS, TextSMS, true, aRecordedRow);
}

// The message's entry in the unsent table: the recorded row brought up to date, or a new row.
void TDispatch::Queue(const QString& NomerSMS, const QString& TextSMS, qint64 aRecordedRow)
{
    TTableFile& table = fTables.NotSendSMS;
    if (aRecordedRow > 0) {
        table.Update(aRecordedRow, tables::nsData, TimeStamp());
        table.Update(aRecordedRow, tables::nsTextSMS, TextSMS);
    } else {
        const bool marked = fSendingAlert && ReserveForAlerts() > 0;
        table.Append({TimeStamp(), NomerSMS, TextSMS, marked ? QueuedAlertMark() : QString()});
    }
}

bool TDispatch::Transmit(const QString& NomerSMS, const QString& TextSMS, bool aConfirm)
{
    fModem.WaitSettled();
    TqpGsm& gsm = fModem.Gsm();
    const quint64 mine = ++fTransmitSerial;
    // The wait ends with this message's own report or error (the component resets its sent event for
    // every message); its "sent" event has been raised by then.
    gsm.SmsSend(NomerSMS, TextSMS, aConfirm);
    const bool reported = gsm.SmsSendWait();
    // Another message handed to the modem during this wait takes this one's place and report: this
    // message's outcome is then unknown, and it counts as not sent (kept, never lost). The job guard keeps
    // that from happening; this is the last line.
    return reported && fTransmitSerial == mine;
}

// A number that is no dial string never reaches the modem (it would go out as a meaningless alphanumeric
// address); the message is not queued, as no retry could send it.
bool TDispatch::RefuseBadNumber(const QString& NomerSMS)
{
    if (IsSmsDialString(NomerSMS)) return false;
    fLog.AddTocxMemo_Log(BadNumberText(NomerSMS), true, QString(), logstatus::Error);
    return true;
}

QString TDispatch::BadNumberText(const QString& NomerSMS) { return QStringLiteral("Неверный номер телефона. ") + NomerSMS; }

bool TDispatch::Send(const QString& NomerSMS, const QString& TextSMS_, bool AddNotSenSMS, qint64 aRecordedRow)
{
    // The way out of every message: a text that quotes a password (an alert's reason) goes out masked.
    QString TextSMS = fLog.Secrets().Mask(TextSMS_);
    if (RefuseBadNumber(NomerSMS)) return false;
    fJobs.SendStarted();
    const auto depth = qScopeGuard([this] { fJobs.SendEnded(); });
    bool sent = false;
    bool queued = false;
    TqpComm& port = fModem.Port();
    if (port.Active()) {
        fLog.AddTocxMemo_Log(QStringLiteral("Отправка сообщения. ") + NomerSMS + QStringLiteral(" / ") + TextSMS, true,
                             NomerSMS, logstatus::Info);
        if (KolSMS_Current >= HourlyLimitFor(fSendingAlert)) {
            fLog.AddTocxMemo_Log(QStringLiteral("Отмена отправки, превышено допустимое кол-во  SMS. ") + NomerSMS +
                                     QStringLiteral(" / ") + TextSMS,
                                 true, QString(), logstatus::Error);
            // Kept for the retry after the hourly reset when the caller asked for it (a recorded message
            // is in the table already), whoever the caller is.
            if (AddNotSenSMS && aRecordedRow <= 0) Queue(NomerSMS, TextSMS, 0);
            return false;
        }
        if (TextSMS.size() > LengthLimit()) {
            TextSMS = CutToLength(TextSMS, LengthLimit());
            fLog.AddTocxMemo_Log(QStringLiteral("Превышение кол-ва символов в сообщении. Обрезано. ") + NomerSMS +
                                     QStringLiteral(" / ") + TextSMS,
                                 true, QString(), logstatus::Warning);
        }
        const bool confirm = fControls.Checked(ctl::Confirm);
        sent = Transmit(NomerSMS, TextSMS, confirm);
        if (!sent && !fJobs.StopRequested()) {
            try {
                fModem.BringUp();
            } catch (...) {
                // The port did not open again: the message is kept before the error goes on.
                if (AddNotSenSMS && aRecordedRow <= 0) Queue(NomerSMS, TextSMS, 0);
                throw;
            }
            if (port.Active()) sent = Transmit(NomerSMS, TextSMS, confirm);
        }
        if (!sent && AddNotSenSMS) {
            fLog.AddTocxMemo_Log(QStringLiteral("Ошибка повторной отправки SMS. "), true, NomerSMS, logstatus::Error);
            Queue(NomerSMS, TextSMS, aRecordedRow);
            queued = true;
        }
        // Only while the row still holds this message: a number corrected in the grid during the send is
        // a message not sent yet.
        if (sent && aRecordedRow > 0)
            fTables.NotSendSMS.DeleteIfHolds(aRecordedRow, {{tables::nsNomer, NomerSMS}, {tables::nsTextSMS, TextSMS_}});
    }
    if (!port.Active()) {
        fLog.AddTocxMemo_Log(QStringLiteral("Модем не инициализирован. Отмена действия."), true, QString(),
                             logstatus::Error);
        // Cancelled for a closed port: the message is kept in the unsent table (a recorded one is there).
        if (AddNotSenSMS && !queued && !sent && aRecordedRow <= 0) Queue(NomerSMS, TextSMS, 0);
    }
    return sent;
}

void TDispatch::qpGsm1SmsSent(TqpPduSms* aSms)
{
    const QString phone = aSms ? QString::fromStdU16String(aSms->Phone()) : QString();
    fLog.AddTocxMemo_Log(QStringLiteral("Сообщение отправлено. "), true, phone, logstatus::Info);
    ++KolSMS_Current;
    fControls.SetNumber(ctl::KontrolKolSMS_Current, KolSMS_Current);
}

void TDispatch::Timer2_ClearColSMSTimer()
{
    KolSMS_Current = 0;
    fControls.SetNumber(ctl::KontrolKolSMS_Current, 0);
}

QString TDispatch::QueuedText(const QString& aQueued, const QString& aText, const QDateTime& aNow)
{
    const QDateTime queued = QDateTime::fromString(aQueued.trimmed(), QStringLiteral("hh:mm:ss dd:MM:yyyy"));
    if (!queued.isValid() || queued.secsTo(aNow) <= kQueueAgePrefixSecs) return aText;
    return queued.toString(QStringLiteral("hh:mm dd.MM ")) + aText;
}

bool TDispatch::Sending() const { return fJobs.Sending(); }

void TDispatch::RetryQueue()
{
    fJobs.RunJob(QStringLiteral("CheckNotSendSMS"), false, QString(), QString(), [this] { CheckNotSendSMS(true); });
}

void TDispatch::CheckNotSendSMS(bool aAutomatic)
{
    TTableFile& table = fTables.NotSendSMS;
    const auto blocked = [&] { return !fModem.Port().Active() || KolSMS_Current >= SendingLimit(); };
    if (aAutomatic && blocked()) return;
    // A row still naming its file is a folder message whose file was not deleted yet (a run stopped in
    // between): the folder pass takes it with its file, or sending it here would send it twice.
    // The names are compared as stored: a name longer than the field was cut to its length.
    const QString watched = fControls.Text(ctl::PapkaMonitoringa);
    const auto retryable = [&](const QList<TTableRow>& aRows) {
        QSet<QString> files;
        if (!watched.isEmpty())
            for (const QString& name : QDir(watched).entryList(QDir::Files | QDir::Hidden | QDir::System))
                files.insert(table.Cut(tables::nsNameFile, name));
        QList<TTableRow> out;
        for (const TTableRow& r : aRows)
            if (r[tables::nsNameFile].isEmpty() || !files.contains(r[tables::nsNameFile])) out << r;
        return out;
    };
    QList<TTableRow> rows = retryable(table.Rows());
    if (rows.isEmpty()) return;
    fLog.AddTocxMemo_Log(QStringLiteral("Отправка <<неотправленных>> сообщений."), true, QString(), logstatus::Info);
    const int total = int(rows.size());
    const auto sameMessage = [](const TTableRow& a, const TTableRow& b) {
        return a[tables::nsNomer].trimmed() == b[tables::nsNomer].trimmed() &&
               a[tables::nsTextSMS].trimmed() == b[tables::nsTextSMS].trimmed();
    };
    int i = 0;
    while (i < rows.size() && !fJobs.StopRequested()) {
        const TTableRow row = rows[i];
        fJobs.ReportProgress(QStringLiteral("CheckNotSendSMS"), total - int(rows.size()) + i, total);
        const bool alert = row[tables::nsNameFile] == QueuedAlertMark();
        // Only the alerts' reserve left: an automatic retry passes over the other rows quietly, as it
        // stops quietly at the whole limit (one refusal entry per row and pass was all it wrote before).
        if (aAutomatic && KolSMS_Current >= HourlyLimitFor(alert)) {
            ++i;
            continue;
        }
        const QString text =
            QueuedText(row[tables::nsData], row[tables::nsTextSMS].trimmed(), QDateTime::currentDateTime());
        const bool sent = alert ? SendAlert(row[tables::nsNomer].trimmed(), text, false)
                                : SendSMS1(row[tables::nsNomer].trimmed(), text, false);
        if (sent) {
            // Deleted with every later row of the same message, and the scan starts again at the first row;
            // each only while it holds what was read (a row edited during the send stays queued).
            for (const TTableRow& other : rows)
                if (other.id == row.id || sameMessage(other, row)) table.DeleteIfSame(other);
            rows = retryable(table.Rows());
            i = 0;
        } else {
            if (aAutomatic && blocked()) break;
            ++i;
        }
    }
    fJobs.ReportProgress(QStringLiteral("CheckNotSendSMS"), total, total);
}

}  // namespace qp
