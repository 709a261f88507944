// A small TCP proxy for tests: listens on 127.0.0.1 at a free port and forwards every connection to a target
// port, until Hang() makes it stop forwarding: connections stay open and new ones are accepted, but no byte
// moves in either direction (a network path that hangs without closing anything). Resume() forwards again.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qptest {

// Forwarding runs on the single thread started at the end of the constructor, which alone touches
// fPairs while it runs; the test thread only flips fHung or fStop and reads the port, and the
// destructor joins that thread before closing the pairs left over.
class TcpProxy {
public:
    explicit TcpProxy(int aTargetPort) : fTarget(aTargetPort)
    {
        fListen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        // When bind or listen fails the constructor returns early: Port() stays 0, no thread is
        // started, and the destructor only closes the listening socket.
        if (::bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fListen, 16) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &len);
        fPort = ntohs(a.sin_port);
        fThread = std::thread([this] { Loop(); });
    }
    ~TcpProxy()
    {
        fStop = true;
        if (fThread.joinable()) fThread.join();
        for (const Pair& p : fPairs) {
            ::close(p.client);
            if (p.server >= 0) ::close(p.server);
        }
        if (fListen >= 0) ::close(fListen);
    }
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int Port() const { return fPort; }
    void Hang() { fHung = true; }
    void Resume() { fHung = false; }

private:
    struct Pair {
        int client;
        int server;  // -1: accepted while hung, never connected onwards
    };

    int ConnectTarget() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(fTarget));
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

    void Close(size_t i)
    {
        ::close(fPairs[i].client);
        if (fPairs[i].server >= 0) ::close(fPairs[i].server);
        fPairs.erase(fPairs.begin() + long(i));
    }

    void Loop()
    {
        while (!fStop) {
            // fHung is read once per round, so the poll set built here and the forwarding below
            // agree even when Hang() or Resume() is called meanwhile.
            const bool hung = fHung;
            std::vector<pollfd> fds{{fListen, POLLIN, 0}};
            // Each pair adds two entries, client then server, so pair i sits at fds[1 + 2i] and
            // fds[2 + 2i]; while hung only the listener is polled and pending bytes wait in the
            // kernel buffers.
            if (!hung)
                for (const Pair& p : fPairs) {
                    fds.push_back({p.client, POLLIN, 0});
                    fds.push_back({p.server, POLLIN, 0});
                }
            // The 20 ms timeout bounds how long a change of fStop or fHung goes unseen when no
            // socket is active.
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(fListen, nullptr, nullptr);
                if (c >= 0) {
                    // While hung a client is accepted but not connected onwards; the forwarding
                    // skips such a pair even after Resume(), so it stays silent until the proxy is
                    // destroyed.
                    const int s = hung ? -1 : ConnectTarget();
                    if (!hung && s < 0)
                        ::close(c);
                    else
                        fPairs.push_back({c, s});
                }
            }
            if (hung) continue;
            // Forward what arrived; a closed side closes the pair.
            for (size_t k = 1, i = 0; k < fds.size(); k += 2, ++i) {
                // A pair appended after this round's poll has no entries in fds; the bound on k
                // keeps it out until the next round.
                if (i >= fPairs.size() || fPairs[i].server < 0) continue;
                bool closed = false;
                for (int side = 0; side < 2 && !closed; ++side) {
                    if (!(fds[k + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    char buf[16384];
                    const ssize_t n = ::read(fds[k + side].fd, buf, sizeof buf);
                    if (n <= 0) {
                        closed = true;
                        break;
                    }
                    const int to = side == 0 ? fPairs[i].server : fPairs[i].client;
                    // Writes loop until all n bytes are sent, blocking on a slow reader, so a
                    // short write never drops data.
                    for (ssize_t done = 0; done < n;) {
                        const ssize_t w = ::write(to, buf + done, size_t(n - done));
                        if (w <= 0) {
                            closed = true;
                            break;
                        }
                        done += w;
                    }
                }
                if (closed) {
                    Close(i);
                    // Data still unread on later pairs stays pending, and level-triggered poll
                    // reports it again in the next round.
                    break;  // the indexes moved: poll again
                }
            }
        }
    }

    int fTarget;
    int fListen = -1;
    int fPort = 0;
    std::atomic<bool> fStop{false};
    std::atomic<bool> fHung{false};
    std::vector<Pair> fPairs;
    std::thread fThread;
};

}  // namespace qptest
