// TEventLog: the one writer of the application's events. An entry is a memo line
// " - <stamp> - <text>" and a row of the log table ("log.cds": Data, Nomer, Description, Status).
// It also remembers the last error (an Error entry, or an error box noted by the job runner) for the
// status file. It holds the known secrets (TSecrets): every entry and error is masked here, and the other
// ways out (error boxes, the status file, SMS texts) mask through Secrets(). Entries that come in bursts go
// to the table in one transaction per turn of the event loop (AppendRow).
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include "app/core/secrets.h"

#include <functional>

namespace qp {

class TControls;
struct TAppTables;

class TEventLog {
public:
    // Above this many rows the next entry clears the table first, so it holds at most kMaxRows + 1.
    static constexpr qint64 kMaxRows = 65000;

    TEventLog(TControls& aControls, TAppTables& aTables) : fControls(aControls), fTables(aTables) {}

    // The entry's text with the known secrets masked (Secrets()).
    void AddTocxMemo_Log(const QString& ss_log, bool addAllLog, const QString& addAllLog_Nomer,
                         const QString& addAllLog_Status);
    // Empties the log table and records that it did so (no memo line).
    void CleraAllLog();
    // "Очистить лог" of the memo: the memo only.
    void ClearMemo();

    // The secrets of the connection texts read so far; every text that leaves the program is masked with it.
    TSecrets& Secrets() { return fSecrets; }
    const TSecrets& Secrets() const { return fSecrets; }

    // An error shown outside the log (an error box): it becomes the last error (masked).
    void NoteError(const QString& aText);
    // The text and time (UTC) of the last error: an Error entry or an error box.
    QString LastError() const { return fLastError; }
    QDateTime LastErrorTime() const { return fLastErrorTime; }
    // Called after every entry and noted error (the status file shows them).
    std::function<void()> OnChanged;

private:
    TControls& fControls;
    TAppTables& fTables;
    TSecrets fSecrets;
    QString fLastError;
    QDateTime fLastErrorTime;
    // Entries in bursts: the first of a turn of the event loop is written at once, the rest of that turn in
    // one transaction committed when the loop turns (one sync instead of one per entry).
    QObject fTurnContext;  // the end-of-turn call dies with the log
    bool fWroteThisTurn = false;
    bool fGroupOpen = false;
    quint64 fGroupClosings = 0;
    void AppendRow(const QStringList& aValues);
    void EndTurn();
};

// The statuses of log rows.
namespace logstatus {
inline const QString Info = QStringLiteral("Info");
inline const QString Warning = QStringLiteral("Warning");
inline const QString Error = QStringLiteral("Error");
}  // namespace logstatus

}  // namespace qp
