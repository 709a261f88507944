// TStatusFile: the service's state for outside eyes, in "quellpost-status.json" beside the tables.
//
// Written atomically (a temporary file renamed over the old one) at every change (coalesced to one write
// per turn of the event loop) and at least once a minute, so that its age tells whether the service still
// runs. `quellpost --status` reads it (see statusreport.h). Readable by its owner and its group: the group
// kReaderGroup when it exists and this process is in it (the package makes it for monitoring agents),
// else the process's own.
//
// Members: version, pid, running, updated; modem {state, model, since, reason, sendable, unsendableSince,
// refusal}: sendable while the port is ready and the modem does not refuse to send, unsendableSince the
// last moment it could (or the start); queue; sent; limit;
// connections; failing [descriptions]; lastConnectionPass; lastFolderPass; lastError {text, time}.
// Times are ISO 8601 in UTC. Other parts of the program add members of their own with SetSection (one
// object per concern, e.g. "cluster"), so the file grows without this class knowing them.
#pragma once

#include "app/core/jobcontext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>

namespace qp {

class TDispatch;
class TModemWatch;

class TStatusFile : public QObject, private TJobContext {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "quellpost-status.json";
    static constexpr const char* kReaderGroup = "quellpost-status";

    TStatusFile(const TJobContext& aContext, const TDispatch& aDispatch, const TModemWatch& aWatch,
                const TServiceTiming& aTiming);

    // Starts writing into aFolder (the tables' folder): now, at every change and every refresh period.
    void Start(const QString& aFolder);
    // The last write, with running false; no writes after it.
    void Stop();
    QString Path() const { return fPath; }

    // Something shown changed: written on the next turn of the loop, or when statusGapMs has passed since
    // the last write (a burst of changes, such as a long pass's log, costs one write and sync per gap).
    void Changed();
    // The state as the file holds it, now.
    QJsonObject Snapshot() const;
    // A member of the file's object filled by aProvider at every write (an empty provider removes it).
    void SetSection(const QString& aName, std::function<QJsonValue()> aProvider);
    // Writes the file now; false (with the reason) when it could not be written.
    bool Write(QString* aError = nullptr);
    // Since when no message can go out (invalid while one can): the last moment the modem could send, or the
    // start. The file's modem.unsendableSince; the mail of TMailFallback counts from it too.
    QDateTime UnsendableSince() const
    {
        TrackSendable();
        return fUnsendableSince;
    }
    // Why no message can go out, for a fail-over pair's hand-over (TClusterLease): "modem lost" while the
    // modem watch counts the line lost or hung, "cannot send for 2 minutes" once none could go out for the
    // service timing's handOverMs; "" while this node can send.
    QString SendingBlocked() const;
    // The group that may read the file (kReaderGroup; another for tests).
    void SetReaderGroup(const QString& aGroup) { fReaderGroup = aGroup; }

    // The state in one line, for systemd's STATUS= and the window's tooltip:
    // "modem ready (MC35i), queue 0, sent 3/20, 12 connections, 0 failing". A mute is shown while it lasts
    // at aNow; without aNow, at the clock's time.
    static QString Summary(const QJsonObject& aStatus, const QDateTime& aNow);
    static QString Summary(const QJsonObject& aStatus) { return Summary(aStatus, QDateTime::currentDateTimeUtc()); }
    // Summary and the times of the last passes (local time), for systemd's STATUS=:
    // "modem ready (MC35i), queue 0, sent 3/20, 12 connections, 0 failing; checked 06:12:01, folder 06:12:02".
    static QString ServiceLine(const QJsonObject& aStatus);
    static QString IsoTime(const QDateTime& aWhen);

signals:
    // The file was written with this content.
    void written(const QJsonObject& aStatus);

private:
    const TDispatch& fDispatch;
    const TModemWatch& fWatch;
    const TServiceTiming& fTiming;
    QString fPath;
    bool fRunning = false;
    bool fScheduled = false;
    QTimer fRefresh;
    QTimer fSendWatch;
    QElapsedTimer fLastWrite;
    // The connections and the failing ones as the last finished pass left them; read again only when no
    // pass is recording (a pass's statuses are not the state until they are all committed).
    mutable qint64 fConnections = 0;
    mutable QJsonArray fFailing;
    void ReadConnections() const;
    std::map<QString, std::function<QJsonValue()>> fSections;
    QString fLastWriteError;
    QString fReaderGroup = QString::fromLatin1(kReaderGroup);
    // Since when no message can go out (invalid while one can); the start counts as such a moment.
    mutable QDateTime fUnsendableSince = QDateTime::currentDateTimeUtc();
    bool Sendable() const;
    void TrackSendable() const;
};

}  // namespace qp
