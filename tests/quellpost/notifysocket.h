// systemd's side of Type=notify for the tests that run quellpost as a process: a datagram socket named by
// NOTIFY_SOCKET, each message kept with the time it was read.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qptest {

class NotifySocket {
public:
    explicit NotifySocket(const QString& aPath) : fPath(aPath)
    {
        fFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(aPath);
        std::memcpy(addr.sun_path, p.constData(), std::min<size_t>(size_t(p.size()), sizeof addr.sun_path - 1));
        fBound = ::bind(fFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~NotifySocket() { ::close(fFd); }
    bool Bound() const { return fBound; }
    // Every message received so far, one per datagram.
    QStringList Messages()
    {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fFd, buf, sizeof buf, 0)) > 0;) {
            fMessages << QString::fromUtf8(buf, int(n));
            fTimes << QDateTime::currentMSecsSinceEpoch();
        }
        return fMessages;
    }
    // When each message of Messages() was read (ms since the epoch); as exact as the caller polls.
    const QList<qint64>& Times() const { return fTimes; }

private:
    QString fPath;
    int fFd = -1;
    bool fBound = false;
    QStringList fMessages;
    QList<qint64> fTimes;
};

}  // namespace qptest
