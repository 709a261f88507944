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
#include <QRegularExpression>
#include <QSet>
#include <QScopeGuard>
#include <QScopedValueRollback>

#include <algorithm>

namespace qp {

TDispatch::TDispatch(const TJobContext& aContext, TModem& aModem) : TJobContext(aContext), fModem(aModem)
{
    fBackoffTimer.setSingleShot(true);
    QObject::connect(&fBackoffTimer, &QTimer::timeout, &fBackoffTimer, [this] {
        // The pause is over when its timer says so (a coarse timer may fire a little before the deadline).
        fNextTry = QDeadlineTimer(0);
        fJobs.RunHandler([this] { RetryQueue(); });
    });
}

int TDispatch::SendingLimit() const { return fControls.Number(ctl::KontrolKolSMS); }

int TDispatch::LengthLimit() const { return fControls.Number(ctl::MaxKolSimSMS); }

int TDispatch::ReserveForAlerts() const
{
    return std::min(fControls.Number(ctl::Alerts_ReserveForAlerts), SendingLimit());
}

int TDispatch::PartsOf(const QString& aText)
{
    TqpPduSms sms;
    sms.SetAutoCutText(true);
    sms.SetText(aText.toStdU16String());
    return std::max(1, int(sms.PartCount()));
}

int TDispatch::HourlyLimitFor(bool aConnectionAlert) const
{
    return aConnectionAlert ? SendingLimit() : SendingLimit() - ReserveForAlerts();
}

bool TDispatch::SendAlert(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS, bool* aKept,
                          qint64 aDutyTerm)
{
    const QScopedValueRollback alert(fSendingAlert, true);
    const QScopedValueRollback notDuty(fSendingDuty, false);
    const QScopedValueRollback term(fAlertTerm, aDutyTerm);
    const quint64 queuedBefore = fQueuedSerial;
    // An error of the send (a port that does not open again) gets its error box here, with the message
    // queued: the other administrators still get the alert, and the pass still stores its alert state.
    bool sent = false;
    fJobs.RunHandler([&] { sent = Send(NomerSMS, TextSMS, AddNotSenSMS, 0); });
    if (aKept) *aKept = sent || fQueuedSerial != queuedBefore;
    return sent;
}

bool TDispatch::SendSMS1(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS)
{
    // Not an alert, even when sent while an alert waits for the modem (the window's test button).
    const QScopedValueRollback notAlert(fSendingAlert, false);
    const QScopedValueRollback notDuty(fSendingDuty, false);
    const QScopedValueRollback noTerm(fAlertTerm, qint64(0));
    return Send(NomerSMS, TextSMS, AddNotSenSMS, 0);
}

bool TDispatch::SendDutyMessage(const QString& NomerSMS, const QString& TextSMS)
{
    const QScopedValueRollback notAlert(fSendingAlert, false);
    const QScopedValueRollback duty(fSendingDuty, true);
    const QScopedValueRollback noTerm(fAlertTerm, qint64(0));
    return Send(NomerSMS, TextSMS, true, 0);
}

bool TDispatch::SendRecorded(const QString& NomerSMS, const QString& TextSMS, qint64 aRecordedRow)
{
    const QScopedValueRollback notAlert(fSendingAlert, false);
    const QScopedValueRollback notDuty(fSendingDuty, false);
    const QScopedValueRollback noTerm(fAlertTerm, qint64(0));
    return Send(NomerSMS, TextSMS, true, aRecordedRow);
}

// The message's entry in the unsent table: the recorded row brought up to date, or a new row.
void TDispatch::Queue(const QString& NomerSMS, const QString& TextSMS, qint64 aRecordedRow)
{
    TTableFile& table = fTables.NotSendSMS;
    ++fQueuedSerial;
    if (aRecordedRow > 0) {
        table.Update(aRecordedRow, tables::nsData, TimeStamp());
        table.Update(aRecordedRow, tables::nsTextSMS, TextSMS);
    } else {
        table.Append({TimeStamp(), NomerSMS, TextSMS,
                      fSendingAlert  ? QueuedAlertMark()
                      : fSendingDuty ? QueuedDutyMark()
                                     : QString()});
    }
    QueueChanged();
}

int TDispatch::DropQueuedAlerts()
{
    TTableFile& table = fTables.NotSendSMS;
    int dropped = 0;
    for (const TTableRow& r : table.Rows()) {
        if (r[tables::nsNameFile] != QueuedAlertMark() && r[tables::nsNameFile] != QueuedDutyMark()) continue;
        fLog.AddTocxMemo_Log(DroppedEntryText(r[tables::nsNomer].trimmed(), r[tables::nsTextSMS].trimmed()), true,
                             r[tables::nsNomer].trimmed(), logstatus::Warning);
        table.DeleteIfSame(r);
        ++dropped;
    }
    if (dropped > 0) QueueChanged();
    return dropped;
}

TDispatch::TOutcome TDispatch::Transmit(const QString& NomerSMS, const QString& TextSMS, bool aConfirm)
{
    fModem.WaitSettled();
    // The last moment before the modem gets it: an alert decided under a lease term this node no longer
    // holds is the other node's now.
    if (fAlertTerm != 0 && fDutyGate && !fDutyGate->HoldsTerm(fAlertTerm)) return TOutcome::Fenced;
    TqpGsm& gsm = fModem.Gsm();
    const quint64 mine = ++fTransmitSerial;
    QElapsedTimer clock;
    clock.start();
    fLastGsmError.clear();
    // The wait ends with this message's own report or error (the component resets its sent event for
    // every message); its "sent" event has been raised by then.
    gsm.SmsSend(NomerSMS, TextSMS, aConfirm);
    const bool reported = gsm.SmsSendWait();
    // Another message handed to the modem during this wait takes this one's place and report: this
    // message's outcome is then unknown, and it counts as not sent (kept, never lost). The job guard keeps
    // that from happening; this is the last line.
    if (reported && fTransmitSerial == mine) return TOutcome::Sent;
    if (!fModem.Port().Active()) return TOutcome::LineLost;
    if (!fLastGsmError.isEmpty()) return TOutcome::Refused;
    // The modem fell silent and stayed so for at least half the reply time-out when the wait ended: hung,
    // whether before it said anything, after the send prompt or after the first part of a long message (a
    // modem that still talks, or a wait that ended sooner, is no hung modem).
    return SilenceWithin(clock.elapsed()) >= qint64(gsm.TimeOut()) / 2 ? TOutcome::Unanswered : TOutcome::NoReply;
}

qint64 TDispatch::SilenceWithin(qint64 aSendMs) const
{
    const qint64 silent = fModem.Port().SilentMs();
    return silent < 0 ? aSendMs : std::min(silent, aSendMs);
}

QString TDispatch::RefusalCodeMeaning(const QString& aKind, int aCode)
{
    if (aKind == QStringLiteral("CME")) {
        switch (aCode) {
        case 10: return QStringLiteral("SIM-карта не вставлена");
        case 11: return QStringLiteral("SIM-карта ждёт PIN");
        case 12: return QStringLiteral("SIM-карта ждёт PUK");
        case 13: return QStringLiteral("ошибка SIM-карты");
        case 30: return QStringLiteral("нет сети");
        case 31: return QStringLiteral("сеть не ответила вовремя");
        }
        return {};
    }
    // TS 27.005 3.2.5: 0-127 are the network's causes (TS 24.011 E-2, TS 23.040 9.2.3.22), 300 and up
    // the modem's own.
    switch (aCode) {
    case 1: return QStringLiteral("номер не существует");
    case 8: return QStringLiteral("оператор запретил отправку");
    case 10: return QStringLiteral("отправка запрещена");
    case 21: return QStringLiteral("сеть отклонила сообщение");
    case 27: return QStringLiteral("адресат недоступен");
    case 38: return QStringLiteral("сеть не работает");
    case 41: return QStringLiteral("временный сбой сети");
    case 42: return QStringLiteral("сеть перегружена");
    case 47: return QStringLiteral("ресурсы сети недоступны");
    case 50: return QStringLiteral("услуга не подключена");
    case 69: return QStringLiteral("услуга не поддерживается");
    case 96: return QStringLiteral("неверные данные сообщения");
    case 310: return QStringLiteral("SIM-карта не вставлена");
    case 311: return QStringLiteral("SIM-карта ждёт PIN");
    case 313: return QStringLiteral("ошибка SIM-карты");
    case 316: return QStringLiteral("SIM-карта ждёт PUK");
    case 322: return QStringLiteral("память SIM-карты заполнена");
    case 330: return QStringLiteral("неизвестен номер SMS-центра");
    case 331: return QStringLiteral("нет регистрации в сети");
    case 332: return QStringLiteral("сеть не ответила вовремя");
    }
    return {};
}

QString TDispatch::RefusalReasonOf(const QString& aError, const QString& aCpin, const QString& aCreg,
                                   const QString& aCsq)
{
    static const QRegularExpression kCode(QStringLiteral("\\+(CMS|CME) ERROR:\\s*(\\d+)"));
    if (aError.trimmed().isEmpty()) return QStringLiteral("модем не ответил на сообщение");
    const QRegularExpressionMatch code = kCode.match(aError);
    const QString tail =
        code.hasMatch() ? code.captured(1) + QStringLiteral(" ERROR ") + code.captured(2) : aError.trimmed();
    QString reason = StateProblemOf(aCpin, aCreg, aCsq);
    if (reason.isEmpty() && code.hasMatch()) reason = RefusalCodeMeaning(code.captured(1), code.captured(2).toInt());
    if (reason.isEmpty()) reason = QStringLiteral("причина неизвестна");
    return reason + QStringLiteral(" (") + tail + u')';
}

QString TDispatch::StateProblemOf(const QString& aCpin, const QString& aCreg, const QString& aCsq)
{
    static const QRegularExpression kCreg(QStringLiteral("\\+CREG:\\s*\\d+\\s*,\\s*(\\d+)"));
    static const QRegularExpression kCsq(QStringLiteral("\\+CSQ:\\s*(\\d+)"));
    const qsizetype pin = aCpin.indexOf(QStringLiteral("+CPIN:"));
    const QString pinState = pin < 0 ? QString() : aCpin.mid(pin + 6).section(u'\n', 0, 0).trimmed();
    const QRegularExpressionMatch creg = kCreg.match(aCreg);
    const QRegularExpressionMatch csq = kCsq.match(aCsq);
    if (!pinState.isEmpty() && pinState != QStringLiteral("READY"))
        return QStringLiteral("SIM-карта не готова (%1)").arg(pinState);
    if (creg.hasMatch() && creg.captured(1) != QStringLiteral("1") && creg.captured(1) != QStringLiteral("5"))
        return QStringLiteral("нет регистрации в сети");
    if (csq.hasMatch() && (csq.captured(1) == QStringLiteral("99") || csq.captured(1) == QStringLiteral("0")))
        return QStringLiteral("нет сигнала сети");
    return {};
}

void TDispatch::NoteRefusal(TOutcome aOutcome)
{
    // A try made within the pause (the manual retry) neither asks again nor lengthens it.
    if (RefusalPause()) return;
    const QString error = aOutcome == TOutcome::Refused ? fLastGsmError : QString();
    // Asked once per back-off step, of a modem that answered (one that did not would let each question wait).
    QString cpin, creg, csq;
    if (aOutcome == TOutcome::Refused && fModem.Port().Active()) AskModemState(cpin, creg, csq);
    const QString reason = RefusalReasonOf(error, cpin, creg, csq);
    fRefusalFromState = !error.isEmpty() && !StateProblemOf(cpin, creg, csq).isEmpty();
    fBackoffMs = fRefusing ? std::min(fBackoffMs * 2, std::max(kRefusalMaxMs, fRefusalFirstMs)) : fRefusalFirstMs;
    fRefusing = true;
    fNextTry = QDeadlineTimer(fBackoffMs);
    fBackoffTimer.start(fBackoffMs);
    if (reason != fRefusalReason) {
        fRefusalReason = reason;
        fLog.AddTocxMemo_Log(RefusalText(reason), true, QString(), logstatus::Error);
    }
}

void TDispatch::AskModemState(QString& aCpin, QString& aCreg, QString& aCsq)
{
    TqpGsm& gsm = fModem.Gsm();
    aCpin = gsm.CmdSendAndWaitResult(QByteArrayLiteral("AT+CPIN?\r"));
    aCreg = gsm.CmdSendAndWaitResult(QByteArrayLiteral("AT+CREG?\r"));
    aCsq = gsm.CmdSendAndWaitResult(QByteArrayLiteral("AT+CSQ\r"));
}

void TDispatch::NoteSent()
{
    if (!fRefusing) return;
    fRefusing = false;
    fRefusalFromState = false;
    fRefusalReason.clear();
    fBackoffMs = 0;
    fBackoffTimer.stop();
    QueueChanged();
}

void TDispatch::EndRefusalPause()
{
    if (!RefusalPause()) return;
    fNextTry = QDeadlineTimer(0);
    fBackoffTimer.stop();
}

bool TDispatch::RecheckRefusal()
{
    if (!RefusalPause() || !fRefusalFromState || !fModem.Port().Active() || Sending()) return false;
    QString cpin, creg, csq;
    AskModemState(cpin, creg, csq);
    // Unanswered questions prove nothing: the pause stands.
    if (cpin.isEmpty() || creg.isEmpty() || csq.isEmpty() || !StateProblemOf(cpin, creg, csq).isEmpty()) return false;
    NoteSent();
    return true;
}

QString TDispatch::QueuedEntryText(const QString& NomerSMS, const QString& TextSMS)
{
    constexpr int kShown = 40;
    const QString shown = TextSMS.size() > kShown ? CutToLength(TextSMS, kShown) + QStringLiteral("...") : TextSMS;
    return QStringLiteral("Сообщение не отправлено, оставлено в очереди неотправленных. ") + NomerSMS +
           QStringLiteral(" / ") + shown;
}

// A number that is no dial string never reaches the modem (it would go out as a meaningless alphanumeric
// address); the message is not queued, as no retry could send it.
bool TDispatch::RefuseBadNumber(const QString& NomerSMS)
{
    if (IsSmsDialString(NomerSMS)) return false;
    fLog.AddTocxMemo_Log(BadNumberText(NomerSMS), true, QString(), logstatus::Error);
    return true;
}

QString TDispatch::ShownText(const QString& aText)
{
    if (aText.size() <= kShownTextMax) return aText;
    return CutToLength(aText, kShownTextMax) + QStringLiteral(" … (%1 симв.)").arg(aText.size());
}

QString TDispatch::BadNumberText(const QString& NomerSMS)
{
    return QStringLiteral("Неверный номер телефона. ") + NomerSMS;
}

bool TDispatch::Send(const QString& NomerSMS, const QString& TextSMS_, bool AddNotSenSMS, qint64 aRecordedRow)
{
    // The way out of every message: a text that quotes a password (an alert's reason) goes out masked.
    QString TextSMS = fLog.Secrets().Mask(TextSMS_);
    if (RefuseBadNumber(NomerSMS)) return false;
    if (!Sending()) fSendClock.start();
    fJobs.SendStarted();
    const auto depth = qScopeGuard([this] { fJobs.SendEnded(); });
    bool sent = false;
    bool queued = false;
    const auto keep = [&](qint64 aRow) {
        Queue(NomerSMS, TextSMS, aRow);
        fLog.AddTocxMemo_Log(QueuedEntryText(NomerSMS, TextSMS), true, NomerSMS, logstatus::Warning);
        queued = true;
    };
    TqpComm& port = fModem.Port();
    if (port.Active()) {
        fLog.AddTocxMemo_Log(QStringLiteral("Отправка сообщения. ") + NomerSMS + QStringLiteral(" / ") +
                                 ShownText(TextSMS),
                             true, NomerSMS, logstatus::Info);
        // Counted in parts, as the modem reports them sent: a long message may not go past the limit, nor an
        // ordinary one into the alerts' reserve.
        const int parts = PartsOf(TextSMS.size() > LengthLimit() ? CutToLength(TextSMS, LengthLimit()) : TextSMS);
        if (fKolSMS_Current + parts > HourlyLimitFor(fSendingAlert)) {
            const bool reserveOnly = fKolSMS_Current + parts <= SendingLimit();
            fLog.AddTocxMemo_Log((reserveOnly ? QStringLiteral("Отмена отправки, остаток часового лимита оставлен для "
                                                               "оповещений (ReserveForAlerts). ")
                                              : QStringLiteral("Отмена отправки, превышено допустимое кол-во  SMS. ")) +
                                     NomerSMS + QStringLiteral(" / ") + TextSMS,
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
        // While the modem refuses, a message waits for the end of the pause untried (the queue's retry sends it).
        const bool tried = !HeldByRefusal();
        TOutcome outcome = tried ? Transmit(NomerSMS, TextSMS, confirm) : TOutcome::Refused;
        if (tried && outcome != TOutcome::Fenced)
            fUnansweredInRow = outcome == TOutcome::Unanswered ? fUnansweredInRow + 1 : 0;
        // A modem that fell silent in the send is hung: the modem watch drops the line and opens it again after
        // its back-off, and the queue goes out once the modem answers. A reopen here, with the driver's
        // detection, would hold the send (and every job behind it) for minutes on a modem hung for good.
        if (tried && outcome == TOutcome::Unanswered && !fJobs.StopRequested() && OnSendUnanswered &&
            OnSendUnanswered(fUnansweredInRow))
            outcome = TOutcome::LineLost;
        // The second attempt: after a refusal at once (a passing network fault), after a modem that said
        // something but gave no result once the port was opened again. Not while a refusal is known (its pause
        // paces the tries) and not after a lost line, which the modem watch opens again (unticking the switch
        // meanwhile is no user's wish).
        if (tried && outcome != TOutcome::Sent && outcome != TOutcome::LineLost && outcome != TOutcome::Fenced &&
            !fRefusing && !fJobs.StopRequested()) {
            if (outcome == TOutcome::NoReply || outcome == TOutcome::Unanswered) {
                try {
                    fModem.BringUp();
                } catch (...) {
                    // The port did not open again: the message is kept before the error goes on.
                    if (AddNotSenSMS && aRecordedRow <= 0) keep(0);
                    throw;
                }
            }
            if (port.Active()) outcome = Transmit(NomerSMS, TextSMS, confirm);
        }
        sent = outcome == TOutcome::Sent;
        if (outcome == TOutcome::Fenced) {
            fLog.AddTocxMemo_Log(FencedEntryText(fAlertTerm, NomerSMS, TextSMS), true, NomerSMS, logstatus::Warning);
            return false;
        }
        if (sent)
            NoteSent();
        else if (tried && port.Active() && !fJobs.StopRequested())
            NoteRefusal(outcome);
        if (!sent && AddNotSenSMS) {
            if (tried)
                fLog.AddTocxMemo_Log(QStringLiteral("Ошибка повторной отправки SMS. "), true, NomerSMS,
                                     logstatus::Error);
            keep(aRecordedRow);
        }
        // Only while the row still holds this message: a number corrected in the grid during the send is
        // a message not sent yet.
        if (sent && aRecordedRow > 0) {
            fTables.NotSendSMS.DeleteIfHolds(aRecordedRow,
                                             {{tables::nsNomer, NomerSMS}, {tables::nsTextSMS, TextSMS_}});
            QueueChanged();
        }
    }
    if (!port.Active()) {
        fLog.AddTocxMemo_Log(QStringLiteral("Модем не инициализирован. Отмена действия."), true, QString(),
                             logstatus::Error);
        // Cancelled for a closed port: the message is kept in the unsent table (a recorded one is there).
        if (AddNotSenSMS && !queued && !sent) keep(aRecordedRow);
    }
    return sent;
}

void TDispatch::qpGsm1SmsSent(TqpPduSms* aSms)
{
    const QString phone = aSms ? QString::fromStdU16String(aSms->Phone()) : QString();
    fLog.AddTocxMemo_Log(QStringLiteral("Сообщение отправлено. "), true, phone, logstatus::Info);
    ++fKolSMS_Current;
    fControls.SetNumber(ctl::KontrolKolSMS_Current, fKolSMS_Current);
}

void TDispatch::Timer2_ClearColSMSTimer()
{
    fKolSMS_Current = 0;
    fReleased = 0;
    fControls.SetNumber(ctl::KontrolKolSMS_Current, 0);
    QueueChanged();
}

QString TDispatch::QueuedText(const QString& aQueued, const QString& aText, const QDateTime& aNow)
{
    const QDateTime queued = QDateTime::fromString(aQueued.trimmed(), QStringLiteral("hh:mm:ss dd:MM:yyyy"));
    if (!queued.isValid() || queued.secsTo(aNow) <= kQueueAgePrefixSecs) return aText;
    return queued.toString(QStringLiteral("hh:mm dd.MM ")) + aText;
}

bool TDispatch::Sending() const { return fJobs.Sending(); }

qint64 TDispatch::UnansweredMs() const
{
    if (!Sending() || !fSendClock.isValid()) return 0;
    return SilenceWithin(fSendClock.elapsed());
}

void TDispatch::RetryQueue()
{
    fJobs.RunJob(QStringLiteral("CheckNotSendSMS"), false, QString(), QString(), [this] { CheckNotSendSMS(true); });
}

void TDispatch::CheckNotSendSMS(bool aAutomatic)
{
    TTableFile& table = fTables.NotSendSMS;
    const QScopedValueRollback manual(fManualRetry, !aAutomatic);
    const auto blocked = [&] { return !fModem.Port().Active() || fKolSMS_Current >= SendingLimit() || RefusalPause(); };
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
    // Queued connection alerts first (they tell of an outage), then the rest; each oldest first (the table's
    // order).
    const auto ordered = [](QList<TTableRow> aRows) {
        std::stable_partition(aRows.begin(), aRows.end(),
                              [](const TTableRow& r) { return r[tables::nsNameFile] == QueuedAlertMark(); });
        return aRows;
    };
    // The automatic retry's share of the hour: half the limit (at least one message).
    const int share = std::max(1, SendingLimit() / 2);
    if (aAutomatic && fReleased >= share) return;
    QList<TTableRow> rows = ordered(retryable(table.Rows()));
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
        if (aAutomatic && fKolSMS_Current >= HourlyLimitFor(alert)) {
            ++i;
            continue;
        }
        const QString text =
            QueuedText(row[tables::nsData], row[tables::nsTextSMS].trimmed(), QDateTime::currentDateTime());
        if (aAutomatic && fReleased + PartsOf(text) > share) break;
        const int countBefore = fKolSMS_Current;
        const bool sent = alert ? SendAlert(row[tables::nsNomer].trimmed(), text, false)
                                : SendSMS1(row[tables::nsNomer].trimmed(), text, false);
        if (aAutomatic) fReleased += std::max(0, fKolSMS_Current - countBefore);
        if (sent) {
            // Deleted with every later row of the same message, and the scan starts again at the first row;
            // each only while it holds what was read (a row edited during the send stays queued).
            for (const TTableRow& other : rows)
                if (other.id == row.id || sameMessage(other, row)) table.DeleteIfSame(other);
            QueueChanged();
            rows = ordered(retryable(table.Rows()));
            i = 0;
        } else {
            if (aAutomatic && blocked()) break;
            ++i;
        }
    }
    fJobs.ReportProgress(QStringLiteral("CheckNotSendSMS"), total, total);
}

}  // namespace qp
