#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace quorvel::backend {

// How long a connection may keep a worker thread waiting. Each open connection holds one worker
// while it is served or waited on, so a slow or idle client must give it back within seconds.
struct ConnectionLimits
{
    // The request line and headers must all arrive within this time of their first byte, however
    // the client trickles them (a read timeout alone restarts with every byte).
    std::chrono::milliseconds requestHead {5000};
    // How long a new or kept-alive connection may wait for the first byte of a request.
    std::chrono::milliseconds idle {5000};
    // A request body must keep up with a slow but honest network: after the head, a body of N
    // bytes gets bodyGrace + N / minBodyBytesPerSecond in all (8 KiB/s is a poor mobile link), so a
    // client that trickles a byte now and then gives its worker back within seconds.
    std::chrono::milliseconds bodyGrace {10000};
    std::size_t minBodyBytesPerSecond = 8192;
    // However fast it keeps coming, a body must have arrived this long after its head. The program
    // gives up on a request after at most 120 s (a page of the switch to online mode; everything
    // else after 30 s), so a body still coming after that has no one waiting for its answer. The
    // largest real bodies fit well inside: a migration page (at most the 8 MB REST limit) or a logo
    // (at most 1 MB) on a link of 100 KB/s.
    std::chrono::milliseconds bodyWhole {120000};
    // Connections one client address may hold at once; the next one is answered 429 at once and
    // closed. The program keeps at most six connections to the server (Qt's limit per server), and
    // a lab's PCs behind one router share its address: ten PCs fit. With the default 512 workers,
    // a crowd needs eight addresses before it can hold them all.
    std::size_t perAddress = 64; // 0: no limit
    // Each wait for more of a request body, and for room to send more of a response.
    std::chrono::milliseconds read {10000};
    std::chrono::milliseconds write {10000};
    std::size_t maxRequestsPerConnection = 1000;
    // Connections the kernel queues until they are accepted (the HTTP library's own is 5).
    int listenBacklog = 1024;
};

// The HTTP library's server with its connection loop replaced: the same request handling, but a
// deadline for the whole request (head and body), an idle limit for kept-alive connections, waits
// that end when the server stops, and a longer listen backlog.
class HttpServer : public httplib::Server
{
public:
    explicit HttpServer(const ConnectionLimits &limits);

    // Binds `host:port` (0: any free port) and listens with the configured backlog; returns the
    // port, or -1 when it cannot be bound.
    int bindAndListen(const std::string &host, int port);

private:
    bool process_and_close_socket(socket_t sock) override;
    // Counts a connection from `address`; false when the address holds its limit already.
    bool admit(const std::string &address);
    void release(const std::string &address);

    ConnectionLimits m_limits;
    std::mutex m_addressMutex;
    std::map<std::string, std::size_t> m_openPerAddress;
};

} // namespace quorvel::backend
