#include "client_leaving.h"

#include <poll.h>
#include <sys/epoll.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace quorvel::backend {

namespace asio = boost::asio;

bool clientGone(int socket)
{
    // POLLRDHUP is the peer's FIN even behind unread bytes; POLLHUP and POLLERR a reset.
    pollfd state {socket, POLLRDHUP, 0};
    int ready = 0;
    do
        ready = ::poll(&state, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

asio::io_context::id LeavingWatch::id;

LeavingWatch::LeavingWatch(asio::io_context &io)
    : asio::io_context::service(io)
    , m_set(io)
{
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    m_set.assign(set);
}

std::uint64_t LeavingWatch::watch(int socket, std::function<void()> gone)
{
    epoll_event interest {};
    // Level-triggered, and removed once reported. EPOLLHUP and EPOLLERR come without being asked;
    // a byte wakes nothing.
    interest.events = EPOLLRDHUP;
    interest.data.u64 = ++m_last;
    if (::epoll_ctl(m_set.native_handle(), EPOLL_CTL_ADD, socket, &interest) != 0)
        return 0;
    m_watched.emplace(m_last, Watched {socket, std::move(gone)});
    if (!m_waiting)
        await();
    return m_last;
}

void LeavingWatch::stop(std::uint64_t watched)
{
    const auto found = m_watched.find(watched);
    if (found == m_watched.end())
        return;
    ::epoll_ctl(m_set.native_handle(), EPOLL_CTL_DEL, found->second.socket, nullptr);
    m_watched.erase(found);
    // Nothing waits while nothing is watched.
    if (m_watched.empty() && m_waiting) {
        boost::system::error_code ignored;
        m_set.cancel(ignored);
    }
}

void LeavingWatch::shutdown()
{
    m_watched.clear();
    boost::system::error_code ignored;
    m_set.close(ignored);
}

void LeavingWatch::await()
{
    m_waiting = true;
    // The reactor looks at the set again as the wait starts: a leaving reported meanwhile is not lost.
    m_set.async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code &error) {
        m_waiting = false;
        if (error && error != asio::error::operation_aborted)
            return;
        if (!error)
            readLeavers();
        // A watch that came while a cancelled wait ended is waited for now.
        if (!m_watched.empty() && !m_waiting)
            await();
    });
}

void LeavingWatch::readLeavers()
{
    std::array<epoll_event, 64> events;
    int count = 0;
    do {
        count = ::epoll_wait(m_set.native_handle(), events.data(), static_cast<int>(events.size()), 0);
        for (int i = 0; i < count; ++i) {
            // One called before may have stopped this one.
            // Copied out first: the kernel's epoll_event is packed, so its member is not aligned.
            const std::uint64_t watched = events[static_cast<std::size_t>(i)].data.u64;
            const auto found = m_watched.find(watched);
            if (found == m_watched.end())
                continue;
            ::epoll_ctl(m_set.native_handle(), EPOLL_CTL_DEL, found->second.socket, nullptr);
            const std::function<void()> gone = std::move(found->second.gone);
            m_watched.erase(found);
            gone();
        }
    } while (count == static_cast<int>(events.size()));
}

} // namespace quorvel::backend
