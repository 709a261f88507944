// TDispatch: sending one message through the modem with the hourly sending limit and the length limit,
// one retry after reopening the port, and the queue of messages that could not be sent ("nosendsms.cds").
//
// No message is lost: a message whose dispatch is cancelled because the port is closed is kept in the
// unsent table (not only a log entry), and a message from the outgoing folder is recorded there before
// its file is deleted (see TFolderMonitor) and taken out again once the modem reported it sent.
#pragma once

#include "app/core/alertgate.h"
#include "app/core/jobcontext.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <functional>

namespace qp {

class TqpPduSms;

class TDispatch : private TJobContext {
public:
    TDispatch(const TJobContext& aContext, TModem& aModem);

    // The value of the sending-limit box: [Alerts] HourlyLimit (20 unless set), counted in message parts.
    int SendingLimit() const;
    // The value of the length-limit box (1..200).
    int LengthLimit() const;
    // Of the hour's limit, how many are kept for connection alerts (setting Alerts/ReserveForAlerts, at most
    // the limit).
    int ReserveForAlerts() const;
    // The parts a text goes out in (TS 23.040 concatenation), each counting against the hourly limit.
    static int PartsOf(const QString& aText);
    // The hour's limit a message may use: a connection alert all of it, any other message the limit less
    // the reserve.
    int HourlyLimitFor(bool aConnectionAlert) const;
    // Whether the hour's count has reached what messages other than connection alerts may use while a
    // reserve is kept (the outgoing folder then leaves its files for a later pass).
    bool HeldForAlerts() const { return ReserveForAlerts() > 0 && fKolSMS_Current >= HourlyLimitFor(false); }
    // NameFile of a queued connection alert, so that its retry may use the reserve and goes before other
    // rows (no file of the outgoing folder has this name: they all end in ".sms").
    static QString QueuedAlertMark() { return QStringLiteral("<оповещение>"); }
    // NameFile of a queued daily message: no alert (no reserve, no precedence), but the duty of a pair's
    // lease holder like one (DropQueuedAlerts).
    static QString QueuedDutyMark() { return QStringLiteral("<ежедневное>"); }

    // Sends one message; true when the modem reported *this* message sent. Every send has its own outcome
    // (the component's reference or error for that message), never a flag shared with other sends.
    bool SendSMS1(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS);
    // SendSMS1 for the daily message: queued with QueuedDutyMark.
    bool SendDutyMessage(const QString& NomerSMS, const QString& TextSMS);
    // SendSMS1 for a connection alert; it never raises (an error is shown in its error box). aKept
    // (optional): set true when the message was sent or queued, so that the administrator gets it now or
    // with the retry. aDutyTerm: the lease term of a fail-over pair it was decided under (0: none); when
    // the modem is about to get it and the duty gate says this node no longer holds that term, it is
    // dropped with a log entry (the other node has the duty), neither sent nor queued.
    bool SendAlert(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS, bool* aKept = nullptr,
                   qint64 aDutyTerm = 0);
    // A fail-over pair's node no longer has the duty: the connection alerts (reminders among them) and the
    // daily messages it queued are the other node's now, each removed from the unsent queue with a log entry
    // (messages of the outgoing folder stay).
    // Returns how many.
    int DropQueuedAlerts();
    static QString DroppedEntryText(const QString& NomerSMS, const QString& TextSMS)
    {
        return QStringLiteral("Кластер: работу ведёт другой узел, оповещение из очереди удалено. %1 / %2")
            .arg(NomerSMS, TextSMS);
    }
    // The pair's lease (TClusterLease), asked by SendAlert; none: no alert is dropped.
    void SetDutyGate(const TAlertGate* aGate) { fDutyGate = aGate; }
    static QString FencedEntryText(qint64 aTerm, const QString& NomerSMS, const QString& TextSMS)
    {
        return QStringLiteral("Кластер: оповещение не отправлено, узел больше не держит аренду (срок %1). %2 / %3")
            .arg(aTerm)
            .arg(NomerSMS, TextSMS);
    }
    // SendSMS1 for a message already recorded in the unsent table as row aRecordedRow: that row is the
    // message's queue entry (deleted once the message is reported sent, kept otherwise), so nothing is
    // added to the table.
    bool SendRecorded(const QString& NomerSMS, const QString& TextSMS, qint64 aRecordedRow);
    // The retry of the unsent queue: queued connection alerts first, then the other rows, oldest first. Rows with the same number and text go out once and
    // leave the table together; a row queued more than kQueueAgePrefixSecs ago goes out with its queue time
    // in front ("05:12 13.12 " + text), so that an old alert is not read as news.
    // aAutomatic (after a pass, after the modem's return): nothing is tried while the port is closed or the
    // hourly limit is reached, and the retry ends at the first refusal for either, so a long queue does not
    // write one log entry per row at every pass; and it sends at most half the hour's limit in an hour, so
    // that a queue left from the hour before does not use up the new hour.
    void CheckNotSendSMS(bool aAutomatic = false);
    // The automatic retry as a job of its own (held while another job runs).
    void RetryQueue();
    static constexpr qint64 kQueueAgePrefixSecs = 600;
    // The text a queued row goes out with: its queue time in front when it is older than
    // kQueueAgePrefixSecs at aNow; aQueued is the row's time stamp ("hh:mm:ss dd:mm:yyyy").
    static QString QueuedText(const QString& aQueued, const QString& aText, const QDateTime& aNow);

    // The modem component's sent event.
    void qpGsm1SmsSent(TqpPduSms* aSms);
    // The modem component's network error report (a "+CMS ERROR" or "+CME ERROR" to a message): kept as the
    // reason of the send under way.
    // The component reports the text after the driver's pattern "+CMS ERROR:" (" 38").
    void NoteGsmError(const QString& aText)
    {
        fLastGsmError =
            aText.contains(QStringLiteral("ERROR")) ? aText : QStringLiteral("+CMS ERROR: ") + aText.trimmed();
    }

    // ---- A modem that answers but refuses to send ----
    // A refused send (an error reply, or no reply with the line still up) is no lost line: the port is not
    // reopened. The reason is read once from the modem and logged once per change ("Модем отказывает в
    // отправке: ..."); sends wait for a back-off of 5 s doubling to 5 min meanwhile (a message given
    // during the pause is queued untried; the window's manual retry still tries), and the queue is
    // retried when it ends.
    bool Refusing() const { return fRefusing; }
    // The last reason logged, e.g. "нет регистрации в сети (CMS ERROR 38)"; empty while the modem sends.
    QString RefusalReason() const { return fRefusalReason; }
    // The current pause between tries (0 while the modem sends).
    int RefusalBackoffMs() const { return fRefusing ? fBackoffMs : 0; }
    static constexpr int kRefusalFirstMs = 5000;
    static constexpr int kRefusalMaxMs = 300000;
    // Test hook: the first pause (kRefusalFirstMs unless set; it doubles up to at least itself).
    void SetRefusalFirstMs(int aMs) { fRefusalFirstMs = aMs; }
    // What a refusal's error code means (TS 27.005 3.2.5 for +CMS ERROR, TS 27.007 9.2 for +CME ERROR);
    // empty for a code without a known meaning.
    // The log's entry for a refusal's reason (also the mail's when SMS cannot go out).
    static QString RefusalText(const QString& aReason)
    {
        return QStringLiteral("Модем отказывает в отправке: ") + aReason + u'.';
    }
    static QString RefusalCodeMeaning(const QString& aKind, int aCode);
    // The reason of a refusal from the modem's answers: the SIM's state (+CPIN), the registration (+CREG),
    // the signal (+CSQ), else the code's meaning, with the code: "нет регистрации в сети (CMS ERROR 38)";
    // aError is the modem's error line (empty: it did not answer the message).
    static QString RefusalReasonOf(const QString& aError, const QString& aCpin, const QString& aCreg,
                                   const QString& aCsq);
    // What the modem's state says against sending, from its answers to AT+CPIN?, AT+CREG? and AT+CSQ: "SIM-карта
    // не готова (SIM PIN)", "нет регистрации в сети", "нет сигнала сети"; empty when none of them does.
    static QString StateProblemOf(const QString& aCpin, const QString& aCreg, const QString& aCsq);
    // The modem is back after a lost line or a hang (the modem watch's own reopen): whatever refused before
    // may be gone, so the next send is tried now rather than at the end of the pause; a refusal again resumes
    // the back-off where it was. Not after the dispatch's own reopen of a silent modem (that would make the
    // pause meaningless).
    void EndRefusalPause();
    // The idle probe found the modem answering while a refusal whose reason was the modem's state (SIM,
    // registration, signal) pauses the sends: the state is read again, and when it no longer stands against
    // sending the refusal ends (the status says sendable again, the queue is retried now), so a SIM that is
    // registered again is used within a probe's interval, not at the end of a pause of up to 5 minutes.
    // Returns true when the refusal ended.
    bool RecheckRefusal();
    // The entry for a message that could not go out and stays queued: the number and the text, shortened.
    static QString QueuedEntryText(const QString& NomerSMS, const QString& TextSMS);
    // The hourly reset.
    void Timer2_ClearColSMSTimer();
    // A text as the entry "Отправка сообщения. " shows it: at most kShownTextMax characters, a longer one
    // with its length ("… (20065 симв.)"), so that the memo stays readable.
    static constexpr int kShownTextMax = 200;
    static QString ShownText(const QString& aText);
    // The entry for a recipient that is no dial string: "Неверный номер телефона. " + the number.
    static QString BadNumberText(const QString& NomerSMS);

    // Called when the unsent table or the hour's count changed (the status file shows both).
    std::function<void()> OnQueueChanged;
    // A send in which the modem fell silent (a modem hung, maybe for good): the modem watch takes the
    // line (close, reopen after its back-off, the queue retried once the modem answers) and returns true;
    // aInRow counts such sends in a row, so that the watch paces its reopens. Unset or false: the dispatch
    // reopens the port itself and tries once more.
    std::function<bool(int aInRow)> OnSendUnanswered;

    // The hour's count: message parts the modem reported sent since the hourly reset. Only the dispatch
    // counts; the application sets it to zero at its start (ResetKolSMS_Current).
    int KolSMS_Current() const { return fKolSMS_Current; }
    void ResetKolSMS_Current() { fKolSMS_Current = 0; }
    // Test hook: the hour's count as if aCount parts had gone out.
    void SetKolSMS_CurrentForTest(int aCount) { fKolSMS_Current = aCount; }
    // Parts the automatic retry sent since the hourly reset.
    int ReleasedThisHour() const { return fReleased; }
    // A send is under way (waiting for the modem with the event loop turning).
    bool Sending() const;
    // How long the send under way has had no byte back from the modem (0 when no send is under way): a send
    // that meets a modem hung for good waits for time-outs and a reopen, minutes in all, and the status must
    // not say the modem can send meanwhile.
    qint64 UnansweredMs() const;

private:
    bool RefuseBadNumber(const QString& NomerSMS);
    bool Send(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS, qint64 aRecordedRow);
    // NoReply: no result, though the modem still said something; Unanswered: the modem fell silent in the
    // send (before it answered at all, after the prompt, after a part) for half the reply time-out or more.
    enum class TOutcome { Sent, Refused, NoReply, Unanswered, LineLost, Fenced };
    // How long the modem has sent nothing, counted within a send begun aSendMs ago.
    qint64 SilenceWithin(qint64 aSendMs) const;
    // One message handed to the modem and waited for: Sent when its own outcome is "sent".
    TOutcome Transmit(const QString& NomerSMS, const QString& TextSMS, bool aConfirm);
    void Queue(const QString& NomerSMS, const QString& TextSMS, qint64 aRecordedRow);
    // A refused send: the reason read (once per back-off step) and logged when it changed, the pause doubled.
    void NoteRefusal(TOutcome aOutcome);
    void NoteSent();
    // The SIM's state, the registration and the signal, as the modem answers AT+CPIN?, AT+CREG? and AT+CSQ.
    void AskModemState(QString& aCpin, QString& aCreg, QString& aCsq);
    void QueueChanged() const
    {
        if (OnQueueChanged) OnQueueChanged();
    }
    // The back-off of a refusal has not run out: no try now.
    bool RefusalPause() const { return fRefusing && !fNextTry.hasExpired(); }
    // A try the user asked for (the manual retry): made whatever the pause says, without changing it.
    bool HeldByRefusal() const { return RefusalPause() && !fManualRetry; }

    TModem& fModem;
    int fKolSMS_Current = 0;     // the hour's count (KolSMS_Current)
    bool fSendingAlert = false;  // the message under way is a connection alert
    bool fSendingDuty = false;   // ... the daily message
    qint64 fAlertTerm = 0;       // ... and the lease term it was decided under
    const TAlertGate* fDutyGate = nullptr;
    quint64 fQueuedSerial = 0;    // one more for every message queued
    int fReleased = 0;            // parts the automatic retry sent since the hourly reset
    quint64 fTransmitSerial = 0;  // one more for every message handed to the modem
    QString fLastGsmError;        // the modem's error report to the message under way
    bool fRefusing = false;
    bool fRefusalFromState = false;  // the modem's state (SIM, registration, signal) gave the refusal's reason
    bool fManualRetry = false;       // the window's retry of the queue runs
    QString fRefusalReason;
    int fBackoffMs = 0;
    int fRefusalFirstMs = kRefusalFirstMs;
    QDeadlineTimer fNextTry;
    int fUnansweredInRow = 0;  // unanswered sends in a row
    QElapsedTimer fSendClock;  // since the outermost send under way began
    QTimer fBackoffTimer;      // the queue's retry when the pause ends
};

}  // namespace qp
