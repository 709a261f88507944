#include "app/alerting/smscommands.h"

#include "app/alerting/alertstate.h"
#include "app/alerting/smscommand.h"
#include "app/core/alertgate.h"
#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/modem.h"
#include "app/core/smstext.h"
#include "app/core/tables.h"
#include "app/sending/dispatch.h"
#include "gsm/qpgsm.h"
#include "pdu/pdusms.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QEventLoop>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace qp {

namespace {

// How long a listing of the stored messages may take before it is given up for this time.
constexpr int kListWaitMs = 60000;
// First characters of an unknown sender's text in the log.
constexpr qsizetype kUnknownTextShown = 40;

QString GroupKey(const QString& aPhone, int32_t aPartId, int32_t aPartCount)
{
    return aPhone + u'/' + QString::number(aPartId) + u'/' + QString::number(aPartCount);
}

QString StoredKey(const QString& aMem, int32_t aIndex, const QString& aPhone, TDateTime aSent)
{
    return aMem + u':' + QString::number(aIndex) + u':' + aPhone + u':' + QString::number(aSent, 'g', 17);
}

}  // namespace

TSmsCommands::TSmsCommands(const TJobContext& aContext, TModem& aModem, TDispatch& aDispatch, TAlertGate& aGate,
                           std::function<QDateTime()> aNow, std::function<bool()> aRunConnectionCheck)
    : TJobContext(aContext), fModem(aModem), fDispatch(aDispatch), fGate(aGate), fNow(std::move(aNow)),
      fRunConnectionCheck(std::move(aRunConnectionCheck))
{
    fPoll.setInterval(kPollMs);
    // An error escaping a look (a table file that cannot be written) is the error box's, as in any handler.
    connect(&fPoll, &QTimer::timeout, this, [this] { fJobs.RunHandler([this] { Poll(); }); });
    fPoll.start();
}

TSmsCommands::~TSmsCommands()
{
    fModem.Gsm().OnSmsReceived = nullptr;
    fModem.Gsm().OnSmsListItem = nullptr;
}

bool TSmsCommands::Enabled() const { return fControls.Checked(ctl::Alerts_Commands); }
QString TSmsCommands::CommandPin() const { return fControls.Text(ctl::Alerts_CommandPin).trimmed(); }
QString TSmsCommands::HeartbeatTime() const { return fControls.Text(ctl::Alerts_HeartbeatTime).trimmed(); }
QString TSmsCommands::NoPinWarning()
{
    return QStringLiteral("SMS-команды включены без CommandPin: любой, кто подделает номер администратора, может "
                          "отключить оповещения (MUTE).");
}

int TSmsCommands::RepliesPerHour() const { return fControls.Number(ctl::Alerts_RepliesPerHour); }

void TSmsCommands::SetPollIntervalMs(int aMs) { fPoll.setInterval(aMs); }

bool TSmsCommands::WorkPending() const { return fScanWanted || !fDirect.isEmpty() || fProcessing; }

int TSmsCommands::NewSmsModeFor(int aPlain) const { return Enabled() ? int(nsmRead) : aPlain; }

void TSmsCommands::Apply()
{
    TqpGsm& gsm = fModem.Gsm();
    if (Enabled()) {
        gsm.OnSmsReceived = [this](QObject*, const QString& aMem, int32_t idSms, TqpPduSms* aSms) {
            fJobs.RunHandler([&] { qpGsm1SmsReceived(aMem, idSms, aSms); });
        };
        // With the port closed the mode is kept for the next initialisation. With the port open the
        // component sends the mode's notification command (the same as the plain mode's: new messages
        // are stored and announced by index), which must not cut into an initialisation under way (the
        // settings are loaded after the port switch): then it waits for the modem to settle.
        fModeDue = true;
        ApplyReadingMode();
        fScanWanted = true;
    } else {
        gsm.OnSmsReceived = nullptr;
        fScanWanted = false;
        fDirect.clear();
    }
    fMutedUntil = TAlertState(fTables.AlertState).MutedUntil();
    // Anyone who can send a text from an administrator's number (numbers are easy to spoof) can MUTE. Looked
    // at once the settings are all loaded (the switch is read before the PIN), said once per setting.
    QTimer::singleShot(0, this, [this] {
        const bool unsafe = Enabled() && CommandPin().isEmpty();
        if (unsafe && !fNoPinWarned) fLog.AddTocxMemo_Log(NoPinWarning(), true, QString(), logstatus::Warning);
        fNoPinWarned = unsafe;
    });
    fHeartbeatSeen = QStringLiteral("\n");  // the next look computes the due time afresh
    CheckHeartbeat();
}

void TSmsCommands::ApplyReadingMode()
{
    if (!fModeDue || !Enabled()) return;
    if (fModem.Port().Active() && (!fModem.Settled() || fJobs.JobRunning())) return;
    fModeDue = false;
    fModem.Gsm().SetNewSmsMode(nsmRead);
}

// ---- Receiving -------------------------------------------------------------------------------------

void TSmsCommands::qpGsm1SmsReceived(const QString& aMem, int32_t /*idSms: the scan reads the storage*/,
                                     TqpPduSms* aSms)
{
    if (!Enabled()) return;
    if (aMem.isEmpty()) {
        // Delivered directly and acknowledged by the component: this record is the only copy.
        if (aSms) fDirect << FromPdu(QString(), 0, *aSms);
    } else {
        // Stored: the scan reads it with everything else stored (the record passed here may be a stale one
        // when the component's read failed), handles it and deletes it.
        if (!fMemories.contains(aMem)) fMemories << aMem;
        fScanWanted = true;
    }
    QTimer::singleShot(0, this, [this] { fJobs.RunHandler([this] { Poll(); }); });
}

void TSmsCommands::qpGsm1AfterInit()
{
    // Messages that arrived while the port was closed are waiting in the storage.
    fOwnNumberAsked = false;  // maybe another modem, another SIM
    if (Enabled()) {
        fScanWanted = true;
        QTimer::singleShot(0, this, [this] { fJobs.RunHandler([this] { Poll(); }); });
    }
}

TSmsCommands::TIncoming TSmsCommands::FromPdu(const QString& aMem, int32_t aIndex, const TqpPduSms& aSms)
{
    TIncoming i;
    i.mem = aMem;
    i.index = aIndex;
    i.phone = QString::fromStdU16String(aSms.Phone());
    i.text = QString::fromStdU16String(aSms.Text());
    i.sent = aSms.DateTime();
    i.partId = aSms.PartId();
    i.partNumber = std::max<int32_t>(1, aSms.PartNumber());
    i.partCount = std::max<int32_t>(1, aSms.PartCount());
    i.undecodable = aSms.Error();
    i.report = aSms.Report();
    i.phoneType = aSms.PhoneType();
    return i;
}

QList<TSmsCommands::TIncoming> TSmsCommands::ListStored(const QString& aMem)
{
    TqpGsm& gsm = fModem.Gsm();
    QList<TIncoming> items;
    bool ended = false;
    gsm.SetMemoryRead(aMem);
    gsm.OnSmsListItem = [&](QObject*, const QString& aItemMem, int32_t aIndex, TqpPduSms* aSms) {
        if (!aSms) {
            ended = true;
            return;
        }
        // Only what was received (SMS-DELIVER, or a status report): messages written to the storage for
        // sending (SMS-SUBMIT, TS 23.040 9.2.3.1 TP-MTI 01) are the user's and stay.
        if ((aSms->FirstOctet() & 0x03) == 0x01 && !aSms->Error()) return;
        items << FromPdu(aItemMem.isEmpty() ? aMem : aItemMem, aIndex, *aSms);
    };
    const auto unhook = qScopeGuard([&gsm] { gsm.OnSmsListItem = nullptr; });
    // A queued list abandons a queue under way: only after what ran before it (a heartbeat) has ended.
    fModem.WaitSettled();
    gsm.SmsList(false, ssAll);
    QElapsedTimer clock;
    clock.start();
    while (!ended && clock.elapsed() < kListWaitMs && fModem.Port().Active() && !fJobs.StopRequested()) {
        QEventLoop slice;
        QTimer::singleShot(20, &slice, &QEventLoop::quit);
        slice.exec();
    }
    if (!ended) fScanWanted = true;  // tried again later
    return items;
}

QList<TSmsCommands::TMessage> TSmsCommands::Join(QList<TIncoming> aItems)
{
    const QDateTime now = CurrentTime();
    QList<TMessage> out;
    QHash<QString, QList<TIncoming>> groups;
    QStringList order;
    QSet<QString> seenGroups;
    for (const TIncoming& i : aItems) {
        if (!i.mem.isEmpty() && fUndeletable.contains(StoredKey(i.mem, i.index, i.phone, i.sent))) continue;
        if (i.partCount <= 1 || i.undecodable || i.report) {
            out << TMessage{i.phone, i.phoneType, i.text, i.sent, {i}};
            continue;
        }
        const QString key = GroupKey(i.phone, i.partId, i.partCount);
        if (!groups.contains(key)) order << key;
        groups[key] << i;
    }
    for (const QString& key : order) {
        QList<TIncoming> parts = groups.value(key);
        std::sort(parts.begin(), parts.end(),
                  [](const TIncoming& a, const TIncoming& b) { return a.partNumber < b.partNumber; });
        // A part stored twice (the network repeated it) counts once; the copy is deleted with the rest. A part
        // number outside 1..count (TS 23.040 9.2.3.24.1) is no part of it.
        const int32_t count = parts.first().partCount;
        QSet<int32_t> numbers;
        for (const TIncoming& p : parts)
            if (p.partNumber >= 1 && p.partNumber <= count) numbers.insert(p.partNumber);
        const bool complete = numbers.size() == count;
        if (!fPartsFirstSeen.contains(key)) fPartsFirstSeen.insert(key, now);
        const bool waitedEnough = fPartsFirstSeen.value(key).msecsTo(now) >= kPartWaitMs;
        if (!complete && !waitedEnough) {
            // Stored parts stay in storage for the next scan; delivered ones are kept here.
            for (const TIncoming& p : parts)
                if (p.mem.isEmpty()) fDirect << p;
            continue;
        }
        fPartsFirstSeen.remove(key);
        if (!complete) {
            // Never run: what arrived may be another command than the one sent ("MUTE 1" of "MUTE 1440").
            fLog.AddTocxMemo_Log(QStringLiteral("Составное сообщение не получено целиком за 10 минут и удалено "
                                                "без выполнения: %1, частей %2 из %3.")
                                     .arg(parts.first().phone)
                                     .arg(numbers.size())
                                     .arg(count),
                                 true, parts.first().phone, logstatus::Warning);
            Delete(TMessage{parts.first().phone, parts.first().phoneType, QString(), parts.first().sent, parts});
            continue;
        }
        TMessage m{parts.first().phone, parts.first().phoneType, QString(), parts.first().sent, {}};
        int32_t last = 0;
        for (const TIncoming& p : parts) {
            if (p.partNumber < 1 || p.partNumber > count) {
                m.parts << p;  // deleted with the rest, never read
                continue;
            }
            if (p.partNumber != last) m.text += p.text;
            last = p.partNumber;
            m.sent = std::min(m.sent, p.sent);
            m.parts << p;
        }
        out << m;
    }
    // Oldest first; a tie keeps the storage order.
    std::stable_sort(out.begin(), out.end(), [](const TMessage& a, const TMessage& b) { return a.sent < b.sent; });
    return out;
}

void TSmsCommands::Poll()
{
    CheckHeartbeat();
    (void)AlertsMuted();  // a mute whose time has come ends now
    if (fProcessing) return;
    ApplyReadingMode();
    if (fMuteEndPassDue && !fJobs.JobRunning() && !fJobs.StopRequested()) {
        // What changed during the mute is alerted now, as one pass does (on the lease holder, as the timer's).
        fMuteEndPassDue = false;
        if (fGate.MayAlert()) fJobs.RunHandler([this] { fRunConnectionCheck(); });
    }
    const bool portReady = fModem.Port().Active() && fModem.Gsm().Active();
    if (!fHeartbeatPending && !(Enabled() && ((fScanWanted && portReady) || !fDirect.isEmpty()))) return;
    // Never inside a job or an exchange with the modem: the next look comes with the timer.
    if (fJobs.JobRunning() || !fModem.Settled() || fJobs.StopRequested()) return;
    fProcessing = true;
    const auto done = qScopeGuard([this] { fProcessing = false; });
    fJobs.RunHandler([this] { fJobs.RunQuietJob(QStringLiteral("SmsCommands"), [this] { Process(); }); });
}

void TSmsCommands::Process()
{
    if (fHeartbeatPending) {
        fHeartbeatPending = false;
        SendHeartbeat();
    }

    if (!Enabled()) return;
    // Messages delivered meanwhile are added to fDirect and wait for the next look.
    QList<TIncoming> items = std::exchange(fDirect, {});
    // Not while the port is being opened (the component is told of the open port only after a pause).
    if (fScanWanted && fModem.Port().Active() && fModem.Gsm().Active()) {
        fScanWanted = false;
        if (fMemories.isEmpty()) {
            const QString mem = fModem.Gsm().MemoryRead();
            fMemories << (mem.isEmpty() ? QStringLiteral("SM") : mem);
        }
        for (const QString& mem : fMemories) items << ListStored(mem);
        AskOwnNumber();
    }
    const QList<TMessage> messages = Join(items);
    // The administrators are read once for the messages of this look.
    const QList<TTableRow> admins = messages.isEmpty() ? QList<TTableRow>() : fTables.Wardlist.Rows();
    for (const TMessage& m : messages) {
        if (fJobs.StopRequested()) return;
        Handle(m, admins);
    }
    // Parts still waited for: a later look handles them once complete or once waited for long enough.
    if (!fPartsFirstSeen.isEmpty()) {
        QTimer::singleShot(int(std::min<qint64>(kPartWaitMs, 60000)), this, [this] { fScanWanted = true; });
    }
}

void TSmsCommands::Delete(const TMessage& aMessage)
{
    TqpGsm& gsm = fModem.Gsm();
    for (const TIncoming& p : aMessage.parts) {
        if (p.mem.isEmpty()) continue;
        gsm.SetMemoryRead(p.mem);
        if (!gsm.SmsDelete(p.index)) {
            // Not handled a second time by a later scan of this run.
            fUndeletable.insert(StoredKey(p.mem, p.index, p.phone, p.sent));
            fLog.AddTocxMemo_Log(
                QStringLiteral("Ошибка удаления сообщения из памяти модема. %1 %2").arg(p.mem).arg(p.index), true,
                QString(), logstatus::Warning);
        }
    }
}

// ---- Handling ----------------------------------------------------------------------------------------

QString TSmsCommands::AdministratorNumber(const QString& aSender, quint8 aType, const QList<TTableRow>& aAdmins)
{
    // A received number carries no "+": its type says whether it is international.
    if (!IsSubscriberAddressType(aType)) return QString();
    const QString sender = SenderDialString(aSender, aType);
    for (const TTableRow& row : aAdmins) {
        const QString number = row[0].trimmed();
        if (SameSubscriber(number, sender)) return number;
    }
    return QString();
}

void TSmsCommands::AskOwnNumber()
{
    if (fOwnNumberAsked || !fModem.Port().Active()) return;
    fOwnNumberAsked = true;
    // "+CNUM: ,"+79160000001",145" (TS 27.007 7.1); many SIMs do not know their number: then none.
    static const QRegularExpression kCnum(QStringLiteral("\\+CNUM:[^,\\r\\n]*,\"([^\"]+)\",(\\d+)"));
    const QRegularExpressionMatch m = kCnum.match(fModem.Gsm().CmdSendAndWaitResult("AT+CNUM\r"));
    fOwnNumber = m.hasMatch() ? SenderDialString(m.captured(1), quint8(m.captured(2).toInt())) : QString();
}

void TSmsCommands::Reply(const QString& aKey, const QString& aNumber, const QString& aText)
{
    const QDateTime now = CurrentTime();
    QList<QDateTime>& sent = fReplies[aKey];
    sent.erase(
        std::remove_if(sent.begin(), sent.end(), [&](const QDateTime& t) { return t.msecsTo(now) >= kPinWindowMs; }),
        sent.end());
    if (sent.size() >= RepliesPerHour()) {
        const QDateTime logged = fCapLogged.value(aKey);
        if (!logged.isValid() || logged.msecsTo(now) >= kPinWindowMs) {
            fCapLogged.insert(aKey, now);
            fLog.AddTocxMemo_Log(
                QStringLiteral("Ответы на SMS-команды: не больше %1 в час на номер, этот час без ответов. ")
                        .arg(RepliesPerHour()) +
                    aNumber,
                true, aNumber, logstatus::Warning);
        }
        return;
    }
    sent << now;
    // An ordinary message: never from the room kept for alerts, and not queued (an answer sent an hour
    // late would tell what was, not what is).
    fDispatch.SendSMS1(aNumber, aText, false);
}

QDateTime TSmsCommands::CurrentTime() const { return fNow().toLocalTime(); }

bool TSmsCommands::Locked(const QString& aKey)
{
    const auto it = fLockedUntil.constFind(aKey);
    if (it == fLockedUntil.cend()) return false;
    if (CurrentTime() < it.value()) return true;
    fLockedUntil.remove(aKey);
    return false;
}

void TSmsCommands::WrongPin(const QString& aKey, const QString& aNumber, const QString& aShown)
{
    const QDateTime now = CurrentTime();
    QList<QDateTime>& wrong = fWrongPins[aKey];
    wrong.erase(
        std::remove_if(wrong.begin(), wrong.end(), [&](const QDateTime& t) { return t.msecsTo(now) >= kPinWindowMs; }),
        wrong.end());
    wrong << now;
    fLog.AddTocxMemo_Log(QStringLiteral("Команда отклонена: неверный PIN. ") + aNumber + QStringLiteral(": ") + aShown,
                         true, aNumber, logstatus::Warning);
    if (wrong.size() >= kPinFailuresToLock) {
        wrong.clear();
        fLockedUntil.insert(aKey, now.addMSecs(kPinWindowMs));
        fLog.AddTocxMemo_Log(QStringLiteral("Номер игнорируется на час: %1 неверных PIN. ").arg(kPinFailuresToLock) +
                                 aNumber,
                             true, aNumber, logstatus::Warning);
    }
}

void TSmsCommands::Handle(const TMessage& aMessage, const QList<TTableRow>& aAdmins)
{
    ++fHandled;
    const TIncoming& first = aMessage.parts.first();
    if (first.report) {
        // A status report is no message from anyone: it only leaves the storage.
        Delete(aMessage);
        return;
    }
    if (first.undecodable) {
        fLog.AddTocxMemo_Log(
            QStringLiteral("Входящее сообщение не разобрано и удалено. %1 %2").arg(first.mem).arg(first.index), true,
            QString(), logstatus::Warning);
        Delete(aMessage);
        return;
    }
    const QString pin = CommandPin();
    TAlertState state(fTables.AlertState);
    const QString handledKey =
        TAlertState::HandledKey(aMessage.phone, QString::number(aMessage.sent, 'g', 17), aMessage.text);
    // Remembered here and, in a pair, by the other node too (a message is acted on once by the pair).
    const auto remember = [&] {
        const QDateTime now = fNow();
        state.RememberHandled(handledKey, now);
        fGate.CommandGiven(TAlertState::HandledCommand(handledKey, now));
        fGate.StateChanged();
    };
    if (state.Handled(handledKey)) {
        // Handled before (the modem kept it, or it came again): acted on once only.
        fLog.AddTocxMemo_Log(QStringLiteral("Сообщение уже обработано, повтор удален. ") + aMessage.phone, true,
                             aMessage.phone, logstatus::Warning);
        Delete(aMessage);
        return;
    }
    const QString admin = AdministratorNumber(aMessage.phone, aMessage.phoneType, aAdmins);
    const QString key = InternationalDigits(SenderDialString(aMessage.phone, aMessage.phoneType));
    if (admin.isEmpty()) {
        // The PIN taken out before the text is cut, so that no piece of it is left either.
        fLog.AddTocxMemo_Log(QStringLiteral("Сообщение от неизвестного номера. ") + aMessage.phone +
                                 QStringLiteral(" / ") +
                                 MaskPin(CutToLength(MaskPin(aMessage.text, pin), int(kUnknownTextShown)), pin),
                             true, aMessage.phone, logstatus::Warning);
        remember();
        Delete(aMessage);
        return;
    }
    if (LooksLikeOwnText(aMessage.text) || (!fOwnNumber.isEmpty() && SameSubscriber(fOwnNumber, admin))) {
        // An auto-reply, our own text coming back, or the modem texting itself: answering would loop.
        fLog.AddTocxMemo_Log(QStringLiteral("Сообщение без ответа: похоже на текст Quellpost или с номера модема. ") +
                                 aMessage.phone,
                             true, aMessage.phone, logstatus::Warning);
        remember();
        Delete(aMessage);
        return;
    }
    const TSmsCommandRead read = ReadSmsCommand(aMessage.text, pin);
    const TSmsCommand& command = read.command;
    fLog.AddTocxMemo_Log(QStringLiteral("Команда от ") + aMessage.phone + QStringLiteral(": ") + read.logged, true,
                         aMessage.phone, logstatus::Info);
    if (!pin.isEmpty() && NeedsPin(command)) {
        if (Locked(key)) {
            // The number's state commands are ignored for the hour (the lockout was logged); no answer.
            remember();
            Delete(aMessage);
            return;
        }
        if (!read.pinRight) {
            WrongPin(key, aMessage.phone, read.logged);
            remember();
            Delete(aMessage);
            Reply(key, admin, QStringLiteral("Команда отклонена."));
            return;
        }
    }
    QString reply;
    switch (command.recognised ? command.kind : TSmsCommandKind::Help) {
    case TSmsCommandKind::Status: reply = StatusText(); break;
    case TSmsCommandKind::Ack: reply = Acknowledge(); break;
    case TSmsCommandKind::Mute: reply = Mute(command.minutes); break;
    case TSmsCommandKind::Unmute: reply = Unmute(); break;
    case TSmsCommandKind::Help: reply = HelpText(); break;
    }
    // The effect is recorded before the message leaves the storage, the answer goes last.
    remember();
    Delete(aMessage);
    Reply(key, admin, reply);
}

QString TSmsCommands::HelpText() const
{
    return CommandPin().isEmpty() ? QStringLiteral("Команды: STATUS, ACK, MUTE мин, UNMUTE, HELP")
                                  : QStringLiteral("Команды: STATUS, ACK PIN, MUTE мин PIN, UNMUTE PIN");
}

// ---- State commands ------------------------------------------------------------------------------

namespace {

// "05:12", or "12.12 05:12" for a time of another day than aToday.
QString Since(const QDateTime& aWhen, const QDate& aToday)
{
    const QDateTime local = aWhen.toLocalTime();
    return local.date() == aToday ? local.toString(QStringLiteral("hh:mm"))
                                  : local.toString(QStringLiteral("dd.MM hh:mm"));
}

}  // namespace

QList<TAlertEntry> TSmsCommands::FailingNow() const
{
    QList<TAlertEntry> out;
    // Only what the alerts named: ACK stops reminders, and a connection never alerted has had none yet.
    for (const TAlertEntry& a : TAlertState(fTables.AlertState).Entries())
        if (a.Failing() && a.alerted) out << a;
    return out;
}

QString TSmsCommands::StatusText() const
{
    int total = 0;
    QStringList failingByList;
    for (const TTableRow& row : fTables.ConnectDB.Rows()) {
        if (row[tables::cfCOM].trimmed().isEmpty()) continue;
        ++total;
        if (row[tables::cfStatus] == QStringLiteral("НЕуспешно")) failingByList << row[tables::cfDescription].trimmed();
    }
    // The alert state knows since when; before its first pass the list's statuses tell what failed.
    QStringList failing;
    const QDate today = CurrentTime().date();
    const QList<TAlertEntry> entries = TAlertState(fTables.AlertState).Entries();
    // Failing as the alerts count it: after ConfirmFailures passes in a row.
    const int confirm = std::max(1, fControls.Number(ctl::Alerts_ConfirmFailures));
    for (const TAlertEntry& a : entries)
        if (a.failedPasses >= confirm)
            failing << a.description + (a.failingSince.isValid()
                                            ? QStringLiteral(" (с ") + Since(a.failingSince, today) + u')'
                                            : QString());
    if (entries.isEmpty()) failing = failingByList;
    QString text = failing.isEmpty() ? QStringLiteral("OK: %1 из %2").arg(total).arg(total)
                                     : QStringLiteral("False:") + failing.join(u';');
    const qint64 queued = fTables.NotSendSMS.RowCount();
    if (queued > 0) text += QStringLiteral(" | очередь %1").arg(queued);
    if (fMutedUntil.isValid() && CurrentTime() < fMutedUntil) text += QStringLiteral(" | ") + MuteText(fMutedUntil);
    return text;
}

QString TSmsCommands::Acknowledge()
{
    TAlertState state(fTables.AlertState);
    QStringList named;
    for (TAlertEntry a : FailingNow()) {
        named << a.description;
        if (a.acknowledged) continue;
        // Kept until the connection works again (the pass clears it then).
        a.acknowledged = true;
        state.Save(a);
        fGate.CommandGiven(TAlertState::AckCommand(a.connection));
    }
    if (named.isEmpty()) return QStringLiteral("ACK: отказов нет");
    fGate.StateChanged();
    fLog.AddTocxMemo_Log(QStringLiteral("Подтверждено, напоминания остановлены: ") + named.join(u';'), true, QString(),
                         logstatus::Info);
    return QStringLiteral("ACK: ") + named.join(u';');
}

bool TSmsCommands::AlertsMuted()
{
    if (!fMutedUntil.isValid() || !Enabled()) return false;
    if (CurrentTime() < fMutedUntil) return true;
    EndMute(QStringLiteral("Оповещения включены: время MUTE истекло."));
    return false;
}

QString TSmsCommands::Mute(int aMinutes)
{
    if (!AlertsMuted()) fHeldPass = false;
    const QDateTime until = CurrentTime().addSecs(qint64(aMinutes) * 60);
    TAlertState(fTables.AlertState).SetMutedUntil(until);
    fMutedUntil = until;
    fGate.CommandGiven(TAlertState::MuteCommand(until));
    fGate.StateChanged();
    const QString shown = until.toString(QStringLiteral("hh:mm"));
    fLog.AddTocxMemo_Log(QStringLiteral("Оповещения о коннектах отключены до ") + shown + u'.', true, QString(),
                         logstatus::Info);
    return MuteText(until);
}

QString TSmsCommands::MuteText(const QDateTime& aUntil)
{
    return QStringLiteral("MUTE до ") + aUntil.toLocalTime().toString(QStringLiteral("hh:mm"));
}

QString TSmsCommands::Unmute()
{
    if (fMutedUntil.isValid()) EndMute(QStringLiteral("Оповещения включены командой UNMUTE."));
    fGate.CommandGiven(TAlertState::UnmuteCommand());
    return QStringLiteral("UNMUTE: оповещения включены");
}

void TSmsCommands::EndMute(const QString& aEntry)
{
    // Ended here first: a state file that cannot be written is reported once, not at every look.
    fMutedUntil = QDateTime();
    if (fHeldPass) fMuteEndPassDue = true;
    fHeldPass = false;
    fLog.AddTocxMemo_Log(aEntry, true, QString(), logstatus::Info);
    TAlertState(fTables.AlertState).SetMutedUntil(QDateTime());
    fGate.StateChanged();
    QTimer::singleShot(0, this, [this] { fJobs.RunHandler([this] { Poll(); }); });
}

void TSmsCommands::MuteChangedElsewhere()
{
    const QDateTime until = TAlertState(fTables.AlertState).MutedUntil();
    if (until == fMutedUntil) return;
    if (!until.isValid()) {
        // Ended by UNMUTE at the other node, or by its time there a moment before here.
        const QString entry = CurrentTime() < fMutedUntil ? QStringLiteral("Оповещения включены командой UNMUTE.")
                                                          : QStringLiteral("Оповещения включены: время MUTE истекло.");
        fMutedUntil = QDateTime();
        if (fHeldPass) fMuteEndPassDue = true;
        fHeldPass = false;
        fLog.AddTocxMemo_Log(entry, true, QString(), logstatus::Info);
        return;
    }
    if (!fMutedUntil.isValid() || CurrentTime() >= fMutedUntil) fHeldPass = false;
    fMutedUntil = until;
    fLog.AddTocxMemo_Log(QStringLiteral("Оповещения о коннектах отключены до ") +
                             until.toLocalTime().toString(QStringLiteral("hh:mm")) + u'.',
                         true, QString(), logstatus::Info);
}

// ---- Heartbeat -------------------------------------------------------------------------------------

void TSmsCommands::CountCheck(bool aFailed)
{
    ++fChecks;
    if (aFailed) ++fFailures;
}

void TSmsCommands::CountSent() { ++fSent; }

QDateTime TSmsCommands::NextHeartbeat(const QDateTime& aAfter) const
{
    const QTime at = QTime::fromString(HeartbeatTime(), QStringLiteral("hh:mm"));
    if (!at.isValid()) return QDateTime();
    // A time the clocks skip on the day they are put forward (02:30 in a gap 02:00-03:00) is no valid local
    // time: that day's text goes at the first valid minute after it.
    const auto at_ = [&](const QDate& aDay) {
        for (int shift = 0; shift <= 3 * 60; shift += 15) {
            const QDateTime t(aDay, at.addSecs(shift * 60), aAfter.timeSpec());
            if (t.isValid() && t.date() == aDay) return t;
        }
        return QDateTime(aDay.addDays(1), QTime(0, 0), aAfter.timeSpec());
    };
    QDateTime due = at_(aAfter.date());
    if (due <= aAfter) due = at_(aAfter.date().addDays(1));
    return due;
}

void TSmsCommands::CheckHeartbeat()
{
    const QString setting = HeartbeatTime();
    const QDateTime now = CurrentTime();
    if (setting != fHeartbeatSeen) {
        fHeartbeatSeen = setting;
        fHeartbeatDue = setting.isEmpty() ? QDateTime() : NextHeartbeat(now);
        if (!setting.isEmpty() && !fHeartbeatDue.isValid())
            fLog.AddTocxMemo_Log(
                QStringLiteral(
                    "Неверное время HeartbeatTime \"%1\" (нужно чч:мм): ежедневное сообщение не отправляется.")
                    .arg(setting),
                true, QString(), logstatus::Warning);
    }
    if (!fHeartbeatDue.isValid() || now < fHeartbeatDue) return;
    // Due: sent when the program was running at that time, skipped when it was not (or the clock jumped).
    if (fHeartbeatDue.msecsTo(now) <= kHeartbeatLateMs) fHeartbeatPending = true;
    fHeartbeatDue = NextHeartbeat(now);
}

void TSmsCommands::SendHeartbeat()
{
    const QString text = QStringLiteral("Quellpost работает. Проверок: %1, отказов: %2, отправлено: %3, в очереди: %4.")
                             .arg(fChecks)
                             .arg(fFailures)
                             .arg(fSent)
                             .arg(fTables.NotSendSMS.RowCount());
    fChecks = fFailures = fSent = 0;
    // In a fail-over pair only the lease holder sends it (as every connection alert).
    if (!fGate.MayAlert()) {
        fLog.AddTocxMemo_Log(QStringLiteral("Кластер: резервный узел, ежедневное сообщение отправляет активный узел."),
                             true, QString(), logstatus::Info);
        return;
    }
    for (const TTableRow& row : fTables.Wardlist.Rows()) {
        if (fJobs.StopRequested()) return;
        const QString number = row[0].trimmed();
        if (!number.isEmpty()) fDispatch.SendDutyMessage(number, text);
    }
}

}  // namespace qp
