// The rooms of app/ and what each may include (docs/architecture.md). The libraries are linked in this
// order too, but a header-only use or a static library's lazy linking would let a wrong include through;
// this reads the sources instead.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Room -> the rooms its files may include. "" is app/ itself: the application object and its entry
// points, which wire the jobs and may include anything; no room may include it.
const QMap<QString, QSet<QString>>& AllowedIncludes()
{
    static const QMap<QString, QSet<QString>> allowed{
        {QStringLiteral("core"), {QStringLiteral("core")}},
        {QStringLiteral("probes"), {QStringLiteral("core"), QStringLiteral("probes")}},
        {QStringLiteral("sending"), {QStringLiteral("core"), QStringLiteral("sending")}},
        {QStringLiteral("alerting"),
         {QStringLiteral("core"), QStringLiteral("probes"), QStringLiteral("sending"), QStringLiteral("alerting")}},
        {QStringLiteral("service"),
         {QStringLiteral("core"), QStringLiteral("probes"), QStringLiteral("sending"), QStringLiteral("alerting"),
          QStringLiteral("service")}},
        {QString(),
         {QStringLiteral("core"), QStringLiteral("probes"), QStringLiteral("sending"), QStringLiteral("alerting"),
          QStringLiteral("service"), QString()}},
    };
    return allowed;
}

// "app/core/tables.h" -> "core"; "app/quellpostapp.h" -> "".
QString RoomOf(const QString& aAppRelativePath)
{
    const qsizetype slash = aAppRelativePath.indexOf(u'/');
    return slash < 0 ? QString() : aAppRelativePath.left(slash);
}

struct TWrongInclude {
    QString file;
    QString included;
};

// Every include of an app/ header by a file under aAppDir that its room does not allow; unknown rooms are
// reported with an empty include.
QList<TWrongInclude> WrongIncludes(const QString& aAppDir)
{
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"app/([^"]+)")re"),
                                            QRegularExpression::MultilineOption);
    QList<TWrongInclude> wrong;
    const QDir app(aAppDir);
    QDirIterator it(aAppDir, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = app.relativeFilePath(path);
        const QString room = RoomOf(relative);
        if (!AllowedIncludes().contains(room)) {
            wrong.append({relative, QString()});
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            wrong.append({relative, QStringLiteral("(unreadable)")});
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = include.globalMatch(text); m.hasNext();) {
            const QString included = m.next().captured(1);
            if (!AllowedIncludes()[room].contains(RoomOf(included))) wrong.append({relative, included});
        }
    }
    return wrong;
}

}  // namespace

TEST(Architecture, EachRoomOfAppIncludesOnlyRoomsBelowIt)
{
    const QString appDir = QStringLiteral(QP_SOURCE_DIR "/app");
    ASSERT_TRUE(QDir(appDir).exists()) << appDir.toStdString();
    for (const TWrongInclude& w : WrongIncludes(appDir)) {
        if (w.included.isEmpty())
            ADD_FAILURE() << w.file.toStdString() << " is in a room the architecture does not name";
        else
            ADD_FAILURE() << w.file.toStdString() << " includes app/" << w.included.toStdString();
    }
}

// The check itself: a job that reaches back up to the application object, a room that reaches sideways,
// and a folder nobody placed are all found.
TEST(Architecture, TheCheckFindsIncludesAgainstTheLayering)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& aPath, const QByteArray& aText) {
        QDir(dir.path()).mkpath(QFileInfo(dir.filePath(aPath)).path());
        QFile f(dir.filePath(aPath));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(aText);
    };
    write(QStringLiteral("quellpostapp.h"), "#include \"app/service/modemwatch.h\"\n");
    write(QStringLiteral("core/tables.cpp"), "#include \"app/core/tables.h\"\n");
    write(QStringLiteral("sending/dispatch.cpp"),
          "#include \"app/core/modem.h\"\n  #  include \"app/quellpostapp.h\"\n");
    write(QStringLiteral("sending/folder.cpp"), "#include \"app/alerting/connchecker.h\"\n");
    write(QStringLiteral("mail/smtp.cpp"), "#include \"app/core/eventlog.h\"\n");

    QStringList found;
    for (const TWrongInclude& w : WrongIncludes(dir.path())) found << w.file + u'>' + w.included;
    found.sort();
    EXPECT_EQ(found,
              (QStringList{QStringLiteral("mail/smtp.cpp>"), QStringLiteral("sending/dispatch.cpp>quellpostapp.h"),
                           QStringLiteral("sending/folder.cpp>alerting/connchecker.h")}));
}
