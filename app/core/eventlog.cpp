#include "app/core/eventlog.h"

#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/tables.h"
#include "app/core/timestamp.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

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
        AppendRow({stamp, addAllLog_Nomer, ss_log, addAllLog_Status});
    }
    if (OnChanged) OnChanged();
}

void TEventLog::AppendRow(const QStringList& aValues)
{
    TTableFile& log = fTables.Log;
    // Without an event loop nothing would end a group: every entry is its own write.
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        log.Append(aValues);
        return;
    }
    if (!fWroteThisTurn) {
        fWroteThisTurn = true;
        QTimer::singleShot(0, &fTurnContext, [this] { EndTurn(); });
    } else if (!fGroupOpen) {
        log.BeginBatch();
        fGroupOpen = true;
        fGroupClosings = log.Closings();
    }
    log.Append(aValues);
}

void TEventLog::EndTurn()
{
    fWroteThisTurn = false;
    if (!fGroupOpen) return;
    fGroupOpen = false;
    TTableFile& log = fTables.Log;
    // A close in between committed the group already (and a later batch is not ours to end).
    if (log.Closings() != fGroupClosings || !log.InBatch()) return;
    try {
        log.EndBatch();
    } catch (const TTableError& e) {
        // From a timer: nothing may raise here. The entries stay in the window's memo.
        fControls.AppendLine(ctl::MemoLog, QStringLiteral(" - ") + TimeStamp() + QStringLiteral(" - ") +
                                               fSecrets.Mask(QString::fromStdString(e.what())));
    }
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
