#include "app/connchecker.h"

#include "app/eventlog.h"
#include "app/quellpostapp.h"
#include "app/timestamp.h"

#include <QHash>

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

QString CreateErrorText(const QString& aIdentifier, const QString& aReason)
{
    return QStringLiteral("Объект \"%1\" не может быть создан: %2").arg(aIdentifier, aReason);
}

// The row still holds the identifier, connection text and description it was tested with.
bool SameEntry(const TTableRow& aNow, const TTableRow& aTested)
{
    if (aNow.id != aTested.id || aNow.values.size() != aTested.values.size()) return false;
    for (int f : {tables::cfCOM, tables::cfStringConnect, tables::cfDescription})
        if (aNow[f] != aTested[f]) return false;
    return true;
}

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
                // Fails like any other entry: one typo must not silence the whole pass.
                e.unknown = true;
            } else {
                e.job = int(jobs.size());
                jobs << TProbeJob{e.identifier, e.text};
            }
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

    // The probes ran with the event loop turning: a row may have been edited or deleted meanwhile, and a
    // new row may have been given the deleted one's rowid. An outcome goes only to the row that still
    // holds what was tested.
    QHash<qint64, TTableRow> current;
    for (const TTableRow& row : table.Rows()) current.insert(row.id, row);

    // Outcomes in list order, as if each entry had been tested in turn.
    QStringList unknown;  // reasons for the one error box of the pass
    int n = 0;
    for (const Entry& e : entries) {
        ++n;
        if (!SameEntry(current.value(e.row.id), e.row)) continue;
        table.Update(e.row.id, tables::cfDateLast, TimeStamp());
        const QString shown = QStringLiteral("Коннект. ") + e.identifier + QStringLiteral(" / ") + MaskConnectionSecrets(e.text);
        bool failed = false;
        if (e.job >= 0 || e.unknown) {
            const TProbeOutcome o = e.unknown ? TProbeOutcome{false, UnknownProbeText(e.identifier)} : outcomes[e.job];
            if (e.unknown) unknown << CreateErrorText(e.identifier, o.message);
            if (debug) {
                if (!o.ok) {
                    fApp.AddTocxMemo_Log(shown + QStringLiteral(" - ошибка COM"), true, QString(), logstatus::Error);
                    throw TProbeError(e.unknown ? unknown.last() : o.message);
                }
            } else if (o.ok) {
                AddTo(sTrueConnect, QStringLiteral("True:"), e.description);
            } else {
                AddTo(sFalseConnect, QStringLiteral("False:"), e.description);
                failed = true;
            }
        }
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

    SendAlerts();
    // Entries no probe is registered for: one error box per pass, after the alerts went out (the box may
    // wait for the user), without ending the pass.
    if (!unknown.isEmpty())
        fApp.RunHandler([&] { throw TProbeCreateError(unknown.join(u'\n').toStdString()); });
}

// Alerts: every administrator in table order, the failure alert first.
void TConnectionChecker::SendAlerts()
{
    TControls& c = fApp.Controls();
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
