#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace quorvel::backend {

// Whether the client at the other end of the connected socket `socket` has left: it closed the
// connection, shut its sending side (a half-close) or reset it, whatever bytes it sent before and
// that are still unread. Looks without taking a byte and without waiting.
bool clientGone(int socket);

// Tells, on its io_context, when the client of a watched socket leaves as clientGone sees it. The
// FIN decides, not the next byte: bytes sent early wake nothing and stay unread, where the kernel's
// receive window bounds them (it grows that window only as the reader reads). One epoll set of its
// own holds the watched sockets for EPOLLRDHUP alone, and the io_context's reactor watches that
// set: asio's own registration cannot ask for EPOLLRDHUP, and its read waits complete at once
// while bytes are waiting. For an io_context run by one thread, used on that thread.
class LeavingWatch : public boost::asio::io_context::service
{
public:
    static boost::asio::io_context::id id;

    explicit LeavingWatch(boost::asio::io_context &io);

    // Calls `gone` once, from the io_context, when `socket`'s client has left (at once when it has
    // already), unless stop() comes first; 0 when the socket cannot be watched. Stop watching before
    // closing the socket: the system forgets a closed socket by itself, but its number may by then
    // be another socket's.
    std::uint64_t watch(int socket, std::function<void()> gone);
    void stop(std::uint64_t watched);

private:
    struct Watched
    {
        int socket;
        std::function<void()> gone;
    };

    void shutdown() override;
    void await();
    void readLeavers();

    boost::asio::posix::stream_descriptor m_set;
    std::unordered_map<std::uint64_t, Watched> m_watched;
    std::uint64_t m_last = 0;
    bool m_waiting = false;
};

} // namespace quorvel::backend
