// Whether a client whose request is being worked on has gone: looked at without taking its bytes,
// over a real loopback connection.

#include "client_leaving.h"
#include "loopback_sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace quorvel::backend::tests {
namespace {

// A connected loopback pair: the client's end and the server's.
struct LoopbackPair
{
    LoopbackPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
        client = testing::connectFrom("127.0.0.1", ntohs(address.sin_port));
        EXPECT_GE(client, 0);
        server = ::accept(listener, nullptr, nullptr);
        EXPECT_GE(server, 0);
        ::close(listener);
    }
    ~LoopbackPair()
    {
        if (client >= 0)
            ::close(client);
        ::close(server);
    }
    LoopbackPair(const LoopbackPair &) = delete;
    LoopbackPair &operator=(const LoopbackPair &) = delete;

    // Until what the client did has reached the server's end.
    bool arrived() const
    {
        pollfd wanted {server, POLLIN, 0};
        return ::poll(&wanted, 1, 30000) == 1;
    }

    int client = -1;
    int server = -1;
};

void resetConnection(int &fd)
{
    const linger abort {1, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)), 0);
    ::close(fd);
    fd = -1;
}

TEST(ClientLeaving, AClientHasGoneOnlyWhenItClosedWithNothingLeftToRead)
{
    struct Case
    {
        const char *name;
        std::function<void(LoopbackPair &)> client;
        Leaving leaving;
    };
    const Case cases[] = {
        {"it waits for its answer", [](LoopbackPair &) {}, Leaving::NotYet},
        {"it sent its next request early",
            [](LoopbackPair &pair) { EXPECT_TRUE(testing::sendAll(pair.client, "GET / HTTP/1.1\r\n")); },
            Leaving::Stays},
        {"it closed its side", [](LoopbackPair &pair) { ::shutdown(pair.client, SHUT_WR); }, Leaving::Gone},
        {"it reset the connection", [](LoopbackPair &pair) { resetConnection(pair.client); }, Leaving::Gone},
        {"it sent a request, then closed its side",
            [](LoopbackPair &pair) {
                EXPECT_TRUE(testing::sendAll(pair.client, "G"));
                ::shutdown(pair.client, SHUT_WR);
            },
            Leaving::Stays},
    };
    for (const Case &c : cases) {
        LoopbackPair pair;
        c.client(pair);
        if (c.leaving != Leaving::NotYet) {
            ASSERT_TRUE(pair.arrived()) << c.name;
        }
        EXPECT_EQ(clientLeaving(pair.server), c.leaving) << c.name;
        if (c.leaving == Leaving::Stays) {
            // Looking took nothing: the request is still there for the parser.
            char first = 0;
            EXPECT_EQ(::recv(pair.server, &first, 1, MSG_DONTWAIT), 1) << c.name;
            EXPECT_EQ(first, 'G') << c.name;
        }
    }
}

} // namespace
} // namespace quorvel::backend::tests
