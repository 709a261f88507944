// A TCP server on 127.0.0.1 that accepts every connection and never answers: the database server that
// hangs. It reads and discards what clients send, and counts the connections it accepted.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qptest {

class SilentServer {
public:
    SilentServer()
    {
        fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (fListen < 0 || ::bind(fListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fListen, 128) != 0 ||
            ::getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(fWake, O_CLOEXEC) != 0)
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
    void Serve()
    {
        std::vector<int> clients;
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
                    fOpen = int(clients.size());
                }
            }
        }
        for (int c : clients) ::close(c);
    }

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
