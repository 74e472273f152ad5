#include "http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace quorvel::backend {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the server is stopping.
constexpr std::chrono::milliseconds kStopCheck {100};

// One accepted connection as the HTTP library's request handling reads and writes it. Reads are
// buffered (the library reads a request head byte by byte); every wait is bounded by a deadline.
class ConnectionStream final : public httplib::Stream
{
public:
    ConnectionStream(socket_t sock, const std::atomic<socket_t> &serverSocket, const ConnectionLimits &limits)
        : m_sock(sock)
        , m_serverSocket(serverSocket)
        , m_limits(limits)
    { }

    // Waits up to the idle limit for the first byte of the next request. False when none comes,
    // the client closed the connection or the server is stopping. The head's deadline starts here.
    bool startRequest()
    {
        if (m_begin == m_end && !fill(Clock::now() + m_limits.idle))
            return false;
        m_inHead = true;
        m_headDeadline = Clock::now() + m_limits.requestHead;
        m_lines = 0;
        m_lineLength = 0;
        m_previous = 0;
        return true;
    }

    // The request did not arrive in time: the connection is not used for another request.
    bool timedOut() const { return m_timedOut; }

    bool is_readable() const override { return m_begin < m_end || waitFor(POLLIN, Clock::now() + m_limits.read) > 0; }

    bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + m_limits.write) > 0; }

    ssize_t read(char *ptr, size_t size) override
    {
        if (size == 0)
            return 0;
        if (m_begin == m_end) {
            const Clock::time_point deadline
                = m_inHead ? m_headDeadline : std::min(Clock::now() + m_limits.read, bodyDeadline());
            if (!fill(deadline)) {
                // The rest of this request will not come in time: the connection is done with.
                if (!m_closed)
                    m_timedOut = true;
                return m_closed ? 0 : -1;
            }
        }
        const std::size_t n = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer + m_begin, n);
        m_begin += n;
        if (m_inHead)
            noteHeadBytes(ptr, n);
        else
            m_bodyBytes += n;
        return static_cast<ssize_t>(n);
    }

    // Sends everything; each wait for room in the socket may last up to the write limit.
    ssize_t write(const char *ptr, size_t size) override
    {
        std::size_t sent = 0;
        while (sent < size) {
            if (waitFor(POLLOUT, Clock::now() + m_limits.write) <= 0)
                return -1;
            const ssize_t n = ::send(m_sock, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            else
                return -1;
        }
        return static_cast<ssize_t>(sent);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { addressOf(true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { addressOf(false, ip, port); }
    socket_t socket() const override { return m_sock; }

private:
    // 1: ready; 0: the deadline passed; -1: error or the server is stopping.
    int waitFor(short events, Clock::time_point deadline) const
    {
        while (true) {
            if (m_serverSocket.load() == INVALID_SOCKET)
                return -1;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return 0;
            pollfd fd {m_sock, events, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(std::min(left, kStopCheck).count()));
            if (ready > 0)
                return 1;
            if (ready < 0 && errno != EINTR)
                return -1;
        }
    }

    // Reads what has arrived into the empty buffer, waiting until `deadline` for something.
    bool fill(Clock::time_point deadline)
    {
        while (true) {
            if (waitFor(POLLIN, deadline) <= 0)
                return false;
            const ssize_t n = ::recv(m_sock, m_buffer, sizeof m_buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_begin = 0;
                m_end = static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0) {
                m_closed = true;
                return false;
            }
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
        }
    }

    // The head ends with the first blank line after the request line; the body's time starts then.
    void noteHeadBytes(const char *bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count && m_inHead; ++i) {
            const char c = bytes[i];
            ++m_lineLength;
            if (c == '\n') {
                const bool blank = m_lineLength == 1 || (m_lineLength == 2 && m_previous == '\r');
                if (blank && m_lines > 0) {
                    m_inHead = false;
                    m_bodyStart = Clock::now();
                    m_bodyBytes = count - i - 1;
                }
                ++m_lines;
                m_lineLength = 0;
            }
            m_previous = c;
        }
    }

    // The body read so far must have come at least at the minimum rate, after the grace, and all
    // of it within the whole body's limit.
    Clock::time_point bodyDeadline() const
    {
        const double rate = static_cast<double>(std::max<std::size_t>(1, m_limits.minBodyBytesPerSecond));
        return std::min(m_bodyStart + m_limits.bodyWhole,
            m_bodyStart + m_limits.bodyGrace
                + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(m_bodyBytes) / rate)));
    }

    void addressOf(bool remote, std::string &ip, int &port) const
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        auto *raw = reinterpret_cast<sockaddr *>(&address);
        if ((remote ? ::getpeername(m_sock, raw, &length) : ::getsockname(m_sock, raw, &length)) != 0)
            return;
        char host[NI_MAXHOST];
        if (::getnameinfo(raw, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
            ip = host;
        if (address.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
        else if (address.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    }

    socket_t m_sock;
    const std::atomic<socket_t> &m_serverSocket;
    const ConnectionLimits &m_limits;
    char m_buffer[4096];
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_closed = false;
    bool m_inHead = false;
    bool m_timedOut = false;
    Clock::time_point m_headDeadline;
    Clock::time_point m_bodyStart;
    std::size_t m_bodyBytes = 0;
    int m_lines = 0;
    std::size_t m_lineLength = 0;
    char m_previous = 0;
};

// The client's address (without its port); empty when it cannot be read.
std::string peerAddress(socket_t sock)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST];
    if (::getpeername(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::getnameinfo(reinterpret_cast<sockaddr *>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST)
            != 0)
        return {};
    return host;
}

// The answer to a connection over its address's limit, sent before any of its request is read.
void refuseConnection(socket_t sock, std::size_t limit)
{
    const std::string body = R"({"code":"too_many_connections","details":"At most )" + std::to_string(limit)
        + R"( connections from one address are served at once; this one was closed.","hint":"Close connections )"
          R"(that are not needed, or try again in a moment.","message":"Too many connections from this address"})";
    const std::string answer = "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json; charset=utf-8\r\n"
                               "Retry-After: 1\r\nConnection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A new connection's send buffer takes the few hundred bytes at once.
    (void)::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_WR);
    // Whatever of the request has come is read and dropped for a moment, so that closing does not
    // reset the connection before the client reads the answer; the worker is back within 200 ms.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(200);
    char sink[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd fd {sock, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            break;
        if (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) <= 0)
            break;
    }
}

} // namespace

HttpServer::HttpServer(const ConnectionLimits &limits)
    : m_limits(limits)
{
    // The library sets these as socket timeouts on accepted connections; the connection loop below
    // does not block in the socket and keeps its own deadlines.
    set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.read).count());
    set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.write).count());
}

int HttpServer::bindAndListen(const std::string &host, int port)
{
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    // listen() again on a listening socket only changes its backlog.
    if (bound > 0 && ::listen(svr_sock_.load(), std::max(1, m_limits.listenBacklog)) != 0)
        return -1;
    return bound;
}

bool HttpServer::admit(const std::string &address)
{
    std::lock_guard lock(m_addressMutex);
    std::size_t &open = m_openPerAddress[address];
    if (m_limits.perAddress > 0 && open >= m_limits.perAddress)
        return false;
    ++open;
    return true;
}

void HttpServer::release(const std::string &address)
{
    std::lock_guard lock(m_addressMutex);
    const auto it = m_openPerAddress.find(address);
    if (it != m_openPerAddress.end() && --it->second == 0)
        m_openPerAddress.erase(it);
}

bool HttpServer::process_and_close_socket(socket_t sock)
{
    const std::string address = peerAddress(sock);
    if (!admit(address)) {
        refuseConnection(sock, m_limits.perAddress);
        ::close(sock);
        return false;
    }
    struct Release
    {
        HttpServer &server;
        const std::string &address;
        ~Release() { server.release(address); }
    } release {*this, address};
    bool ok = false;
    {
        ConnectionStream stream(sock, svr_sock_, m_limits);
        const std::size_t maxRequests = std::max<std::size_t>(1, m_limits.maxRequestsPerConnection);
        for (std::size_t served = 0; served < maxRequests; ++served) {
            if (!stream.startRequest())
                break;
            bool closedByClient = false;
            ok = process_request(stream, served + 1 == maxRequests, closedByClient, {});
            if (!ok || closedByClient || stream.timedOut())
                break;
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

} // namespace quorvel::backend
