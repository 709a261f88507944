/*
 * Checks an installation's configuration without starting the service, and can make its table
 * files. CheckConfig reads utils.ini from the application path, then opens the tables in the
 * current folder, looks at the connection entries and the SQL checks, and, only when settings were
 * read, checks ranges, the port, the watched folder, the alert limits and the mail. Every finding
 * goes out as one line through a single TReport, and its count of errors alone decides the exit
 * code, 0 or 1. InitTables makes the four table files in a chosen folder, entering that folder as
 * the current one while it works and returning to the previous one afterwards.
 */
#include "app/service/checkconfig.h"

#include "app/alerting/sqlchecks.h"
#include "app/core/inifile.h"
#include "app/core/settings.h"
#include "app/core/tables.h"
#include "app/probes/connprobe.h"
#include "app/service/clusterlease.h"
#include "app/service/mailfallback.h"
#include "app/service/modempage.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <pwd.h>
#include <unistd.h>

namespace qp {

namespace {

// Writes each finding as one UTF-8 line with a prefix padded to seven columns, so that the texts
// line up; only Error adds to the count, so notes and warnings never change the exit code.
class TReport {
public:
    explicit TReport(FILE* aOut) : fOut(aOut) {}
    void Line(const QString& aText)
    {
        std::fputs(aText.toUtf8().constData(), fOut);
        std::fputc('\n', fOut);
    }
    void Ok(const QString& aText) { Line(QStringLiteral("ok     ") + aText); }
    void Note(const QString& aText) { Line(QStringLiteral("note   ") + aText); }
    // Runs, but not as safely as it could: not counted as a problem.
    void Warning(const QString& aText) { Line(QStringLiteral("WARN   ") + aText); }
    void Error(const QString& aText)
    {
        ++fErrors;
        Line(QStringLiteral("ERROR  ") + aText);
    }
    int Errors() const { return fErrors; }

private:
    FILE* fOut;
    int fErrors = 0;
};

// For a definition with section "Alerts" and name "HourlyLimit", this gives "[Alerts]
// HourlyLimit".
QString KeyName(const TSettingDef& aDef)
{
    return QStringLiteral("[%1] %2").arg(QLatin1String(aDef.section), QLatin1String(aDef.name));
}

// Every key with the conversion the start-up applies; the values by key. The start-up stops at the first
// key that does not convert; here every one is reported.
QHash<int, QString> CheckSettings(const QString& aPath, TReport& aReport)
{
    // Keyed by TSettingKey. This stays empty when the file is missing or cannot be loaded, and
    // CheckConfig then skips every check that needs a value.
    QHash<int, QString> values;
    if (!QFileInfo::exists(aPath)) {
        aReport.Error(QStringLiteral("settings %1: not found; the start-up stops at its first key "
                                     "(make it in the window with \"Сохранить ВСЕ настройки\", or from "
                                     "/usr/share/quellpost/utils.ini.example)")
                          .arg(aPath));
        return values;
    }
    TIniFile ini;
    QString error;
    if (!ini.Load(aPath, &error)) {
        aReport.Error(QStringLiteral("settings: ") + error);
        return values;
    }
    aReport.Ok(QStringLiteral("settings %1 read").arg(aPath));
    // Keys are taken in kLoadOrder, so the first ERROR line names the key at which the start-up
    // would stop.
    for (TSettingKey key : kLoadOrder) {
        const TSettingDef& def = kSettings[size_t(key)];
        // A missing key of [Alerts] takes its default, as at start-up.
        const QString fallback = def.fallback ? QLatin1String(def.fallback) : QString();
        const QString value = ini.ReadString(QLatin1String(def.section), QLatin1String(def.name), fallback);
        values.insert(key, value);
        // Whether the key is missing only adds " (missing)" to the message; the value that is
        // checked is the fallback that was read.
        const bool missing = !ini.KeyExists(QLatin1String(def.section), QLatin1String(def.name));
        auto bad = [&](const char* aWhat) {
            aReport.Error(QStringLiteral("settings %1 = \"%2\"%3: not %4; the start-up stops here")
                              .arg(KeyName(def), value, missing ? QStringLiteral(" (missing)") : QString(),
                                   QLatin1String(aWhat)));
        };
        // Only Bool, Int and ListIndex failures count as errors, because the start-up stops on
        // them; NumberText and PortNumber give notes, and Text and Optional are not checked.
        switch (def.type) {
        case TSettingType::Bool:
            if (!IniToBool(value)) bad("a Boolean (-1 or 0, True or False)");
            break;
        case TSettingType::Int:
        case TSettingType::ListIndex:
            if (!IniToInt(value)) bad("an integer");
            break;
        case TSettingType::NumberText: {
            const std::optional<int> n = IniToInt(value);
            // For example, "0", "250" or "abc" gives a note, since the box holds its own limits.
            if (!n || *n < 1 || *n > 200)
                aReport.Note(
                    QStringLiteral("settings %1 = \"%2\": not a number from 1 to 200; the box keeps its limits")
                        .arg(KeyName(def), value));
            break;
        }
        case TSettingType::PortNumber:
            if (!IniToInt(value))
                aReport.Note(
                    QStringLiteral("settings %1 = \"%2\": no number, ignored as at start-up").arg(KeyName(def), value));
            break;
        case TSettingType::Text:
        case TSettingType::Optional: break;
        }
    }
    return values;
}

// The limits of the number boxes (TQuellpostApp's constructor): the start-up brings a value outside them
// to the nearest limit without a word, so it is named here.
struct TRange {
    TSettingKey key;
    int min, max;
};
// The minimum and maximum of each number box whose value the start-up clamps.
constexpr TRange kRanges[] = {
    {skCheckDBTimerValue, 1, 10000},  {skSpamSMSTimerValue, 1, 10000},   {skAlertsConfirmFailures, 1, 10},
    {skAlertsRepeatMinutes, 0, 1440}, {skAlertsReserveForAlerts, 0, 20}, {skAlertsMailAfterMinutes, 1, 1440},
};

void CheckRanges(const QHash<int, QString>& aValues, TReport& aReport)
{
    for (const TRange& r : kRanges) {
        const std::optional<int> n = IniToInt(aValues.value(r.key));
        // A value that is no integer was already reported by CheckSettings and is skipped here.
        // For example, ReserveForAlerts = 25 gives "out of range 0..20; the start-up takes 20".
        if (n && (*n < r.min || *n > r.max))
            aReport.Note(QStringLiteral("settings %1 = %2: out of range %3..%4; the start-up takes %5")
                             .arg(KeyName(kSettings[size_t(r.key)]))
                             .arg(*n)
                             .arg(r.min)
                             .arg(r.max)
                             .arg(std::clamp(*n, r.min, r.max)));
    }
    // Unlike the ranges above, a bad lease length is an error, because the start-up stops on it;
    // an empty value is not checked.
    const QString lease = aValues.value(skClusterLeaseSeconds).trimmed();
    if (!lease.isEmpty()) {
        bool ok = false;
        const int n = lease.toInt(&ok);
        if (!ok || n < TClusterLease::kMinLeaseSeconds || n > TClusterLease::kMaxLeaseSeconds)
            aReport.Error(QStringLiteral("settings %1 = \"%2\": not an integer from %3 to %4; the start-up stops here")
                              .arg(KeyName(kSettings[skClusterLeaseSeconds]), lease)
                              .arg(TClusterLease::kMinLeaseSeconds)
                              .arg(TClusterLease::kMaxLeaseSeconds));
    }
    const QString table = aValues.value(skClusterTable).trimmed();
    // QualifiedTable returns an empty string for a name it does not accept as schema.table.
    if (!table.isEmpty() && TClusterLease::QualifiedTable(table).isEmpty())
        aReport.Error(QStringLiteral("settings %1 = \"%2\": not a table name (schema.table); the start-up stops here")
                          .arg(KeyName(kSettings[skClusterTable]), table));
}

QString UserName()
{
    // Uses the effective user, whose rights access() checks; without a passwd entry, the numeric
    // uid is shown.
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}

// The service writes every table and makes the ones missing (with a journal beside them while it writes):
// the file and its folder must be writable by the user that runs it.
void CheckWritable(const TTableFile& aTable, TReport& aReport)
{
    // Made absolute so that a bare file name, relative to the current folder, still yields its
    // real parent folder.
    const QString path = QFileInfo(aTable.FileName()).absoluteFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    // At most one error per table: an existing file that is not writable, otherwise a folder that
    // is not writable (for a missing file, or for a file that is writable).
    if (QFileInfo::exists(path) && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        aReport.Error(QStringLiteral("table %1: not writable by user %2 (run the check as the service's user; "
                                     "chown the file to it)")
                          .arg(aTable.FileName(), UserName()));
    else if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        aReport.Error(QStringLiteral("table %1: its folder %2 is not writable by user %3 (the table and its "
                                     "journal are made there)")
                          .arg(aTable.FileName(), folder, UserName()));
}

bool IsOn(const QHash<int, QString>& aValues, TSettingKey aKey)
{
    // An empty value, or one that is not a Boolean, counts as off.
    return IniToBool(aValues.value(aKey)).value_or(false);
}

// The mail when SMS cannot go out (TMailFallback): an address the service would refuse, a mail program
// that is not there.
void CheckMail(const QHash<int, QString>& aValues, TReport& aReport)
{
    // An empty MailTo turns the mail off and is only a note.
    const QString mailTo = aValues.value(skAlertsMailTo).trimmed();
    if (mailTo.isEmpty()) {
        aReport.Note(QStringLiteral("mail when SMS cannot go out: off ([Alerts] MailTo is empty)"));
        return;
    }
    // ParseMailTo returns an empty list when the value holds no address it accepts.
    if (TMailFallback::ParseMailTo(mailTo).isEmpty()) {
        aReport.Error(
            QStringLiteral("settings [Alerts] MailTo = \"%1\": not plain addresses name@host separated by commas; "
                           "no mail goes out")
                .arg(mailTo));
        return;
    }
    QString program = aValues.value(skAlertsSendmail).trimmed();
    // An empty Sendmail setting means the program named by the setting's default.
    if (program.isEmpty()) program = QLatin1String(kSettings[skAlertsSendmail].fallback);
    const QFileInfo info(program);
    // The program must be a regular, executable file; a folder or a file without execute
    // permission fails.
    if (!info.isFile() || !info.isExecutable()) {
        aReport.Error(
            QStringLiteral("settings [Alerts] Sendmail = \"%1\": no such program; no mail goes out when SMS cannot "
                           "(install a mail transfer agent, e.g. Debian's msmtp-mta or postfix)")
                .arg(program));
        return;
    }
    // The minutes are shown as the start-up would use them: a default of 10, clamped to 1..1440,
    // so "0" shows as 1.
    aReport.Ok(QStringLiteral("mail when no SMS could go out for %1 minutes: to %2 through %3")
                   .arg(std::clamp(IniToInt(aValues.value(skAlertsMailAfterMinutes)).value_or(10), 1, 1440))
                   .arg(mailTo, program));
}

// The tables, opened as the start-up opens them (a missing file is not created, nor a table in an empty one).
void CheckTables(TAppTables& aTables, TReport& aReport)
{
    // Table file names are relative to the current folder, so this line says where the check
    // looked.
    aReport.Line(QStringLiteral("tables in %1").arg(QDir::currentPath()));
    for (TTableFile* t : {&aTables.ConnectDB, &aTables.Wardlist, &aTables.NotSendSMS, &aTables.Log}) {
        // Existence is sampled before OpenToCheck, which does not create a missing file.
        const bool present = QFileInfo::exists(t->FileName());
        try {
            t->OpenToCheck();
            if (present && t->TableMissing())
                aReport.Note(
                    QStringLiteral("table %1: no table in the file yet, made at the first start").arg(t->FileName()));
            else if (present)
                aReport.Ok(QStringLiteral("table %1: %2 rows").arg(t->FileName()).arg(t->RowCount()));
            else
                aReport.Note(QStringLiteral("table %1: not there yet, made at the first start").arg(t->FileName()));
            // Writability is checked for absent tables too, since the first start must be able to
            // make them.
            CheckWritable(*t, aReport);
        } catch (const TTableError& e) {
            aReport.Error(QString::fromUtf8(e.what()));
        }
    }
}

bool ConnectionListRead(const TAppTables& aTables)
{
    // The connection list is used only when its table opened and its file exists.
    return aTables.ConnectDB.IsOpen() && QFileInfo::exists(aTables.ConnectDB.FileName());
}

// The probe of every connection entry, named; an SQLite entry's database file looked for.
void CheckConnections(TAppTables& aTables, TReport& aReport)
{
    if (!ConnectionListRead(aTables)) return;
    try {
        int n = 0;
        // n numbers the entries from 1 in the shown lines, and ends as the count used for the "no
        // entries" note.
        for (const TTableRow& row : aTables.ConnectDB.Rows()) {
            ++n;
            const QString identifier = row[tables::cfCOM].trimmed();
            const QString shown = QStringLiteral("connection %1 (%2): %3 / %4")
                                      .arg(n)
                                      .arg(row[tables::cfDescription].trimmed(), identifier,
                                           MaskConnectionSecrets(row[tables::cfStringConnect].trimmed()));
            // For an SQLite entry, the connection string is the database file's path.
            const QString file = row[tables::cfStringConnect].trimmed();
            // Tested in this order: no identifier gives a note, SQLite without its file gives an
            // error, a known probe is ok, and anything else is an error.
            if (identifier.isEmpty())
                aReport.Note(shown + QStringLiteral(": no identifier, not tested"));
            else if (identifier.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0 && !QFileInfo(file).isFile())
                aReport.Error(shown + QStringLiteral(": no such database file; the entry fails at every pass"));
            else if (IsProbeIdentifier(identifier))
                aReport.Ok(shown);
            else
                aReport.Error(shown + QStringLiteral(": ") + UnknownProbeText(identifier));
        }
        if (n == 0) aReport.Note(QStringLiteral("no connection entries to test"));
    } catch (const TTableError&) {
        // Reported with the table above.
    }
}

// The SQL checks: read, never run. Thresholds must be numbers, the connection must exist.
void CheckSqlChecks(TAppTables& aTables, TReport& aReport)
{
    // Without a checks file, nothing is said about checks.
    if (!QFileInfo::exists(aTables.Checks.FileName())) return;
    try {
        aTables.Checks.OpenToCheck();
        // A file without a table yet counts as holding no checks.
        const QList<TTableRow> checks = aTables.Checks.TableMissing() ? QList<TTableRow>() : aTables.Checks.Rows();
        const QList<TTableRow> connections =
            ConnectionListRead(aTables) ? aTables.ConnectDB.Rows() : QList<TTableRow>();
        const QStringList problems = CheckTableProblems(checks, connections);
        for (const QString& p : problems) aReport.Error(QStringLiteral("checks.cds: ") + p);
        // The summary is printed even when errors were listed, with their count.
        aReport.Ok(QStringLiteral("table %1: %2 checks, %3 with errors")
                       .arg(aTables.Checks.FileName())
                       .arg(checks.size())
                       .arg(problems.size()));
    } catch (const TTableError& e) {
        aReport.Error(QString::fromUtf8(e.what()));
    }
}

// The port: an error only when the settings open it at start-up.
void CheckPort(const QHash<int, QString>& aValues, TReport& aReport)
{
    // Whether the settings open the port at start-up decides if a port problem is an error or only
    // a note.
    const bool opened = IsOn(aValues, skAutoOpenPortGSM);
    QString device = aValues.value(skGSMDevicePath);
    if (device.isEmpty())
        device = QStringLiteral("/dev/ttyS%1").arg(IniToInt(aValues.value(skGSMDeviceComPort)).value_or(1) - 1);
    auto portProblem = [&](const QString& aText) {
        if (opened)
            aReport.Error(aText);
        else
            aReport.Note(aText + QStringLiteral(" (the port is not opened at start-up)"));
    };
    const QString hint = TModemPage::PortAccessHint(device);
    // A missing device is reported before any access hint; a non-empty hint from TModemPage is
    // reported as a problem.
    if (!QFileInfo::exists(device))
        portProblem(QStringLiteral("port %1: no such device").arg(device));
    else if (!hint.isEmpty())
        portProblem(QStringLiteral("port: ") + hint);
    else
        aReport.Ok(QStringLiteral("port %1: present%2")
                       .arg(device, opened ? QStringLiteral(", opened at start-up") : QString()));
}

// The watched folder: an error only when a folder check is switched on.
void CheckWatchedFolder(const QHash<int, QString>& aValues, TReport& aReport)
{
    const QString folder = aValues.value(skSpamSMSPapkaMonitoringa);
    // The folder counts as needed when either the automatic start or the timer of the folder check
    // is on.
    const bool checked = IsOn(aValues, skSpamSMSStartAvto) || IsOn(aValues, skSpamSMSTimer);
    // An empty folder setting with the check off reports nothing.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        aReport.Ok(QStringLiteral("watched folder %1: present").arg(folder));
    else if (checked)
        aReport.Error(QStringLiteral("watched folder \"%1\": not found, but the folder check is on").arg(folder));
    else if (!folder.isEmpty())
        aReport.Note(QStringLiteral("watched folder %1: not found").arg(folder));
}

// The limits of [Alerts], and what would make them unsafe.
void CheckAlertLimits(const QHash<int, QString>& aValues, TReport& aReport)
{
    // The same defaults as the start-up: 20 messages an hour and no reserve.
    const int limit = IniToInt(aValues.value(skAlertsHourlyLimit)).value_or(20);
    const int reserve = IniToInt(aValues.value(skAlertsReserveForAlerts)).value_or(0);
    aReport.Ok(
        QStringLiteral("alerts: %1 messages an hour, %2 of them kept for alerts, %3 replies per number and hour, "
                       "up to %4 texts per alert")
            .arg(limit)
            .arg(reserve)
            .arg(aValues.value(skAlertsRepliesPerHour), aValues.value(skAlertsAlertTexts)));
    // For example, a limit of 20 with a reserve of 20 leaves nothing for folder messages, replies
    // or the heartbeat.
    if (reserve >= limit)
        aReport.Warning(QStringLiteral("settings [Alerts] ReserveForAlerts = %1 keeps the whole hourly limit (%2) for "
                                       "alerts: no other message (folder, replies, heartbeat) goes out")
                            .arg(reserve)
                            .arg(limit));
    if (IsOn(aValues, skAlertsCommands) && aValues.value(skAlertsCommandPin).trimmed().isEmpty())
        aReport.Warning(
            QStringLiteral("settings [Alerts] Commands is on without [Alerts] CommandPin: anyone who spoofs an "
                           "administrator's number can MUTE the alerts"));
}

}  // namespace

int CheckConfig(const QString& aAppPath, FILE* aOut)
{
    TReport report(aOut);
    // utils.ini is looked for in the application's folder, while the tables are looked for in the
    // current folder.
    const QHash<int, QString> values = CheckSettings(QDir(aAppPath).filePath(QStringLiteral("utils.ini")), report);

    TAppTables appTables;
    CheckTables(appTables, report);
    CheckConnections(appTables, report);
    CheckSqlChecks(appTables, report);
    // Only an open list with zero rows gives this note; a list that could not be opened was
    // already reported.
    if (appTables.Wardlist.IsOpen() && appTables.Wardlist.RowCount() == 0)
        report.Note(QStringLiteral("no administrators' numbers: alerts go to nobody"));

    // With no settings read, the checks that depend on values are skipped, and the missing or
    // unreadable file has been counted as an error.
    if (!values.isEmpty()) {
        CheckRanges(values, report);
        CheckPort(values, report);
        CheckWatchedFolder(values, report);
        CheckAlertLimits(values, report);
        CheckMail(values, report);
    }

    report.Line(report.Errors() == 0 ? QStringLiteral("no problems found")
                                     : QStringLiteral("%1 problem(s) found").arg(report.Errors()));
    return report.Errors() == 0 ? 0 : 1;
}

int InitTables(const QString& aFolder, FILE* aOut)
{
    TReport report(aOut);
    // An empty argument means the current folder; a relative one is made absolute before the
    // current folder changes.
    const QString folder = aFolder.isEmpty() ? QDir::currentPath() : QDir(aFolder).absolutePath();
    const QString previous = QDir::currentPath();
    // mkpath also makes missing parent folders; if the folder cannot be made or entered, no table
    // is touched.
    if (!QDir().mkpath(folder) || !QDir::setCurrent(folder)) {
        report.Error(QStringLiteral("folder %1: cannot be made or entered").arg(folder));
        return 1;
    }
    {
        TAppTables appTables;
        for (TTableFile* t : {&appTables.ConnectDB, &appTables.Wardlist, &appTables.NotSendSMS, &appTables.Log}) {
            try {
                // The size is sampled before Open, so that an empty file left from earlier can be
                // told apart from one that is made now.
                const QFileInfo before(t->FileName());
                const bool present = before.exists();
                const bool empty = present && before.size() == 0;
                // Open, EnsureFile and Close in this order make the file and its table when they
                // are missing, and keep an existing table's rows.
                t->Open();
                t->EnsureFile();
                t->Close();
                // An empty file is what a failed "sqlite3 ... insert" leaves: made now, so owner-only too.
                if (empty) QFile::setPermissions(t->FileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                if (present)
                    report.Ok(QStringLiteral("table %1: there already, %2 rows, kept")
                                  .arg(QDir(folder).filePath(t->FileName()))
                                  .arg(t->RowCount()));
                else
                    report.Ok(QStringLiteral("table %1: made, readable by its owner only")
                                  .arg(QDir(folder).filePath(t->FileName())));
            } catch (const TTableError& e) {
                // A failing table is counted and the remaining tables are still made.
                report.Error(QString::fromUtf8(e.what()));
            }
        }
    }
    // Back to the folder the caller had, so relative paths elsewhere keep their meaning.
    QDir::setCurrent(previous);
    return report.Errors() == 0 ? 0 : 1;
}

}  // namespace qp
