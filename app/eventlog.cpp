#include "app/eventlog.h"

#include "app/quellpostapp.h"
#include "app/timestamp.h"

namespace qp {

void TEventLog::AddTocxMemo_Log(const QString& ss_log, bool addAllLog, const QString& addAllLog_Nomer,
                                const QString& addAllLog_Status)
{
    const QString stamp = TimeStamp();
    fApp.Controls().AppendLine(ctl::MemoLog, QStringLiteral(" - ") + stamp + QStringLiteral(" - ") + ss_log);
    if (!addAllLog) return;
    TTableFile& log = fApp.Tables().Log;
    // The row count is kept by the table object: no scan per entry.
    if (log.RowCount() > kMaxRows) CleraAllLog();
    log.Append({stamp, addAllLog_Nomer, ss_log, addAllLog_Status});
}

void TEventLog::CleraAllLog()
{
    const QString stamp = TimeStamp();
    // One transaction: the table is never seen empty without its clearing row.
    fApp.Tables().Log.Replace({{stamp, QString(), QStringLiteral("Очистка Log файла"), logstatus::Warning}});
}

void TEventLog::ClearMemo() { fApp.Controls().SetLines(ctl::MemoLog, {}); }

}  // namespace qp
