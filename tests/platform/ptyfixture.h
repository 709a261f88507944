// A real pseudo-terminal for port tests: the test holds the master side, the port under test opens the
// slave device path. Helpers poll the Qt event loop with a time-out instead of sleeping.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "../common/qptest.h"

namespace qptest {

class Pty {
public:
    Pty()
    {
        fMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (fMaster < 0) return;
        if (grantpt(fMaster) != 0 || unlockpt(fMaster) != 0) {
            ::close(fMaster);
            fMaster = -1;
            return;
        }
        fSlavePath = QString::fromLocal8Bit(ptsname(fMaster));
        // The master side sees the bytes exactly as written: no echo or line editing on it.
        termios t{};
        if (tcgetattr(fMaster, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fMaster, TCSANOW, &t);
        }
        fcntl(fMaster, F_SETFL, fcntl(fMaster, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool Ok() const { return fMaster >= 0; }
    QString SlavePath() const { return fSlavePath; }
    int Master() const { return fMaster; }

    void CloseMaster()
    {
        if (fMaster >= 0) ::close(fMaster);
        fMaster = -1;
    }

    bool Write(const QByteArray& aBytes)
    {
        qsizetype done = 0;
        while (done < aBytes.size()) {
            const ssize_t n = ::write(fMaster, aBytes.constData() + done, size_t(aBytes.size() - done));
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) done += n;
            if (n <= 0) {
                pollfd p{fMaster, POLLOUT, 0};
                ::poll(&p, 1, 50);
                QCoreApplication::processEvents();  // let the port side drain
            }
        }
        return true;
    }

    // Reads what the port wrote until aCount bytes came or aMs passed (the event loop runs meanwhile).
    QByteArray Read(qsizetype aCount, int aMs = 5000)
    {
        QByteArray out;
        PollUntil(
            [&] {
                char buf[4096];
                for (;;) {
                    const ssize_t n = ::read(fMaster, buf, sizeof buf);
                    if (n <= 0) break;
                    out.append(buf, n);
                }
                return out.size() >= aCount;
            },
            aMs);
        return out;
    }

private:
    int fMaster = -1;
    QString fSlavePath;
};

}  // namespace qptest
