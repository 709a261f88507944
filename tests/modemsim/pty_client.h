// A terminal on the simulator's pseudo-terminal, as a client program opens it: raw mode, blocking
// reads replaced by poll with a time-out. And a client of the control socket.
#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace qpsimtest {

constexpr int kTimeoutMs = 5000;

class Terminal {
public:
    explicit Terminal(const QString& path)
    {
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            termios t{};
            ::tcgetattr(fd, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
            ::tcflush(fd, TCIOFLUSH);
        }
    }
    ~Terminal() { close(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool isOpen() const { return fd >= 0; }
    void close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    bool write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) done += n;
        }
        return true;
    }

    // Reads until `done(buffer)` holds or the time-out passes; returns everything read.
    QByteArray readUntil(const std::function<bool(const QByteArray&)>& done, int timeoutMs = kTimeoutMs)
    {
        QByteArray got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done(got)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r <= 0) continue;
            if (p.revents & POLLIN) {
                char buf[1024];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    got.append(buf, n);
                    continue;
                }
            }
            if (p.revents & (POLLHUP | POLLERR)) {
                hungUp = true;
                break;
            }
        }
        return got;
    }

    // Everything that arrives within `ms` (used only where the point is that nothing comes).
    QByteArray readFor(int ms)
    {
        return readUntil([](const QByteArray&) { return false; }, ms);
    }

    static bool hasFinal(const QByteArray& b)
    {
        static const char* finals[] = {"\r\nOK\r\n", "\r\nERROR\r\n", "\r\nNO CARRIER\r\n", "\r\n> "};
        for (const char* f : finals)
            if (b.endsWith(f)) return true;
        const qsizetype cme = std::max(b.lastIndexOf("\r\n+CME ERROR:"), b.lastIndexOf("\r\n+CMS ERROR:"));
        return cme >= 0 && b.endsWith("\r\n") && b.indexOf("\r\n", cme + 2) == b.size() - 2;
    }

    // Sends a command line (CR appended) and reads up to its final result code or the prompt.
    QByteArray command(const QByteArray& line)
    {
        write(line + "\r");
        return readUntil(hasFinal);
    }

    bool hungUp = false;

private:
    int fd = -1;
};

// One request on the control socket, one reply line back.
inline QByteArray controlRequest(const QString& socketPath, const QByteArray& request)
{
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = socketPath.toLocal8Bit();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.constData());
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        return {};
    }
    const QByteArray out = request + "\n";
    if (::write(s, out.constData(), static_cast<size_t>(out.size())) != out.size()) {
        ::close(s);
        return {};
    }
    QByteArray reply;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!reply.endsWith('\n') && std::chrono::steady_clock::now() < end) {
        pollfd pf{s, POLLIN, 0};
        if (::poll(&pf, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(s, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, n);
    }
    ::close(s);
    return reply.trimmed();
}

}  // namespace qpsimtest
