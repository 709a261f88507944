#include "app/core/eventlog.h"

#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/tables.h"
#include "app/core/timestamp.h"

namespace qp {

void TEventLog::AddTocxMemo_Log(const QString& aText, bool addAllLog, const QString& addAllLog_Nomer,
                                const QString& addAllLog_Status)
{
    const QString ss_log = fSecrets.Mask(aText);
    if (addAllLog_Status == logstatus::Error) {
        fLastError = ss_log;
        fLastErrorTime = QDateTime::currentDateTimeUtc();
    }
    const QString stamp = TimeStamp();
    fControls.AppendLine(ctl::MemoLog, QStringLiteral(" - ") + stamp + QStringLiteral(" - ") + ss_log);
    if (addAllLog) {
        TTableFile& log = fTables.Log;
        // The row count is kept by the table object: no scan per entry.
        if (log.RowCount() > kMaxRows) CleraAllLog();
        log.Append({stamp, addAllLog_Nomer, ss_log, addAllLog_Status});
    }
    if (OnChanged) OnChanged();
}

void TEventLog::NoteError(const QString& aText)
{
    fLastError = fSecrets.Mask(aText);
    fLastErrorTime = QDateTime::currentDateTimeUtc();
    if (OnChanged) OnChanged();
}

void TEventLog::CleraAllLog()
{
    const QString stamp = TimeStamp();
    // One transaction: the table is never seen empty without its clearing row.
    fTables.Log.Replace({{stamp, QString(), QStringLiteral("Очистка Log файла"), logstatus::Warning}});
}

void TEventLog::ClearMemo() { fControls.SetLines(ctl::MemoLog, {}); }

}  // namespace qp
