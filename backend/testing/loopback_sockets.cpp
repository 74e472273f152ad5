#include "loopback_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvel::backend::testing {

namespace {

int connectFromWith(const std::string &localAddress, int port, int receiveWindow, int flags)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0)
        return -1;
    if (receiveWindow > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr);
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || (::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int connectFrom(const std::string &localAddress, int port, int receiveWindow)
{
    return connectFromWith(localAddress, port, receiveWindow, 0);
}

int startConnectFrom(const std::string &localAddress, int port, int receiveWindow)
{
    return connectFromWith(localAddress, port, receiveWindow, SOCK_NONBLOCK);
}

bool sendAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int statusOf(std::string_view start)
{
    if (start.size() < 12 || start.substr(0, 9) != "HTTP/1.1 ")
        return 0;
    return std::atoi(std::string(start.substr(9, 3)).c_str());
}

int firstLineStatus(int fd, std::chrono::milliseconds wait)
{
    std::string answer;
    char byte;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (answer.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) > 0 && ::recv(fd, &byte, 1, 0) != 1)
            break;
        if (pfd.revents & POLLIN)
            answer += byte;
    }
    return statusOf(answer);
}

std::optional<std::size_t> unreadBytes(int localPort, int remotePort)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        // Addresses as hex ADDRESS:PORT, queues as hex tx_queue:rx_queue.
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.find(':') == std::string::npos || remote.find(':') == std::string::npos
            || queues.find(':') == std::string::npos)
            continue;
        const auto portOf = [](const std::string &end) {
            return static_cast<int>(std::stoul(end.substr(end.find(':') + 1), nullptr, 16));
        };
        if (portOf(local) == localPort && portOf(remote) == remotePort)
            return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
}

SocketsClosed::~SocketsClosed()
{
    for (int fd : m_fds)
        ::close(fd);
}

} // namespace quorvel::backend::testing
