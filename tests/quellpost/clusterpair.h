// Two quellpost programs as a fail-over pair, for the tests and the fail-over benchmark: each node has its
// own folder (settings, tables), its own virtual modem on a pseudo-terminal and its own process; both keep
// their lease in the given PostgreSQL server.
#pragma once

#include "app/core/inifile.h"
#include "app/core/tables.h"
#include "modemsim.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include "../common/outbox.h"
#include "../common/qptest.h"
#include "../common/virtualmodem.h"

namespace qptest {

class ClusterNodeProcess {
public:
    ClusterNodeProcess(QString aName, QString aProgram) : name(std::move(aName)), fProgram(std::move(aProgram)) {}
    ~ClusterNodeProcess()
    {
        Kill();
        if (fSim) fSim->stop();
    }

    QString Path(const QString& aFile) const { return fDir.filePath(aFile); }

    // The modem, utils.ini ([Cluster] with aConninfo, aLeaseSeconds; the connection check at start-up and
    // every minute with its failure alert) and the tables (one administrator, one connection that fails).
    bool Prepare(const QString& aConninfo, int aLeaseSeconds, QString* aError)
    {
        if (!StartTestModem(fSim, TestModemOptions(fDir.path()), aError)) return false;
        const QList<std::array<QString, 3>> keys = {
            {"CheckDB", "StartAvto", "-1"},
            {"CheckDB", "Timer", "-1"},
            {"CheckDB", "TimerValue", "1"},
            {"CheckDB", "TrueConnect", "0"},
            {"CheckDB", "FalseConnect", "-1"},
            {"SpamSMS", "StartAvto", "0"},
            {"SpamSMS", "Timer", "0"},
            {"SpamSMS", "TimerValue", "5"},
            {"SpamSMS", "PapkaMonitoringa", ""},
            {"AllSettings", "MaxKolSimSMS", "200"},
            {"GSMModem", "AutoOpenPortGSM", "-1"},
            {"GSMModem", "GSMDevice", "-1"},
            {"GSMModem", "GSMDeviceComPort", "1"},
            {"GSMModem", "GSMDevicePath", fSim->devicePath()},
            {"GSMModem", "AutoGSMDriver", "-1"},
            {"GSMModem", "NomerTestSMS", ""},
            {"Cluster", "Conninfo", aConninfo},
            {"Cluster", "Node", name},
            {"Cluster", "LeaseSeconds", aLeaseSeconds > 0 ? QString::number(aLeaseSeconds) : QString()}};
        qp::TIniFile ini;
        for (const auto& k : keys)
            if (!k[2].isEmpty() || k[0] != QLatin1String("Cluster")) ini.WriteString(k[0], k[1], k[2]);
        if (!ini.Save(Path(QStringLiteral("utils.ini")), aError)) return false;
        qp::TTableFile admins(Path(QStringLiteral("Wardlist.cds")), qp::tables::kWardlist);
        qp::TTableFile connections(Path(QStringLiteral("connectDB.cds")), qp::tables::kConnectDB);
        admins.Open();
        connections.Open();
        admins.Append({QStringLiteral("+79160000001")});
        connections.Append({QStringLiteral("SQLite"), Path(QStringLiteral("missing.db")), QStringLiteral("склад")});
        admins.Close();
        connections.Close();
        return true;
    }

    bool Start()
    {
        fOut.clear();
        fProcess = std::make_unique<QProcess>();
        fProcess->setWorkingDirectory(fDir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* n : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(n));
        fProcess->setProcessEnvironment(env);
        fProcess->setProcessChannelMode(QProcess::MergedChannels);
        fProcess->start(fProgram, {QStringLiteral("--headless"), QStringLiteral("--config-dir"), fDir.path()});
        return fProcess->waitForStarted(10000);
    }

    void Kill()
    {
        if (!fProcess || fProcess->state() == QProcess::NotRunning) return;
        ::kill(pid_t(fProcess->processId()), SIGKILL);
        fProcess->waitForFinished(10000);
    }

    // The modem unplugged: its device goes away.
    void StopModem()
    {
        if (fSim) fSim->stop();
    }

    // Everything the program wrote so far (memo lines, error lines).
    QString Output()
    {
        if (fProcess) fOut += QString::fromUtf8(fProcess->readAll());
        return fOut;
    }
    bool Running() const { return fProcess && fProcess->state() != QProcess::NotRunning; }

    // `quellpost --status FOLDER` with aArgs: what it printed.
    QString StatusCommand(const QStringList& aArgs = {}) const
    {
        QProcess p;
        p.start(fProgram, QStringList{QStringLiteral("--status"), fDir.path()} + aArgs);
        if (!p.waitForFinished(20000)) return QString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // What its virtual modem sent.
    QStringList Sent() const { return OutboxTexts(Path(QStringLiteral("outbox.jsonl"))); }
    int SentStartingWith(const QString& aPrefix) const
    {
        return OutboxTextsStartingWith(Path(QStringLiteral("outbox.jsonl")), aPrefix);
    }

    const QString name;

private:
    QString fProgram;
    QTemporaryDir fDir;
    std::unique_ptr<qpsim::ModemSim> fSim;
    std::unique_ptr<QProcess> fProcess;
    QString fOut;
};

}  // namespace qptest
