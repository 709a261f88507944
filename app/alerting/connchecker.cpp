#include "app/alerting/connchecker.h"

#include "app/alerting/alertstate.h"
#include "app/alerting/smscommands.h"
#include "app/core/alertgate.h"
#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/tables.h"
#include "app/core/timestamp.h"
#include "app/sending/dispatch.h"

#include <QHash>
#include <QRegularExpression>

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

// The settings of the section [Alerts] as the pass uses them.
struct TAlertSettings {
    bool onChange = false;
    int confirmFailures = 1;
    int repeatMinutes = 0;
    bool reason = false;
    bool commands = false;  // commands by SMS: STATUS tells since when, ACK and MUTE keep their marks

    // Whether the pass needs what earlier passes saw.
    bool Tracking() const { return onChange || confirmFailures > 1 || commands; }
};

TAlertSettings ReadAlertSettings(const TControls& c)
{
    TAlertSettings s;
    s.onChange = c.Checked(ctl::Alerts_OnChange);
    s.confirmFailures = c.Number(ctl::Alerts_ConfirmFailures);
    s.repeatMinutes = c.Number(ctl::Alerts_RepeatMinutes);
    s.reason = c.Checked(ctl::Alerts_Reason);
    s.commands = c.Checked(ctl::Alerts_Commands);
    return s;
}

// What the pass made of one connection, for its alerts.
enum class TChange {
    None,     // nothing to tell (working, or failing but not confirmed yet, or already alerted)
    Failed,   // named in "False:" (OnChange: became failed in this pass)
    Working,  // named in "True:" (OnChange: alerted as failed and works again)
};

// A connection as an alert names it: its description, and with aWithReason its reason in parentheses.
QString Named(const QString& aDescription, const QString& aReason, bool aWithReason)
{
    const QString reason = aWithReason ? TConnectionChecker::ShortReason(aReason) : QString();
    return reason.isEmpty() ? aDescription : aDescription + QStringLiteral(" (") + reason + u')';
}

// The state of a connection that works (or is new): nothing remembered but who it is.
TAlertEntry Working(qint64 aId, const QString& aKey, const QString& aIdentifier, const QString& aDescription)
{
    TAlertEntry a;
    a.id = aId;
    a.connection = aKey;
    a.identifier = aIdentifier;
    a.description = aDescription;
    return a;
}

// One more pass of connection aState, failed or not: its state brought up to date and what its alerts say.
TChange Advance(TAlertEntry& aState, bool aFailed, const QString& aReason, const TAlertSettings& aSettings,
                const QDateTime& aNow)
{
    if (!aFailed) {
        // Named as back only after an alert named it failed (OnChange); otherwise as every working one.
        const TChange change = !aSettings.onChange || aState.alerted ? TChange::Working : TChange::None;
        aState = Working(aState.id, aState.connection, aState.identifier, aState.description);
        return change;
    }
    if (!aState.Failing()) aState.failingSince = aNow;
    ++aState.failedPasses;
    aState.reason = aReason;
    // Once confirmed: named on every pass, or with OnChange only on the pass that confirms it.
    if (aState.failedPasses < aSettings.confirmFailures || (aSettings.onChange && aState.alerted)) return TChange::None;
    aState.alerted = true;
    aState.lastNamed = aNow;
    return TChange::Failed;
}

}  // namespace

QString TConnectionChecker::ShortReason(const QString& aMessage)
{
    QString r = MaskConnectionSecrets(aMessage).trimmed();
    // libpq: 'connection to server at "db1" (10.0.0.5), port 5432 failed: FATAL:  password ...'.
    static const QRegularExpression server(QStringLiteral("^connection to server .*? failed: "));
    r.remove(server);
    r = r.section(u'\n', 0, 0).trimmed();  // the first line: libpq adds hints on further lines
    // Severity words (libpq) and bracketed origins (unixODBC: "[unixODBC][Driver Manager]...").
    static const QRegularExpression prefix(QStringLiteral("^(?:(?:FATAL|ERROR|ОШИБКА|ВАЖНО):\\s*|\\[[^\\]]*\\]\\s*)+"));
    r.remove(prefix);
    r = r.simplified();
    if (r.size() > kReasonLength) {
        // At a word's end where one is in the second half, never inside a surrogate pair.
        int cut = kReasonLength;
        const int blank = int(r.lastIndexOf(u' ', kReasonLength));
        if (blank >= kReasonLength / 2) cut = blank;
        if (r.at(cut - 1).isHighSurrogate()) --cut;
        r = r.left(cut).trimmed();
    }
    return r;
}

void TConnectionChecker::TruComConnect()
{
    TControls& c = fControls;
    TTableFile& table = fTables.ConnectDB;
    c.SetText(ctl::LastCheckConnectDB, TimeStamp());
    sFalseConnect.clear();
    sTrueConnect.clear();
    sRepeatConnect.clear();
    const bool debug = c.Checked(ctl::ComDebug);
    const TAlertSettings alerts = ReadAlertSettings(c);

    struct Entry {
        TTableRow row;
        QString identifier, text, description;
        int job = -1;           // index into the probe jobs; -1: not tested
        bool unknown = false;   // no probe is registered under the identifier
    };
    QList<Entry> entries;
    QList<TProbeJob> jobs;
    QStringList secrets;
    for (const TTableRow& row : table.Rows()) {
        Entry e;
        e.row = row;
        e.identifier = row[tables::cfCOM].trimmed();
        e.text = row[tables::cfStringConnect].trimmed();
        e.description = row[tables::cfDescription].trimmed();
        secrets << ConnectionSecrets(e.identifier, e.text) << ConnectionSecrets(e.identifier, row[tables::cfStringConnect]);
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
    // From now on masked wherever they would leave the program (drivers' messages quote them).
    fLog.Secrets().Set(QStringLiteral("connectDB"), secrets);

    const int total = int(entries.size());
    fJobs.ReportProgress(jobname::ConnectionCheck, 0, total);
    QList<TProbeOutcome> outcomes;
    if (!jobs.isEmpty()) {
        TProbeRunner runner;
        // Progress as probes answer, for the window ("3 / 12"); the outcomes are applied below in order.
        int answered = 0;
        runner.SetOnOutcome([&](qsizetype, const TProbeOutcome&) {
            fJobs.ReportProgress(jobname::ConnectionCheck, ++answered, total);
        });
        outcomes = runner.Run(jobs);
    }

    // The probes ran with the event loop turning: a row may have been edited or deleted meanwhile, and a
    // new row may have been given the deleted one's rowid. An outcome goes only to the row that still
    // holds what was tested.
    QHash<qint64, TTableRow> current;
    for (const TTableRow& row : table.Rows()) current.insert(row.id, row);

    // The alert state of earlier passes, by key; the states this pass arrives at, and what changed.
    TAlertState state(fTables.AlertState);
    const QDateTime now = fNow();
    QHash<QString, TAlertEntry> known;
    if (alerts.Tracking() && !debug)
        for (const TAlertEntry& a : state.Entries()) known.insert(a.connection, a);
    // One per key, in list order: the state the pass arrived at and what its alerts say.
    struct TPassed {
        TAlertEntry state;
        TChange change;
    };
    QList<TPassed> passed;
    QHash<QString, qsizetype> passedAt;  // key -> index into passed

    // Outcomes in list order, as if each entry had been tested in turn.
    QStringList unknown;  // reasons for the one error box of the pass
    for (const Entry& e : entries) {
        if (!SameEntry(current.value(e.row.id), e.row)) continue;
        table.Update(e.row.id, tables::cfDateLast, TimeStamp());
        const QString shown = QStringLiteral("Коннект. ") + e.identifier + QStringLiteral(" / ") + MaskConnectionSecrets(e.text);
        bool failed = false;
        QString reason;
        if (e.job >= 0 || e.unknown) {
            const TProbeOutcome o = e.unknown ? TProbeOutcome{false, UnknownProbeText(e.identifier)} : outcomes[e.job];
            if (e.unknown) unknown << CreateErrorText(e.identifier, o.message);
            if (debug) {
                if (!o.ok) {
                    fLog.AddTocxMemo_Log(shown + QStringLiteral(" - ошибка COM"), true, QString(), logstatus::Error);
                    throw TProbeError(e.unknown ? unknown.last() : o.message);
                }
            } else {
                failed = !o.ok;
                reason = MaskConnectionSecrets(o.message);
                TChange change = failed ? TChange::Failed : TChange::Working;
                if (alerts.Tracking()) {
                    const QString key = TAlertState::KeyOf(e.identifier, e.text, e.description);
                    if (const auto at = passedAt.constFind(key); at != passedAt.cend()) {
                        change = passed[*at].change;  // the same entry listed twice: decided by the first
                    } else {
                        TAlertEntry a = known.value(key);
                        if (a.connection.isEmpty()) a = Working(0, key, e.identifier, e.description);
                        change = Advance(a, failed, reason, alerts, now);
                        passedAt.insert(key, passed.size());
                        passed << TPassed{a, change};
                    }
                }
                if (change == TChange::Failed)
                    AddTo(sFalseConnect, QStringLiteral("False:"), Named(e.description, reason, alerts.reason));
                else if (change == TChange::Working)
                    AddTo(sTrueConnect, QStringLiteral("True:"), e.description);
            }
        }
        if (e.job >= 0 || e.unknown) fSmsCommands.CountCheck(failed);
        if (failed) {
            table.Update(e.row.id, tables::cfStatus, QStringLiteral("НЕуспешно"));
            fLog.AddTocxMemo_Log(shown + QStringLiteral(" - НЕуспешно"), true, QString(), logstatus::Error);
            // One line, whatever the driver's message looks like (libpq adds hints on further lines).
            fLog.AddTocxMemo_Log(QStringLiteral("Причина: ") + reason.simplified(), true, QString(), logstatus::Error);
        } else {
            table.Update(e.row.id, tables::cfStatus, QStringLiteral("Успешно"));
            table.Update(e.row.id, tables::cfDateSuccessfully, TimeStamp());
            fLog.AddTocxMemo_Log(shown + QStringLiteral(" - Успешно"), true, QString(), logstatus::Info);
        }
    }
    fJobs.ReportProgress(jobname::ConnectionCheck, total, total);

    // Reminders: alerted connections still failing, named last at least RepeatMinutes ago.
    if (alerts.onChange && alerts.repeatMinutes > 0)
        for (TPassed& p : passed) {
            TAlertEntry& a = p.state;
            if (p.change != TChange::None || !a.alerted || !a.Failing() || a.acknowledged) continue;
            if (a.lastNamed.isValid() && a.lastNamed.secsTo(now) < qint64(alerts.repeatMinutes) * 60) continue;
            AddTo(sRepeatConnect, QStringLiteral("False:"), Named(a.description, a.reason, alerts.reason));
            a.lastNamed = now;
        }

    // A mute (MUTE by SMS) holds every connection alert: nothing is named, so nothing counts as alerted or
    // reminded. The pass run when the mute ends tells what changed meanwhile.
    const bool muted = fSmsCommands.AlertsMuted();
    if (muted) {
        fSmsCommands.PassHeld();
        for (TPassed& p : passed) {
            const TAlertEntry before = known.value(p.state.connection);
            p.state.alerted = before.alerted;
            p.state.lastNamed = before.lastNamed;
        }
    }

    // What was alerted is kept once it has been sent (a stop half-way alerts again after the restart
    // rather than never); entries removed from the list or edited lose their state.
    if ((muted || SendAlerts()) && !debug) {
        if (alerts.Tracking()) {
            QList<TAlertEntry> reached;
            for (const TPassed& p : std::as_const(passed)) reached << p.state;
            state.Store(reached);
        } else if (fTables.AlertState.RowCount() > 0) {
            // Switched off: what was remembered would be out of date when switched on again.
            fTables.AlertState.Replace({});
        }
    }
    // Entries no probe is registered for: one error box per pass, after the alerts went out (the box may
    // wait for the user), without ending the pass.
    if (!unknown.isEmpty())
        fJobs.RunHandler([&] { throw TProbeCreateError(unknown.join(u'\n').toStdString()); });
}

// Alerts: every administrator in table order, the failure alert first, the reminder last. In a fail-over
// pair only the lease holder sends them, and stops at once when its lease ends. False when nothing or not
// all was sent (a stop, a standby node, a lost lease): what was alerted is then not stored.
bool TConnectionChecker::SendAlerts()
{
    TControls& c = fControls;
    const QList<TTableRow> admins = fTables.Wardlist.Rows();
    const bool falseBox = c.Checked(ctl::CheckDB_FalseConnect);
    const bool wouldAlert = (falseBox && (!sFalseConnect.isEmpty() || !sRepeatConnect.isEmpty())) ||
                            (c.Checked(ctl::CheckDB_TrueConnect) && !sTrueConnect.isEmpty());
    if (wouldAlert && !fGate.MayAlert()) {
        fLog.AddTocxMemo_Log(QStringLiteral("Кластер: резервный узел, оповещения отправляет активный узел."), true,
                             QString(), logstatus::Info);
        return false;
    }
    auto sendToAll = [&](const QString& aText) {
        for (const TTableRow& a : admins) {
            if (fJobs.StopRequested() || !fGate.MayAlert()) return false;
            fDispatch.SendAlert(a[0].trimmed(), aText, true);
        }
        return true;
    };
    if (falseBox && !sFalseConnect.isEmpty() && !sendToAll(sFalseConnect)) return false;
    if (c.Checked(ctl::CheckDB_TrueConnect) && !sTrueConnect.isEmpty() && !sendToAll(sTrueConnect)) return false;
    if (falseBox && !sRepeatConnect.isEmpty() && !sendToAll(sRepeatConnect)) return false;
    return true;
}

}  // namespace qp
