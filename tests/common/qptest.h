// Helpers shared by the test suites: the Qt application object, polling the event loop with a time-out
// (tests never sleep for a fixed time), and a log that keeps what a component wrote.
#pragma once

#include "platform/qplog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QTimer>

#include <utility>

namespace qptest {

// Creates the QCoreApplication once, for suites whose main() is gtest's.
inline void EnsureApp()
{
    static int argc = 1;
    static char name[] = "qp_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the event loop until aDone() holds or aMs pass. Returns aDone().
template <class F>
bool PollUntil(F aDone, int aMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!aDone()) {
        if (clock.elapsed() > aMs) return aDone();
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Collects the log lines of a component.
class MemoryLog : public qp::TqpCustomLog {
public:
    void Add(int aLevel, const QByteArray& aText) override { lines.append({aLevel, aText}); }
    bool Has(int aLevel, const QByteArray& aText) const { return lines.contains(std::make_pair(aLevel, aText)); }
    bool Has(const QByteArray& aText) const
    {
        for (const auto& l : lines)
            if (l.second == aText) return true;
        return false;
    }
    bool Contains(const QByteArray& aPart) const
    {
        for (const auto& l : lines)
            if (l.second.contains(aPart)) return true;
        return false;
    }
    int Count(const QByteArray& aPrefix) const
    {
        int n = 0;
        for (const auto& l : lines) n += l.second.startsWith(aPrefix);
        return n;
    }
    QList<std::pair<int, QByteArray>> lines;
};

}  // namespace qptest
