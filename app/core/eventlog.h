// TEventLog: the one writer of the application's events. An entry is a memo line
// " - <stamp> - <text>" and a row of the log table ("log.cds": Data, Nomer, Description, Status).
// It also remembers the last error (an Error entry, or an error box noted by the job runner) for the
// status file.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace qp {

class TControls;
struct TAppTables;

class TEventLog {
public:
    // Above this many rows the next entry clears the table first, so it holds at most kMaxRows + 1.
    static constexpr qint64 kMaxRows = 65000;

    TEventLog(TControls& aControls, TAppTables& aTables) : fControls(aControls), fTables(aTables) {}

    // The entry's texts are taken as given; callers mask secrets before (MaskConnectionSecrets).
    void AddTocxMemo_Log(const QString& ss_log, bool addAllLog, const QString& addAllLog_Nomer,
                         const QString& addAllLog_Status);
    // Empties the log table and records that it did so (no memo line).
    void CleraAllLog();
    // "Очистить лог" of the memo: the memo only.
    void ClearMemo();

    // An error shown outside the log (an error box): it becomes the last error.
    void NoteError(const QString& aText);
    // The text and time (UTC) of the last error: an Error entry or an error box.
    QString LastError() const { return fLastError; }
    QDateTime LastErrorTime() const { return fLastErrorTime; }
    // Called after every entry and noted error (the status file shows them).
    std::function<void()> OnChanged;

private:
    TControls& fControls;
    TAppTables& fTables;
    QString fLastError;
    QDateTime fLastErrorTime;
};

// The statuses of log rows.
namespace logstatus {
inline const QString Info = QStringLiteral("Info");
inline const QString Warning = QStringLiteral("Warning");
inline const QString Error = QStringLiteral("Error");
}  // namespace logstatus

}  // namespace qp
