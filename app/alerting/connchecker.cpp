#include "app/alerting/connchecker.h"

#include "app/alerting/alertstate.h"
#include "app/alerting/alerttexts.h"
#include "app/alerting/smscommands.h"
#include "app/alerting/sqlchecks.h"
#include "app/core/alertgate.h"
#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/tables.h"
#include "app/core/timestamp.h"
#include "app/sending/dispatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>

#include <optional>

namespace qp {

namespace {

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

// A connection as an alert names it: its description, and with aWithReason its reason.
TAlertName Named(const QString& aDescription, const QString& aReason, bool aWithReason)
{
    return TAlertName{aDescription, aWithReason ? TConnectionChecker::ShortReason(aReason) : QString()};
}

// The names of one alert and, for each, the index of its connection's state in the pass (-1: none kept).
struct TAlertNames {
    QList<TAlertName> names;
    QList<qsizetype> owners;
    void Add(const TAlertName& aName, qsizetype aOwner)
    {
        names << aName;
        owners << aOwner;
    }
};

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
    // Once confirmed: named on every pass, or with OnChange until an alert has named it. It counts as
    // alerted only once a text naming it was handed to the modem or queued (see TruComConnect).
    if (aState.failedPasses < aSettings.confirmFailures || (aSettings.onChange && aState.alerted)) return TChange::None;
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
    // The pass's time is its start: passes a timer starts every N minutes are N minutes apart, however long
    // their probes take.
    const QDateTime now = fNow();
    fFalseTexts.clear();
    fTrueTexts.clear();
    fRepeatTexts.clear();
    const bool debug = c.Checked(ctl::ComDebug);
    const TAlertSettings alerts = ReadAlertSettings(c);

    struct Entry {
        TTableRow row;
        QString identifier, text, description;
        int job = -1;             // index into the probe jobs; -1: not tested
        bool unknown = false;     // no probe is registered under the identifier
        QList<TCheckDef> checks;  // its SQL checks, run after it answered (sqlchecks.h)
    };
    // A long list is read, probed and recorded with the event loop turning every kRecordSliceMs (systemd's
    // watchdog ping, the modem, the window), never in one stretch.
    QElapsedTimer slice;
    slice.start();
    const auto turn = [&slice] {
        if (slice.isValid() && slice.elapsed() < kRecordSliceMs) return;
        QCoreApplication::processEvents();
        slice.restart();
    };
    // The SQL checks by the description of the connection they run on; rows that cannot be read are shown
    // with their reason in their own State and skipped.
    QHash<QString, QList<TCheckDef>> checksOf;
    QList<std::pair<TTableRow, QString>> badChecks;
    if (fTables.Checks.IsOpen())
        for (const TTableRow& row : fTables.Checks.Rows()) {
            QString why;
            if (const std::optional<TCheckDef> d = ParseCheck(row, &why)) {
                if (d->enabled) checksOf[d->connection] << *d;
            } else {
                badChecks.append({row, why});
            }
        }
    QList<Entry> entries;
    QList<TProbeJob> jobs;
    QStringList secrets;
    for (const TTableRow& row : table.Rows(turn)) {
        turn();
        Entry e;
        e.row = row;
        e.identifier = row[tables::cfCOM].trimmed();
        e.text = row[tables::cfStringConnect].trimmed();
        e.description = row[tables::cfDescription].trimmed();
        secrets << ConnectionSecrets(e.identifier, e.text)
                << ConnectionSecrets(e.identifier, row[tables::cfStringConnect]);
        if (!e.identifier.isEmpty()) {
            if (!IsProbeIdentifier(e.identifier)) {
                // Fails like any other entry: one typo must not silence the whole pass.
                e.unknown = true;
            } else {
                e.job = int(jobs.size());
                e.checks = checksOf.value(e.description);
                QStringList queries;
                for (const TCheckDef& check : std::as_const(e.checks)) queries << check.sql;
                jobs << TProbeJob{e.identifier, e.text, queries};
            }
        }
        entries << e;
    }
    // From now on masked wherever they would leave the program (drivers' messages quote them).
    fLog.Secrets().Set(QStringLiteral("connectDB"), secrets);

    turn();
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
    for (const TTableRow& row : table.Rows(turn)) {
        turn();
        current.insert(row.id, row);
    }

    // The alert state of earlier passes, by key; the states this pass arrives at, and what changed.
    TAlertState state(fTables.AlertState);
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

    // Outcomes in list order, as if each entry had been tested in turn. The statuses and the pass's log rows
    // go to disk in one transaction each when the recording ends (not one sync per row).
    QStringList unknown;                   // reasons for the one error box of the pass
    QHash<qsizetype, QString> checkNames;  // owner in passed -> a check's name with this pass's value
    TAlertNames failedNames, workingNames, repeatNames;
    int tested = 0;
    TTableBatch statusBatch(table);
    TTableBatch logBatch(fTables.Log);
    std::optional<TTableBatch> checkBatch;
    if (!checksOf.isEmpty() || !badChecks.isEmpty()) checkBatch.emplace(fTables.Checks);
    for (const auto& [row, why] : std::as_const(badChecks)) {
        const QString state = QStringLiteral("ошибка строки: ") + why;
        if (row[tables::ckState] == state) continue;  // told once, not at every pass
        fTables.Checks.Update(row.id, tables::ckState, state);
        fLog.AddTocxMemo_Log(QStringLiteral("Проверка %1 %2: %3")
                                 .arg(row[tables::ckConnection].trimmed(), row[tables::ckName].trimmed(), state),
                             true, QString(), logstatus::Error);
    }
    for (const Entry& e : entries) {
        turn();
        if (!SameEntry(current.value(e.row.id), e.row)) continue;
        const QString testedAt = TimeStamp();
        const QString shown =
            QStringLiteral("Коннект. ") + e.identifier + QStringLiteral(" / ") + MaskConnectionSecrets(e.text);
        bool failed = false;
        QString reason;
        if (e.job >= 0 || e.unknown) {
            const TProbeOutcome o =
                e.unknown ? TProbeOutcome{false, UnknownProbeText(e.identifier), {}} : outcomes[e.job];
            if (e.unknown) unknown << CreateErrorText(e.identifier, o.message);
            if (debug) {
                if (!o.ok) {
                    table.Update(e.row.id, tables::cfDateLast, testedAt);
                    fLog.AddTocxMemo_Log(shown + QStringLiteral(" - ошибка COM"), true, QString(), logstatus::Error);
                    throw TProbeError(e.unknown ? unknown.last() : o.message);
                }
            } else {
                failed = !o.ok;
                reason = MaskConnectionSecrets(o.message);
                TChange change = failed ? TChange::Failed : TChange::Working;
                qsizetype owner = -1;
                if (alerts.Tracking()) {
                    const QString key = TAlertState::KeyOf(e.identifier, e.text, e.description);
                    if (const auto at = passedAt.constFind(key); at != passedAt.cend()) {
                        change = passed[*at].change;  // the same entry listed twice: decided by the first
                        owner = *at;
                    } else {
                        TAlertEntry a = known.value(key);
                        if (a.connection.isEmpty()) a = Working(0, key, e.identifier, e.description);
                        change = Advance(a, failed, reason, alerts, now);
                        owner = passed.size();
                        passedAt.insert(key, owner);
                        passed << TPassed{a, change};
                    }
                }
                if (change == TChange::Failed)
                    failedNames.Add(Named(e.description, reason, alerts.reason), owner);
                else if (change == TChange::Working)
                    workingNames.Add(TAlertName{e.description, QString()}, owner);

                // Its SQL checks, alerted like connections: only when it answered (one alert for a
                // connection that fails, not one per check), their states kept meanwhile.
                for (qsizetype k = 0; k < e.checks.size(); ++k) {
                    const TCheckDef& check = e.checks[k];
                    const QString key = TAlertState::KeyOf(e.identifier, e.text, e.description + u'\n' + check.name);
                    if (failed) {
                        fTables.Checks.UpdateFields(check.id, {tables::ckState, tables::ckDateLast},
                                                    {kCheckSkippedText, testedAt});
                        if (alerts.Tracking() && known.contains(key) && !passedAt.contains(key)) {
                            passedAt.insert(key, passed.size());
                            passed << TPassed{known.value(key), TChange::None};
                        }
                        continue;
                    }
                    const TCheckOutcome co =
                        EvaluateCheck(check, e.description,
                                      o.results.value(k, TQueryResult{false, 0, {}, QStringLiteral("no result")}));
                    const QString stateText = co.level == TCheckLevel::Error ? co.reason : CheckLevelText(co.level);
                    fTables.Checks.UpdateFields(
                        check.id, {tables::ckValue, tables::ckState, tables::ckDateLast, tables::ckRaw},
                        {co.level == TCheckLevel::Error ? QString() : CheckValueText(co.value), stateText, testedAt,
                         co.level == TCheckLevel::Error ? (check.lastRaw ? CheckValueText(*check.lastRaw) : QString())
                                                        : CheckValueText(co.raw)});
                    if (co.level != TCheckLevel::Ok)
                        fLog.AddTocxMemo_Log(
                            QStringLiteral("Проверка ") + co.alertName + QStringLiteral(" - ") + stateText, true,
                            QString(), co.level == TCheckLevel::Warning ? logstatus::Info : logstatus::Error);
                    // A warning is texted only where the row asks; otherwise it changes nothing of the alerts.
                    const bool quiet = co.level == TCheckLevel::Warning && !check.smsOnWarning;
                    const bool alarm = co.level != TCheckLevel::Ok && !quiet;
                    TChange checkChange = alarm ? TChange::Failed : quiet ? TChange::None : TChange::Working;
                    qsizetype checkOwner = -1;
                    if (alerts.Tracking()) {
                        if (const auto at = passedAt.constFind(key); at != passedAt.cend()) {
                            checkChange = passed[*at].change;
                            checkOwner = *at;
                        } else {
                            TAlertEntry a = known.value(key);
                            if (a.connection.isEmpty())
                                a = Working(0, key, e.identifier, e.description + u' ' + check.name);
                            if (!quiet) {
                                // Worse than the warning that was texted: named again.
                                if (co.level == TCheckLevel::Critical && a.alerted &&
                                    a.reason.startsWith(CheckLevelText(TCheckLevel::Warning)))
                                    a.alerted = false;
                                checkChange = Advance(a, alarm, co.reason, alerts, now);
                            }
                            checkOwner = passed.size();
                            passedAt.insert(key, checkOwner);
                            passed << TPassed{a, checkChange};
                            checkNames.insert(checkOwner, co.alertName);
                        }
                    }
                    if (checkChange == TChange::Failed)
                        failedNames.Add(TAlertName{co.alertName, QString()}, checkOwner);
                    else if (checkChange == TChange::Working)
                        workingNames.Add(TAlertName{co.alertName, QString()}, checkOwner);
                }
            }
        }
        if (e.job >= 0 || e.unknown) {
            fSmsCommands.CountCheck(failed);
            ++tested;
        }
        if (failed) {
            table.UpdateFields(e.row.id, {tables::cfDateLast, tables::cfStatus},
                               {testedAt, QStringLiteral("НЕуспешно")});
            fLog.AddTocxMemo_Log(shown + QStringLiteral(" - НЕуспешно"), true, QString(), logstatus::Error);
            // One line, whatever the driver's message looks like (libpq adds hints on further lines).
            fLog.AddTocxMemo_Log(QStringLiteral("Причина: ") + reason.simplified(), true, QString(), logstatus::Error);
        } else {
            table.UpdateFields(e.row.id, {tables::cfDateLast, tables::cfStatus, tables::cfDateSuccessfully},
                               {testedAt, QStringLiteral("Успешно"), TimeStamp()});
            fLog.AddTocxMemo_Log(shown + QStringLiteral(" - Успешно"), true, QString(), logstatus::Info);
        }
    }
    // The pass's results are on disk before any alert waits for the modem.
    statusBatch.Commit();
    slice.invalidate();  // each commit syncs the disk: the loop turns between them
    turn();
    logBatch.Commit();
    if (checkBatch) checkBatch->Commit();
    fJobs.ReportProgress(jobname::ConnectionCheck, total, total);

    // Reminders: alerted connections still failing, named last at least RepeatMinutes ago. The stored time
    // has whole seconds and a timer may fire a little early: a reminder due within kRepeatSlackPercent of
    // the interval goes with this pass, not a whole pass later.
    if (alerts.onChange && alerts.repeatMinutes > 0) {
        const qint64 interval = qint64(alerts.repeatMinutes) * 60 * 1000;
        for (qsizetype i = 0; i < passed.size(); ++i) {
            const TAlertEntry& a = passed[i].state;
            if (passed[i].change != TChange::None || !a.alerted || !a.Failing() || a.acknowledged) continue;
            if (a.lastNamed.isValid() && a.lastNamed.msecsTo(now) < interval - interval * kRepeatSlackPercent / 100)
                continue;
            // A check is reminded of with its value now ("billing lag 3940 s > 600").
            repeatNames.Add(checkNames.contains(i) ? TAlertName{checkNames.value(i), QString()}
                                                   : Named(a.description, a.reason, alerts.reason),
                            i);
        }
    }

    // The texts, within the length limit and [Alerts] AlertTexts per administrator and pass (each alert that
    // has something to say gets one text at least).
    const bool falseBox = c.Checked(ctl::CheckDB_FalseConnect), trueBox = c.Checked(ctl::CheckDB_TrueConnect);
    const int limit = fDispatch.LengthLimit();
    int budget = c.Number(ctl::Alerts_AlertTexts);
    const int trueWanted = trueBox && !workingNames.names.isEmpty() ? 1 : 0;
    const int repeatWanted = falseBox && !repeatNames.names.isEmpty() ? 1 : 0;
    if (falseBox) {
        fFalseTexts = ComposeAlert(QStringLiteral("False:"), failedNames.names, tested, limit,
                                   budget - trueWanted - repeatWanted, alerts.reason);
        budget -= int(fFalseTexts.size());
    }
    if (trueBox) {
        fTrueTexts =
            ComposeAlert(QStringLiteral("True:"), workingNames.names, tested, limit, budget - repeatWanted, false);
        budget -= int(fTrueTexts.size());
    }
    if (falseBox)
        fRepeatTexts = ComposeAlert(QStringLiteral("False:"), repeatNames.names, tested, limit, budget, alerts.reason);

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
    // Whether each text reached the modem or the queue for at least one administrator.
    QList<bool> falseKept, repeatKept;
    if ((muted || SendAlerts(falseKept, repeatKept)) && !debug) {
        // Alerted: named or counted by a text that was sent or queued, never only decided on.
        const auto mark = [&](const QList<TAlertText>& aTexts, const QList<bool>& aKept, const TAlertNames& aNames,
                              bool aFailure) {
            for (qsizetype t = 0; t < aTexts.size(); ++t) {
                if (!aKept.value(t)) continue;
                for (int i : aTexts[t].covers) {
                    const qsizetype owner = aNames.owners.value(i, -1);
                    if (owner < 0) continue;
                    if (aFailure) passed[owner].state.alerted = true;
                    passed[owner].state.lastNamed = now;
                }
            }
        };
        if (!muted) {
            mark(fFalseTexts, falseKept, failedNames, true);
            mark(fRepeatTexts, repeatKept, repeatNames, false);
        }
        if (alerts.Tracking()) {
            QList<TAlertEntry> reached;
            for (const TPassed& p : std::as_const(passed)) reached << p.state;
            state.Store(reached);
        } else if (fTables.AlertState.RowCount() > 0) {
            // Switched off: what was remembered would be out of date when switched on again.
            state.Clear();
        }
        fGate.StateChanged();
    }
    // Entries no probe is registered for: one error box per pass, after the alerts went out (the box may
    // wait for the user), without ending the pass.
    if (!unknown.isEmpty()) fJobs.RunHandler([&] { throw TProbeCreateError(unknown.join(u'\n').toStdString()); });
}

// Alerts: every administrator in table order, the failure alert first, the reminder last. In a fail-over
// pair only the lease holder sends them, and stops at once when its lease ends. False when nothing or not
// all was sent (a stop, a standby node, a lost lease): what was alerted is then not stored.
bool TConnectionChecker::SendAlerts(QList<bool>& aFalseKept, QList<bool>& aRepeatKept)
{
    const QList<TTableRow> admins = fTables.Wardlist.Rows();
    const bool wouldAlert = !fFalseTexts.isEmpty() || !fTrueTexts.isEmpty() || !fRepeatTexts.isEmpty();
    if (wouldAlert && !fGate.MayAlert()) {
        fLog.AddTocxMemo_Log(QStringLiteral("Кластер: резервный узел, оповещения отправляет активный узел."), true,
                             QString(), logstatus::Info);
        return false;
    }
    // Each alert carries the term it was decided under: the dispatch drops it if the lease is gone by the
    // time the modem would get it.
    const qint64 term = fGate.DutyTerm();
    // Every text of an alert to every administrator before the next text, so that all get the first soon.
    auto sendToAll = [&](const QList<TAlertText>& aTexts, QList<bool>* aKept) {
        for (const TAlertText& t : aTexts) {
            bool keptOnce = false;
            for (const TTableRow& a : admins) {
                if (fJobs.StopRequested() || !fGate.MayAlert()) return false;
                bool kept = false;
                fDispatch.SendAlert(a[0].trimmed(), t.text, true, &kept, term);
                keptOnce = keptOnce || kept;
            }
            if (aKept) *aKept << keptOnce;
        }
        return true;
    };
    return sendToAll(fFalseTexts, &aFalseKept) && sendToAll(fTrueTexts, nullptr) &&
           sendToAll(fRepeatTexts, &aRepeatKept);
}

}  // namespace qp
