#pragma once

// Raw TCP clients of a service on this host, for tests that must be several clients, send bytes as
// a stranger does, or see what the kernel holds for a connection.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::backend::testing {

// A socket connected from `localAddress` (127.0.0.2 and on: another client) to the service on this
// host's `port`, with a receive window of `receiveWindow` bytes when it is not 0; -1 on failure.
int connectFrom(const std::string &localAddress, int port, int receiveWindow = 0);
// The same without waiting: a socket that does not block, its connection on its way (writable once
// made, SO_ERROR saying how it went); -1 when it could not be started.
int startConnectFrom(const std::string &localAddress, int port, int receiveWindow = 0);

// Sends `text` whole on `fd`; false when the connection would not take it.
bool sendAll(int fd, std::string_view text);

// The status on the first line of an answer that starts with `start`; 0 when it is none.
int statusOf(std::string_view start);

// The status on the first line of the answer on `fd` within `wait`; 0 for none. Read a byte at a
// time, so that what comes after that line (a body after 100 Continue) is left on the connection.
int firstLineStatus(int fd, std::chrono::milliseconds wait);

// What this host's TCP socket on `localPort` whose peer is on `remotePort` has received and not
// read yet (/proc/net/tcp); nullopt when there is no such socket.
std::optional<std::size_t> unreadBytes(int localPort, int remotePort);

// Closes the sockets `fds` holds when it goes out of scope, whatever it holds by then.
class SocketsClosed
{
public:
    explicit SocketsClosed(std::vector<int> &fds)
        : m_fds(fds)
    { }
    ~SocketsClosed();
    SocketsClosed(const SocketsClosed &) = delete;
    SocketsClosed &operator=(const SocketsClosed &) = delete;

private:
    std::vector<int> &m_fds;
};

} // namespace quorvel::backend::testing
