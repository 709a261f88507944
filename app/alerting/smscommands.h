// TSmsCommands: two-way SMS. With the setting [Alerts] Commands on, every message the modem receives is
// read, handled once and deleted from the modem's storage (a full SIM stops receiving): messages stored
// before the port opened too, oldest first, the parts of a concatenated message joined. A message from an
// administrator's number (InternationalDigits, smscommand.h; only an international or national number by
// its type of address, never an alphanumeric sender) is a command (STATUS, ACK, MUTE N, UNMUTE, HELP)
// answered through SendSMS1 as an ordinary message (never from the alerts' reserve); anyone else gets one
// log entry and no answer. With [Alerts] CommandPin set, ACK/MUTE/UNMUTE need the PIN as their last word;
// five wrong PINs from one number within an hour make that number's ACK/MUTE/UNMUTE ignored for an hour
// (STATUS and HELP are still answered). The PIN never reaches the log, glued to a word or not.
//
// Sender numbers are easy to spoof, so the answers are held in: at most [Alerts] RepliesPerHour answers
// per number and hour (over it: one log entry per number and hour, no answer), no answer to a text that
// starts like one of this program's own texts (an auto-reply, the alert coming back) nor to the modem's
// own number (AT+CNUM), so that no two machines can text each other in a loop. A handled message is
// remembered in the alert state file (TAlertState::RememberHandled): the same message again, after a
// restart too, is not acted on twice.
//
// With [Alerts] HeartbeatTime (hh:mm) set, every administrator gets a daily text at that local time with
// the counts since the last one. A day the program was not running at that time is skipped, not sent late.
//
// Handling runs on the main thread as a job of its own (TJobRunner::RunQuietJob): never inside a
// connection check, a folder check or a retry, and never while the modem is busy; the modem component's
// events only note what is to be done.
#pragma once

#include "app/core/jobcontext.h"

#include "pdu/datetime.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace qp {

class TDispatch;
class TqpPduSms;
struct TAlertEntry;
struct TTableRow;
struct TSmsCommand;

class TSmsCommands : public QObject, private TJobContext {
    Q_OBJECT
public:
    // aGate: whether this node may alert (the pair's lease); aNow: the application's clock (UTC);
    // aRunConnectionCheck: an automatic connection pass, run now or held (false when held).
    TSmsCommands(const TJobContext& aContext, TModem& aModem, TDispatch& aDispatch, TAlertGate& aGate,
                 std::function<QDateTime()> aNow, std::function<bool()> aRunConnectionCheck);
    ~TSmsCommands() override;

    // [Alerts] Commands, CommandPin, HeartbeatTime as the controls hold them.
    bool Enabled() const;
    QString CommandPin() const;
    int RepliesPerHour() const;
    // The warning (start-up, --check-config) for Commands on without CommandPin.
    static QString NoPinWarning();
    // "MUTE до 15:54": the answer to MUTE, and what STATUS and --status show while a mute lasts.
    static QString MuteText(const QDateTime& aUntil);
    QString HeartbeatTime() const;

    // The settings took effect (after LoadINI, and when the Commands switch is clicked): the modem
    // component's reading mode and events, the storage scan, the heartbeat's next time.
    void Apply();
    // The new-message mode the port is opened with: nsmRead with Commands on, else aPlain.
    int NewSmsModeFor(int aPlain) const;

    // ---- Events of the modem component ----
    void qpGsm1SmsReceived(const QString& aMem, int32_t idSms, TqpPduSms* aSms);
    void qpGsm1AfterInit();

    // ---- Mute (MUTE N / UNMUTE), kept in the alert state file ----
    // Connection alerts are held until this time; null when not muted.
    QDateTime MutedUntil() const { return fMutedUntil; }
    // True while a mute lasts (and commands are on). A mute whose time has come ends here; when a pass was
    // held during it, one more pass follows at once and alerts what changed meanwhile, as any pass would.
    bool AlertsMuted();
    // The mute in the alert state file was changed by the other node of a pair (TClusterLease): taken over
    // here, with the log entry a MUTE or UNMUTE given here writes.
    void MuteChangedElsewhere();
    // A connection check ran during the mute and sent nothing.
    void PassHeld() { fHeldPass = true; }

    // ---- Counts for the heartbeat (since the last one) ----
    void CountCheck(bool aFailed);
    void CountSent();

    // ---- Test hooks (the clock is the application's, given at construction) ----
    // How often pending work and the heartbeat are looked at (default kPollMs).
    void SetPollIntervalMs(int aMs);
    // Messages handled since the start (each concatenated message once).
    int HandledCount() const { return fHandled; }
    // True while received messages wait to be handled or a storage scan is due.
    bool WorkPending() const;

    static constexpr int kPollMs = 1000;
    // How long the parts of a concatenated message are waited for; an incomplete one is then dropped
    // with a log entry (a part of a command could be another command: "MUTE 1" of "MUTE 1440").
    static constexpr qint64 kPartWaitMs = 10 * 60 * 1000;
    // A heartbeat whose time passed longer ago than this (the program was not running, the machine slept)
    // is skipped.
    static constexpr qint64 kHeartbeatLateMs = 5 * 60 * 1000;
    // Wrong PINs from one number within kPinWindowMs that make it ignored for kPinWindowMs.
    static constexpr int kPinFailuresToLock = 5;
    static constexpr qint64 kPinWindowMs = 60 * 60 * 1000;

private:
    // One message as the modem holds or delivered it.
    struct TIncoming {
        QString mem;  // empty: delivered directly, not stored
        int32_t index = 0;
        QString phone;
        QString text;
        TDateTime sent = 0;  // service-centre time stamp
        int32_t partId = 0, partNumber = 1, partCount = 1;
        bool undecodable = false;
        bool report = false;
        quint8 phoneType = 0;  // type of address of phone (TS 23.040 9.1.2.5)
    };
    // A message with its parts joined.
    struct TMessage {
        QString phone;
        quint8 phoneType = 0;
        QString text;
        TDateTime sent = 0;
        QList<TIncoming> parts;
    };

    TModem& fModem;
    TDispatch& fDispatch;
    TAlertGate& fGate;
    std::function<QDateTime()> fNow;
    std::function<bool()> fRunConnectionCheck;
    QTimer fPoll;

    void Poll();
    // Hands the component the reading mode once that sends nothing into an exchange under way.
    void ApplyReadingMode();
    void Process();
    QList<TIncoming> ListStored(const QString& aMem);
    static TIncoming FromPdu(const QString& aMem, int32_t aIndex, const TqpPduSms& aSms);
    // Complete messages oldest first; incomplete groups waited for (stored ones stay in storage).
    QList<TMessage> Join(QList<TIncoming> aItems);
    void Handle(const TMessage& aMessage, const QList<TTableRow>& aAdmins);
    void Delete(const TMessage& aMessage);
    // Answers aNumber (an administrator's, as the table has it; aKey its international digits) within the
    // reply cap.
    void Reply(const QString& aKey, const QString& aNumber, const QString& aText);
    // The administrator's number (as aAdmins, the rows of the administrators' table, has it) a sender's
    // number of type aType matches; empty: none.
    static QString AdministratorNumber(const QString& aSender, quint8 aType, const QList<TTableRow>& aAdmins);
    // The modem's own number (AT+CNUM), asked once per opened port; empty when the modem does not know it.
    void AskOwnNumber();
    // Counts a wrong PIN from aKey (logged with aShown, the command's words); five lock the number out.
    void WrongPin(const QString& aKey, const QString& aNumber, const QString& aShown);
    bool Locked(const QString& aKey);
    // The connections the alert state has failing now, in list order.
    QList<TAlertEntry> FailingNow() const;
    QString StatusText() const;
    QString Acknowledge();
    QString Mute(int aMinutes);
    QString Unmute();
    void EndMute(const QString& aEntry);
    QString HelpText() const;
    void CheckHeartbeat();
    void SendHeartbeat();
    QDateTime NextHeartbeat(const QDateTime& aAfter) const;
    // The application's clock in local time (the heartbeat and the replies speak local time).
    QDateTime CurrentTime() const;

    bool fScanWanted = false;
    bool fModeDue = false;
    bool fProcessing = false;
    QStringList fMemories;
    QList<TIncoming> fDirect;                   // delivered directly, not handled yet
    QHash<QString, QDateTime> fPartsFirstSeen;  // group key -> when its first part was seen
    QSet<QString> fUndeletable;                 // handled, but the modem would not delete them (this run)
    QHash<QString, QList<QDateTime>> fReplies;  // number -> times of answers within the last hour
    QHash<QString, QDateTime> fCapLogged;       // number -> when "over the cap" was last logged
    QString fOwnNumber;
    bool fOwnNumberAsked = false;
    bool fNoPinWarned = false;  // the warning for Commands without CommandPin was given for this setting
    QHash<QString, QList<QDateTime>> fWrongPins;  // number -> times of wrong PINs within the window
    QHash<QString, QDateTime> fLockedUntil;
    int fHandled = 0;

    // Mute.
    QDateTime fMutedUntil;
    bool fHeldPass = false;        // a pass ran during the mute
    bool fMuteEndPassDue = false;  // the mute ended after a held pass: one pass to run

    // Heartbeat.
    QString fHeartbeatSeen;   // the setting the due time was computed from
    QDateTime fHeartbeatDue;  // null: none
    bool fHeartbeatPending = false;
    int fChecks = 0, fFailures = 0, fSent = 0;
};

}  // namespace qp
