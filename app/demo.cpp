/*
 * Builds a self-contained demo folder and runs the application against a simulated modem.
 * TDemo::Prepare turns the folder into an absolute path and creates it with its "outgoing"
 * subfolder. It then starts the simulator process, writes utils.ini pointing at the simulator's
 * link, and fills the tables and example message files. RunDemo makes the folder the working
 * directory, builds TQuellpostApp there and runs the caller's function or one headless pass. It
 * then restores the directory, stops the simulator and prints the decoded outbox. fFolder must be
 * set before StartModem, which builds the outbox path from it.
 */
#include "app/demo.h"

#include "app/alerting/alertstate.h"
#include "app/core/inifile.h"
#include "app/core/textcodec.h"
#include "app/headless.h"
#include "app/quellpostapp.h"
#include "pdu/pdusms.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace qp {

// Holds the simulator process so that QProcess stays out of the header; it lives exactly as long
// as the TDemo.
struct TDemo::Impl {
    QProcess modem;
};

TDemo::TDemo() : d(new Impl) {}

TDemo::~TDemo()
{
    // The child is ended while its QProcess still exists, before Impl is deleted.
    StopModem();
    delete d;
}

QString TDemo::FindModemSimulator()
{
    const QString here = QCoreApplication::applicationDirPath();
    // Beside the executable first, then the sibling build directory; the first executable
    // candidate wins, and canonicalFilePath resolves the "..". Empty when neither this nor the
    // PATH search finds the program.
    for (const QString& candidate :
         {here + QStringLiteral("/qp-modemsim"), here + QStringLiteral("/../modemsim/qp-modemsim")})
        if (QFileInfo(candidate).isExecutable()) return QFileInfo(candidate).canonicalFilePath();
    return QStandardPaths::findExecutable(QStringLiteral("qp-modemsim"));
}

namespace {

bool WriteFile(const QString& aPath, const QByteArray& aBytes)
{
    QFile f(aPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // False when the file cannot be opened or fewer bytes than given were written.
    return f.write(aBytes) == aBytes.size();
}

// What the passes before the demo's first one saw, so that its alerts tell a story: billing and crm
// failed and were alerted ten minutes ago and work again now; the warehouse ("склад") failed once, five
// minutes ago, and its second failure now confirms it.
void SeedAlertHistory(TAppTables& aTables)
{
    TAlertState state(aTables.AlertState);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One entry per connection row, keyed like TAlertState::KeyOf keys it, so it matches the rows
    // the checks will test.
    for (const TTableRow& row : aTables.ConnectDB.Rows()) {
        TAlertEntry a;
        a.identifier = row[tables::cfCOM].trimmed();
        a.description = row[tables::cfDescription].trimmed();
        a.connection = TAlertState::KeyOf(a.identifier, row[tables::cfStringConnect], a.description);
        const bool warehouse = a.description == QStringLiteral("склад");
        // Warehouse: 1 failed pass, not alerted, failing for 5 minutes. Every other row: 2 passes,
        // alerted, failing for 10 minutes, last named 5 minutes ago.
        a.failedPasses = warehouse ? 1 : 2;
        a.alerted = !warehouse;
        a.failingSince = now.addSecs(warehouse ? -5 * 60 : -10 * 60);
        if (a.alerted) a.lastNamed = now.addSecs(-5 * 60);
        a.reason = QStringLiteral("unable to open database file");
        state.Save(a);
    }
}

// A small SQLite database the "working" connection entry points at.
bool MakeDemoDatabase(const QString& aPath)
{
    // An existing file counts as success and is not touched, so a reused folder keeps its data.
    if (QFileInfo::exists(aPath)) return true;
    // A named connection, so the application's default connection is never replaced.
    const QString name = QStringLiteral("qp_demo_db");
    bool ok = false;
    {
        // Scoped so that db and q are destroyed before removeDatabase below; Qt warns about a
        // connection still in use otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(aPath);
        if (db.open()) {
            QSqlQuery q(db);
            // The && skips the insert when the create fails; ok is true only when both statements
            // succeed.
            ok = q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS accounts (id INTEGER PRIMARY KEY, owner TEXT)")) &&
                 q.exec(QStringLiteral("INSERT INTO accounts (owner) VALUES ('demo')"));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Settings: open the virtual modem at aLink with model detection, run both checks at start-up, send both
// alerts.
bool WriteDemoSettings(const QString& aFolder, const QString& aLink, QString* aError)
{
    TIniFile ini;
    const QString iniPath = aFolder + QStringLiteral("/utils.ini");
    const QList<std::array<QString, 3>> keys = {
        {"CheckDB", "StartAvto", "-1"},
        {"CheckDB", "Timer", "0"},
        {"CheckDB", "TimerValue", "5"},
        {"CheckDB", "TrueConnect", "-1"},
        {"CheckDB", "FalseConnect", "-1"},
        {"SpamSMS", "StartAvto", "-1"},
        {"SpamSMS", "Timer", "0"},
        {"SpamSMS", "TimerValue", "1"},
        {"SpamSMS", "PapkaMonitoringa", aFolder + QStringLiteral("/outgoing")},
        {"AllSettings", "MaxKolSimSMS", "50"},
        {"GSMModem", "AutoOpenPortGSM", "-1"},
        {"GSMModem", "GSMDevice", "-1"},
        {"GSMModem", "GSMDeviceComPort", "1"},
        {"GSMModem", "GSMDevicePath", aLink},
        {"GSMModem", "AutoGSMDriver", "-1"},
        {"GSMModem", "NomerTestSMS", "+79161234567"},
        // The alerts we recommend: on a change of state, confirmed by a second failed pass, a reminder every
        // hour, with the reason, five of the hour's twenty messages kept for them.
        {"Alerts", "OnChange", "-1"},
        {"Alerts", "ConfirmFailures", "2"},
        {"Alerts", "RepeatMinutes", "60"},
        {"Alerts", "Reason", "-1"},
        {"Alerts", "ReserveForAlerts", "5"},
    };
    // Each (section, key, value) triple is written in list order, then saved once as utils.ini;
    // false with aError from Save.
    for (const auto& k : keys) ini.WriteString(k[0], k[1], k[2]);
    return ini.Save(iniPath, aError);
}

// Tables (in the demo folder, the working directory of the run): two administrators, connections that
// succeed and fail. Left as they are when the folder was used before.
bool WriteDemoTables(const QString& aFolder, QString* aError)
{
    // The tables are opened in the working directory, so it is switched to the folder here and
    // restored on both exits.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(aFolder);
    try {
        TAppTables tables;
        tables.OpenAll();
        // Each table is filled only when empty, so rows edited in a reused folder stay.
        if (tables.Wardlist.RowCount() == 0) {
            tables.Wardlist.Append(
                {QStringLiteral("+79161234567"), QString(), QStringLiteral("Дежурный администратор")});
            tables.Wardlist.Append(
                {QStringLiteral("+79169876543"), QString(), QStringLiteral("Старший администратор")});
        }
        if (tables.ConnectDB.RowCount() == 0) {
            // Only billing gets its file now. warehouse.sqlite is never created, and crm.sqlite
            // only after the tables are closed.
            MakeDemoDatabase(aFolder + QStringLiteral("/billing.sqlite"));
            tables.ConnectDB.Append(
                {QStringLiteral("SQLite"), aFolder + QStringLiteral("/billing.sqlite"), QStringLiteral("billing")});
            tables.ConnectDB.Append(
                {QStringLiteral("SQLite"), aFolder + QStringLiteral("/warehouse.sqlite"), QStringLiteral("склад")});
            tables.ConnectDB.Append(
                {QStringLiteral("SQLite"), aFolder + QStringLiteral("/crm.sqlite"), QStringLiteral("crm")});
        }
        // Seeded only when the alert state is empty, and after ConnectDB is filled, because the
        // seed walks its rows.
        if (tables.AlertState.RowCount() == 0) SeedAlertHistory(tables);
        tables.CloseAll();
    } catch (const std::exception& e) {
        // Restored before reporting, so a failure leaves the caller's working directory as it was.
        QDir::setCurrent(previous);
        *aError = QString::fromUtf8(e.what());
        return false;
    }
    QDir::setCurrent(previous);
    // Runs on every Prepare, new or reused folder; an existing file is kept.
    MakeDemoDatabase(aFolder + QStringLiteral("/crm.sqlite"));
    return true;
}

// Message files as other programs drop them: UTF-8 Cyrillic, windows-1251, and one longer than the limit.
void WriteDemoMessages(const QString& aFolder)
{
    // The folder utils.ini names as PapkaMonitoringa. Each file holds a number line, a text line
    // and a blank line: CRLF in two files, LF in the third. The report text is far longer than the
    // 50 characters MaxKolSimSMS allows, so it gets cut. Write failures are ignored.
    const QString out = aFolder + QStringLiteral("/outgoing/");
    WriteFile(out + QStringLiteral("backup.sms"),
              QStringLiteral("+79161234567\r\nРезервная копия базы billing завершена\r\n\r\n").toUtf8());
    WriteFile(out + QStringLiteral("disk.sms"),
              EncodeWindows1251(QStringLiteral("+79169876543\r\nДиск D: на сервере db01 заполнен на 95%\r\n\r\n")));
    WriteFile(out + QStringLiteral("report.sms"),
              QStringLiteral(
                  "+79161234567\nNightly report: 1250 jobs done, 3 failed (see the job log on db01 for details)\n\n")
                  .toUtf8());
}

}  // namespace

bool TDemo::Prepare(const QString& aFolder, QString* aError)
{
    // Absolute, so the paths written into utils.ini and the tables stay valid after RunDemo
    // changes the working directory.
    fFolder = QDir(aFolder).absolutePath();
    // mkpath also succeeds for folders that already exist.
    if (!QDir().mkpath(fFolder) || !QDir().mkpath(fFolder + QStringLiteral("/outgoing"))) {
        *aError = QStringLiteral("cannot create the demo folder %1").arg(fFolder);
        return false;
    }
    // Passed to the simulator as --link and written to utils.ini as GSMDevicePath, so the
    // application opens the simulator's device.
    const QString link = fFolder + QStringLiteral("/modem");
    // Stops at the first failing step, whose message is in aError; a simulator already started is
    // stopped by the destructor.
    if (!StartModem(link, aError) || !WriteDemoSettings(fFolder, link, aError) || !WriteDemoTables(fFolder, aError))
        return false;
    WriteDemoMessages(fFolder);
    return true;
}

bool TDemo::StartModem(const QString& aLink, QString* aError)
{
    const QString sim = FindModemSimulator();
    if (sim.isEmpty()) {
        *aError =
            QStringLiteral("qp-modemsim not found beside %1 nor on PATH").arg(QCoreApplication::applicationDirPath());
        return false;
    }
    // Removed first, so the simulator can create its link and the report shows only this run's
    // messages.
    QFile::remove(aLink);
    QFile::remove(fFolder + QStringLiteral("/outbox.jsonl"));
    d->modem.setProgram(sim);
    d->modem.setArguments({QStringLiteral("--profile"), QStringLiteral("siemens-mc35i"), QStringLiteral("--outbox"),
                           fFolder + QStringLiteral("/outbox.jsonl"), QStringLiteral("--link"), aLink,
                           QStringLiteral("--unsolicited-interval"), QStringLiteral("0")});
    d->modem.setProcessChannelMode(QProcess::SeparateChannels);
    d->modem.start();
    // Up to 10 s each for the start and for the first output; the simulator's first line is taken
    // as the device it created.
    if (!d->modem.waitForStarted(10000) || !d->modem.waitForReadyRead(10000)) {
        *aError = QStringLiteral("the virtual modem did not start: %1").arg(d->modem.errorString());
        return false;
    }
    fDevice = QString::fromUtf8(d->modem.readLine()).trimmed();
    return true;
}

QString TDemo::OutboxReport() const
{
    // One JSON object per line, with the "recipient" and the "pdu" the modem was given.
    QFile f(fFolder + QStringLiteral("/outbox.jsonl"));
    QString report;
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("The virtual modem received no message.\n");
    int n = 0;
    while (!f.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
        // Lines that do not parse to a non-empty object are skipped and not counted.
        if (o.isEmpty()) continue;
        TqpPduSms sms(false);
        sms.SetAsPDU(o.value(QStringLiteral("pdu")).toString().toStdString());
        QString part;
        // Parts of a long message are counted and listed one by one, for example "2. to
        // +79161234567 (part 2 of 3): text".
        if (sms.PartCount() > 1) part = QStringLiteral(" (part %1 of %2)").arg(sms.PartNumber()).arg(sms.PartCount());
        report +=
            QStringLiteral("%1. to %2%3: %4\n")
                .arg(++n)
                .arg(o.value(QStringLiteral("recipient")).toString(), part, QString::fromStdU16String(sms.Text()));
    }
    // A readable but empty outbox gives the same sentence as a missing one.
    if (n == 0) return QStringLiteral("The virtual modem received no message.\n");
    return QStringLiteral("The virtual modem received %1 message part(s):\n").arg(n) + report;
}

void TDemo::StopModem()
{
    // A no-op when not running, so RunDemo and the destructor can both call it.
    if (d->modem.state() == QProcess::NotRunning) return;
    d->modem.terminate();
    // Up to 5 s after terminate, then kill and up to 5 s more.
    if (!d->modem.waitForFinished(5000)) {
        d->modem.kill();
        d->modem.waitForFinished(5000);
    }
}

int RunDemo(const TDemoOptions& aOptions, const std::function<int(TQuellpostApp&)>& aRun)
{
    QString folder = aOptions.folder;
    if (folder.isEmpty()) {
        QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/quellpost-demo-XXXXXX"));
        // Kept after the QTemporaryDir goes away, so the folder can be inspected after the run.
        tmp.setAutoRemove(false);
        if (!tmp.isValid()) {
            std::fprintf(stderr, "quellpost: cannot create a temporary folder\n");
            return 1;
        }
        folder = tmp.path();
    }
    TDemo demo;
    QString error;
    if (!demo.Prepare(folder, &error)) {
        std::fprintf(stderr, "quellpost: demo: %s\n", error.toUtf8().constData());
        return 1;
    }
    std::printf("Demo folder: %s\nVirtual modem: %s\n\n", demo.Folder().toUtf8().constData(),
                demo.ModemDevice().toUtf8().constData());
    // Flushed so these lines come before the application's own output.
    std::fflush(stdout);
    const QString previous = QDir::currentPath();
    // The application opens its tables in the working directory, so it must be the demo folder
    // while the app exists.
    QDir::setCurrent(demo.Folder());
    int status = 0;
    {
        // Destroyed at the end of this block, before the directory is restored and the modem
        // stopped.
        TQuellpostApp app(demo.Folder());
        if (aRun) {
            status = aRun(app);
        } else {
            THeadlessOptions options;
            options.once = true;
            status = RunHeadless(app, options);
        }
    }
    QDir::setCurrent(previous);
    demo.StopModem();
    // The modem is stopped before its outbox is read.
    std::printf("\n%s", demo.OutboxReport().toUtf8().constData());
    std::printf("\nThe tables, utils.ini and the message files are in %s (open the tables with sqlite3).\n",
                demo.Folder().toUtf8().constData());
    return status;
}

}  // namespace qp
