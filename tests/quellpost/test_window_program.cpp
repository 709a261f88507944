// quellpost with its window, as a process: without a display it says so and names --headless; with one
// (offscreen here) it opens the window, creates its tables and ends cleanly on SIGTERM, as closing the window
// does; --demo opens the window on the demo folder and reports what the virtual modem received at the end.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include "../common/settingsfile.h"
#include "programtest.h"

using namespace qptest;

namespace {

const QString kProgram = QStringLiteral(QP_QUELLPOST_PATH);

class WindowProgramTest : public ProgramTest {
protected:
    // aDisplay: the offscreen platform; otherwise no display at all.
    void Start(const QStringList& aArgs, bool aDisplay)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (aDisplay) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(kProgram, aArgs);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    bool Finished(int aMs = 60000)
    {
        return PollUntil([&] { return process.state() == QProcess::NotRunning; }, aMs);
    }

    // A complete utils.ini with every switch off.
    void WriteQuietIni() { ASSERT_TRUE(SaveSettings(Path(QStringLiteral("utils.ini")), QuietSettings())); }

    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess process;
};

TEST_F(WindowProgramTest, WithoutADisplayItSaysSoAndNamesHeadless)
{
    Start({}, false);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("no display"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("--headless"))) << err.toStdString();
}

TEST_F(WindowProgramTest, WindowOpensItsTablesAndEndsOnSigterm)
{
    WriteQuietIni();
    Start({QStringLiteral("--config-dir"), dir.path()}, true);
    // The grids open the four table files in the working directory.
    ASSERT_TRUE(PollUntil([&] { return QFile::exists(Path(QStringLiteral("Wardlist.cds"))); }, 30000))
        << process.readAllStandardError().toStdString();
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    for (const char* table : {"connectDB.cds", "Wardlist.cds", "nosendsms.cds", "log.cds"})
        EXPECT_TRUE(QFile::exists(Path(QString::fromLatin1(table)))) << table;
}

TEST_F(WindowProgramTest, FromTheDesktopMenuItsTablesLiveInThePerUserDataFolder)
{
    // Before, the menu's start put the tables in whatever folder the menu used. The desktop entry's own
    // arguments are the ones tested.
    QFile entry(QStringLiteral(QP_SOURCE_DIR "/packaging/desktop/quellpost.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QStringList exec;
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith("Exec=")) exec = QString::fromUtf8(line.mid(5)).split(u' ', Qt::SkipEmptyParts);
    ASSERT_FALSE(exec.isEmpty());
    EXPECT_EQ(exec.takeFirst(), QStringLiteral("quellpost"));

    WriteQuietIni();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("menu-folder")));
    const QString data = Path(QStringLiteral("data"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(Path(QStringLiteral("menu-folder")));
    process.start(kProgram, exec + QStringList{QStringLiteral("--config-dir"), dir.path()});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(PollUntil([&] { return QFile::exists(data + QStringLiteral("/quellpost/Wardlist.cds")); }, 30000))
        << process.readAllStandardError().toStdString();
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(QDir(Path(QStringLiteral("menu-folder"))).isEmpty()) << "nothing in the menu's folder";
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/quellpost/log.cds")));
    EXPECT_EQ(QFile(data + QStringLiteral("/quellpost")).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              0);
}

TEST_F(WindowProgramTest, DemoOpensTheWindowOnTheDemoFolder)
{
    const QString folder = Path(QStringLiteral("demo"));
    Start({QStringLiteral("--demo"), folder}, true);
    // The start-up checks of the demo send their alerts and the folder's messages through the virtual modem.
    const auto received = [&] {
        QFile f(folder + QStringLiteral("/outbox.jsonl"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };
    ASSERT_TRUE(PollUntil([&] { return received() >= 7; }, 120000)) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/log.cds"))) << "the demo folder is the working directory";
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("Demo folder: ") + folder)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("The virtual modem received"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Резервная копия базы billing завершена"))) << out.toStdString();
}

}  // namespace
