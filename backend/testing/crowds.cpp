/*
 * Load generators and fixtures for gateway tests that talk over raw loopback sockets from chosen
 * source addresses. HeavyReadCrowd keeps a set number of reads in flight, each on an account no
 * other read is using at that moment. OneEach sends one request per client through a single poll
 * loop under a deadline. KeptConnections holds connections open, silent or trickling, and reopens
 * any that close. BackToBack repeats a request per client. Each class works on threads of its own
 * and hands back its figures only after joining them. The helpers above make labs with patients,
 * deep embed paths, address lists and oversized tokens.
 */
#include "crowds.h"

#include "crypto.h"
#include "loopback_sockets.h"
#include "timed_requests.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvel::backend::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A refusal's body is small; a heavy answer is counted, not kept.
constexpr std::size_t kKeptOfAnAnswer = 4096;

// Wraps a value for adminQuery's list of optional parameters.
std::optional<std::string> param(const std::string &value)
{
    return value;
}

} // namespace

// Signs up `count` labs, then gives each one a doctor and `patients` patients numbered from 1,
// using two bulk statements instead of a request per row.
std::vector<TestUser> makeLabsWithPatients(BackendFixture &fixture, int count, int patients)
{
    std::vector<TestUser> labs;
    std::string owners;
    for (int i = 0; i < count; ++i) {
        labs.push_back(fixture.createUser("Crowd Lab " + std::to_string(i)));
        // Builds a PostgreSQL array literal of the lab ids, such as "{id1,id2}"; with count 0 it
        // is "{}" and both inserts add nothing.
        owners += (owners.empty() ? "{" : ",") + labs.back().id;
    }
    owners += "}";
    fixture.adminQuery(
        "insert into public.doctors (owner_id, name) select unnest($1::uuid[]), 'Dr. Crowd'", {param(owners)});
    fixture.adminQuery("insert into public.patients (owner_id, patient_number, full_name, age, gender, doctor_id) "
                       "select d.owner_id, n, 'Patient ' || n, 30, 'Female', d.id "
                       "from public.doctors d, generate_series(1, $2::int) n where d.owner_id = any($1::uuid[])",
        {param(owners), param(std::to_string(patients))});
    return labs;
}

// Each level wraps the embed in patients and doctors again. Depth 1 gives
// "/rest/v1/doctors?select=id,patients(id)"; depth 2 gives
// "id,patients(id,doctors(id,patients(id)))". A non-empty `idAs` prefixes "idAs:" to the first id.
// Depths below 1 give the same path as depth 1.
std::string nestedEmbedPath(int depth, const std::string &idAs)
{
    std::string embed = "patients(id)";
    for (int level = 1; level < depth; ++level)
        embed = "patients(id,doctors(id," + embed + "))";
    return "/rest/v1/doctors?select=" + (idAs.empty() ? "" : idAs + ":") + "id," + embed;
}

std::vector<std::string> loopbackAddresses(const std::string &first, int count)
{
    // 127.a.b.c: a and b from `first`, c from 1 to 250, then the next b.
    const std::size_t second = first.find('.', 4);
    const std::size_t third = first.find('.', second + 1);
    const std::string a = first.substr(0, second);
    int b = std::stoi(first.substr(second + 1, third - second - 1));
    int c = std::stoi(first.substr(third + 1));
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) {
        addresses.push_back(a + "." + std::to_string(b) + "." + std::to_string(c));
        if (++c > 250) {
            c = 1;
            ++b;
        }
    }
    return addresses;
}

// A token whose header segment grows to about `bytes` characters. Its signature segment encodes 32
// 'f' bytes and is computed with no secret.
std::string forgedToken(std::size_t bytes)
{
    // Base64 makes three bytes four.
    std::string header = R"({"alg":"HS256","typ":"JWT","x":[{})";
    // With bytes = 100 the header starts at 34 characters and gains 12 ",{}" to reach 70, where
    // (70 + 5) * 4 / 3 = 100. After "]}" it is 72 bytes, which encode to 96 characters.
    while ((header.size() + 5) * 4 / 3 < bytes)
        header += ",{}";
    header += "]}";
    return base64UrlEncode(header) + "." + base64UrlEncode(R"({"sub":"x","role":"authenticated"})") + "."
        + base64UrlEncode(std::string(32, 'f'));
}

// Every account starts resting at the same moment, and one thread is started per outstanding read.
HeavyReadCrowd::HeavyReadCrowd(int port, std::string apikey, std::vector<TestUser> accounts,
    std::vector<std::string> addresses, std::vector<std::string> paths, int outstanding)
    : m_port(port)
    , m_apikey(std::move(apikey))
    , m_accounts(std::move(accounts))
    , m_addresses(std::move(addresses))
    , m_paths(std::move(paths))
{
    const auto now = Clock::now();
    for (std::size_t i = 0; i < m_accounts.size(); ++i)
        m_resting.push_back({i, now});
    for (int i = 0; i < outstanding; ++i)
        m_threads.emplace_back([this] { read(); });
}

HeavyReadCrowd::~HeavyReadCrowd()
{
    stop();
}

// Each pass takes the account that has rested longest, so no account carries two reads at once. It
// then sends one read and returns the account to the pool with a new resting time.
void HeavyReadCrowd::read()
{
    while (!m_stop) {
        Account account;
        {
            std::lock_guard lock(m_mutex);
            const auto longest = std::min_element(m_resting.begin(), m_resting.end(),
                [](const Account &a, const Account &b) { return a.rested < b.rested; });
            if (longest == m_resting.end())
                break; // more reads than accounts
            account = *longest;
            m_resting.erase(longest);
            ++m_figures.sent;
        }
        const auto start = Clock::now();
        std::string kept;
        // The account's index picks both the source address and the path, so an account always
        // reads the same path from the same address.
        const std::size_t address = account.index % m_addresses.size();
        const int fd = connectFrom(m_addresses[address], m_port);
        if (fd >= 0) {
            // Only the first kKeptOfAnAnswer bytes of an answer are kept, which is enough to read
            // the status and a refusal's body. The rest is read and dropped, so a heavy answer
            // costs no memory.
            if (sendAll(fd, readRequest(m_paths[address], m_apikey, m_accounts[account.index].accessToken)))
                readToTheEnd(fd, 120s, [&](std::string_view piece) {
                    if (kept.size() < kKeptOfAnAnswer)
                        kept.append(piece.substr(0, kKeptOfAnAnswer - kept.size()));
                    return true;
                });
            ::close(fd);
        }
        // A failed connect or send leaves `kept` empty, and that is tallied under whatever
        // statusOf gives for it.
        const int status = statusOf(kept);
        std::lock_guard lock(m_mutex);
        m_figures.longest
            = std::max(m_figures.longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
        // A 500 whose body holds this code is counted apart from the other statuses.
        if (status == 500 && kept.find("\"code\":\"57014\"") != std::string::npos)
            ++m_figures.cutByItsLimit;
        else
            ++m_figures.statuses[status];
        account.rested = Clock::now();
        m_resting.push_back(account);
    }
}

// Sets the flag and joins, so the figures returned are final. Calling it again, as the destructor
// does, only returns them again.
HeavyReadCrowdFigures HeavyReadCrowd::stop()
{
    m_stop = true;
    for (std::thread &thread : m_threads)
        if (thread.joinable())
            thread.join();
    return m_figures;
}

// The work starts at once on a thread of its own; wait joins it and returns the figures.
OneEach::OneEach(int port, std::vector<Request> requests, std::chrono::milliseconds limit)
    : m_thread([this, port, requests = std::move(requests), limit]() mutable { run(port, std::move(requests), limit); })
{ }

OneEach::~OneEach()
{
    if (m_thread.joinable())
        m_thread.join();
}

OneEach::Figures OneEach::wait()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_figures;
}

// Starts every connection without blocking, then polls them all. Each client writes until its
// request is sent, then reads until the service closes or fails. All stops once every connection
// has ended or `limit` has passed since the start.
void OneEach::run(int port, std::vector<Request> requests, std::chrono::milliseconds limit)
{
    struct Client
    {
        int fd = -1;
        std::size_t sent = 0;
        bool connected = false;
        std::string start; // the answer's first bytes
    };
    const auto begin = Clock::now();
    std::vector<Client> clients(requests.size());
    std::size_t open = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // A connection that cannot be started is tallied under status 0 and is never polled.
        clients[i].fd = startConnectFrom(requests[i].from, port);
        if (clients[i].fd < 0)
            ++m_figures.statuses[0];
        else
            ++open;
    }
    // Closes a client and tallies the status read from its first bytes. Only a non-zero status
    // counts as answered and moves lastAnswer, the time since the start.
    const auto end = [&](Client &client) {
        ::close(client.fd);
        client.fd = -1;
        --open;
        const int status = statusOf(client.start);
        ++m_figures.statuses[status];
        if (status != 0) {
            ++m_answered;
            m_figures.lastAnswer = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
        }
    };
    std::vector<pollfd> polled;
    std::vector<std::size_t> which;
    char buffer[16384];
    // The 100 ms poll timeout lets the deadline be checked even while no socket is ready.
    while (open > 0 && Clock::now() - begin < limit) {
        polled.clear();
        which.clear();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const Client &client = clients[i];
            if (client.fd < 0)
                continue;
            // A socket still connecting or with request bytes left waits for POLLOUT; after that
            // it waits for POLLIN.
            const bool writing = !client.connected || client.sent < requests[i].text.size();
            polled.push_back({client.fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0});
            which.push_back(i);
        }
        if (::poll(polled.data(), polled.size(), 100) <= 0)
            continue;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            if (polled[k].revents == 0)
                continue;
            Client &client = clients[which[k]];
            const std::string &request = requests[which[k]].text;
            // The first readiness of a non-blocking connect ends it. SO_ERROR tells whether the
            // connect succeeded, and a refused one ends the client.
            if (!client.connected) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    end(client);
                    continue;
                }
                client.connected = true;
            }
            // One send per readiness, so one slow client does not hold up the others; EAGAIN just
            // waits for the next poll.
            if (client.sent < request.size()) {
                const ssize_t n = ::send(
                    client.fd, request.data() + client.sent, request.size() - client.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    client.sent += static_cast<std::size_t>(n);
                else if (errno != EAGAIN && errno != EWOULDBLOCK)
                    end(client);
                continue;
            }
            // Reading goes on after the first bytes are kept, so the service's close is seen as a
            // return of 0.
            const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0 && client.start.size() < 16)
                client.start.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 16)));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                end(client);
        }
    }
    // Clients still open at the deadline are ended too, each tallied by whatever it has read so
    // far.
    for (Client &client : clients)
        if (client.fd >= 0)
            end(client);
}

// Every `interval` the thread checks each slot: it drops connections the service has closed,
// drains or trickles the live ones, and reopens empty slots from the addresses in turn.
KeptConnections::KeptConnections(int port, KeptConnectionsKind kind)
    : m_thread([this, port, kind = std::move(kind)] {
        struct Kept
        {
            int fd = -1;
            Clock::time_point opened;
        };
        std::vector<Kept> kept(static_cast<std::size_t>(kind.connections));
        // A reader that reads nothing never sees the service close: it sends its request again a
        // while later, as a client that gave up would.
        constexpr auto kUnreadRenewed = 12s;
        char scratch[65536];
        const auto close = [&](Kept &connection, bool byTheService) {
            ::close(connection.fd);
            connection.fd = -1;
            m_figures.closedByTheService += byTheService ? 1 : 0;
        };
        while (!m_stop) {
            const auto tick = Clock::now();
            for (std::size_t i = 0; i < kept.size() && !m_stop; ++i) {
                Kept &connection = kept[i];
                // A connection that reads nothing is checked with POLLRDHUP, so the service's
                // close shows without reading. After kUnreadRenewed it is closed and reopened, and
                // that close is not counted as the service's.
                if (connection.fd >= 0 && kind.unread) {
                    pollfd pfd {connection.fd, POLLRDHUP, 0};
                    const bool closed = ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR));
                    if (closed || Clock::now() - connection.opened > kUnreadRenewed)
                        close(connection, closed);
                } else if (connection.fd >= 0) {
                    // Reads until nothing is waiting. A return of 0 means the service closed. Any
                    // error other than EAGAIN counts as a close too.
                    ssize_t n = 0;
                    while ((n = ::recv(connection.fd, scratch, sizeof scratch, MSG_DONTWAIT)) > 0) { }
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                        close(connection, true);
                    else if (!kind.trickle.empty()
                        && ::send(connection.fd, kind.trickle.data(), kind.trickle.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                            < 0
                        && errno != EAGAIN && errno != EWOULDBLOCK)
                        close(connection, true);
                }
                if (connection.fd >= 0)
                    continue;
                // Each slot keeps the same source address every time it reopens.
                connection.fd = connectFrom(kind.addresses[i % kind.addresses.size()], port, kind.unread ? 4096 : 0);
                if (connection.fd < 0) {
                    ++m_figures.notOpened;
                    continue;
                }
                ++m_figures.opened;
                connection.opened = Clock::now();
                // The opening bytes go in a single non-blocking send right after connecting; a
                // failed send counts as closed by the service.
                if (!kind.opening.empty()
                    && ::send(connection.fd, kind.opening.data(), kind.opening.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
                    close(connection, true);
            }
            // Sleeping until a fixed time after the tick keeps the interval steady however long
            // the pass took.
            std::this_thread::sleep_until(tick + kind.interval);
        }
        for (Kept &connection : kept)
            if (connection.fd >= 0)
                ::close(connection.fd);
    })
{ }

KeptConnections::~KeptConnections()
{
    stop();
}

// Like HeavyReadCrowd::stop: the figures are read only after the thread has ended.
KeptConnections::Figures KeptConnections::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_figures;
}

// Each client thread computes its request once from its index and sends it again and again from
// its address, one request at a time, until stop.
BackToBack::BackToBack(
    int port, std::vector<std::string> addresses, int clients, std::function<std::string(int client)> request)
{
    for (int i = 0; i < clients; ++i)
        m_threads.emplace_back(
            [this, port, from = addresses[static_cast<std::size_t>(i) % addresses.size()], request = request(i)] {
                while (!m_stop) {
                    const TimedAnswer answer = timedRequest(from, port, request);
                    std::lock_guard lock(m_mutex);
                    // Statuses and the slowest time are shared by all threads, so they are updated
                    // under the mutex.
                    ++m_figures.statuses[answer.status];
                    m_figures.slowest = std::max(m_figures.slowest, answer.took);
                }
            });
}

BackToBack::~BackToBack()
{
    stop();
}

BackToBack::Figures BackToBack::stop()
{
    m_stop = true;
    for (std::thread &thread : m_threads)
        if (thread.joinable())
            thread.join();
    return m_figures;
}

} // namespace quorvel::backend::testing
