#include "app/connchecker.h"

#include "app/eventlog.h"
#include "app/quellpostapp.h"
#include "app/smscommands.h"
#include "app/timestamp.h"

#include <optional>

namespace qp {

namespace {

void AddTo(QString& aAlert, const QString& aHead, const QString& aDescription)
{
    if (aAlert.isEmpty())
        aAlert = aHead + aDescription;
    else
        aAlert += u';' + aDescription;
}

// The error of an identifier no probe is registered under (the object cannot be created).
class TProbeCreateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

void TConnectionChecker::TruComConnect()
{
    TControls& c = fApp.Controls();
    TTableFile& table = fApp.Tables().ConnectDB;
    c.SetText(ctl::LastCheckConnectDB, TimeStamp());
    sFalseConnect.clear();
    sTrueConnect.clear();
    const bool debug = c.Checked(ctl::ComDebug);

    struct Entry {
        TTableRow row;
        QString identifier, text, description;
        int job = -1;           // index into the probe jobs; -1: not tested
        bool unknown = false;   // no probe is registered under the identifier
    };
    QList<Entry> entries;
    QList<TProbeJob> jobs;
    for (const TTableRow& row : table.Rows()) {
        Entry e;
        e.row = row;
        e.identifier = row[tables::cfCOM].trimmed();
        e.text = row[tables::cfStringConnect].trimmed();
        e.description = row[tables::cfDescription].trimmed();
        if (!e.identifier.isEmpty()) {
            if (!IsProbeIdentifier(e.identifier)) {
                // The pass ends here: nothing after this entry is probed.
                e.unknown = true;
                entries << e;
                break;
            }
            e.job = int(jobs.size());
            jobs << TProbeJob{e.identifier, e.text};
        }
        entries << e;
    }

    const int total = int(entries.size());
    fApp.ReportProgress(QStringLiteral("TruComConnect"), 0, total);
    QList<TProbeOutcome> outcomes;
    if (!jobs.isEmpty()) {
        TProbeRunner runner;
        // Progress as probes answer, for the window ("3 / 12"); the outcomes are applied below in order.
        int answered = 0;
        runner.SetOnOutcome([&](qsizetype, const TProbeOutcome&) {
            fApp.ReportProgress(QStringLiteral("TruComConnect"), ++answered, total);
        });
        outcomes = runner.Run(jobs);
    }

    // Outcomes in list order, as if each entry had been tested in turn.
    int n = 0;
    for (const Entry& e : entries) {
        ++n;
        table.Update(e.row.id, tables::cfDateLast, TimeStamp());
        const QString shown = QStringLiteral("Коннект. ") + e.identifier + QStringLiteral(" / ") + MaskConnectionSecrets(e.text);
        if (e.unknown)
            throw TProbeCreateError(
                QStringLiteral("Объект \"%1\" не может быть создан: такой класс не зарегистрирован (известны ODBC, PostgreSQL, SQLite)")
                    .arg(e.identifier)
                    .toStdString());
        bool failed = false;
        if (e.job >= 0) {
            const TProbeOutcome& o = outcomes[e.job];
            if (debug) {
                if (!o.ok) {
                    fApp.AddTocxMemo_Log(shown + QStringLiteral(" - ошибка COM"), true, QString(), logstatus::Error);
                    throw TProbeError(o.message);
                }
            } else if (o.ok) {
                AddTo(sTrueConnect, QStringLiteral("True:"), e.description);
            } else {
                AddTo(sFalseConnect, QStringLiteral("False:"), e.description);
                failed = true;
            }
        }
        if (e.job >= 0) fApp.SmsCommands().CountCheck(failed);
        if (failed) {
            table.Update(e.row.id, tables::cfStatus, QStringLiteral("НЕуспешно"));
            fApp.AddTocxMemo_Log(shown + QStringLiteral(" - НЕуспешно"), true, QString(), logstatus::Error);
        } else {
            table.Update(e.row.id, tables::cfStatus, QStringLiteral("Успешно"));
            table.Update(e.row.id, tables::cfDateSuccessfully, TimeStamp());
            fApp.AddTocxMemo_Log(shown + QStringLiteral(" - Успешно"), true, QString(), logstatus::Info);
        }
    }
    fApp.ReportProgress(QStringLiteral("TruComConnect"), total, total);

    // Alerts: every administrator in table order, the failure alert first. A mute (MUTE by SMS) holds them
    // until it ends.
    if (fApp.SmsCommands().AlertsMuted()) {
        fApp.SmsCommands().HoldAlerts(c.Checked(ctl::CheckDB_FalseConnect) ? sFalseConnect : QString(),
                                      c.Checked(ctl::CheckDB_TrueConnect) ? sTrueConnect : QString());
        return;
    }
    const QList<TTableRow> admins = fApp.Tables().Wardlist.Rows();
    if (c.Checked(ctl::CheckDB_FalseConnect) && !sFalseConnect.isEmpty())
        for (const TTableRow& a : admins) {
            if (fApp.StopRequested()) return;
            fApp.SendSMS1(a[0].trimmed(), sFalseConnect, true);
        }
    if (c.Checked(ctl::CheckDB_TrueConnect) && !sTrueConnect.isEmpty())
        for (const TTableRow& a : admins) {
            if (fApp.StopRequested()) return;
            fApp.SendSMS1(a[0].trimmed(), sTrueConnect, true);
        }
}

}  // namespace qp
