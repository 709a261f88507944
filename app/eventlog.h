// TEventLog: the one writer of the application's events. An entry is a memo line
// " - <stamp> - <text>" and a row of the log table ("log.cds": Data, Nomer, Description, Status).
#pragma once

#include <QString>

namespace qp {

class TQuellpostApp;

class TEventLog {
public:
    // Above this many rows the next entry clears the table first, so it holds at most kMaxRows + 1.
    static constexpr qint64 kMaxRows = 65000;

    explicit TEventLog(TQuellpostApp& aApp) : fApp(aApp) {}

    // The entry's texts are taken as given; callers mask secrets before (MaskConnectionSecrets).
    void AddTocxMemo_Log(const QString& ss_log, bool addAllLog, const QString& addAllLog_Nomer,
                         const QString& addAllLog_Status);
    // Empties the log table and records that it did so (no memo line).
    void CleraAllLog();
    // "Очистить лог" of the memo: the memo only.
    void ClearMemo();

private:
    TQuellpostApp& fApp;
};

// The statuses of log rows.
namespace logstatus {
inline const QString Info = QStringLiteral("Info");
inline const QString Warning = QStringLiteral("Warning");
inline const QString Error = QStringLiteral("Error");
}  // namespace logstatus

}  // namespace qp
