#include "app/service/statusfile.h"

#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/servicetiming.h"
#include "app/core/tables.h"
#include "app/sending/dispatch.h"
#include "app/service/clusterlease.h"
#include "app/service/modemwatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

#include <grp.h>
#include <unistd.h>

namespace qp {

TStatusFile::TStatusFile(const TJobContext& aContext, const TDispatch& aDispatch, const TModemWatch& aWatch,
                         const TServiceTiming& aTiming)
    : TJobContext(aContext), fDispatch(aDispatch), fWatch(aWatch), fTiming(aTiming)
{
    connect(&fRefresh, &QTimer::timeout, this, [this] { Write(); });
    // A send under way changes nothing the file is told of while it waits: looked at every few seconds, so
    // one that goes unanswered shows in the file (and in --status) while it still waits.
    fSendWatch.setInterval(5000);
    connect(&fSendWatch, &QTimer::timeout, this, [this] {
        if (fRunning && fDispatch.Sending() && Sendable() == fUnsendableSince.isValid()) Changed();
    });
}

QString TStatusFile::IsoTime(const QDateTime& aWhen)
{
    return aWhen.isValid() ? aWhen.toUTC().toString(Qt::ISODate) : QString();
}

void TStatusFile::Start(const QString& aFolder)
{
    fPath = QDir(aFolder).filePath(QString::fromLatin1(kFileName));
    fRunning = true;
    fRefresh.start(fTiming.statusRefreshMs);
    fSendWatch.start();
    Write();
}

void TStatusFile::Stop()
{
    if (!fRunning) return;
    fRefresh.stop();
    fSendWatch.stop();
    fRunning = false;
    Write();
}

bool TStatusFile::Sendable() const
{
    return fWatch.State() == TModemWatch::TState::Ready && !fDispatch.Refusing() &&
           fDispatch.UnansweredMs() < fTiming.unansweredMs;
}

void TStatusFile::TrackSendable() const
{
    if (Sendable())
        fUnsendableSince = QDateTime();
    else if (!fUnsendableSince.isValid())
        // A send left unanswered is found out late: it could not go out from its first silent second.
        fUnsendableSince = QDateTime::currentDateTimeUtc().addMSecs(-fDispatch.UnansweredMs());
}

QString TStatusFile::SendingBlocked() const
{
    const TModemWatch::TState state = fWatch.State();
    if (state == TModemWatch::TState::Lost || state == TModemWatch::TState::Hung) return QStringLiteral("modem lost");
    TrackSendable();
    if (!fUnsendableSince.isValid() || fUnsendableSince.msecsTo(QDateTime::currentDateTimeUtc()) < fTiming.handOverMs)
        return QString();
    const int ms = fTiming.handOverMs;
    return ms % 60000 == 0 ? QStringLiteral("cannot send for %1 minutes").arg(ms / 60000)
                           : QStringLiteral("cannot send for %1 s").arg(ms / 1000.0);
}

void TStatusFile::Changed()
{
    // The moment the modem stops being able to send is taken now, not at the coalesced write.
    TrackSendable();
    if (!fRunning || fScheduled) return;
    fScheduled = true;
    const qint64 since = fLastWrite.isValid() ? fLastWrite.elapsed() : fTiming.statusGapMs;
    QTimer::singleShot(int(std::max<qint64>(0, fTiming.statusGapMs - since)), this, [this] {
        fScheduled = false;
        if (fRunning) Write();
    });
}

void TStatusFile::SetSection(const QString& aName, std::function<QJsonValue()> aProvider)
{
    if (aProvider)
        fSections[aName] = std::move(aProvider);
    else
        fSections.erase(aName);
    Changed();
}

QJsonObject TStatusFile::Snapshot() const
{
    const TModemWatch& watch = fWatch;
    TrackSendable();
    QJsonObject modem{{QStringLiteral("state"), watch.StateName()},
                      {QStringLiteral("model"), watch.Model()},
                      {QStringLiteral("since"), IsoTime(watch.Since())},
                      {QStringLiteral("reason"), watch.Reason()},
                      {QStringLiteral("sendable"), !fUnsendableSince.isValid()},
                      {QStringLiteral("unsendableSince"), IsoTime(fUnsendableSince)},
                      {QStringLiteral("refusal"), fDispatch.RefusalReason()}};
    ReadConnections();
    qint64 queue = 0;
    try {
        if (fTables.NotSendSMS.IsOpen()) queue = fTables.NotSendSMS.RowCount();
    } catch (const std::exception&) {}
    QJsonObject o{
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("pid"), QCoreApplication::applicationPid()},
        {QStringLiteral("running"), fRunning},
        {QStringLiteral("updated"), IsoTime(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("modem"), modem},
        {QStringLiteral("queue"), queue},
        {QStringLiteral("sent"), fDispatch.KolSMS_Current()},
        {QStringLiteral("limit"), fDispatch.SendingLimit()},
        {QStringLiteral("connections"), fConnections},
        {QStringLiteral("failing"), fFailing},
        {QStringLiteral("lastConnectionPass"), IsoTime(fJobs.LastCompleted(jobname::ConnectionCheck))},
        {QStringLiteral("lastFolderPass"), IsoTime(fJobs.LastCompleted(jobname::FolderCheck))},
        {QStringLiteral("lastError"), QJsonObject{{QStringLiteral("text"), fLog.LastError()},
                                                  {QStringLiteral("time"), IsoTime(fLog.LastErrorTime())}}},
    };
    for (const auto& [name, provider] : fSections) o.insert(name, provider());
    return o;
}

void TStatusFile::ReadConnections() const
{
    TTableFile& connect = fTables.ConnectDB;
    // A table file that is not ours (made by hand, a column missing) was reported when it was opened; the
    // file shows what can be read. Written from a timer, nothing may raise here.
    try {
        if (connect.InBatch()) return;
        QJsonArray failing;
        if (!connect.IsOpen()) {
            fConnections = 0;
            fFailing = failing;
            return;
        }
        const QList<QStringList> rows = connect.ReadFields({tables::cfStatus, tables::cfDescription});
        for (const QStringList& r : rows)
            if (r[0].trimmed() == QStringLiteral("НЕуспешно")) failing.append(r[1].trimmed());
        fConnections = rows.size();
        fFailing = failing;
    } catch (const std::exception&) {}
}

bool TStatusFile::Write(QString* aError)
{
    if (fPath.isEmpty()) return false;
    fLastWrite.start();
    // Reasons and errors in it can quote a password: the text is masked as a whole.
    const QByteArray text =
        fLog.Secrets().Mask(QString::fromUtf8(QJsonDocument(Snapshot()).toJson(QJsonDocument::Indented))).toUtf8();
    const QJsonObject status = QJsonDocument::fromJson(text).object();
    QSaveFile file(fPath);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        // The owner and the readers' group only: it names the failing connections. The group is given
        // before the file takes the old one's place, so a reader never meets it unreadable.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        if (const group* g = fReaderGroup.isEmpty() ? nullptr : ::getgrnam(fReaderGroup.toLocal8Bit().constData()))
            (void)::fchown(file.handle(), uid_t(-1), g->gr_gid);  // refused when this process is not in it
        file.write(text);
        ok = file.commit();
    }
    if (!ok) {
        const QString error = file.errorString();
        // Said once per reason, not at every change.
        if (error != fLastWriteError) {
            fLastWriteError = error;
            fLog.AddTocxMemo_Log(QStringLiteral("Ошибка записи файла состояния. ") + fPath + QStringLiteral(": ") +
                                     error,
                                 true, QString(), logstatus::Warning);
        }
        if (aError) *aError = error;
        return false;
    }
    fLastWriteError.clear();
    emit written(status);
    return true;
}

QString TStatusFile::Summary(const QJsonObject& aStatus, const QDateTime& aNow)
{
    const QJsonObject modem = aStatus.value(QStringLiteral("modem")).toObject();
    const QString model = modem.value(QStringLiteral("model")).toString();
    QString text = QStringLiteral("modem ") + modem.value(QStringLiteral("state")).toString(QStringLiteral("unknown"));
    if (!model.isEmpty()) text += QStringLiteral(" (") + model + u')';
    text += QStringLiteral(", queue %1, sent %2/%3, %4 connections, %5 failing")
                .arg(aStatus.value(QStringLiteral("queue")).toInteger())
                .arg(aStatus.value(QStringLiteral("sent")).toInteger())
                .arg(aStatus.value(QStringLiteral("limit")).toInteger())
                .arg(aStatus.value(QStringLiteral("connections")).toInteger())
                .arg(aStatus.value(QStringLiteral("failing")).toArray().size());
    // A mute of the connection alerts (MUTE by SMS) while it lasts: "MUTE до 15:54".
    const QDateTime muted = QDateTime::fromString(
        aStatus.value(QStringLiteral("alerts")).toObject().value(QStringLiteral("mutedUntil")).toString(), Qt::ISODate);
    if (muted.isValid() && muted > aNow)
        text += QStringLiteral(", MUTE до ") + muted.toLocalTime().toString(QStringLiteral("hh:mm"));
    // A node of a fail-over pair says its role.
    const QString cluster = TClusterLease::SummaryOf(aStatus.value(QStringLiteral("cluster")).toObject());
    if (!cluster.isEmpty()) text += QStringLiteral(", ") + cluster;
    return text;
}

QString TStatusFile::ServiceLine(const QJsonObject& aStatus)
{
    QStringList passes;
    for (const auto& [key, word] :
         {std::pair{"lastConnectionPass", "checked"}, std::pair{"lastFolderPass", "folder"}}) {
        const QDateTime t = QDateTime::fromString(aStatus.value(QLatin1String(key)).toString(), Qt::ISODate);
        if (t.isValid()) passes << QLatin1String(word) + u' ' + t.toLocalTime().toString(QStringLiteral("hh:mm:ss"));
    }
    const QString summary = Summary(aStatus);
    return passes.isEmpty() ? summary : summary + QStringLiteral("; ") + passes.join(QStringLiteral(", "));
}

}  // namespace qp
