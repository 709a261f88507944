// TFolderMonitor: the outgoing-message folder. Every "*.sms" file directly in the watched folder (line 1
// the number, line 2 the text, line 3 present) is taken, deleted and sent.
//
// Record first, act second: the message is written to the unsent table (marked with its file name in
// NameFile) before its file is deleted, so a crash at any moment leaves it in the folder, in the table, or
// sent; the mark is cleared once the file is gone, and the row leaves the table once the modem reported
// the message sent. A file that is no message (fewer than three lines, over 1 MiB, a symbolic link or
// anything but a regular file, a number that is no dial string) or cannot be read stays where it is and is
// reported once per run of the program, not at every check.
#pragma once

#include "app/core/jobcontext.h"

#include "app/core/tables.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace qp {

class TDispatch;

class TFolderMonitor : private TJobContext {
public:
    TFolderMonitor(const TJobContext& aContext, TDispatch& aDispatch) : TJobContext(aContext), fDispatch(aDispatch) {}

    void SpamSMS();

    // Deletes a message file; tests replace it to make a deletion fail.
    std::function<bool(const QString& aPath)> DeleteFile;

private:
    void Take(const QString& aFolder, const QString& aName);
    void ReportOnce(const QString& aPath, const QString& aText, const QString& aStatus);

    TDispatch& fDispatch;
    QSet<QString> fReported;
    QHash<QString, TTableRow> fMarked;
};

}  // namespace qp
