/*
 * Turns the service's status file into a monitoring verdict and prints it as a plugin line, a JSON
 * object or Prometheus text. RunStatusCommand reads and parses the file, checks the recorded pid
 * with PidAlive, and passes the object to EvaluateStatus. EvaluateStatus runs the Find* helpers in
 * a fixed order, and each adds its problems to one shared TFindings, whose verdict only ever
 * rises. The resulting TStatusReport holds the plugin line, the verdict and whether the service
 * runs; PrometheusText reads that report alongside the same object. The verdict's numeric value is
 * the command's exit code.
 */
#include "app/service/statusreport.h"

#include "app/alerting/sqlchecks.h"
#include "app/service/statusfile.h"
#include "platform/qpfileread.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace qp {

namespace {

// Signal 0 delivers nothing and only tests whether the process exists and may be signalled.
bool PidAlive(qint64 aPid)
{
    // Non-positive pids are refused because kill() with 0 or -1 targets a process group or every
    // process, not one process.
    if (aPid <= 0) return false;
    // EPERM: the process exists but belongs to another user (the service's own user).
    return ::kill(pid_t(aPid), 0) == 0 || errno == EPERM;
}

// Integer division truncates, so 119 seconds reads "1 min" and 59 seconds reads "0 min".
QString Minutes(qint64 aSecs) { return QStringLiteral("%1 min").arg(aSecs / 60); }

// A SQL check's verdict from its state in the status file: a failed query is never healthy.
TVerdict CheckVerdict(const QJsonObject& aCheck)
{
    // Any state matching neither level text, including a missing one, falls through to Ok.
    const QString state = aCheck.value(QStringLiteral("state")).toString();
    // "ошибка запроса", and "ошибка строки: ..." of a row that cannot be read.
    if (state == CheckLevelText(TCheckLevel::Critical) || state.startsWith(QStringLiteral("ошибка")))
        return TVerdict::Critical;
    if (state == CheckLevelText(TCheckLevel::Warning)) return TVerdict::Warning;
    return TVerdict::Ok;
}

// Used both in the problem text and, after escaping, as the performance-data and Prometheus label,
// e.g. "billing lag".
QString CheckName(const QJsonObject& aCheck)
{
    return aCheck.value(QStringLiteral("connection")).toString() + u' ' +
           aCheck.value(QStringLiteral("check")).toString();
}

// Up to 15 significant digits without trailing zeros: 340.0 prints "340", 0.25 prints "0.25", and
// very large values switch to exponent form.
QString Number(double aValue) { return QString::number(aValue, 'g', 15); }

// What is wrong, in the order the line tells it, and the verdict it comes to.
struct TFindings {
    QStringList problems;
    // Starts at Ok and only rises; this relies on the enum order Ok < Warning < Critical <
    // Unknown.
    TVerdict verdict = TVerdict::Ok;
    void Add(const QString& aProblem, TVerdict aLevel)
    {
        problems << aProblem;
        Raise(aLevel);
    }
    void Raise(TVerdict aLevel)
    {
        // A lower level never lowers the verdict, so the order in which findings are added does
        // not change the result.
        if (int(aLevel) > int(verdict)) verdict = aLevel;
    }
};

// Whether the service runs: stopped, its pid gone, or its file too old is CRITICAL. True when it runs.
bool FindServiceProblems(const QJsonObject& aStatus, const QDateTime& aNow, bool aPidAlive, TFindings& aFound)
{
    const QDateTime updated = QDateTime::fromString(aStatus.value(QStringLiteral("updated")).toString(), Qt::ISODate);
    // A missing or unparseable time gives -1; a time in the future also gives a negative age, so
    // it lands in the same "without time" branch.
    const qint64 age = updated.isValid() ? updated.secsTo(aNow) : -1;
    // toBool(true) counts a missing "running" key as running, so only an explicit false reads as
    // stopped.
    if (!aStatus.value(QStringLiteral("running")).toBool(true)) {
        aFound.Add(QStringLiteral("service stopped"), TVerdict::Critical);
    } else if (!aPidAlive) {
        aFound.Add(
            QStringLiteral("service not running (pid %1 gone)").arg(aStatus.value(QStringLiteral("pid")).toInteger()),
            TVerdict::Critical);
    } else if (age < 0 || age > kStatusStaleSecs) {
        aFound.Add(age < 0 ? QStringLiteral("service not running (status file without time)")
                           : QStringLiteral("service not running (status file %1 old)").arg(Minutes(age)),
                   TVerdict::Critical);
    } else {
        // The branches are exclusive, so at most one service problem is added, with the first
        // matching cause winning.
        return true;
    }
    return false;
}

// How long no message could go out: a WARNING after kModemWarningSecs, CRITICAL after kModemNotReadySecs.
void FindModemProblems(const QJsonObject& aStatus, const QDateTime& aNow, TFindings& aFound)
{
    // EvaluateStatus has already made sure "modem" exists; a non-object value still yields an
    // empty object and an empty state.
    const QJsonObject modem = aStatus.value(QStringLiteral("modem")).toObject();
    const QString state = modem.value(QStringLiteral("state")).toString();
    if (modem.contains(QStringLiteral("sendable"))) {
        // Counted from the last moment a message could go out, whatever the state did meanwhile (a hung
        // modem cycles between opening and hung without any state lasting long).
        if (modem.value(QStringLiteral("sendable")).toBool()) return;
        // Reached only while "sendable" is false.
        const QDateTime from =
            QDateTime::fromString(modem.value(QStringLiteral("unsendableSince")).toString(), Qt::ISODate);
        // A missing or unparseable "unsendableSince" counts as one second past the critical limit
        // (301 s), so it is reported as CRITICAL.
        const qint64 down = from.isValid() ? from.secsTo(aNow) : kModemNotReadySecs + 1;
        const QString refusal = modem.value(QStringLiteral("refusal")).toString();
        // A refusal takes the place of the plain reason in the parentheses.
        const QString reason = refusal.isEmpty() ? modem.value(QStringLiteral("reason")).toString() : refusal;
        QString p = refusal.isEmpty() ? QStringLiteral("no send possible for %1 (modem %2)").arg(Minutes(down), state)
                                      : QStringLiteral("no send possible for %1 (modem refusing)").arg(Minutes(down));
        if (!reason.isEmpty()) p += QStringLiteral(" (") + reason + u')';
        // With the limits 60 and 300: a 59 s outage adds nothing, 60 s or 300 s gives WARNING, and
        // 301 s gives CRITICAL.
        if (down > kModemNotReadySecs)
            aFound.Add(p, TVerdict::Critical);
        else if (down >= kModemWarningSecs)
            aFound.Add(p, TVerdict::Warning);
    } else if (state != QStringLiteral("ready")) {
        // A file of an older version: the state's own age.
        const QDateTime since = QDateTime::fromString(modem.value(QStringLiteral("since")).toString(), Qt::ISODate);
        // The older file layout has no warning stage; only a non-ready state lasting more than 300
        // s is reported.
        const qint64 down = since.isValid() ? since.secsTo(aNow) : kModemNotReadySecs + 1;
        if (down > kModemNotReadySecs) {
            QString p = QStringLiteral("modem %1 for %2").arg(state, Minutes(down));
            const QString reason = modem.value(QStringLiteral("reason")).toString();
            if (!reason.isEmpty()) p += QStringLiteral(" (") + reason + u')';
            aFound.Add(p, TVerdict::Critical);
        }
    }
}

// The automatic connection check has to finish a pass every period: three periods without one (counted from
// the last pass, or from when the check became this node's duty) is a service that has stopped checking,
// whatever its modem does.
void FindPassProblems(const QJsonObject& aStatus, const QDateTime& aNow, TFindings& aFound)
{
    const QJsonObject check = aStatus.value(QStringLiteral("connectionCheck")).toObject();
    const qint64 every = check.value(QStringLiteral("everySeconds")).toInteger();
    // A missing, zero or negative period means there is no automatic check, so nothing is judged.
    if (every <= 0) return;
    QDateTime last = QDateTime::fromString(aStatus.value(QStringLiteral("lastConnectionPass")).toString(), Qt::ISODate);
    const QDateTime duty = QDateTime::fromString(check.value(QStringLiteral("since")).toString(), Qt::ISODate);
    // A duty that started after the last pass restarts the count, so a node that has just taken
    // over gets three full periods.
    if (!last.isValid() || (duty.isValid() && duty > last)) last = duty;
    // With a 60 s period, a last pass 200 s ago exceeds 180 and is CRITICAL. When neither time is
    // valid, nothing is reported.
    if (last.isValid() && last.secsTo(aNow) > 3 * every)
        aFound.Add(
            QStringLiteral("no connection pass for %1 (one every %2)").arg(Minutes(last.secsTo(aNow)), Minutes(every)),
            TVerdict::Critical);
}

// The SQL checks past their thresholds; returns their figures as performance data.
QString FindCheckProblems(const QJsonObject& aStatus, TFindings& aFound)
{
    // Each entry starts with a space so the result can be appended directly after "failing=N".
    QString checkData;
    for (const QJsonValue& v : aStatus.value(QStringLiteral("checks")).toArray()) {
        const QJsonObject c = v.toObject();
        const TVerdict level = CheckVerdict(c);
        if (level != TVerdict::Ok) {
            // Gives e.g. " (340 s)"; with an empty unit the text would be " (340 )", which the
            // replace turns into " (340)".
            const QString value = c.contains(QStringLiteral("value"))
                                      ? QStringLiteral(" (%1 %2)")
                                            .arg(Number(c.value(QStringLiteral("value")).toDouble()),
                                                 c.value(QStringLiteral("unit")).toString())
                                            .replace(QStringLiteral(" )"), QStringLiteral(")"))
                                      : QString();
            aFound.Add(
                QStringLiteral("check %1 %2%3").arg(CheckName(c), c.value(QStringLiteral("state")).toString(), value),
                level);
        }
        // Figures go out for every check that has a value, healthy or not.
        if (c.contains(QStringLiteral("value"))) {
            // Only these units are written after the figure; any other unit is dropped and the
            // figure goes out unitless.
            static const QStringList units = {QStringLiteral("s"),  QStringLiteral("%"),  QStringLiteral("B"),
                                              QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")};
            const QString unit = c.value(QStringLiteral("unit")).toString();
            QString label = CheckName(c);
            // A quote or '=' inside the label would break the 'label'=value syntax.
            label.replace(u'\'', u'_').replace(u'=', u'_');
            // Gives e.g. " 'billing lag'=340s;60;600". The thresholds are read as JSON strings, so
            // a missing or non-string one leaves its field empty.
            checkData +=
                QStringLiteral(" '%1'=%2%3;%4;%5")
                    .arg(label, Number(c.value(QStringLiteral("value")).toDouble()),
                         units.contains(unit) ? unit : QString(), c.value(QStringLiteral("warning")).toString(),
                         c.value(QStringLiteral("critical")).toString());
        }
    }
    return checkData;
}

}  // namespace

QString VerdictName(TVerdict aVerdict)
{
    switch (aVerdict) {
    case TVerdict::Ok: return QStringLiteral("OK");
    case TVerdict::Warning: return QStringLiteral("WARNING");
    case TVerdict::Critical: return QStringLiteral("CRITICAL");
    case TVerdict::Unknown: return QStringLiteral("UNKNOWN");
    }
    // Reached only for a value outside the four enumerators.
    return QStringLiteral("UNKNOWN");
}

TStatusReport EvaluateStatus(const QJsonObject& aStatus, const QDateTime& aNow, bool aPidAlive)
{
    // The defaults are Unknown and not running, which is what the early return keeps.
    TStatusReport r;
    // An empty object, or one without "modem", ends here with no performance data at all.
    if (aStatus.isEmpty() || !aStatus.contains(QStringLiteral("modem"))) {
        r.line = QStringLiteral("QUELLPOST UNKNOWN - the status file holds no state");
        return r;
    }
    const qint64 queue = aStatus.value(QStringLiteral("queue")).toInteger();
    const qint64 sent = aStatus.value(QStringLiteral("sent")).toInteger();
    // Only the number of failing entries counts, not their contents.
    const qsizetype failing = aStatus.value(QStringLiteral("failing")).toArray().size();

    TFindings found;
    // Problem texts appear in this call order. Pass times are judged only for a running service,
    // since a stopped one is already CRITICAL.
    r.running = FindServiceProblems(aStatus, aNow, aPidAlive, found);
    FindModemProblems(aStatus, aNow, found);
    if (r.running) FindPassProblems(aStatus, aNow, found);
    // A non-empty queue or any failing connection raises WARNING without adding a problem text;
    // the counts appear in the performance data.
    if (queue > 0 || failing > 0) found.Raise(TVerdict::Warning);
    QString checkData = FindCheckProblems(aStatus, found);
    r.verdict = found.verdict;

    QString text = TStatusFile::Summary(aStatus, aNow);
    // E.g. "service stopped, check billing lag CRITICAL (340 s); <summary>".
    if (!found.problems.isEmpty()) text = found.problems.join(QStringLiteral(", ")) + QStringLiteral("; ") + text;
    // '|' starts the performance data: never inside the text.
    text.replace(u'|', u'/');
    // Check labels come from the file and may contain '|' as well.
    checkData.replace(u'|', u'/');
    // E.g. "QUELLPOST WARNING - <text> | queue=3 sent=12 failing=0 'billing lag'=340s;60;600".
    r.line = QStringLiteral("QUELLPOST %1 - %2 | queue=%3 sent=%4 failing=%5")
                 .arg(VerdictName(r.verdict), text)
                 .arg(queue)
                 .arg(sent)
                 .arg(failing) +
             checkData;
    return r;
}

QString PrometheusText(const QJsonObject& aStatus, const TStatusReport& aReport, const QDateTime& aNow)
{
    QString out;
    // Writes the HELP and TYPE lines once, then one line per sample; each sample is the suffix
    // after the metric name (a label set and/or " value").
    const auto metric = [&](const QString& aName, const QString& aHelp, const QString& aType,
                            const QStringList& aSamples) {
        out += QStringLiteral("# HELP quellpost_%1 %2\n# TYPE quellpost_%1 %3\n").arg(aName, aHelp, aType);
        for (const QString& s : aSamples) out += QStringLiteral("quellpost_") + aName + s + u'\n';
    };
    // The leading space separates the value from the name or label set.
    const auto value = [](qint64 v) { return QStringLiteral(" %1").arg(v); };
    // Without a state there are no figures: zeros would look like data.
    if (aReport.verdict == TVerdict::Unknown) {
        metric(QStringLiteral("up"), QStringLiteral("1 when the service runs and its status file is fresh."),
               QStringLiteral("gauge"), {value(0)});
        return out;
    }
    const QJsonObject modem = aStatus.value(QStringLiteral("modem")).toObject();
    const QString state = modem.value(QStringLiteral("state")).toString();
    // The gauge carries the enum value, 0 to 3.
    metric(QStringLiteral("verdict"), QStringLiteral("Monitoring verdict: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN."),
           QStringLiteral("gauge"), {value(int(aReport.verdict))});
    metric(QStringLiteral("up"), QStringLiteral("1 when the service runs and its status file is fresh."),
           QStringLiteral("gauge"), {value(aReport.running ? 1 : 0)});
    // One sample per known state; a state outside this list leaves every sample at 0.
    QStringList states;
    for (const char* s : {"ready", "opening", "lost", "hung", "closed"})
        states << QStringLiteral("{state=\"%1\"}").arg(QLatin1String(s)) + value(state == QLatin1String(s) ? 1 : 0);
    metric(QStringLiteral("modem_state"), QStringLiteral("The modem's state (1 for the current one)."),
           QStringLiteral("gauge"), states);
    // A missing or unparseable time reports 0 seconds.
    const QDateTime since = QDateTime::fromString(modem.value(QStringLiteral("since")).toString(), Qt::ISODate);
    metric(QStringLiteral("modem_state_seconds"), QStringLiteral("Seconds since the modem's state last changed."),
           QStringLiteral("gauge"), {value(since.isValid() ? since.secsTo(aNow) : 0)});
    const QDateTime unsendable =
        QDateTime::fromString(modem.value(QStringLiteral("unsendableSince")).toString(), Qt::ISODate);
    metric(QStringLiteral("unsendable_seconds"),
           QStringLiteral("Seconds since a message could last go out (0 while one can)."), QStringLiteral("gauge"),
           {value(unsendable.isValid() ? unsendable.secsTo(aNow) : 0)});
    metric(QStringLiteral("queue_length"), QStringLiteral("Messages waiting in the unsent table."),
           QStringLiteral("gauge"), {value(aStatus.value(QStringLiteral("queue")).toInteger())});
    metric(QStringLiteral("sent_this_hour"), QStringLiteral("Messages sent in the current hour."),
           QStringLiteral("gauge"), {value(aStatus.value(QStringLiteral("sent")).toInteger())});
    metric(QStringLiteral("sent_limit"), QStringLiteral("Messages allowed per hour."), QStringLiteral("gauge"),
           {value(aStatus.value(QStringLiteral("limit")).toInteger())});
    metric(QStringLiteral("connections"), QStringLiteral("Connection entries checked."), QStringLiteral("gauge"),
           {value(aStatus.value(QStringLiteral("connections")).toInteger())});
    metric(QStringLiteral("connections_failing"), QStringLiteral("Connection entries failing at the last check."),
           QStringLiteral("gauge"), {value(aStatus.value(QStringLiteral("failing")).toArray().size())});
    // One gauge per SQL check with a value, as a DBA's Prometheus reads figures of its own exporters.
    const auto label = [](QString aText) {
        // Backslash is escaped first so the backslashes added for quotes and newlines are not
        // doubled; these are the three characters a Prometheus label value must escape.
        return aText.replace(u'\\', QStringLiteral("\\\\"))
            .replace(u'"', QStringLiteral("\\\""))
            .replace(u'\n', QStringLiteral("\\n"));
    };
    QStringList checkValues, checkStates;
    for (const QJsonValue& v : aStatus.value(QStringLiteral("checks")).toArray()) {
        const QJsonObject c = v.toObject();
        const QString labels = QStringLiteral("{connection=\"%1\",check=\"%2\"}")
                                   .arg(label(c.value(QStringLiteral("connection")).toString()),
                                        label(c.value(QStringLiteral("check")).toString()));
        // check_value gets samples only for checks with a value, while check_state gets one for
        // every check.
        if (c.contains(QStringLiteral("value")))
            checkValues << labels + u' ' + Number(c.value(QStringLiteral("value")).toDouble());
        checkStates << labels + value(int(CheckVerdict(c)));
    }
    // A metric with no samples is left out entirely rather than printed as HELP and TYPE lines
    // alone.
    if (!checkValues.isEmpty())
        metric(QStringLiteral("check_value"), QStringLiteral("The last value of each SQL check."),
               QStringLiteral("gauge"), checkValues);
    if (!checkStates.isEmpty())
        metric(QStringLiteral("check_state"),
               QStringLiteral("Each SQL check's state: 0 OK, 1 WARNING, 2 CRITICAL or query failed."),
               QStringLiteral("gauge"), checkStates);
    // Both pass times share the same HELP text and fall back to 0 the same way.
    for (const auto& [key, name] : {std::pair{"lastConnectionPass", "last_connection_pass_timestamp_seconds"},
                                    std::pair{"lastFolderPass", "last_folder_pass_timestamp_seconds"}}) {
        const QDateTime t = QDateTime::fromString(aStatus.value(QLatin1String(key)).toString(), Qt::ISODate);
        metric(QLatin1String(name), QStringLiteral("End of the last pass (Unix time; 0 before the first)."),
               QStringLiteral("gauge"), {value(t.isValid() ? t.toSecsSinceEpoch() : 0)});
    }
    return out;
}

QString DefaultStatusFolder()
{
    // The current directory wins only when it actually holds the status file.
    if (QFileInfo::exists(QDir::current().filePath(QString::fromLatin1(TStatusFile::kFileName))))
        return QDir::currentPath();
    return QStringLiteral("/var/lib/quellpost");
}

int RunStatusCommand(const QString& aFolder, TStatusFormat aFormat, FILE* aOut)
{
    // An empty folder argument falls back to DefaultStatusFolder.
    const QString path =
        QDir(aFolder.isEmpty() ? DefaultStatusFolder() : aFolder).filePath(QString::fromLatin1(TStatusFile::kFileName));
    // Bounded and never a pipe: a monitoring check must not hang on whatever was put in the file's place.
    const TFileRead file = ReadRegularFile(path);
    QJsonObject status;
    TStatusReport report;
    // QFileInfo::exists separates a path that is present but refused from one that does not exist
    // at all.
    if (file.fault == TFileReadFault::Unreadable || file.fault == TFileReadFault::Directory) {
        // A file that is there but may not be read is no missing file: say who may read it.
        report.line = QFileInfo::exists(path)
                          ? QStringLiteral("QUELLPOST UNKNOWN - status file %1 cannot be read (%2); it is readable by "
                                           "the group %3")
                                .arg(path, file.reason(), QString::fromLatin1(TStatusFile::kReaderGroup))
                          : QStringLiteral("QUELLPOST UNKNOWN - no status file %1 (%2)").arg(path, file.reason());
    } else if (!file.ok()) {
        // Any other read fault also gives UNKNOWN, with the reader's reason.
        report.line = QStringLiteral("QUELLPOST UNKNOWN - status file %1 is not readable: %2").arg(path, file.reason());
    } else {
        QJsonParseError error{};
        // fromJson fills error when parsing fails; a document that parses but is not an object is
        // rejected too.
        const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &error);
        if (!doc.isObject()) {
            report.line =
                QStringLiteral("QUELLPOST UNKNOWN - status file %1 is not readable: %2").arg(path, error.errorString());
        } else {
            status = doc.object();
            // The current time is taken in UTC; secsTo compares absolute instants, so offsets in
            // the file's times do not skew the ages.
            const QDateTime now = QDateTime::currentDateTimeUtc();
            // A missing pid reads as 0, which PidAlive counts as not alive.
            report = EvaluateStatus(status, now, PidAlive(status.value(QStringLiteral("pid")).toInteger()));
        }
    }
    QString out;
    switch (aFormat) {
    case TStatusFormat::Plugin: out = report.line + u'\n'; break;
    case TStatusFormat::Json: {
        // When reading failed, status is empty, so the JSON holds only the verdict and its text.
        QJsonObject o = status;
        o.insert(QStringLiteral("verdict"), VerdictName(report.verdict));
        o.insert(QStringLiteral("verdictText"), report.line);
        out = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
        break;
    }
    // With an Unknown report this prints only quellpost_up 0.
    case TStatusFormat::Prometheus: out = PrometheusText(status, report, QDateTime::currentDateTimeUtc()); break;
    }
    std::fputs(out.toUtf8().constData(), aOut);
    // Flushing ensures the text is written out before the caller exits with the returned code.
    std::fflush(aOut);
    // The exit code is the verdict's enum value: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
    return int(report.verdict);
}

}  // namespace qp
