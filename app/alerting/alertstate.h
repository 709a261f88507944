// TAlertState: what the connection alerts remember from one pass to the next, and across restarts, so that
// a restart neither alerts again nor forgets an outage under way.
//
// One row per entry of the connection list in its own table file, "alertstate.cds" (table alertstate),
// beside the four tables of the application; the connection list itself is never given extra columns. An
// entry is known by KeyOf(identifier, connection text, description): an entry removed from the list loses
// its state (Store), an entry edited in any of the three starts afresh. The key is a SHA-256 digest, so the
// connection text (which may hold a password) is not stored a second time; the identifier and the
// description are kept in clear for people and for commands that report the state.
//
// Times are UTC, written as ISO 8601 ("2026-12-13T03:05:00Z").
#pragma once

#include "app/core/tables.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qp {

struct TAlertEntry {
    qint64 id = 0;              // its row; 0 while not stored yet
    QString connection;         // TAlertState::KeyOf(...)
    QString identifier;         // as in the connection list (trimmed)
    QString description;        // as in the connection list (trimmed): the name the alerts use
    int failedPasses = 0;       // failed passes in a row; 0 once a pass succeeds
    bool alerted = false;       // named as failed by an alert and not yet named as back
    QDateTime failingSince;     // the first failed pass of the current run of failures; null while working
    QDateTime lastNamed;        // the last alert or reminder that named it as failed; null: never
    bool acknowledged = false;  // someone said they are on it (kept until it works again)
    QString reason;             // the last failure's message, passwords masked; empty while working

    bool Failing() const { return failedPasses > 0; }
};

class TAlertState {
public:
    // aTable: the application's alert-state table (TAppTables::AlertState), open.
    explicit TAlertState(TTableFile& aTable) : fTable(aTable) {}

    // The key of an entry of the connection list: identifier, connection text and description, trimmed.
    static QString KeyOf(const QString& aIdentifier, const QString& aText, const QString& aDescription);

    // Every stored entry, in the order they were first stored. No file: none.
    QList<TAlertEntry> Entries() const;
    std::optional<TAlertEntry> Find(const QString& aConnection) const;
    // Stores aEntry: a new row (its id is set) or its row brought up to date.
    void Save(TAlertEntry& aEntry);
    // The state a pass arrived at: exactly aEntries, in their order, written in one transaction (the ids
    // change; entries removed or edited in the list are gone). An acknowledgement stored since the pass
    // read the state is kept for a connection still failing, since the pass's copy is older than it.
    void Store(const QList<TAlertEntry>& aEntries);

    // The mute of connection alerts (MUTE by SMS, see TSmsCommands): a row of its own whose Connection is
    // kMuteRow (never a digest) and whose FailingSince is the mute's end. It is not one of Entries();
    // Store keeps it. A null time: no mute (the row is removed).
    static inline const QString kMuteRow = QStringLiteral("mute");
    QDateTime MutedUntil() const;
    void SetMutedUntil(const QDateTime& aUntil);

    // Received messages already handled (TSmsCommands), each a row of its own whose Connection is
    // kHandledPrefix + HandledKey(...) and whose FailingSince is when it was handled, so that a message the
    // modem would not delete, or one delivered again, is not acted on again after a restart. Not one of
    // Entries(); Store keeps them. Rows older than kHandledKeepDays go when a new one is remembered.
    static inline const QString kHandledPrefix = QStringLiteral("sms:");
    static constexpr int kHandledKeepDays = 7;
    // A digest of sender, service-centre time stamp and text (nothing of the text is stored): SHA-256, its
    // first 240 bits, so that it fits the column with its prefix.
    static QString HandledKey(const QString& aSender, const QString& aTimeStamp, const QString& aText);
    bool Handled(const QString& aKey) const;
    void RememberHandled(const QString& aKey, const QDateTime& aWhen);

    // This program's instance id, beside the node name of a fail-over pair (TClusterLease), so that two
    // nodes given the same name are told apart: a row of its own whose Connection is kInstanceRow and whose
    // Reason is the id, made (16 random hex digits) on first use. Not one of Entries(); Store keeps it.
    static inline const QString kInstanceRow = QStringLiteral("instance");
    QString InstanceId();
    // Forgets every row but the instance id (the alerts' memory switched off).
    void Clear();

    // A fail-over pair keeps one alert state (TClusterLease): the holder's copy goes to the store as a
    // snapshot, and a node taking over, or standing by, takes the store's. Snapshot: the connection rows, the
    // mute's end and the handled messages as compact JSON (the instance id stays with its node). Import: the
    // snapshot's connection rows and mute replace this file's, the handled messages are joined, in one
    // transaction; false (nothing changed) for a text that is no snapshot.
    QByteArray Snapshot();
    bool Import(const QByteArray& aSnapshot);
    // What an administrator's command did, as text for the other node of a pair, and applying it there:
    // "ack <key>" (an alerted connection still failing is acknowledged), "mute <time>", "unmute",
    // "handled <key> <time>" (a received message handled). Applying twice does what applying once does.
    // False: no such command (nothing changed).
    static QString AckCommand(const QString& aConnection) { return QStringLiteral("ack ") + aConnection; }
    static QString MuteCommand(const QDateTime& aUntil) { return QStringLiteral("mute ") + TimeText(aUntil); }
    static QString UnmuteCommand() { return QStringLiteral("unmute"); }
    static QString HandledCommand(const QString& aKey, const QDateTime& aWhen)
    {
        return QStringLiteral("handled ") + aKey + u' ' + TimeText(aWhen);
    }
    bool ApplyCommand(const QString& aCommand);

    // Time stamp conversions of the table (UTC, ISO 8601; the empty text is a null time).
    static QString TimeText(const QDateTime& aWhen);
    static QDateTime TimeFromText(const QString& aText);

private:
    // Rows that are no connection's: the mute and the handled messages.
    static bool IsConnectionRow(const TTableRow& aRow);
    static TAlertEntry FromRow(const TTableRow& aRow);
    static QStringList ToValues(const TAlertEntry& aEntry);

    TTableFile& fTable;
};

}  // namespace qp
