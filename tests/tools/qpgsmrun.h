// Helpers of the qpgsm program tests: running qpgsm, a virtual modem on its own thread.
#pragma once

#include "modemsim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qpgsmtest {

struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits up to aMs for the process; if it is still running, kills it and allows 2 s more. A crash
// or kill gives exitCode -1, so a hung or killed run fails every comparison against 0, 1 or 2
// instead of passing by accident.
inline Result Finish(QProcess& p, int aMs = 30000)
{
    Result r;
    if (!p.waitForFinished(aMs)) {
        p.kill();
        p.waitForFinished(2000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline Result Qpgsm(const QStringList& aArgs, int aMs = 30000)
{
    QProcess p;
    p.start(QStringLiteral(QP_QPGSM_PATH), aArgs);
    return Finish(p, aMs);
}

// A virtual modem on its own thread.
struct Modem {
    // The outbox defaults to a file in this Modem's own temporary folder, so Submitted counts only
    // this modem's messages. A failed start is an EXPECT, not an ASSERT: the test goes on and its
    // later checks fail. sim is declared after dir, so it is destroyed first and the folder
    // outlives it.
    explicit Modem(const char* aProfile, qpsim::ModemSimOptions o = {})
    {
        o.profile = QString::fromLatin1(aProfile);
        o.unsolicitedIntervalMs = 0;
        if (o.outbox.isEmpty()) o.outbox = dir.filePath("outbox.jsonl");
        outbox = o.outbox;
        sim = std::make_unique<qpsim::ModemSim>(o);
        QString error;
        EXPECT_TRUE(sim->start(&error)) << error.toStdString();
        path = sim->devicePath();
    }
    // The number of commands the virtual modem has received so far, read from its state object.
    int Commands() { return sim->state().value("commands").toInt(); }
    // Counts newline-terminated records in the outbox; a missing file counts as 0.
    int Submitted()
    {
        QFile f(outbox);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }
    QTemporaryDir dir;
    QString outbox;
    std::unique_ptr<qpsim::ModemSim> sim;
    QString path;
};

// Drops only the empty piece after a final newline: "a\nb\n" gives ["a","b"], and empty output
// gives an empty list.
inline QStringList Lines(const QByteArray& aOut)
{
    QStringList l = QString::fromUtf8(aOut).split(u'\n');
    if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
    return l;
}

// Polls every 5 ms. Past the deadline it checks once more, so a condition met during the last
// sleep still counts as done.
inline bool WaitFor(const std::function<bool()>& aDone, int aMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!aDone()) {
        if (t.elapsed() > aMs) return aDone();
        QThread::msleep(5);
    }
    return true;
}

}  // namespace qpgsmtest
