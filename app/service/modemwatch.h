// TModemWatch: keeps the modem usable without an operator.
//
// While the port is meant to be open (the switch "Открыть порт" ticked at start-up or by the user):
// - a lost line (read or write error, hang-up, device gone) is logged once and the port is opened again
//   through the same device path, with pauses of 5 s doubling to at most 60 s; a port that could not be
//   opened at start-up is tried the same way. A failed try is logged only when its reason changes.
// - a modem idle for a minute gets a plain "AT" (never while anything else talks to it, never in the memo);
//   no answer within the time-out: the line is dropped and opened again, since a hung modem is often
//   revived only that way. A send in which the modem falls silent (before it answers at all, after the
//   prompt, after a part) is handled the same way (the send keeps its message in the queue and ends): the
//   reopen waits 5 s doubling with each such send in a row.
// - once the modem answers again, the unsent queue is retried, a refusal's pause notwithstanding; and while a
//   refusal for the modem's state (SIM, registration, signal) pauses the sends, the idle probe reads that
//   state again and ends the refusal when it is gone.
// Unticking the switch ends all of this: a port closed on purpose is no fault.
#pragma once

#include "app/core/jobcontext.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

namespace qp {

class TDispatch;
class TModemPage;

class TModemWatch : public QObject, private TJobContext {
    Q_OBJECT
public:
    enum class TState { Closed, Opening, Ready, Lost, Hung };

    TModemWatch(const TJobContext& aContext, TModem& aModem, TDispatch& aDispatch, const TServiceTiming& aTiming);
    // The port switch the watch reopens the port through and shows the line's state on (it is built after
    // the watch, which it tells what the user wants).
    void AttachPortSwitch(TModemPage& aPortSwitch) { fPortSwitch = &aPortSwitch; }

    TState State() const { return fState; }
    // "closed", "opening", "ready", "lost", "hung".
    static QString StateName(TState aState);
    // The log's words for a lost line and for a modem that did not answer the idle probe ("AT"): the log
    // entry, the window's line state and the mail when SMS cannot go out say the same.
    static QString LostText(const QString& aReason) { return QStringLiteral("Связь с модемом потеряна. ") + aReason; }
    static QString HungText() { return QStringLiteral("Модем не отвечает. AT"); }
    QString StateName() const { return StateName(fState); }
    // When the state last changed (UTC).
    QDateTime Since() const { return fSince; }
    // The model the modem named at its last initialisation (empty before).
    QString Model() const { return fModel; }
    // The reason of the last loss or failed open (empty while none).
    QString Reason() const { return fReason; }
    bool Wanted() const { return fWanted; }
    // The pause before the next try to open the port.
    int PauseMs() const { return fPauseMs; }
    bool ReopenScheduled() const { return fReopenTimer.isActive(); }

    // ---- Told by the port switch ----
    // The port is meant to be open (aWanted) or was closed on purpose.
    void SetWanted(bool aWanted);
    // The switch opened the port (detection and initialisation run).
    void Opened();
    // The switch could not open the port: tried again after the pause.
    void OpenFailed(const QString& aReason);
    // The initialisation ended (the component's after-init event).
    void AfterInit();

    // One look of the idle probe now (the timer does this regularly).
    void CheckIdle();

signals:
    void stateChanged();

private:
    enum class TFault { None, Lost, Hung };
    void SetState(TState aState, const QString& aReason = QString());
    void OnLineLost(const QString& aReason);
    void ScheduleReopen();
    void TryReopen();
    // The modem answered: back to ready, the pause reset, the queue retried.
    void Answered();
    // The modem fell silent in a send (the dispatch's OnSendUnanswered): the line is dropped like a hung
    // modem's. False while the port is not meant to be open (the dispatch then handles it itself).
    bool SendUnanswered(int aInRow);
    // Drops the line of a modem that does not answer and opens it again after the pause.
    void TreatAsHung(const QString& aReason);

    TModem& fModem;
    TDispatch& fDispatch;
    const TServiceTiming& fTiming;
    TModemPage* fPortSwitch = nullptr;
    TState fState = TState::Closed;
    QDateTime fSince;
    QString fModel;
    QString fReason;
    QString fLastTryReason;
    TFault fFault = TFault::None;
    bool fWanted = false;
    bool fReopened = false;  // the port was opened again after a loss or a hang, not yet answered
    int fPauseMs = 0;
    QTimer fReopenTimer;
    QTimer fProbeTimer;
};

}  // namespace qp
