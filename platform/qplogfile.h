// TqpLogFile: the engine's diagnostic log file.
//
// Every entry is appended at once: the file is opened (others may read it meanwhile), written and
// closed. An entry is written as CR LF, "[" + date + " " + time + "] " and the entry's text, date and time
// in the system locale's short date and long time formats (without a time-zone name). Bytes below 32 in
// the text are written as a backslash, two hexadecimal digits and "h" (CR is "\0Dh"). The file never
// grows past MaxSize (204800 bytes): before an entry would make it longer, its oldest bytes are dropped
// so that the file with the new entry fits. The first entry of a run names the serial library and the
// operating system. A new file is readable and writable by its owner only. Every entry also goes to the
// logging category "quellpost.logfile" at debug level (off unless enabled with QT_LOGGING_RULES).
#pragma once

#include "qplog.h"

#include <QDateTime>
#include <QString>

namespace qp {

class TqpLogFile : public TqpCustomLog {
public:
    static constexpr qint64 kDefaultMaxSize = 204800;

    // aFileName empty: DefaultFileName().
    explicit TqpLogFile(const QString& aFileName = QString());

    QString FileName() const { return fFileName; }
    void SetFileName(const QString& aFileName) { fFileName = aFileName; }
    qint64 MaxSize() const { return fMaxSize; }
    void SetMaxSize(qint64 aBytes) { fMaxSize = aBytes > 0 ? aBytes : kDefaultMaxSize; }
    // Entries above this level are not written; the default writes everything.
    int DetailLevel() const { return fDetailLevel; }
    void SetDetailLevel(int aLevel) { fDetailLevel = aLevel; }

    void Add(int aLevel, const QByteArray& aText) override;
    // Text in the 8-bit encoding of the system (UTF-8 on Linux).
    void Add(int aLevel, const QString& aText) { Add(aLevel, aText.toLocal8Bit()); }

    // The reason the last write failed; empty after a good write.
    QString LastError() const { return fLastError; }

    // The running program's path with its extension replaced by ".log".
    static QString DefaultFileName();
    // What the first entry of a run says.
    static QByteArray IdentificationText();
    // CR LF "[date time] " + text with control bytes escaped.
    static QByteArray FormatEntry(const QDateTime& aWhen, const QByteArray& aText);
    static QByteArray EscapeControlBytes(const QByteArray& aText);

private:
    void WriteEntry(const QByteArray& aEntry);

    QString fFileName;
    qint64 fMaxSize = kDefaultMaxSize;
    int fDetailLevel = dlDebug;
    bool fIdentified = false;
    QString fLastError;
};

}  // namespace qp
