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
    // alerted only once a text naming it was handed to the modem or queued (see SendAndStore).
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

// ---- One pass ------------------------------------------------------------------------------------------

namespace {

// One per key, in list order: the state the pass arrived at and what its alerts say.
struct TPassed {
    TAlertEntry state;
    TChange change;
};

}  // namespace

// One entry of the connection list as the pass read it.
struct TConnectionChecker::TEntry {
    TTableRow row;
    QString identifier, text, description;
    int job = -1;             // index into the probe jobs; -1: not tested
    bool unknown = false;     // no probe is registered under the identifier
    QList<TCheckDef> checks;  // its SQL checks, run after it answered (sqlchecks.h)
};

// What the stages of one pass hand on to each other: read, probed, recorded, decided, sent.
struct TConnectionChecker::TPass {
    TPass(const QDateTime& aNow, bool aDebug, const TAlertSettings& aAlerts) : now(aNow), debug(aDebug), alerts(aAlerts)
    {
        slice.start();
    }

    // The pass's time is its start: passes a timer starts every N minutes are N minutes apart, however long
    // their probes take.
    const QDateTime now;
    const bool debug;
    const TAlertSettings alerts;

    // A long list is read, probed and recorded with the event loop turning every kRecordSliceMs (systemd's
    // watchdog ping, the modem, the window), never in one stretch.
    QElapsedTimer slice;
    void Turn()
    {
        if (slice.isValid() && slice.elapsed() < kRecordSliceMs) return;
        QCoreApplication::processEvents();
        slice.restart();
    }
    std::function<void()> Turner()
    {
        return [this] { Turn(); };
    }

    // Read: the SQL checks by the description of the connection they run on, the rows of the checks table
    // that cannot be read (with why), the entries and the probe jobs.
    QHash<QString, QList<TCheckDef>> checksOf;
    QList<std::pair<TTableRow, QString>> badChecks;
    QList<TEntry> entries;
    QList<TProbeJob> jobs;
    int total = 0;

    // Probed: one outcome per job.
    QList<TProbeOutcome> outcomes;

    // Recorded. The list's rows as they are after the probes, by rowid; the alert state of earlier passes,
    // by key; the states this pass arrives at (passed, and passedAt: key -> index into passed).
    QHash<qint64, TTableRow> current;
    QHash<QString, TAlertEntry> known;
    QList<TPassed> passed;
    QHash<QString, qsizetype> passedAt;
    QStringList unknown;                   // reasons for the one error box of the pass
    QHash<qsizetype, QString> checkNames;  // owner in passed -> a check's name with this pass's value
    TAlertNames failedNames, workingNames, repeatNames;
    int tested = 0;

    // Sent: whether each text reached the modem or the queue for at least one administrator.
    QList<bool> falseKept, repeatKept;

    // What the alerts say of a connection or check under aKey: decided by its first listing in this pass;
    // aDecide brings its state (the stored one, or aFresh) up to date and says what changed. Returns the
    // change and the index of its state in passed (-1 when nothing is tracked).
    std::pair<TChange, qsizetype> Decide(const QString& aKey, TChange aUntracked, const TAlertEntry& aFresh,
                                         const std::function<TChange(TAlertEntry&)>& aDecide)
    {
        if (!alerts.Tracking()) return {aUntracked, -1};
        if (const auto at = passedAt.constFind(aKey); at != passedAt.cend()) return {passed[*at].change, *at};
        TAlertEntry a = known.value(aKey);
        if (a.connection.isEmpty()) a = aFresh;
        const TChange change = aDecide(a);
        const qsizetype owner = passed.size();
        passedAt.insert(aKey, owner);
        passed << TPassed{a, change};
        return {change, owner};
    }

    // A name for "False:" or "True:" as aChange says.
    void Name(TChange aChange, const TAlertName& aFailed, const TAlertName& aWorking, qsizetype aOwner)
    {
        if (aChange == TChange::Failed)
            failedNames.Add(aFailed, aOwner);
        else if (aChange == TChange::Working)
            workingNames.Add(aWorking, aOwner);
    }

    // A connection's outcome for its alerts. The same entry listed twice is decided by the first.
    void DecideConnection(const TEntry& e, bool aFailed, const QString& aReason)
    {
        const QString key = TAlertState::KeyOf(e.identifier, e.text, e.description);
        const auto [change, owner] =
            Decide(key, aFailed ? TChange::Failed : TChange::Working, Working(0, key, e.identifier, e.description),
                   [&](TAlertEntry& a) { return Advance(a, aFailed, aReason, alerts, now); });
        Name(change, Named(e.description, aReason, alerts.reason), TAlertName{e.description, QString()}, owner);
    }

    // A check's outcome for its alerts. A warning is texted only where the row asks; otherwise it changes
    // nothing of the alerts.
    void DecideCheck(const TEntry& e, const TCheckDef& aCheck, const TCheckOutcome& co, const QString& aKey)
    {
        const bool quiet = co.level == TCheckLevel::Warning && !aCheck.smsOnWarning;
        const bool alarm = co.level != TCheckLevel::Ok && !quiet;
        const TChange untracked = alarm ? TChange::Failed : quiet ? TChange::None : TChange::Working;
        const auto advance = [&](TAlertEntry& a) {
            if (quiet) return TChange::None;
            // Worse than the warning that was texted: named again.
            if (co.level == TCheckLevel::Critical && a.alerted &&
                a.reason.startsWith(CheckLevelText(TCheckLevel::Warning)))
                a.alerted = false;
            return Advance(a, alarm, co.reason, alerts, now);
        };
        const bool listed = passedAt.contains(aKey);
        const auto [change, owner] =
            Decide(aKey, untracked, Working(0, aKey, e.identifier, e.description + u' ' + aCheck.name), advance);
        if (owner >= 0 && !listed) checkNames.insert(owner, co.alertName);
        const TAlertName name{co.alertName, QString()};
        Name(change, name, name, owner);
    }

    // A check that did not run (its connection failed) keeps the state earlier passes left it in.
    void KeepCheckState(const QString& aKey)
    {
        if (alerts.Tracking() && known.contains(aKey) && !passedAt.contains(aKey)) {
            passedAt.insert(aKey, passed.size());
            passed << TPassed{known.value(aKey), TChange::None};
        }
    }

    // Alerted: named or counted by a text that was sent or queued (aKept), never only decided on.
    void MarkAlerted(const QList<TAlertText>& aTexts, const QList<bool>& aKept, const TAlertNames& aNames,
                     bool aFailure)
    {
        for (qsizetype t = 0; t < aTexts.size(); ++t) {
            if (!aKept.value(t)) continue;
            for (int i : aTexts[t].covers) {
                const qsizetype owner = aNames.owners.value(i, -1);
                if (owner < 0) continue;
                if (aFailure) passed[owner].state.alerted = true;
                passed[owner].state.lastNamed = now;
            }
        }
    }
};

void TConnectionChecker::TruComConnect()
{
    fControls.SetText(ctl::LastCheckConnectDB, TimeStamp());
    const QDateTime now = fNow();
    fFalseTexts.clear();
    fTrueTexts.clear();
    fRepeatTexts.clear();
    TPass pass(now, fControls.Checked(ctl::ComDebug), ReadAlertSettings(fControls));
    ReadList(pass);
    Probe(pass);
    Record(pass);
    CollectReminders(pass);
    ComposeTexts(pass);
    SendAndStore(pass);
    // Entries no probe is registered for: one error box per pass, after the alerts went out (the box may
    // wait for the user), without ending the pass.
    if (!pass.unknown.isEmpty())
        fJobs.RunHandler([&] { throw TProbeCreateError(pass.unknown.join(u'\n').toStdString()); });
}

void TConnectionChecker::ReadList(TPass& p)
{
    // The SQL checks by the description of the connection they run on; rows that cannot be read are shown
    // with their reason in their own State and skipped.
    if (fTables.Checks.IsOpen())
        for (const TTableRow& row : fTables.Checks.Rows()) {
            QString why;
            if (const std::optional<TCheckDef> d = ParseCheck(row, &why)) {
                if (d->enabled) p.checksOf[d->connection] << *d;
            } else {
                p.badChecks.append({row, why});
            }
        }
    QStringList secrets;
    for (const TTableRow& row : fTables.ConnectDB.Rows(p.Turner())) {
        p.Turn();
        TEntry e;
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
                e.job = int(p.jobs.size());
                e.checks = p.checksOf.value(e.description);
                QStringList queries;
                for (const TCheckDef& check : std::as_const(e.checks)) queries << check.sql;
                p.jobs << TProbeJob{e.identifier, e.text, queries};
            }
        }
        p.entries << e;
    }
    // From now on masked wherever they would leave the program (drivers' messages quote them).
    fLog.Secrets().Set(QStringLiteral("connectDB"), secrets);
}

void TConnectionChecker::Probe(TPass& p)
{
    p.Turn();
    p.total = int(p.entries.size());
    fJobs.ReportProgress(jobname::ConnectionCheck, 0, p.total);
    if (p.jobs.isEmpty()) return;
    TProbeRunner runner;
    // Progress as probes answer, for the window ("3 / 12"); the outcomes are applied below in order.
    int answered = 0;
    runner.SetOnOutcome(
        [&](qsizetype, const TProbeOutcome&) { fJobs.ReportProgress(jobname::ConnectionCheck, ++answered, p.total); });
    p.outcomes = runner.Run(p.jobs);
}

void TConnectionChecker::Record(TPass& p)
{
    // The probes ran with the event loop turning: a row may have been edited or deleted meanwhile, and a
    // new row may have been given the deleted one's rowid. An outcome goes only to the row that still
    // holds what was tested.
    for (const TTableRow& row : fTables.ConnectDB.Rows(p.Turner())) {
        p.Turn();
        p.current.insert(row.id, row);
    }
    if (p.alerts.Tracking() && !p.debug)
        for (const TAlertEntry& a : TAlertState(fTables.AlertState).Entries()) p.known.insert(a.connection, a);

    // Outcomes in list order, as if each entry had been tested in turn. The statuses and the pass's log rows
    // go to disk in one transaction each when the recording ends (not one sync per row).
    TTableBatch statusBatch(fTables.ConnectDB);
    TTableBatch logBatch(fTables.Log);
    std::optional<TTableBatch> checkBatch;
    if (!p.checksOf.isEmpty() || !p.badChecks.isEmpty()) checkBatch.emplace(fTables.Checks);
    RecordBadChecks(p);
    for (const TEntry& e : std::as_const(p.entries)) RecordEntry(p, e);
    // The pass's results are on disk before any alert waits for the modem.
    statusBatch.Commit();
    p.slice.invalidate();  // each commit syncs the disk: the loop turns between them
    p.Turn();
    logBatch.Commit();
    if (checkBatch) checkBatch->Commit();
    fJobs.ReportProgress(jobname::ConnectionCheck, p.total, p.total);
}

void TConnectionChecker::RecordBadChecks(const TPass& p)
{
    for (const auto& [row, why] : p.badChecks) {
        const QString state = QStringLiteral("ошибка строки: ") + why;
        if (row[tables::ckState] == state) continue;  // told once, not at every pass
        fTables.Checks.Update(row.id, tables::ckState, state);
        fLog.AddTocxMemo_Log(QStringLiteral("Проверка %1 %2: %3")
                                 .arg(row[tables::ckConnection].trimmed(), row[tables::ckName].trimmed(), state),
                             true, QString(), logstatus::Error);
    }
}

void TConnectionChecker::RecordEntry(TPass& p, const TEntry& e)
{
    p.Turn();
    if (!SameEntry(p.current.value(e.row.id), e.row)) return;
    TTableFile& table = fTables.ConnectDB;
    const QString testedAt = TimeStamp();
    const QString shown =
        QStringLiteral("Коннект. ") + e.identifier + QStringLiteral(" / ") + MaskConnectionSecrets(e.text);
    bool failed = false;
    QString reason;
    if (e.job >= 0 || e.unknown) {
        const TProbeOutcome o =
            e.unknown ? TProbeOutcome{false, UnknownProbeText(e.identifier), {}} : p.outcomes[e.job];
        if (e.unknown) p.unknown << CreateErrorText(e.identifier, o.message);
        if (p.debug) {
            if (!o.ok) {
                table.Update(e.row.id, tables::cfDateLast, testedAt);
                fLog.AddTocxMemo_Log(shown + QStringLiteral(" - ошибка COM"), true, QString(), logstatus::Error);
                throw TProbeError(e.unknown ? p.unknown.last() : o.message);
            }
        } else {
            failed = !o.ok;
            reason = MaskConnectionSecrets(o.message);
            p.DecideConnection(e, failed, reason);
            RecordChecks(p, e, o, testedAt);
        }
        fSmsCommands.CountCheck(failed);
        ++p.tested;
    }
    if (failed) {
        table.UpdateFields(e.row.id, {tables::cfDateLast, tables::cfStatus}, {testedAt, QStringLiteral("НЕуспешно")});
        fLog.AddTocxMemo_Log(shown + QStringLiteral(" - НЕуспешно"), true, QString(), logstatus::Error);
        // One line, whatever the driver's message looks like (libpq adds hints on further lines).
        fLog.AddTocxMemo_Log(QStringLiteral("Причина: ") + reason.simplified(), true, QString(), logstatus::Error);
    } else {
        table.UpdateFields(e.row.id, {tables::cfDateLast, tables::cfStatus, tables::cfDateSuccessfully},
                           {testedAt, QStringLiteral("Успешно"), TimeStamp()});
        fLog.AddTocxMemo_Log(shown + QStringLiteral(" - Успешно"), true, QString(), logstatus::Info);
    }
}

// The SQL checks of an entry, alerted like connections: only when it answered (one alert for a connection
// that fails, not one per check), their states kept meanwhile.
void TConnectionChecker::RecordChecks(TPass& p, const TEntry& e, const TProbeOutcome& o, const QString& aTestedAt)
{
    for (qsizetype k = 0; k < e.checks.size(); ++k) {
        const TCheckDef& check = e.checks[k];
        const QString key = TAlertState::KeyOf(e.identifier, e.text, e.description + u'\n' + check.name);
        if (!o.ok) {
            fTables.Checks.UpdateFields(check.id, {tables::ckState, tables::ckDateLast},
                                        {kCheckSkippedText, aTestedAt});
            p.KeepCheckState(key);
            continue;
        }
        const TCheckOutcome co = EvaluateCheck(
            check, e.description, o.results.value(k, TQueryResult{false, 0, {}, QStringLiteral("no result")}));
        const QString stateText = co.level == TCheckLevel::Error ? co.reason : CheckLevelText(co.level);
        fTables.Checks.UpdateFields(
            check.id, {tables::ckValue, tables::ckState, tables::ckDateLast, tables::ckRaw},
            {co.level == TCheckLevel::Error ? QString() : CheckValueText(co.value), stateText, aTestedAt,
             co.level == TCheckLevel::Error ? (check.lastRaw ? CheckValueText(*check.lastRaw) : QString())
                                            : CheckValueText(co.raw)});
        if (co.level != TCheckLevel::Ok)
            fLog.AddTocxMemo_Log(QStringLiteral("Проверка ") + co.alertName + QStringLiteral(" - ") + stateText, true,
                                 QString(), co.level == TCheckLevel::Warning ? logstatus::Info : logstatus::Error);
        p.DecideCheck(e, check, co, key);
    }
}

// Reminders: alerted connections still failing, named last at least RepeatMinutes ago. The stored time has
// whole seconds and a timer may fire a little early: a reminder due within kRepeatSlackPercent of the
// interval goes with this pass, not a whole pass later.
void TConnectionChecker::CollectReminders(TPass& p)
{
    if (!p.alerts.onChange || p.alerts.repeatMinutes <= 0) return;
    const qint64 interval = qint64(p.alerts.repeatMinutes) * 60 * 1000;
    for (qsizetype i = 0; i < p.passed.size(); ++i) {
        const TAlertEntry& a = p.passed[i].state;
        if (p.passed[i].change != TChange::None || !a.alerted || !a.Failing() || a.acknowledged) continue;
        if (a.lastNamed.isValid() && a.lastNamed.msecsTo(p.now) < interval - interval * kRepeatSlackPercent / 100)
            continue;
        // A check is reminded of with its value now ("billing lag 3940 s > 600").
        p.repeatNames.Add(p.checkNames.contains(i) ? TAlertName{p.checkNames.value(i), QString()}
                                                   : Named(a.description, a.reason, p.alerts.reason),
                          i);
    }
}

// The texts, within the length limit and [Alerts] AlertTexts per administrator and pass (each alert that
// has something to say gets one text at least).
void TConnectionChecker::ComposeTexts(const TPass& p)
{
    const bool falseBox = fControls.Checked(ctl::CheckDB_FalseConnect);
    const bool trueBox = fControls.Checked(ctl::CheckDB_TrueConnect);
    const int limit = fDispatch.LengthLimit();
    int budget = fControls.Number(ctl::Alerts_AlertTexts);
    const int trueWanted = trueBox && !p.workingNames.names.isEmpty() ? 1 : 0;
    const int repeatWanted = falseBox && !p.repeatNames.names.isEmpty() ? 1 : 0;
    if (falseBox) {
        fFalseTexts = ComposeAlert(QStringLiteral("False:"), p.failedNames.names, p.tested, limit,
                                   budget - trueWanted - repeatWanted, p.alerts.reason);
        budget -= int(fFalseTexts.size());
    }
    if (trueBox) {
        fTrueTexts =
            ComposeAlert(QStringLiteral("True:"), p.workingNames.names, p.tested, limit, budget - repeatWanted, false);
        budget -= int(fTrueTexts.size());
    }
    if (falseBox)
        fRepeatTexts =
            ComposeAlert(QStringLiteral("False:"), p.repeatNames.names, p.tested, limit, budget, p.alerts.reason);
}

// A mute (MUTE by SMS) holds every connection alert: nothing is named, so nothing counts as alerted or
// reminded. The pass run when the mute ends tells what changed meanwhile.
bool TConnectionChecker::HoldForMute(TPass& p)
{
    if (!fSmsCommands.AlertsMuted()) return false;
    fSmsCommands.PassHeld();
    for (TPassed& passed : p.passed) {
        const TAlertEntry before = p.known.value(passed.state.connection);
        passed.state.alerted = before.alerted;
        passed.state.lastNamed = before.lastNamed;
    }
    return true;
}

// What was alerted is kept once it has been sent (a stop half-way alerts again after the restart rather
// than never); entries removed from the list or edited lose their state.
void TConnectionChecker::SendAndStore(TPass& p)
{
    const bool muted = HoldForMute(p);
    if ((!muted && !SendAlerts(p.falseKept, p.repeatKept)) || p.debug) return;
    if (!muted) {
        p.MarkAlerted(fFalseTexts, p.falseKept, p.failedNames, true);
        p.MarkAlerted(fRepeatTexts, p.repeatKept, p.repeatNames, false);
    }
    TAlertState state(fTables.AlertState);
    if (p.alerts.Tracking()) {
        QList<TAlertEntry> reached;
        for (const TPassed& passed : std::as_const(p.passed)) reached << passed.state;
        state.Store(reached);
    } else if (fTables.AlertState.RowCount() > 0) {
        // Switched off: what was remembered would be out of date when switched on again.
        state.Clear();
    }
    fGate.StateChanged();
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
