// The outgoing folder against the virtual modem: message files in every encoding and line-end form, files
// that are no messages, a file that cannot be deleted, the folder with and without a trailing separator,
// and messages that cannot go out now (limit, closed port) kept in the unsent table.
#include "appfixture.h"

#include "app/core/textcodec.h"
#include "app/sending/foldermonitor.h"
#include "app/sending/messagefile.h"

#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using namespace qp;
using namespace qptest;

namespace {

class FolderTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("out"))));
        StartOnModem({{"SpamSMS/PapkaMonitoringa", Path(QStringLiteral("out"))}});
        app->N1Click();  // the memo starts empty
    }

    void Drop(const QString& aName, const QByteArray& aBytes)
    {
        QFile f(Path(QStringLiteral("out/") + aName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(aBytes);
    }
    bool InFolder(const QString& aName) const { return QFile::exists(Path(QStringLiteral("out/") + aName)); }
};

QByteArray Utf16(const QString& aText, bool aBigEndian)
{
    QByteArray out = aBigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : aText) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += aBigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
}

TEST_F(FolderTest, EveryEncodingAndLineEndIsSentAsWritten)
{
    const QString text = QStringLiteral("База billing недоступна");
    const QString lines = QStringLiteral("+79160000001\r\n") + text + QStringLiteral("\r\n\r\n");
    Drop(QStringLiteral("a-utf8.sms"), lines.toUtf8());
    Drop(QStringLiteral("b-utf8bom.sms"), "\xEF\xBB\xBF" + lines.toUtf8());
    Drop(QStringLiteral("c-utf16le.sms"), Utf16(lines, false));
    Drop(QStringLiteral("d-utf16be.sms"), Utf16(lines, true));
    Drop(QStringLiteral("e-cp1251.sms"), EncodeWindows1251(lines));
    Drop(QStringLiteral("f-lf.sms"), QString(lines).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toUtf8());
    Drop(QStringLiteral("g-cr.sms"), QString(lines).replace(QStringLiteral("\r\n"), QStringLiteral("\r")).toUtf8());
    Drop(QStringLiteral("h-blanks.sms"), QByteArray("+79160000001\n  kept as read  \nignored\nignored too"));
    app->cxButton_SpamSMSClick();

    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    const QStringList expected = {text, text, text, text, text, text, text, QStringLiteral("  kept as read  ")};
    EXPECT_EQ(Texts(Outbox()), expected);
    EXPECT_EQ(Outbox().value(0).to, QStringLiteral("79160000001"));
    EXPECT_TRUE(QDir(Path(QStringLiteral("out"))).isEmpty());
    EXPECT_EQ(Memo().filter(QStringLiteral("Файл удален. ")).value(0), QStringLiteral("Файл удален. a-utf8.sms"));
    EXPECT_EQ(Memo().first(), QStringLiteral("Старт ручной проверки папки исходящих SMS. "));
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 0) << "sent messages leave the unsent table";
    EXPECT_NE(app->Controls().Text(ctl::LastCheckPapkaSMS), QStringLiteral("---"));
}

TEST_F(FolderTest, FilesThatAreNoMessagesStayWhereTheyAre)
{
    Drop(QStringLiteral("1-valid.sms"), "+79160000002\r\nhello\r\n\r\n");
    Drop(QStringLiteral("2-empty-number.sms"), "\r\nhello\r\n\r\n");
    Drop(QStringLiteral("3-empty-text.sms"), "+79160000002\r\n\r\n\r\n");
    Drop(QStringLiteral("4-two-lines.sms"), "+79160000002\r\nhello\r\n");
    Drop(QStringLiteral("5-not-sms.txt"), "+79160000002\r\nhello\r\n\r\n");
    app->SpamSMS();
    app->SpamSMS();
    EXPECT_EQ(Texts(Outbox()), QStringList{QStringLiteral("hello")});
    EXPECT_FALSE(InFolder(QStringLiteral("1-valid.sms")));
    for (const char* f : {"2-empty-number.sms", "3-empty-text.sms", "4-two-lines.sms", "5-not-sms.txt"})
        EXPECT_TRUE(InFolder(QLatin1String(f))) << f;
    // The two-line file is reported once per run of the program; empty lines 1 or 2 are skipped silently.
    EXPECT_EQ(Memo().filter(QStringLiteral("4-two-lines.sms")).size(), 1);
    EXPECT_TRUE(Memo().filter(QStringLiteral("2-empty-number.sms")).isEmpty());
    EXPECT_EQ(Memo().filter(QStringLiteral("Файл удален. ")), QStringList{QStringLiteral("Файл удален. 1-valid.sms")});
}

TEST_F(FolderTest, AFileWhoseNumberIsNoDialStringStaysAndIsReportedOnce)
{
    // Before, the file was deleted and its message sent to the address "not-a-number".
    Drop(QStringLiteral("bad.sms"), "not-a-number\r\nhello\r\n\r\n");
    app->SpamSMS();
    app->SpamSMS();
    EXPECT_TRUE(InFolder(QStringLiteral("bad.sms")));
    EXPECT_TRUE(Outbox().isEmpty());
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 0);
    EXPECT_EQ(Memo().filter(QStringLiteral("Неверный номер телефона. ")),
              QStringList{QStringLiteral("Неверный номер телефона. not-a-number (bad.sms)")});
}

TEST_F(FolderTest, LinksPipesAndOversizedFilesStayAndAreReportedOnceLongLinesAreSent)
{
    // Before, a link was followed (the file it names was texted), a hard link (a second name of a file
    // elsewhere) was texted and deleted, and a line 2 over 64 KiB made the file "fewer than three lines".
    const QString outside = Path(QStringLiteral("secret.txt"));
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("+79160000009\nsecret line\n\n");
    }
    ASSERT_TRUE(QFile::link(outside, Path(QStringLiteral("out/link.sms"))));
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(),
                     QFile::encodeName(Path(QStringLiteral("out/hard.sms"))).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path(QStringLiteral("out/pipe.sms"))).constData(), 0600), 0);
    Drop(QStringLiteral("huge.sms"), "+79160000009\nhuge\n\n" + QByteArray(kMessageFileSizeLimit, 'x'));
    Drop(QStringLiteral("long.sms"), "+79160000009\n" + QByteArray(70000, 'y') + "\n\n");
    app->SpamSMS();
    app->SpamSMS();

    EXPECT_EQ(Texts(Outbox()), QStringList{QString(50, u'y')}) << "the long line is read whole and cut to the limit";
    for (const char* kept : {"link.sms", "hard.sms", "pipe.sms", "huge.sms"})
        EXPECT_TRUE(InFolder(QLatin1String(kept))) << kept;
    EXPECT_FALSE(InFolder(QStringLiteral("long.sms")));
    EXPECT_EQ(Memo().filter(QStringLiteral("оставлен в папке")),
              (QStringList{QStringLiteral("Файл не является обычным файлом сообщения (ссылка, канал или устройство), "
                                          "оставлен в папке. hard.sms"),
                           QStringLiteral("Файл сообщения больше 1 МиБ, оставлен в папке. huge.sms"),
                           QStringLiteral("Файл не является обычным файлом сообщения (ссылка, канал или устройство), "
                                          "оставлен в папке. link.sms"),
                           QStringLiteral("Файл не является обычным файлом сообщения (ссылка, канал или устройство), "
                                          "оставлен в папке. pipe.sms")}));
}

TEST_F(FolderTest, AFileThatCannotBeDeletedIsNotSent)
{
    Drop(QStringLiteral("locked.sms"), "+79160000003\r\nlocked\r\n\r\n");
    app->FolderMonitor().DeleteFile = [](const QString&) { return false; };
    app->SpamSMS();
    EXPECT_TRUE(InFolder(QStringLiteral("locked.sms")));
    EXPECT_TRUE(Outbox().isEmpty());
    EXPECT_EQ(Memo(), QStringList{QStringLiteral("Ошибка удаления файла. Отмена действия.")});
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 0) << "the file still holds the message";
}

TEST_F(FolderTest, TrailingSeparatorOrNotTheSame)
{
    for (const QString& folder : {Path(QStringLiteral("out")), Path(QStringLiteral("out/"))}) {
        SCOPED_TRACE(folder.toStdString());
        Drop(QStringLiteral("x.sms"), "+79160000004\nsep\n\n");
        app->Controls().SetText(ctl::PapkaMonitoringa, folder);
        app->SpamSMS();
        EXPECT_FALSE(InFolder(QStringLiteral("x.sms")));
    }
    EXPECT_EQ(Texts(Outbox()), (QStringList{QStringLiteral("sep"), QStringLiteral("sep")}));

    app->Controls().SetText(ctl::PapkaMonitoringa, Path(QStringLiteral("missing")));
    app->SpamSMS();
    EXPECT_EQ(Memo().last(),
              QStringLiteral("Папка мониторинга исходящих SMS сообщений необнаружена. Отмена действия."));
}

TEST_F(FolderTest, MessagesThatCannotGoOutNowAreKeptInTheUnsentTable)
{
    // The hourly limit is reached: the file is still taken, the refusal logged, the message kept.
    app->Dispatch().SetKolSMS_CurrentForTest(20);
    Drop(QStringLiteral("limit.sms"), "+79160000005\r\nover the limit\r\n\r\n");
    app->SpamSMS();
    EXPECT_FALSE(InFolder(QStringLiteral("limit.sms")));
    EXPECT_EQ(Memo().last(),
              QStringLiteral("Отмена отправки, превышено допустимое кол-во  SMS. +79160000005 / over the limit"));

    // The port is closed.
    app->ClickCheckBox(ctl::AutoOpenPortGSM, false);
    Drop(QStringLiteral("closed.sms"), "+79160000006\r\nport closed\r\n\r\n");
    app->SpamSMS();
    EXPECT_FALSE(InFolder(QStringLiteral("closed.sms")));
    EXPECT_EQ(Memo().mid(Memo().size() - 2),
              (QStringList{QStringLiteral("Модем не инициализирован. Отмена действия."),
                           TDispatch::QueuedEntryText(QStringLiteral("+79160000006"), QStringLiteral("port closed"))}));

    QList<QStringList> rows = Rows(app->Tables().NotSendSMS);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].mid(1),
              (QStringList{QStringLiteral("+79160000005"), QStringLiteral("over the limit"), QString()}));
    EXPECT_EQ(rows[1].mid(1), (QStringList{QStringLiteral("+79160000006"), QStringLiteral("port closed"), QString()}));

    // Once the modem is back and the hour is over, the retry sends both.
    app->Timer2_ClearColSMSTimer();
    OpenModem();
    app->CheckNotSendSMS();
    EXPECT_EQ(Texts(Outbox()), (QStringList{QStringLiteral("over the limit"), QStringLiteral("port closed")}));
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 0);
}

TEST_F(FolderTest, AMessageRecordedBeforeACrashIsNotRecordedTwice)
{
    // Before, a name longer than the NameFile field (100) was stored cut but looked up whole: sent twice,
    // by the folder pass and, first, by the queue's retry, which is to leave the row to the folder pass.
    for (const QString& name : {QStringLiteral("crash.sms"), QString(150, u'n') + QStringLiteral(".sms")}) {
        SCOPED_TRACE(name.size());
        const int sentBefore = int(Outbox().size());
        // A run stopped between recording the message and deleting its file.
        app->Tables().NotSendSMS.Append(
            {QStringLiteral("00:00:00 01:01:2026"), QStringLiteral("+79160000007"), QStringLiteral("once"), name});
        Drop(name, "+79160000007\r\nonce\r\n\r\n");
        app->CheckNotSendSMS();
        EXPECT_EQ(int(Outbox().size()), sentBefore) << "left to the folder pass";
        app->SpamSMS();
        EXPECT_EQ(Texts(Outbox().mid(sentBefore)), QStringList{QStringLiteral("once")});
        EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 0);
    }
}

// A recorded message whose row is edited in the grid while it is being sent (the number corrected) stays
// queued: the row holds a message not sent yet. Before, it was deleted by its row id.
TEST_F(FolderTest, ARowEditedDuringItsSendStaysQueued)
{
    TTableFile& unsent = app->Tables().NotSendSMS;
    const qint64 row =
        unsent.Append({QStringLiteral("00:00:00 01:01:2026"), QStringLiteral("+79160000001"), QStringLiteral("hello")});
    QTimer::singleShot(0, [&] { unsent.Update(row, tables::nsNomer, QStringLiteral("+79160000002")); });
    EXPECT_TRUE(app->Dispatch().SendRecorded(QStringLiteral("+79160000001"), QStringLiteral("hello"), row));
    ASSERT_EQ(Rows(unsent).size(), 1);
    EXPECT_EQ(Rows(unsent)[0][tables::nsNomer], QStringLiteral("+79160000002"));
    // The queue's retry sends the corrected one; an unchanged row goes as before.
    app->CheckNotSendSMS();
    EXPECT_EQ(Outbox().value(1).to, QStringLiteral("79160000002"));
    EXPECT_EQ(unsent.RowCount(), 0);
}

}  // namespace

namespace {

TEST_F(FolderTest, JobsNeverRunInsideOneAnother)
{
    Drop(QStringLiteral("a.sms"), "+79160000008\r\nfirst\r\n\r\n");
    app->Controls().SetChecked(ctl::SpamSMS_Timer, true);
    app->N1Click();
    bool pressed = false;
    // While the folder job waits for the modem, the connection button is pressed and the folder timer ticks.
    QObject::connect(&app->Controls(), &TControls::lineAppended, [&](const QString&, const QString& line) {
        if (pressed || !line.contains(QStringLiteral("Отправка сообщения."))) return;
        pressed = true;
        app->cxButton1Click();
        app->Timer_SendSMSTimer();
    });
    app->cxButton_SpamSMSClick();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(Memo(), (QStringList{QStringLiteral("Старт ручной проверки папки исходящих SMS. "),
                                   QStringLiteral("Файл удален. a.sms"),
                                   QStringLiteral("Отправка сообщения. +79160000008 / first"),
                                   QStringLiteral("Задание уже выполняется. Отмена действия."),
                                   QStringLiteral("Сообщение отправлено. "),
                                   QStringLiteral("Финиш ручной проверки папки исходящих SMS. ")}));
    EXPECT_FALSE(app->JobRunning());
    // The tick was held, not dropped: its pass runs once the job is over.
    EXPECT_EQ(app->HeldJobs(), QStringList{QStringLiteral("SpamSMS")});
    ASSERT_TRUE(PollUntil(
        [&] { return Memo().contains(QStringLiteral("Финиш автоматической проверки папки исходящих SMS. ")); }));
    EXPECT_TRUE(app->HeldJobs().isEmpty());
    // Once the job is over, the next press runs.
    app->cxButton1Click();
    EXPECT_EQ(Memo().last(), QStringLiteral("Финиш ручной проверки коннекта DB. "));
}

// Before, the test sender ran inside the folder job's wait for the modem: its send took the place of the
// folder message's and its outcome was taken for the folder message's, whose queue row was deleted and whose
// file was gone: the folder message was never sent.
TEST_F(FolderTest, TestSenderPressedWhileAFolderMessageWaitsGetsItsOwnOutcome)
{
    app->Controls().SetText(ctl::NomerTestSMS, QStringLiteral("+79160000099"));
    app->Controls().SetLines(ctl::MessageTestSMS, {QStringLiteral("test")});
    Drop(QStringLiteral("a.sms"), "+79160000009\r\nfolder alert\r\n\r\n");
    bool pressed = false;
    QObject::connect(&app->Controls(), &TControls::lineAppended, [&](const QString&, const QString& line) {
        if (pressed || !line.contains(QStringLiteral("Отправка сообщения. +79160000009"))) return;
        pressed = true;
        // Pressed on the next turn of the loop: while the folder message waits for the modem.
        QTimer::singleShot(0, [&] { app->cxButton_SendTestSMSClick(); });
    });
    app->cxButton_SpamSMSClick();
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(
        PollUntil([&] { return Outbox().size() == 2 && !app->JobRunning() && app->HeldJobs().isEmpty(); }, 30000))
        << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Texts(Outbox()), (QStringList{QStringLiteral("folder alert"), QStringLiteral("1/test")}));
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 0);
    // The test message waited for the folder job's end.
    const QStringList memo = Memo();
    EXPECT_LT(memo.indexOf(QStringLiteral("Финиш ручной проверки папки исходящих SMS. ")),
              memo.indexOf(QStringLiteral("Отправка сообщения. +79160000099 / 1/test")));
}

}  // namespace
