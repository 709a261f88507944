#include "app/alerting/alertstate.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSet>

namespace qp {

QString TAlertState::KeyOf(const QString& aIdentifier, const QString& aText, const QString& aDescription)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each part with its length, so that no two different entries join into the same bytes.
    for (const QString& part : {aIdentifier.trimmed(), aText.trimmed(), aDescription.trimmed()}) {
        const QByteArray bytes = part.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    }
    return QString::fromLatin1(hash.result().toHex());
}

void TAlertState::Store(const QList<TAlertEntry>& aEntries)
{
    // The file is read once: the acknowledgements stored meanwhile and the mute row come from the same read.
    QSet<QString> acknowledged;
    QList<QStringList> muteRows;
    for (const TTableRow& r : fTable.Rows()) {
        if (!IsConnectionRow(r))
            muteRows << r.values;  // the mute, the handled messages and the instance id are no connection's
        else if (r[tables::asAcknowledged] == u"1")
            acknowledged.insert(r[tables::asConnection]);
    }
    QList<QStringList> rows;
    for (TAlertEntry e : aEntries) {
        if (e.Failing() && acknowledged.contains(e.connection)) e.acknowledged = true;
        rows << ToValues(e);
    }
    rows << muteRows;
    fTable.Replace(rows);
}

QString TAlertState::TimeText(const QDateTime& aWhen)
{
    return aWhen.isValid() ? aWhen.toUTC().toString(Qt::ISODate) : QString();
}

QDateTime TAlertState::TimeFromText(const QString& aText)
{
    if (aText.isEmpty()) return QDateTime();
    QDateTime t = QDateTime::fromString(aText, Qt::ISODate);
    return t.isValid() ? t.toUTC() : QDateTime();
}

TAlertEntry TAlertState::FromRow(const TTableRow& aRow)
{
    TAlertEntry e;
    e.id = aRow.id;
    e.connection = aRow[tables::asConnection];
    e.identifier = aRow[tables::asCOM];
    e.description = aRow[tables::asDescription];
    // A value that is no number (edited by hand) counts as working: the next failure starts a new run.
    e.failedPasses = qMax(0, aRow[tables::asFailedPasses].toInt());
    e.alerted = aRow[tables::asAlerted] == u"1";
    e.failingSince = TimeFromText(aRow[tables::asFailingSince]);
    e.lastNamed = TimeFromText(aRow[tables::asLastNamed]);
    e.acknowledged = aRow[tables::asAcknowledged] == u"1";
    e.reason = aRow[tables::asReason];
    return e;
}

QStringList TAlertState::ToValues(const TAlertEntry& aEntry)
{
    return {aEntry.connection,
            aEntry.identifier,
            aEntry.description,
            QString::number(aEntry.failedPasses),
            aEntry.alerted ? QStringLiteral("1") : QStringLiteral("0"),
            TimeText(aEntry.failingSince),
            TimeText(aEntry.lastNamed),
            aEntry.acknowledged ? QStringLiteral("1") : QStringLiteral("0"),
            aEntry.reason};
}

QList<TAlertEntry> TAlertState::Entries() const
{
    QList<TAlertEntry> out;
    for (const TTableRow& r : fTable.Rows())
        if (IsConnectionRow(r)) out << FromRow(r);
    return out;
}

std::optional<TAlertEntry> TAlertState::Find(const QString& aConnection) const
{
    for (const TTableRow& r : fTable.Rows())
        if (r[tables::asConnection] == aConnection) return FromRow(r);
    return std::nullopt;
}

void TAlertState::Save(TAlertEntry& aEntry)
{
    if (aEntry.id > 0)
        fTable.UpdateRow(aEntry.id, ToValues(aEntry));
    else
        aEntry.id = fTable.Append(ToValues(aEntry));
}

bool TAlertState::IsConnectionRow(const TTableRow& aRow)
{
    const QString& c = aRow[tables::asConnection];
    return c != kMuteRow && c != kInstanceRow && !c.startsWith(kHandledPrefix);
}

QString TAlertState::HandledKey(const QString& aSender, const QString& aTimeStamp, const QString& aText)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : {aSender, aTimeStamp, aText}) {
        const QByteArray bytes = part.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    }
    // The column Connection holds 64 characters, the prefix included.
    return QString::fromLatin1(hash.result().toHex()).left(64 - kHandledPrefix.size());
}

bool TAlertState::Handled(const QString& aKey) const
{
    const QString connection = kHandledPrefix + aKey;
    for (const TTableRow& r : fTable.Rows())
        if (r[tables::asConnection] == connection) return true;
    return false;
}

void TAlertState::RememberHandled(const QString& aKey, const QDateTime& aWhen)
{
    for (const TTableRow& r : fTable.Rows())
        if (r[tables::asConnection].startsWith(kHandledPrefix) &&
            TimeFromText(r[tables::asFailingSince]).daysTo(aWhen) > kHandledKeepDays)
            fTable.Delete(r.id);
    TAlertEntry handled;
    handled.connection = kHandledPrefix + aKey;
    handled.description = QStringLiteral("SMS");
    handled.failingSince = aWhen;
    fTable.Append(ToValues(handled));
}

QDateTime TAlertState::MutedUntil() const
{
    for (const TTableRow& r : fTable.Rows())
        if (r[tables::asConnection] == kMuteRow) return TimeFromText(r[tables::asFailingSince]);
    return QDateTime();
}

void TAlertState::SetMutedUntil(const QDateTime& aUntil)
{
    TAlertEntry mute;
    mute.connection = kMuteRow;
    mute.description = QStringLiteral("MUTE");
    mute.failingSince = aUntil;
    for (const TTableRow& r : fTable.Rows())
        if (r[tables::asConnection] == kMuteRow) {
            // One statement either way, so a crash leaves the old mute or the new one.
            if (aUntil.isValid())
                fTable.UpdateRow(r.id, ToValues(mute));
            else
                fTable.Delete(r.id);
            return;
        }
    if (aUntil.isValid()) fTable.Append(ToValues(mute));
}

QString TAlertState::InstanceId()
{
    for (const TTableRow& r : fTable.Rows())
        if (r[tables::asConnection] == kInstanceRow && !r[tables::asReason].trimmed().isEmpty())
            return r[tables::asReason].trimmed();
    TAlertEntry instance;
    instance.connection = kInstanceRow;
    instance.description = QStringLiteral("INSTANCE");
    instance.reason = QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
    fTable.Append(ToValues(instance));
    return instance.reason;
}

void TAlertState::Clear()
{
    QList<QStringList> kept;
    bool other = false;
    for (const TTableRow& r : fTable.Rows()) {
        if (r[tables::asConnection] == kInstanceRow)
            kept << r.values;
        else
            other = true;
    }
    if (other) fTable.Replace(kept);
}

}  // namespace qp
