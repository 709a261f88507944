/*
 * Keeps the alert memory as rows of one table: connection rows built from TAlertEntry by ToValues
 * and read back by FromRow, and special rows told apart only by their Connection value (the mute
 * row, the instance row, and handled-message rows with kHandledPrefix). IsConnectionRow draws that
 * line, so Entries and Snapshot see only connection rows. Store, Clear and Import rewrite the
 * whole table through Replace and carry over the special rows each of them keeps. Times go through
 * TimeText and TimeFromText as UTC ISO text, with the empty text standing for a null time.
 * ApplyCommand replays text commands on the same mutators.
 */
#include "app/alerting/alertstate.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>

namespace qp {

QString TAlertState::KeyOf(const QString& aIdentifier, const QString& aText, const QString& aDescription)
{
    // Worked case: ("ab","c","") feeds "2:ab1:c0:" while ("a","bc","") feeds "1:a2:bc0:", so the
    // two keys differ. The result is the 32-byte digest as 64 hex characters.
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
    // The passed entries come first in their given order, then the special rows. Replace writes
    // new rows, so every id handed out earlier is stale afterwards.
    QList<QStringList> rows;
    for (TAlertEntry e : aEntries) {
        // An acknowledgement carries over only while the entry still fails; an entry that works
        // again is written with its own (cleared) flag.
        if (e.Failing() && acknowledged.contains(e.connection)) e.acknowledged = true;
        rows << ToValues(e);
    }
    rows << muteRows;
    fTable.Replace(rows);
}

QString TAlertState::TimeText(const QDateTime& aWhen)
{
    // A null time becomes the empty text, which TimeFromText turns back into a null time, so unset
    // fields round-trip.
    return aWhen.isValid() ? aWhen.toUTC().toString(Qt::ISODate) : QString();
}

QDateTime TAlertState::TimeFromText(const QString& aText)
{
    if (aText.isEmpty()) return QDateTime();
    QDateTime t = QDateTime::fromString(aText, Qt::ISODate);
    // Text that does not parse also gives a null time, never an error; a parsed time is converted
    // to UTC.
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
    // FromRow reads these fields back by their tables::as* indexes, so this order must match those
    // columns; Store, Save, RememberHandled and Import all write through here.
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
    // No IsConnectionRow filter: "mute" or "instance" finds the special row, so callers that want
    // a connection must check that themselves.
    for (const TTableRow& r : fTable.Rows())
        if (r[tables::asConnection] == aConnection) return FromRow(r);
    return std::nullopt;
}

void TAlertState::Save(TAlertEntry& aEntry)
{
    // Append returns the new row's id, written into aEntry so that a second Save updates the row
    // instead of adding a duplicate.
    if (aEntry.id > 0)
        fTable.UpdateRow(aEntry.id, ToValues(aEntry));
    else
        aEntry.id = fTable.Append(ToValues(aEntry));
}

bool TAlertState::IsConnectionRow(const TTableRow& aRow)
{
    const QString& c = aRow[tables::asConnection];
    // KeyOf gives only the hex digits 0-9 and a-f, so a digest can never equal "mute" or
    // "instance" or start with "sms:", and connection rows never collide with special ones.
    return c != kMuteRow && c != kInstanceRow && !c.startsWith(kHandledPrefix);
}

QString TAlertState::HandledKey(const QString& aSender, const QString& aTimeStamp, const QString& aText)
{
    // Unlike KeyOf, the parts are not trimmed.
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
    // Old rows are pruned before the new one is added. With kHandledKeepDays 7, a row 8 days
    // before aWhen goes and one 7 days before stays. A row with an unreadable time gives a null
    // time; daysTo on it is 0, so it is kept.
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
    // The first mute row found is updated or deleted. With no row, a valid time appends one, and a
    // null time changes nothing.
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
    // An instance row with a blank Reason is passed over, and a new row with a fresh id is
    // appended.
    for (const TTableRow& r : fTable.Rows())
        if (r[tables::asConnection] == kInstanceRow && !r[tables::asReason].trimmed().isEmpty())
            return r[tables::asReason].trimmed();
    TAlertEntry instance;
    instance.connection = kInstanceRow;
    instance.description = QStringLiteral("INSTANCE");
    // The random 64-bit value as hex, left-padded to 16 digits: 0xabc becomes "0000000000000abc".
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
    // The table is rewritten only if some row other than the instance row exists, so clearing an
    // already cleared table writes nothing.
    if (other) fTable.Replace(kept);
}

QByteArray TAlertState::Snapshot()
{
    QJsonArray entries, handled;
    QString muted;
    // The mute goes out as its raw stored text (empty when there is none). Handled rows go out as
    // [key without prefix, time text], and connection rows as their full value lists.
    for (const TTableRow& r : fTable.Rows()) {
        const QString& c = r[tables::asConnection];
        if (c == kMuteRow)
            muted = r[tables::asFailingSince];
        else if (c.startsWith(kHandledPrefix))
            handled.append(QJsonArray{c.mid(kHandledPrefix.size()), r[tables::asFailingSince]});
        else if (c != kInstanceRow)
            entries.append(QJsonArray::fromStringList(r.values));
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("entries"), entries},
                                     {QStringLiteral("muted"), muted},
                                     {QStringLiteral("handled"), handled}})
        .toJson(QJsonDocument::Compact);
}

bool TAlertState::Import(const QByteArray& aSnapshot)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(aSnapshot, &error);
    // Every rejection returns before anything is written, so a bad snapshot leaves the table as it
    // was.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject o = doc.object();
    if (!o.value(QStringLiteral("entries")).isArray()) return false;
    QList<QStringList> rows;
    QSet<QString> handledKeys;
    for (const QJsonValue& e : o.value(QStringLiteral("entries")).toArray()) {
        QStringList values;
        for (const QJsonValue& v : e.toArray()) values << v.toString();
        // A row of a connection only: the mute, the handled messages and the instance id have their own.
        if (values.isEmpty() || !IsConnectionRow(TTableRow{0, values})) continue;
        rows << values;
    }
    const QDateTime muted = TimeFromText(o.value(QStringLiteral("muted")).toString());
    if (muted.isValid()) {
        TAlertEntry mute;
        mute.connection = kMuteRow;
        mute.description = QStringLiteral("MUTE");
        mute.failingSince = muted;
        rows << ToValues(mute);
    }
    // Keys are taken once, first come first served. Local handled rows are added before the
    // snapshot's, so on a duplicate key the local time wins.
    const auto handledRow = [&](const QString& aKey, const QDateTime& aWhen) {
        if (aKey.isEmpty() || handledKeys.contains(aKey)) return;
        handledKeys.insert(aKey);
        TAlertEntry handled;
        handled.connection = kHandledPrefix + aKey;
        handled.description = QStringLiteral("SMS");
        handled.failingSince = aWhen;
        rows << ToValues(handled);
    };
    // From this file only the instance row and the handled rows survive. Its connection rows and
    // its mute are replaced by the snapshot's, and a snapshot without a valid mute leaves none.
    for (const TTableRow& r : fTable.Rows()) {
        const QString& c = r[tables::asConnection];
        if (c == kInstanceRow)
            rows << r.values;
        else if (c.startsWith(kHandledPrefix))
            handledRow(c.mid(kHandledPrefix.size()), TimeFromText(r[tables::asFailingSince]));
    }
    for (const QJsonValue& h : o.value(QStringLiteral("handled")).toArray()) {
        const QJsonArray pair = h.toArray();
        // A malformed pair yields an empty key through at(0) on an empty array and is skipped by
        // handledRow.
        handledRow(pair.at(0).toString(), TimeFromText(pair.at(1).toString()));
    }
    fTable.Replace(rows);
    return true;
}

bool TAlertState::ApplyCommand(const QString& aCommand)
{
    // Repeated spaces are skipped, so "mute  <time>" still has two words. A recognised command
    // returns true even when it changes nothing, which keeps replays idempotent.
    const QStringList words = aCommand.split(u' ', Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    if (verb == u"ack" && words.size() == 2) {
        std::optional<TAlertEntry> e = Find(words[1]);
        // The IsConnectionRow test stops "ack mute" or "ack instance" from flagging a special row
        // found by Find.
        if (e && IsConnectionRow(TTableRow{0, ToValues(*e)}) && e->Failing() && e->alerted && !e->acknowledged) {
            e->acknowledged = true;
            Save(*e);
        }
        return true;
    }
    // A mute with an unparseable time is not recognised and falls through to false.
    if (verb == u"mute" && words.size() == 2 && TimeFromText(words[1]).isValid()) {
        SetMutedUntil(TimeFromText(words[1]));
        return true;
    }
    if (verb == u"unmute" && words.size() == 1) {
        SetMutedUntil(QDateTime());
        return true;
    }
    if (verb == u"handled" && words.size() == 3) {
        // Checking first means a replayed "handled" adds no second row.
        if (!Handled(words[1])) RememberHandled(words[1], TimeFromText(words[2]));
        return true;
    }
    return false;
}

}  // namespace qp
