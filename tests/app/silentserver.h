// A TCP server on 127.0.0.1 that accepts every connection and never answers: the database server that
// hangs. It reads and discards what clients send, and counts the connections it accepted.
//
// With Mode::AfterLogin it speaks just enough of the PostgreSQL protocol (version 3) to let a client log in
// (no to SSL and GSS encryption, AuthenticationOk, ReadyForQuery) and then says nothing more: the server
// that hangs on the query.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qptest {

class SilentServer {
public:
    enum class Mode { Silent, AfterLogin };

    explicit SilentServer(Mode aMode = Mode::Silent) : fMode(aMode)
    {
        fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (fListen < 0 || ::bind(fListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fListen, 128) != 0 ||
            ::getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(fWake, O_CLOEXEC) != 0)
            throw std::runtime_error("silent server: cannot listen on 127.0.0.1");
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] { Serve(); });
    }
    ~SilentServer()
    {
        const char stop = 0;
        (void)!::write(fWake[1], &stop, 1);
        fThread.join();
        ::close(fListen);
        ::close(fWake[0]);
        ::close(fWake[1]);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int Port() const { return fPort; }
    int Accepted() const { return fAccepted.load(); }
    int Open() const { return fOpen.load(); }

private:
    static uint32_t Int32(const std::string& aIn, size_t aAt)
    {
        return uint32_t(uint8_t(aIn[aAt])) << 24 | uint32_t(uint8_t(aIn[aAt + 1])) << 16 |
               uint32_t(uint8_t(aIn[aAt + 2])) << 8 | uint32_t(uint8_t(aIn[aAt + 3]));
    }

    // Answers the untyped start-up packets (length, code) in aIn; typed messages after the login get nothing.
    static void AnswerLogin(int aClient, std::string& aIn)
    {
        while (aIn.size() >= 8 && aIn[0] == 0) {
            const uint32_t length = Int32(aIn, 0);
            if (length < 8 || aIn.size() < length) return;
            const uint32_t code = Int32(aIn, 4);
            aIn.erase(0, length);
            if (code == 80877103 || code == 80877104) {  // SSLRequest, GSSENCRequest: not supported
                (void)!::write(aClient, "N", 1);
            } else if (code == 196608) {  // StartupMessage 3.0: AuthenticationOk, ReadyForQuery (idle)
                static const char reply[] = {'R', 0, 0, 0, 8, 0, 0, 0, 0, 'Z', 0, 0, 0, 5, 'I'};
                (void)!::write(aClient, reply, sizeof reply);
            }
        }
    }

    void Serve()
    {
        std::vector<int> clients;
        std::map<int, std::string> received;
        while (true) {
            std::vector<pollfd> fds{{fWake[0], POLLIN, 0}, {fListen, POLLIN, 0}};
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                const int c = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    clients.push_back(c);
                    ++fAccepted;
                    fOpen = int(clients.size());
                }
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {  // the client gave up
                    ::close(fds[i].fd);
                    clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
                    received.erase(fds[i].fd);
                    fOpen = int(clients.size());
                } else if (fMode == Mode::AfterLogin) {
                    std::string& in = received[fds[i].fd];
                    in.append(buffer, size_t(n));
                    AnswerLogin(fds[i].fd, in);
                }
            }
        }
        for (int c : clients) ::close(c);
    }

    Mode fMode;
    int fListen = -1;
    int fWake[2] = {-1, -1};
    int fPort = 0;
    std::atomic<int> fAccepted{0};
    std::atomic<int> fOpen{0};
    std::thread fThread;
};

}  // namespace qptest

namespace qptest {

// A port of 127.0.0.1 on which nothing listens (free when asked; another process may take it later).
inline int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

}  // namespace qptest
