#include "app/sending/foldermonitor.h"

#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/smstext.h"
#include "app/core/timestamp.h"
#include "app/sending/dispatch.h"
#include "app/sending/messagefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qp {

namespace {

// Logged for a file that cannot be deleted and for an error in the dispatch of a deleted one.
QString DeleteErrorText() { return QStringLiteral("Ошибка удаления файла. Отмена действия."); }

}  // namespace

void TFolderMonitor::ReportOnce(const QString& aPath, const QString& aText, const QString& aStatus)
{
    if (fReported.contains(aPath)) return;
    fReported.insert(aPath);
    fLog.AddTocxMemo_Log(aText, true, QString(), aStatus);
}

void TFolderMonitor::SpamSMS()
{
    fControls.SetText(ctl::LastCheckPapkaSMS, TimeStamp());
    const QString folder = fControls.Text(ctl::PapkaMonitoringa);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        fLog.AddTocxMemo_Log(QStringLiteral("Папка мониторинга исходящих SMS сообщений необнаружена. Отмена действия."),
                             true, QString(), logstatus::Error);
        return;
    }
    QDir dir(folder);
    // "*.sms" of any attribute, matched without case as the system it comes from does; name order.
    const QStringList names =
        dir.entryList({QStringLiteral("*.sms")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Rows a stopped run recorded before it could delete their files, by file name: read once per pass.
    fMarked.clear();
    if (!names.isEmpty())
        for (const TTableRow& r : fTables.NotSendSMS.Rows())
            if (!r[tables::nsNameFile].isEmpty()) fMarked.insert(r[tables::nsNameFile], r);
    int done = 0;
    for (const QString& name : names) {
        if (fJobs.StopRequested()) break;
        if (fDispatch.HeldForAlerts()) {
            // What is left of the hour is kept for connection alerts: the files wait for a later pass.
            fLog.AddTocxMemo_Log(QStringLiteral("Резерв для оповещений: папка отложена."), true, QString(),
                                 logstatus::Warning);
            break;
        }
        fJobs.ReportProgress(jobname::FolderCheck, done++, int(names.size()));
        Take(folder, name);
    }
    fJobs.ReportProgress(jobname::FolderCheck, int(names.size()), int(names.size()));
}

void TFolderMonitor::Take(const QString& aFolder, const QString& aName)
{
    // The folder and the name joined by exactly one separator, with or without one at the folder's end.
    const QString path = QDir(aFolder).filePath(aName);
    const TMessageFileRead read = ReadMessageFile(path);
    switch (read.fault) {
    case TMessageReadFault::None: break;
    case TMessageReadFault::NotRegular:
        ReportOnce(path,
                   QStringLiteral("Файл не является обычным файлом сообщения (ссылка, канал или устройство), "
                                  "оставлен в папке. ") +
                       aName,
                   logstatus::Warning);
        return;
    case TMessageReadFault::TooLarge:
        ReportOnce(path, QStringLiteral("Файл сообщения больше 1 МиБ, оставлен в папке. ") + aName, logstatus::Warning);
        return;
    case TMessageReadFault::Unreadable:
        ReportOnce(path, QStringLiteral("Ошибка чтения файла сообщения. ") + read.error, logstatus::Error);
        return;
    }
    const TMessageFileContent message = MessageFromLines(read.lines);
    if (message.fault == TMessageFault::FewerThanThreeLines) {
        ReportOnce(path, QStringLiteral("Файл не является сообщением (меньше трёх строк), оставлен в папке. ") + aName,
                   logstatus::Warning);
        return;
    }
    if (message.fault != TMessageFault::None) return;  // line 1 or 2 empty: left where it is, silently
    if (!IsSmsDialString(message.number)) {
        // No retry could send it: the file stays for whoever wrote it to correct.
        ReportOnce(path, TDispatch::BadNumberText(message.number) + QStringLiteral(" (") + aName + u')',
                   logstatus::Error);
        return;
    }

    TTableFile& unsent = fTables.NotSendSMS;
    qint64 row = 0;
    try {
        // A row left by a run that stopped between recording and deleting is this message already.
        // The mark is looked up as it was stored: a name longer than the field was cut to its length.
        const auto marked = fMarked.constFind(unsent.Cut(tables::nsNameFile, aName));
        if (marked != fMarked.constEnd() && (*marked)[tables::nsNomer] == unsent.Cut(tables::nsNomer, message.number) &&
            (*marked)[tables::nsTextSMS] == unsent.Cut(tables::nsTextSMS, message.text))
            row = marked->id;
        if (row == 0) row = unsent.Append({TimeStamp(), message.number, message.text, aName});
        const bool deleted = DeleteFile ? DeleteFile(path) : QFile::remove(path);
        if (!deleted) {
            unsent.Delete(row);
            fLog.AddTocxMemo_Log(DeleteErrorText(), true, QString(), logstatus::Error);
            return;
        }
        unsent.Update(row, tables::nsNameFile, QString());
        fLog.AddTocxMemo_Log(QStringLiteral("Файл удален. ") + aName, true, QString(), logstatus::Info);
        fDispatch.SendRecorded(message.number, message.text, row);
    } catch (const std::exception&) {
        // The message stays in the unsent table; the run goes on with the next file.
        fLog.AddTocxMemo_Log(DeleteErrorText(), true, QString(), logstatus::Error);
    }
}

}  // namespace qp
