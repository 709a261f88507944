// TConnectionChecker: the database connection check. Every entry of the connection list names a probe by
// its identifier (ODBC, PostgreSQL, SQLite) and gives a connection text; the check records each outcome
// and its time in the entry, logs it, and sends the administrators one alert naming the failed
// connections and one naming the successful ones, as the two alert switches say.
//
// The probes run side by side off the main thread (TProbeRunner) while the event loop keeps running; their
// outcomes are applied in list order, so statuses, log entries and alert texts are the same whichever
// probe answered first. An entry whose identifier names no probe fails like any other (its reason in one
// error box per pass, shown after the alerts); in debug mode a failing entry ends the pass at its place.
//
// A failure's reason (the probe's message, passwords masked) is logged after its entry. The settings of
// the section [Alerts] make the alerts something a DBA can act on; at their defaults every pass alerts as
// described above:
//   OnChange         "False:" names the connections that became failed in this pass, "True:" those that
//                    were alerted as failed and work again; a pass where nothing changed sends nothing
//   ConfirmFailures  a connection counts as failed for alerting after this many failed passes in a row
//   RepeatMinutes    with OnChange, connections still failing are named again this often, in one more
//                    "False:" at the end of the pass (acknowledged ones are not)
//   Reason           each connection in "False:" is followed by its reason, cut to kReasonLength
//   AlertTexts       an alert over the length limit goes out in up to this many texts per administrator
//                    and pass, never dropping a name without a word (ComposeAlert, alerttexts.h)
// What that needs to remember lives in TAlertState, written once the pass has sent its alerts; a
// connection counts as alerted only when a text naming or counting it was sent or queued.
#pragma once

#include "app/core/jobcontext.h"
#include "app/alerting/alerttexts.h"
#include "app/probes/connprobe.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace qp {

class TDispatch;
class TSmsCommands;

class TConnectionChecker : private TJobContext {
public:
    // aGate: whether this node may alert (the pair's lease); aNow: the application's clock (UTC).
    TConnectionChecker(const TJobContext& aContext, TDispatch& aDispatch, TSmsCommands& aSmsCommands, TAlertGate& aGate,
                       std::function<QDateTime()> aNow)
        : TJobContext(aContext), fDispatch(aDispatch), fSmsCommands(aSmsCommands), fGate(aGate), fNow(std::move(aNow))
    {}

    void TruComConnect();

    // The alert texts of the last pass (ComposeAlert, alerttexts.h): "False:"/"True:" and the descriptions,
    // as many texts as the length limit and [Alerts] AlertTexts make them; the reminder (RepeatMinutes).
    const QList<TAlertText>& FalseTexts() const { return fFalseTexts; }
    const QList<TAlertText>& TrueTexts() const { return fTrueTexts; }
    const QList<TAlertText>& RepeatTexts() const { return fRepeatTexts; }

    // A reminder due within this share of RepeatMinutes goes with the pass at hand.
    static constexpr int kRepeatSlackPercent = 5;

    // The reason shown in an alert: the heart of a probe's message (no server address, no severity or
    // driver prefix, one line), cut to kReasonLength characters.
    static constexpr int kReasonLength = 40;
    // While a pass records its results, the event loop turns at least this often.
    static constexpr int kRecordSliceMs = 50;
    static QString ShortReason(const QString& aMessage);

private:
    // One pass of TruComConnect, handed from stage to stage, and one entry of its list (connchecker.cpp).
    struct TPass;
    struct TEntry;
    // The stages of a pass, in their order.
    // The SQL checks and the connection list read, the entries' secrets registered for masking.
    void ReadList(TPass& aPass);
    // Every entry with a probe probed, side by side.
    void Probe(TPass& aPass);
    // The outcomes applied in list order: statuses, log entries, the SQL checks, what the alerts say.
    void Record(TPass& aPass);
    void RecordBadChecks(const TPass& aPass);
    void RecordEntry(TPass& aPass, const TEntry& aEntry);
    void RecordChecks(TPass& aPass, const TEntry& aEntry, const TProbeOutcome& aOutcome, const QString& aTestedAt);
    // The reminders of RepeatMinutes.
    static void CollectReminders(TPass& aPass);
    // The alert texts of the pass (FalseTexts, TrueTexts, RepeatTexts).
    void ComposeTexts(const TPass& aPass);
    // The alerts sent (or held by a mute), and what was alerted stored.
    void SendAndStore(TPass& aPass);
    bool HoldForMute(TPass& aPass);
    // aFalseKept/aRepeatKept: per text, whether it was sent or queued for at least one administrator.
    bool SendAlerts(QList<bool>& aFalseKept, QList<bool>& aRepeatKept);

    QList<TAlertText> fFalseTexts, fTrueTexts, fRepeatTexts;

    TDispatch& fDispatch;
    TSmsCommands& fSmsCommands;
    TAlertGate& fGate;
    std::function<QDateTime()> fNow;
};

}  // namespace qp
