// TLeaseRole without a database or an event loop: a host of its own gives the time and whether the node can
// send, and records what the decisions do; the store's answers are made by hand. Each condition is pinned at
// its edge (the boundary and one past it). The same decisions against real stores: test_cluster.cpp.
#include "app/core/eventlog.h"
#include "app/service/clusterlease.h"
#include "app/service/leaserole.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <utility>

using namespace qp;

namespace {

constexpr int kLeaseMs = 30000;
constexpr qint64 kStart = 1000;
const QString kStore = QStringLiteral("db:5432/ops");

class THostLog : public TLeaseRole::THost {
public:
    qint64 now = kStart;
    QString blocked;
    QStringList done;

    qint64 Now() const override { return now; }
    QString SendingBlocked() const override { return blocked; }
    void Log(const QString& aText, const QString& aStatus) override { done << aStatus + QStringLiteral(": ") + aText; }
    void Send(TLeaseAnswer::TKind aKind, bool aTake) override
    {
        if (aKind == TLeaseAnswer::Acquire)
            done << (aTake ? QStringLiteral("send Acquire") : QStringLiteral("send Acquire without taking"));
        else
            done << (aKind == TLeaseAnswer::Renew ? QStringLiteral("send Renew") : QStringLiteral("send Release"));
    }
    void ScheduleTick(int aMs) override { done << QStringLiteral("tick in %1").arg(aMs); }
    void WatchLeaseEnd(int aMs) override { done << QStringLiteral("lease end in %1").arg(aMs); }
    void DropDuty() override { done << QStringLiteral("drop duty"); }
    void SteppedDown() override { done << QStringLiteral("stepped down"); }
    void TookOver() override { done << QStringLiteral("took over"); }
    void Tell(const QString& aText, bool aPass) override
    {
        done << QStringLiteral("tell ") + aText + (aPass ? QStringLiteral(" + pass") : QString());
    }
};

// Node beta (instance b1) of a pair whose other node is alpha.
struct TRig {
    THostLog host;
    TLeaseRole role{host, kLeaseMs};

    explicit TRig(int aLeaseMs = kLeaseMs)
    {
        role.Start(QStringLiteral("beta"), QStringLiteral("b1"), kStore, aLeaseMs);
    }

    QStringList Take() { return std::exchange(host.done, {}); }
    // A tick at aNow: what it did.
    QStringList TickAt(qint64 aNow)
    {
        host.now = aNow;
        role.Tick();
        return Take();
    }
    // The answer to a request sent at aSentAt, arriving at aNow (aSentAt when -1): what it did.
    QStringList Answer(const TLeaseAnswer& aAnswer, qint64 aSentAt, qint64 aNow = -1)
    {
        host.now = aNow < 0 ? aSentAt : aNow;
        role.Heard(aAnswer);
        if (aAnswer.reached) role.Decide(aAnswer, aSentAt);
        return Take();
    }
    // A tick at aNow and the answer to the exchange it sent: what the answer did.
    QStringList Exchange(qint64 aNow, const TLeaseAnswer& aAnswer)
    {
        TickAt(aNow);
        return Answer(aAnswer, aNow);
    }
    // Takes the lease (term aTerm) with a tick at aNow.
    void Hold(qint64 aTerm, qint64 aNow = kStart)
    {
        TickAt(aNow);
        Answer(Taken(aTerm), aNow);
    }

    static TLeaseAnswer Taken(qint64 aTerm, const QString& aPrevious = QString(), bool aRetake = false)
    {
        TLeaseAnswer a;
        a.reached = a.holding = true;
        a.term = aTerm;
        a.holder = QStringLiteral("beta");
        a.holderInstance = QStringLiteral("b1");
        a.previousHolder = aPrevious;
        a.retake = aRetake;
        a.remainingMs = kLeaseMs;
        return a;
    }
    static TLeaseAnswer HeldBy(const QString& aHolder, const QString& aInstance, qint64 aRemainingMs, qint64 aTerm,
                               TLeaseAnswer::TKind aKind = TLeaseAnswer::Acquire)
    {
        TLeaseAnswer a;
        a.kind = aKind;
        a.reached = true;
        a.holder = aHolder;
        a.holderInstance = aInstance;
        a.remainingMs = aRemainingMs;
        a.term = aTerm;
        return a;
    }
    static TLeaseAnswer Renewed(qint64 aTerm)
    {
        TLeaseAnswer a = Taken(aTerm);
        a.kind = TLeaseAnswer::Renew;
        return a;
    }
    static TLeaseAnswer Unreached(TLeaseAnswer::TKind aKind = TLeaseAnswer::Acquire)
    {
        TLeaseAnswer a;
        a.kind = aKind;
        a.error = QStringLiteral("timeout");
        return a;
    }
};

QString Line(const QString& aStatus, const QString& aText) { return aStatus + QStringLiteral(": ") + aText; }
QString Tick(int aMs) { return QStringLiteral("tick in %1").arg(aMs); }
const QString kActive = Line(logstatus::Info, QStringLiteral("Кластер: активный узел beta."));
const QString kOutage = Line(logstatus::Warning, QStringLiteral("Кластер: нет связи с хранилищем аренды. timeout"));

}  // namespace

// A standby tries again when the holder's lease ends, but no sooner than a second and no later than a third of
// the lease (20 ms after the end, so the database's clock has passed it).
TEST(LeaseRoleTest, StandbyTriesAgainWhenTheHoldersLeaseEndsWithinASecondToAThird)
{
    const std::pair<qint64, int> cases[] = {{0, 1000},     {980, 1000},   {981, 1001},
                                            {9980, 10000}, {9981, 10000}, {600000, 10000}};
    for (const auto& [remaining, tick] : cases) {
        SCOPED_TRACE(remaining);
        TRig rig;
        const QStringList done =
            rig.Exchange(kStart, TRig::HeldBy(QStringLiteral("alpha"), QStringLiteral("a1"), remaining, 3));
        EXPECT_EQ(done, QStringList({Line(logstatus::Info, TClusterLease::StandbyText(QStringLiteral("alpha"))),
                                     QStringLiteral("drop duty"), Tick(tick)}));
        EXPECT_TRUE(rig.role.Standby());
        EXPECT_FALSE(rig.role.Holding());
    }
}

// The holder counts its lease from the moment it sent the request, stops deciding alerts a fifth of the lease
// before the end, lets the modem take a message of its term until a tenth before, and loses the lease at the end.
TEST(LeaseRoleTest, HolderCountsItsLeaseFromTheRequestAndStopsDecidingBeforeItsEnd)
{
    TRig rig;
    rig.TickAt(kStart);
    EXPECT_EQ(rig.Answer(TRig::Taken(4), kStart, kStart + 500),
              QStringList({QStringLiteral("lease end in 29500"), QStringLiteral("took over"), kActive}));
    struct Case {
        qint64 at;
        bool holding, mayDecide, holdsTerm;
    };
    const qint64 end = kStart + kLeaseMs;
    const Case cases[] = {
        {end - kLeaseMs / 5 - 1, true, true, true},
        {end - kLeaseMs / 5, true, false, true},
        {end - kLeaseMs / 10 - 1, true, false, true},
        {end - kLeaseMs / 10, true, false, false},
        {end - 1, true, false, false},
        {end, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        rig.host.now = c.at;
        EXPECT_EQ(rig.role.Holding(), c.holding);
        EXPECT_EQ(rig.role.MayDecide(), c.mayDecide);
        EXPECT_EQ(rig.role.HoldsTerm(4), c.holdsTerm);
        EXPECT_FALSE(rig.role.HoldsTerm(5));
    }
    // The lease's end watched: before it, watched again; at it, lost.
    rig.host.now = end - 1;
    rig.role.LeaseEnd();
    EXPECT_EQ(rig.Take(), QStringList({QStringLiteral("lease end in 1")}));
    rig.host.now = end;
    rig.role.LeaseEnd();
    EXPECT_EQ(rig.Take(),
              QStringList({Line(logstatus::Error, TClusterLease::LostText()), QStringLiteral("stepped down")}));
}

// A renewal counts the lease again from its own request and is no take-over.
TEST(LeaseRoleTest, HolderRenewsEveryThirdAndCountsFromEachRenewal)
{
    TRig rig;
    rig.Hold(4);
    const qint64 renewAt = kStart + kLeaseMs / 3;
    EXPECT_EQ(rig.TickAt(renewAt), QStringList({QStringLiteral("send Renew"), Tick(kLeaseMs / 3)}));
    EXPECT_EQ(rig.Answer(TRig::Renewed(4), renewAt, renewAt + 200),
              QStringList({QStringLiteral("lease end in 29800")}));
    rig.host.now = renewAt + kLeaseMs - 1;
    EXPECT_TRUE(rig.role.Holding());
    rig.host.now = renewAt + kLeaseMs;
    EXPECT_FALSE(rig.role.Holding());
}

// A take-over says who was taken over and runs the connection pass; a lease this instance had already does
// not, unless the try whose answer was lost took it.
TEST(LeaseRoleTest, TakeOverIsTextedOnlyWhenTheLeaseWasAnotherNodes)
{
    const QString text =
        TClusterLease::TakeOverText(QStringLiteral("alpha"), QStringLiteral("--:--"), QStringLiteral("beta"));
    const QStringList takeOver = {QStringLiteral("lease end in 30000"), QStringLiteral("took over"),
                                  Line(logstatus::Warning, text), QStringLiteral("tell ") + text + " + pass"};
    const QStringList quiet = {QStringLiteral("lease end in 30000"), QStringLiteral("took over"), kActive};
    struct Case {
        const char* name;
        QString previous;
        bool retake, lostAnswerBefore;
        QStringList done;
    };
    const Case cases[] = {
        {"fresh row", QString(), false, false, quiet},
        {"from alpha", QStringLiteral("alpha"), false, false, takeOver},
        {"own lease back", QStringLiteral("alpha"), true, false, quiet},
        {"own lease back after a lost answer", QStringLiteral("alpha"), true, true, takeOver},
        {"from this node's name", QStringLiteral("beta"), false, false, quiet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRig rig;
        qint64 at = kStart;
        if (c.lostAnswerBefore) {
            rig.TickAt(at);
            EXPECT_EQ(rig.Answer(TRig::Unreached(), at), QStringList({kOutage}));
            at += 1000;
        }
        rig.TickAt(at);
        rig.role.Heard(TRig::Taken(5, c.previous, c.retake));
        rig.Take();
        rig.role.Decide(TRig::Taken(5, c.previous, c.retake), at);
        EXPECT_EQ(rig.Take(), c.done);
        EXPECT_EQ(rig.role.Term(), 5);
    }
}

// A renewal refused (another node took the lease meanwhile): the lease is lost, and taken back at once if it
// can be.
TEST(LeaseRoleTest, RefusedRenewalLosesTheLeaseAndTriesToTakeItBack)
{
    TRig rig;
    rig.Hold(4);
    const QStringList done =
        rig.Exchange(kStart + kLeaseMs / 3,
                     TRig::HeldBy(QStringLiteral("alpha"), QStringLiteral("a1"), 25000, 5, TLeaseAnswer::Renew));
    EXPECT_EQ(done, QStringList({Line(logstatus::Error, TClusterLease::LostText()), QStringLiteral("stepped down"),
                                 QStringLiteral("send Acquire")}));
    EXPECT_FALSE(rig.role.Holding());
    EXPECT_TRUE(rig.role.InFlight());
    EXPECT_EQ(rig.role.Term(), 5);
}

// A holder that cannot send stops deciding at once and lets the lease go; meanwhile it only reads the row, and
// takes it again once it can send.
TEST(LeaseRoleTest, HolderThatCannotSendLetsGoAndTakesItAgainOnceItCan)
{
    TRig rig;
    rig.Hold(4);
    rig.host.blocked = QStringLiteral("modem lost");
    const qint64 at = kStart + kLeaseMs / 3;
    EXPECT_EQ(rig.TickAt(at),
              QStringList({Line(logstatus::Error, TClusterLease::CannotSendText(QStringLiteral("modem lost on beta"))),
                           QStringLiteral("stepped down"), QStringLiteral("send Release"), Tick(kLeaseMs / 3)}));
    EXPECT_FALSE(rig.role.Holding());
    EXPECT_EQ(rig.role.Blocked(), QStringLiteral("modem lost on beta"));
    // The store heard it: the row is this node's, ended.
    EXPECT_EQ(rig.Answer(TRig::HeldBy(QStringLiteral("beta"), QStringLiteral("b1"), 0, 4, TLeaseAnswer::Release), at),
              QStringList({Tick(1000)}));
    EXPECT_EQ(rig.TickAt(at + 1000), QStringList({QStringLiteral("send Acquire without taking"), Tick(kLeaseMs / 3)}));
    rig.Answer(TRig::HeldBy(QStringLiteral("alpha"), QStringLiteral("a1"), kLeaseMs, 5), at + 1000);
    rig.host.blocked.clear();
    EXPECT_EQ(rig.TickAt(at + 2000), QStringList({Line(logstatus::Info, TClusterLease::CanSendAgainText()),
                                                  QStringLiteral("send Acquire"), Tick(kLeaseMs / 3)}));
}

// A renewal under way when the node found it cannot send: renewed, it is let go at once under that term.
TEST(LeaseRoleTest, RenewalAnsweredAfterTheNodeFoundItCannotSendIsLetGo)
{
    TRig rig;
    rig.Hold(4);
    const qint64 at = kStart + kLeaseMs / 3;
    rig.TickAt(at);  // the renewal goes
    rig.host.blocked = QStringLiteral("no message out");
    EXPECT_EQ(
        rig.TickAt(at + 100),
        QStringList({Line(logstatus::Error, TClusterLease::CannotSendText(QStringLiteral("no message out on beta"))),
                     QStringLiteral("stepped down"), Tick(kLeaseMs / 3)}));
    EXPECT_EQ(rig.Answer(TRig::Renewed(4), at, at + 200), QStringList({QStringLiteral("send Release")}));
    EXPECT_FALSE(rig.role.Holding());
}

// No node can send: a node that cannot holds the duty anyway once the lease has been free for a whole lease.
TEST(LeaseRoleTest, NodeThatCannotSendTakesTheLeaseOnlyOnceItWasFreeForAWholeLease)
{
    TRig rig;
    rig.host.blocked = QStringLiteral("modem lost");
    EXPECT_EQ(rig.TickAt(kStart),
              QStringList({Line(logstatus::Error, TClusterLease::CannotSendText(QStringLiteral("modem lost on beta"))),
                           QStringLiteral("send Acquire without taking"), Tick(kLeaseMs / 3)}));
    const TLeaseAnswer free = TRig::HeldBy(QStringLiteral("alpha"), QStringLiteral("a1"), 0, 3);
    rig.Answer(free, kStart);  // free since kStart
    EXPECT_EQ(rig.TickAt(kStart + kLeaseMs - 1),
              QStringList({QStringLiteral("send Acquire without taking"), Tick(kLeaseMs / 3)}));
    rig.Answer(free, kStart + kLeaseMs - 1);
    EXPECT_EQ(rig.TickAt(kStart + kLeaseMs), QStringList({QStringLiteral("send Acquire"), Tick(kLeaseMs / 3)}));
    const QString text =
        TClusterLease::TakeOverText(QStringLiteral("alpha"), QStringLiteral("--:--"), QStringLiteral("beta"));
    EXPECT_EQ(
        rig.Answer(TRig::Taken(4, QStringLiteral("alpha")), kStart + kLeaseMs),
        QStringList({Line(logstatus::Warning, TClusterLease::LastResortText(QStringLiteral("modem lost on beta"))),
                     QStringLiteral("lease end in 30000"), QStringLiteral("took over"), Line(logstatus::Warning, text),
                     QStringLiteral("tell ") + text + " + pass"}));
    EXPECT_TRUE(rig.role.Holding());
    EXPECT_TRUE(rig.role.LastResort());
}

// The store out of reach: logged once, texted once when no exchange reached it for two leases, logged again
// when it is back.
TEST(LeaseRoleTest, StoreOutageIsLoggedOnceAndTextedAfterTwoLeases)
{
    TRig rig;
    EXPECT_EQ(rig.Exchange(kStart, TRig::Unreached()), QStringList({kOutage}));
    EXPECT_FALSE(rig.role.StoreReachable());
    EXPECT_FALSE(rig.role.Standby());
    const qint64 due = kStart + 2 * kLeaseMs;
    EXPECT_EQ(rig.Exchange(due - 1, TRig::Unreached()), QStringList());
    const QString text = TClusterLease::StoreLostText(kStore, QStringLiteral("timeout"));
    EXPECT_EQ(rig.TickAt(due), QStringList({Line(logstatus::Error, text), QStringLiteral("tell ") + text,
                                            QStringLiteral("send Acquire"), Tick(kLeaseMs / 3)}));
    EXPECT_EQ(rig.Answer(TRig::Unreached(), due), QStringList());
    EXPECT_EQ(rig.Exchange(due + 1000, TRig::HeldBy(QStringLiteral("alpha"), QStringLiteral("a1"), 20000, 3)),
              QStringList({Line(logstatus::Info, QStringLiteral("Кластер: связь с хранилищем аренды восстановлена.")),
                           Line(logstatus::Info, TClusterLease::StandbyText(QStringLiteral("alpha"))),
                           QStringLiteral("drop duty"), Tick(kLeaseMs / 3)}));
    EXPECT_TRUE(rig.role.StoreReachable());
    EXPECT_EQ(rig.Exchange(due + 2000, TRig::Unreached()), QStringList({kOutage}));
}

// A holder whose renewal got no answer tries again soon: a third of the lease, at most a second.
TEST(LeaseRoleTest, HolderWhoseStoreDoesNotAnswerTriesAgainWithinASecond)
{
    const std::pair<int, int> cases[] = {{30000, 1000}, {3003, 1000}, {3000, 1000}, {2997, 999}};
    for (const auto& [lease, retry] : cases) {
        SCOPED_TRACE(lease);
        TRig rig(lease);
        rig.Hold(4);
        EXPECT_EQ(rig.Exchange(kStart + lease / 3, TRig::Unreached(TLeaseAnswer::Renew)),
                  QStringList({kOutage, Tick(retry)}));
        EXPECT_TRUE(rig.role.Holding());
    }
    // A standby waits for its usual tick.
    TRig standby;
    EXPECT_EQ(standby.Exchange(kStart, TRig::Unreached()), QStringList({kOutage}));
}

// The term a node knows never goes back (a row made again starts at it), and grows with a take-over.
TEST(LeaseRoleTest, TermNeverGoesBackBelowWhatTheNodeHasSeen)
{
    TRig rig;
    rig.Exchange(kStart, TRig::HeldBy(QStringLiteral("alpha"), QStringLiteral("a1"), 20000, 7));
    EXPECT_EQ(rig.role.Term(), 7);
    TLeaseAnswer remade = TRig::HeldBy(QString(), QString(), 0, 2);
    remade.recreated = true;
    EXPECT_EQ(rig.Exchange(kStart + 10000, remade),
              QStringList({Line(logstatus::Warning, TClusterLease::RecreatedText()), Tick(1000)}));
    EXPECT_EQ(rig.role.Term(), 7);
    rig.Exchange(kStart + 11000, TRig::Taken(8, QStringLiteral("alpha")));
    EXPECT_EQ(rig.role.Term(), 8);
}

// A standby says so once per holder (and drops the duty then); another program under this node's name is said
// once, and is no standby's entry.
TEST(LeaseRoleTest, StandbyEntryOncePerHolderAndANameClashOnce)
{
    TRig rig;
    const auto standby = [](const char* aHolder) {
        return QStringList({Line(logstatus::Info, TClusterLease::StandbyText(QString::fromLatin1(aHolder))),
                            QStringLiteral("drop duty"), Tick(kLeaseMs / 3)});
    };
    qint64 at = kStart;
    const auto held = [&](const char* aHolder, const char* aInstance) {
        at += kLeaseMs / 3;
        return rig.Exchange(at,
                            TRig::HeldBy(QString::fromLatin1(aHolder), QString::fromLatin1(aInstance), kLeaseMs, 3));
    };
    EXPECT_EQ(held("alpha", "a1"), standby("alpha"));
    EXPECT_EQ(held("alpha", "a1"), QStringList({Tick(kLeaseMs / 3)}));
    EXPECT_EQ(held("gamma", "g1"), standby("gamma"));
    const QStringList clash = {
        Line(logstatus::Error,
             TClusterLease::ClashText(QStringLiteral("beta"), QStringLiteral("b2"), QStringLiteral("b1"))),
        Tick(kLeaseMs / 3)};
    EXPECT_EQ(held("beta", "b2"), clash);
    EXPECT_EQ(held("beta", "b2"), QStringList({Tick(kLeaseMs / 3)}));
    EXPECT_EQ(rig.role.Holder(), QStringLiteral("beta"));
}
