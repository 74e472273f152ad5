#include "http_server.h"

// Asio's awaitable.hpp uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "admission.h"
#include "client_leaving.h"
#include "connection_counts.h"
#include "http_answers.h"
#include "http_util.h"
#include "memory_trim.h"
#include "request_head.h"
#include "scheduler.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvel::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

// The longest a refused connection is read and dropped after its answer, however it keeps sending.
constexpr std::chrono::seconds kDrainWhole(2);

// Thrown out of a handler (never caught by one: it is not a std::exception) to put the request aside.
struct Parked
{
    std::string key;
    std::size_t limit;
    bool preferred;
};
struct Deferred
{
    std::chrono::milliseconds delay;
};
// Thrown out of a handler (as Parked) to wait, without a worker, for a database connection.
struct AwaitingDatabase
{
};
// Thrown out of a handler (as Parked) when there is no room for the answer it was about to build.
struct AnswerRefused
{
};

// The answer to a connection over its address's limit, sent before any of its request is read.
std::string tooManyConnectionsAnswer(std::size_t limit)
{
    const std::string body = R"({"code":"too_many_connections","details":"At most )" + std::to_string(limit)
        + R"( connections from one address are served at once; this one was closed.","hint":"Close connections )"
          R"(that are not needed, or try again in a moment.","message":"Too many connections from this address"})";
    return "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Retry-After: 1\r\nConnection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Who is at the other end of a socket: its address, the client it is for the shares (an IPv6 peer
// is its /64), and whether it is a trusted front whose requests name their clients.
struct Peer
{
    IpAddress address;
    std::string key;
    bool trusted = false;
};

Peer peerOf(const tcp::socket &socket, const TrustedProxies &trusted)
{
    boost::system::error_code unknown;
    const auto remote = socket.remote_endpoint(unknown);
    if (unknown)
        return {};
    const asio::ip::address address = remote.address();
    Peer peer;
    peer.address = address.is_v4() ? IpAddress::fromV4(address.to_v4().to_bytes())
                                   : IpAddress::fromV6(address.to_v6().to_bytes());
    peer.key = clientKey(peer.address);
    peer.trusted = trusted.trusts(peer.address);
    return peer;
}

// A request body kept in a string that grows as the bytes arrive. (Beast's string body reserves
// the declared length at once: a head declaring 25 MB would take 25 MB before a byte came.)
struct GrowingBody
{
    using value_type = std::string;

    static std::uint64_t size(const value_type &body) { return body.size(); }

    class reader
    {
    public:
        template<bool isRequest, class Fields>
        reader(http::header<isRequest, Fields> &, value_type &body)
            : m_body(body)
        { }

        void init(const boost::optional<std::uint64_t> &, beast::error_code &error) { error = {}; }

        template<class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence &buffers, beast::error_code &error)
        {
            std::size_t taken = 0;
            for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
                const asio::const_buffer buffer = *it;
                m_body.append(static_cast<const char *>(buffer.data()), buffer.size());
                taken += buffer.size();
            }
            error = {};
            return taken;
        }

        void finish(beast::error_code &error) { error = {}; }

    private:
        value_type &m_body;
    };
};

} // namespace

class Connection;

// One request on its way through the workers, from its complete arrival to its answer.
struct Exchange : Job
{
    // Wherever it goes (a worker that drops it for a client that left, the pool's hand-off, a
    // stop), its connection is let go of on the event loop, the only thread that may destroy one.
    ~Exchange() override;

    HttpServer::Impl *server = nullptr;
    std::shared_ptr<Connection> connection;
    httplib::Request request;
    httplib::Response response;
    // What is counted for its answer: the reserve it went to a worker with, then what
    // flow::reserveAnswer made room for. Read and written by its worker alone.
    std::size_t answerRoom = 0;
    // The reserve its answer needs in all: what is past answerRoom is taken when it starts (holds
    // its database connection), not while it waits.
    std::size_t answerWanted = 0;
    bool resumed = false;
    std::weak_ptr<asio::steady_timer> delay; // while it waits to run again
    bool keepAlive = true;
    // A head waiting for a worker to prove its credential, rather than a whole request.
    std::function<bool(const httplib::Request &)> proof;
    bool proven = false;
    bool proofFailed = false; // the check itself could not be made
};

thread_local Exchange *t_current = nullptr;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl>
{
    Impl(const ConnectionLimits &limits, std::size_t workerCount, Handler handler, Allowance allowance, Refusal refusal)
        : limits(limits)
        , workerCount(std::max<std::size_t>(1, workerCount))
        , handler(std::move(handler))
        , allowance(std::move(allowance))
        , refusal(std::move(refusal))
    { }

    void accept();
    void submit(std::shared_ptr<Exchange> exchange);
    void workerLoop();
    // Runs the handler (or the proof) of `exchange` and hands the exchange on. The worker keeps no
    // reference afterwards: a connection must only ever be destroyed on the event loop.
    void run(std::shared_ptr<Exchange> exchange);
    // On the event loop: `exchange`'s client has gone.
    void abandon(const std::shared_ptr<Exchange> &exchange);
    // Closes idle connections, those of the addresses that hold the most first, until at most
    // `keep` connections are left or none is idle.
    void shedIdle(std::size_t keep);
    // Closes the oldest idle connection of the address holding the most, if it holds more than
    // `than`; false when there is none.
    bool shedOne(std::size_t than);
    // Gives freed memory back to the system, on a worker, when wanted.
    void trimIfWanted();
    // On the event loop, once stopping: closes every connection that is not writing an answer, then
    // looks again until none is, or `until`; then fulfils `written`.
    void closeWhenWritten(Clock::time_point until, const std::shared_ptr<std::promise<void>> &written);
    // Every moment on the event loop: once what is held for clients has fallen far below the most
    // it held since the last trim, the memory freed meanwhile goes back to the system.
    void watchHeld();
    void wantTrim()
    {
        trimWanted = true;
        scheduler.poke();
    }

    const ConnectionLimits limits;
    const std::size_t workerCount;
    const Handler handler;
    const Allowance allowance;
    const Refusal refusal;
    Admission admission {limits};

    asio::io_context io {1};
    // Keeps the loop running while the server does, even with nothing to wait for (a stop closes
    // the acceptor and every connection before its last steps, which it posts to the loop).
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> running;
    tcp::acceptor acceptor {io};
    std::thread loop;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping {false};
    std::atomic<bool> trimWanted {false};

    // Event loop only.
    std::size_t connectionBound = 0;
    std::size_t live = 0; // connections whose socket is open
    Clock::time_point lastShed;
    // Idle connections by address, oldest first: the first to go when descriptors run short.
    ListPlace<Connection>::Lists idleByAddress;
    std::size_t draining = 0; // refused connections sending their answer
    CountsByKey openPerAddress;
    // Requests trusted fronts are forwarding, by client: that client's connections behind them.
    CountsByKey forwardedPerClient;
    std::unordered_map<Connection *, std::weak_ptr<Connection>> connections;
    std::set<std::shared_ptr<asio::steady_timer>> delays; // requests waiting to run again, a paused accept
    asio::steady_timer heldWatch {io};
    std::size_t heldPeak = 0; // the most held at once since the last trim

    // When each request runs.
    Scheduler scheduler;
};

// Writes `answer` if the socket takes it at once, then closes: for refusals when many come at once.
void answerAndClose(tcp::socket &socket, const std::string &answer)
{
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(answer), ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // What the client has sent already is read, so that closing ends the connection in order
    // rather than with a reset that would lose the answer.
    std::array<char, 4096> sink;
    for (int i = 0; i < 16; ++i) {
        boost::system::error_code error;
        if (socket.read_some(asio::buffer(sink), error) == 0 || error)
            break;
    }
    socket.close(ignored);
}

// Once this much has been held for clients at once, freed memory is given back to the system
// when the holding has fallen to a quarter of it.
constexpr std::size_t kTrimAfterBytes = 4u << 20;
constexpr std::chrono::milliseconds kHeldWatch(250);
// What a connection costs besides itself: the event loop's state for its socket and timer, and its
// places in the server's maps and lists.
constexpr std::size_t kConnectionUpkeep = 1024;
// What a refused connection reads and drops while it drains.
constexpr std::size_t kDrainBuffer = 4096;
// A request with the workers (whole, or a head whose credential a worker checks): its exchange,
// beside the head, body and answer it carries, which are counted as they are.
constexpr std::size_t kExchangeUpkeep = sizeof(Exchange) + 64;
// How long a stop lets the answers of the requests it let finish be written.
constexpr std::chrono::milliseconds kStopWrites {1000};

// One client connection, driven by the event loop alone.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    enum class Phase { Idle, Head, Body, Working, Writing, Draining };

    Connection(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, Peer peer, bool admitted)
        : m_server(std::move(server))
        , m_socket(std::move(socket))
        , m_timer(m_server->io)
        , m_peer(std::move(peer))
        , m_address(m_peer.key)
        , m_admitted(admitted)
    {
        // A front's connection holds for no one client: between requests only the bound counts it,
        // and during one its client's share does.
        if (!m_peer.trusted)
            m_holder.keys.push_back("address:" + m_address);
        m_holder.lasting = m_holder.keys.size();
    }

    ~Connection()
    {
        stopWatching();
        m_idle.leave(m_server->idleByAddress, m_address);
        uncount();
        m_forwarded.giveBack();
        m_server->admission.release(m_holder);
        if (m_admitted)
            countDown(m_server->openPerAddress, m_address);
        if (m_phase == Phase::Draining && m_server->draining > 0)
            --m_server->draining;
        m_server->connections.erase(this);
    }

    void start()
    {
        m_server->connections[this] = weak_from_this();
        ++m_server->live;
        if (!m_admitted) {
            m_out = tooManyConnectionsAnswer(m_server->limits.perAddress);
            writeThenDrain();
            return;
        }
        // The connection itself is held for its address from the start, idle or not.
        if (const int refusal = m_server->admission.connection(m_holder, holding()))
            return refuse(refusal);
        awaitRequest();
    }

    // Writing an answer: a stop lets it be sent.
    bool writing() const { return m_phase == Phase::Writing && m_socket.is_open(); }

    void close()
    {
        stopWatching();
        m_idle.leave(m_server->idleByAddress, m_address);
        uncount();
        ++m_generation;
        m_timer.cancel();
        boost::system::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    // Room for the answer a worker is about to build for this connection's request (see
    // flow::reserveAnswer); 0 when a read may not build it.
    std::size_t answerRoom(const std::string &method, std::size_t bytes, std::size_t least)
    {
        // No one is left to read it.
        if (!m_socket.is_open() && Admission::isRead(method))
            return 0;
        return m_server->admission.answerRoom(m_holder, method, m_working, bytes, least);
    }

    // Room for the whole reserve of a request about to start, `bytes` beside what it holds: refused
    // (0) when its client's shares or the bound cannot have it, since nothing of it has run yet.
    std::size_t startRoom(std::size_t bytes)
    {
        if (!m_socket.is_open())
            return 0;
        return m_server->admission.hold(m_holder, m_working + bytes) ? bytes : 0;
    }

    // A request going back to wait: what its answer's reserve grew to beyond `bytes` goes back.
    std::size_t keepRoom(std::size_t bytes)
    {
        m_server->admission.hold(m_holder, m_working + bytes, true);
        return bytes;
    }

    // A worker's answer (or the outcome of a proof) is back on the event loop.
    void answered(const std::shared_ptr<Exchange> &exchange)
    {
        stopWatching();
        if (exchange->proof) {
            // The head comes back to its connection, which reads the body (or refuses) with it.
            m_head = std::move(exchange->request);
            if (!m_socket.is_open())
                return;
            if (exchange->proofFailed)
                return refuse(503);
            if (!exchange->proven)
                return refuse(401);
            startBody(m_allowance.provenLimit);
            return;
        }
        if (!m_socket.is_open())
            return;
        ++m_served;
        m_keepAlive = exchange->keepAlive
            && m_served < std::max<std::size_t>(1, m_server->limits.maxRequestsPerConnection) && !m_server->stopping;
        httplib::Response &response = exchange->response;
        // The body has served its purpose; the answer is held until its reader takes it, in place
        // of what was reserved for it.
        if (!m_server->admission.answer(m_holder, exchange->request.method, base() + response.body.size() + 1024)) {
            response = httplib::Response();
            response.status = 503;
            m_server->refusal(exchange->request, 503, response);
            if (!response.has_header("Retry-After"))
                response.set_header("Retry-After", "1");
            m_keepAlive = false;
            m_server->admission.hold(m_holder, base());
        }
        writeResponse(exchange->request.method == "HEAD", response);
    }

private:
    void uncount()
    {
        if (m_counted) {
            m_counted = false;
            --m_server->live;
        }
    }

    bool hold(std::size_t wanted) { return m_server->admission.hold(m_holder, wanted); }

    // What the connection holds between requests: itself, its read buffer and the parsed head.
    std::size_t base() const
    {
        return sizeof(Connection) + kConnectionUpkeep + m_buffer.capacity() + m_headCost + (m_sink ? kDrainBuffer : 0);
    }

    // What it holds now: the above, and the body being read with the worker's share of it.
    std::size_t holding() const
    {
        std::size_t bytes = base();
        if (m_parser && m_phase == Phase::Body) {
            const std::string &body = m_parser->get().body();
            bytes += body.capacity() + (std::max<std::size_t>(1, m_allowance.heldPerByte) - 1) * body.size();
        }
        return bytes;
    }

    // Arms the connection's one deadline; when it passes, the connection is closed.
    void armDeadline(Clock::time_point deadline)
    {
        const std::uint64_t generation = ++m_generation;
        m_timer.expires_at(deadline);
        m_timer.async_wait([self = shared_from_this(), generation](const boost::system::error_code &error) {
            if (!error && generation == self->m_generation) {
                boost::system::error_code ignored;
                self->m_socket.close(ignored);
            }
        });
    }

    void disarm()
    {
        ++m_generation;
        m_timer.cancel();
    }

    void awaitRequest()
    {
        m_phase = Phase::Idle;
        if (m_buffer.size() > 0) {
            readHead();
            return;
        }
        // An idle connection keeps no buffer.
        m_buffer.shrink_to_fit();
        hold(base());
        armDeadline(Clock::now() + m_server->limits.idle);
        // Waiting for a request with nothing of one read: closing it loses nothing.
        if (m_admitted)
            m_idle.enter(m_server->idleByAddress, m_address, this);
        m_socket.async_wait(
            tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code &error) {
                self->m_idle.leave(self->m_server->idleByAddress, self->m_address);
                if (error || !self->m_socket.is_open())
                    return self->close();
                self->readHead();
            });
    }

    void readHead()
    {
        m_phase = Phase::Head;
        m_parser.emplace();
        m_parser->header_limit(
            static_cast<std::uint32_t>(std::min<std::size_t>(m_server->limits.maxHeadBytes, 1u << 30)));
        m_parser->eager(false);
        // The body's limit is decided from the head (startBody); until then the parser takes any.
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        m_head = httplib::Request();
        m_headBytes = 0;
        m_unparsedChecked = 0;
        m_headLines = {};
        m_allowance = BodyAllowance();
        armDeadline(Clock::now() + m_server->limits.requestHead);
        pump();
    }

    // Parses what the read buffer holds, then reads more until the head, or the whole request, is in.
    void pump()
    {
        while (m_buffer.size() > 0) {
            if (m_phase == Phase::Body && m_parser->is_done())
                break;
            if (m_phase == Phase::Head) {
                const auto unparsed = m_buffer.data();
                if (Admission::tooManyFields(
                        std::string_view(static_cast<const char *>(unparsed.data()), unparsed.size()), m_headLines))
                    return refuse(431);
            }
            beast::error_code error;
            const std::size_t used = m_parser->put(m_buffer.data(), error);
            m_buffer.consume(used);
            if (used > 0) {
                m_unparsedChecked = 0;
                m_headLines.taken(used);
            }
            if (m_phase == Phase::Head) {
                // The parser may take the request line before the fields: the head counts whole.
                m_headBytes += used;
                if (m_headBytes > m_server->limits.maxHeadBytes)
                    return refuse(431);
            }
            if (error == http::error::need_more) {
                // What is left waits for a line's end: the head's, or a chunk line's or trailer's.
                const auto unparsed = m_buffer.data();
                const std::string_view text(static_cast<const char *>(unparsed.data()), unparsed.size());
                if (Admission::bareLineFeed(text, m_unparsedChecked))
                    return refuse(400);
                m_unparsedChecked = text.size();
                break;
            }
            if (error)
                return refuseUnreadable(error);
            if (m_phase == Phase::Head && m_parser->is_header_done())
                return onHead();
            if (used == 0)
                break;
        }
        if (m_phase == Phase::Head && m_parser->is_header_done())
            return onHead();
        if (m_phase == Phase::Body && m_parser->is_done())
            return bodyComplete();
        if (m_phase == Phase::Body)
            armDeadline(bodyDeadline(m_server->limits, Clock::now(), m_bodyStart, m_parser->get().body().size()));
        // What was read is counted there, with the room made for more.
        readSome();
    }

    void readSome()
    {
        const ConnectionLimits &limits = m_server->limits;
        const bool inHead = m_phase == Phase::Head;
        // What may stand in the buffer unparsed: a head, or a chunk line or trailer of a body.
        const std::size_t bound
            = inHead ? limits.maxHeadBytes - std::min(m_headBytes, limits.maxHeadBytes) : limits.maxFramingBytes;
        if (m_buffer.size() >= bound)
            return refuse(Admission::overlong(inHead));
        const std::size_t step = inHead ? 4096 : 65536;
        const std::size_t room
            = std::min(bound - m_buffer.size(), std::max(step, m_buffer.capacity() - m_buffer.size()));
        m_buffer.max_size(std::max(bound, m_buffer.size()));
        const auto space = m_buffer.prepare(room);
        if (!hold(holding()))
            return refuse(503);
        m_socket.async_read_some(
            space, [self = shared_from_this()](const boost::system::error_code &error, std::size_t bytes) {
                self->m_buffer.commit(bytes);
                if (!self->m_socket.is_open())
                    return self->close();
                if (error == asio::error::eof && self->m_phase == Phase::Body) {
                    beast::error_code parsed;
                    self->m_parser->put_eof(parsed);
                    if (!parsed && self->m_parser->is_done())
                        return self->bodyComplete();
                    return self->close();
                }
                if (error)
                    return self->close();
                self->pump();
            });
    }

    // A request the parser cannot read: answered when the fault is the client's, else closed.
    void refuseUnreadable(const beast::error_code &error)
    {
        if (const int refusal = Admission::unreadable(error, m_phase == Phase::Head))
            return refuse(refusal);
        close();
    }

    void onHead()
    {
        disarm();
        const auto &header = m_parser->get();
        // Too many fields is refused before they are copied: the copy costs more than their bytes.
        if (static_cast<std::size_t>(std::distance(header.begin(), header.end())) > Admission::kMostHeaderFields)
            return refuse(431);
        m_head = requestHeadOf(header);
        httplib::Request &head = m_head;
        head.remote_addr = m_address;
        boost::system::error_code ignored;
        const auto remote = m_socket.remote_endpoint(ignored);
        head.remote_port = remote.port();
        Admission &admission = m_server->admission;
        if (const int refusal = Admission::framing(header))
            return refuse(refusal);
        if (m_peer.trusted && !forward(head))
            return;
        // The parsed head is held until the answer is sent: a head of many tiny fields or query
        // keys costs far more than its bytes.
        m_headCost = headCost(head);
        if (const int refusal = admission.head(m_holder, holding(), head.headers.size()))
            return refuse(refusal);
        m_allowance = m_server->allowance(head);
        if (const int refusal = admission.account(m_holder, m_allowance.account))
            return refuse(refusal);
        if (m_allowance.refuse != 0)
            return refuse(m_allowance.refuse);
        const auto declared = m_parser->content_length();
        const bool chunked = m_parser->chunked();
        const bool overLimit = chunked || (declared && *declared > m_allowance.limit);
        if (overLimit && m_allowance.prove && (chunked || *declared <= m_allowance.provenLimit)) {
            // Only a worker can check this head's credential; the body waits unread meanwhile. The
            // head goes with the check, not a copy of it: it is held, and charged, once.
            if (!hold(holding() + kExchangeUpkeep))
                return refuse(503);
            auto exchange = std::make_shared<Exchange>();
            exchange->connection = shared_from_this();
            exchange->request = std::move(m_head);
            exchange->proof = m_allowance.prove;
            // It may wait for a worker, or for its address's share, as a whole request would.
            work(std::move(exchange));
            return;
        }
        startBody(m_allowance.limit);
    }

    void startBody(std::size_t limit)
    {
        // A declared body over its limit, or that would not fit what the client may hold now, is
        // refused before it is read.
        std::optional<std::uint64_t> declared;
        if (const auto length = m_parser->content_length(); length && !m_parser->chunked())
            declared = *length;
        if (const int refusal = m_server->admission.body(m_holder, declared, limit, m_allowance.heldPerByte))
            return refuse(refusal);
        m_phase = Phase::Body;
        m_parser->body_limit(limit);
        m_parser->eager(true);
        m_bodyStart = Clock::now();
        if (m_parser->is_done())
            return bodyComplete();
        const auto &header = m_parser->get();
        const auto expect = header[http::field::expect];
        if (equalsIgnoringCase(std::string_view(expect.data(), expect.size()), "100-continue")) {
            m_out = "HTTP/1.1 100 Continue\r\n\r\n";
            armDeadline(Clock::now() + m_server->limits.write);
            asio::async_write(m_socket, asio::buffer(m_out),
                [self = shared_from_this()](const boost::system::error_code &error, std::size_t) {
                    if (error)
                        return self->close();
                    self->pump();
                });
            return;
        }
        pump();
    }

    void bodyComplete()
    {
        disarm();
        // What the worker will make of the body, and the reserve of a small answer, are counted
        // before it goes to the workers; a larger answer's reserve is taken when it starts (a
        // request waiting holds nothing others need).
        m_working = holding() + kExchangeUpkeep;
        const std::size_t reserve = std::min(m_allowance.answerReserve, BodyAllowance::kSmallAnswerReserve);
        if (const int refusal = m_server->admission.work(m_holder, m_working, reserve))
            return refuse(refusal);
        m_phase = Phase::Working;
        auto exchange = std::make_shared<Exchange>();
        exchange->answerRoom = reserve;
        exchange->answerWanted = m_allowance.answerReserve;
        exchange->connection = shared_from_this();
        exchange->request = std::move(m_head);
        exchange->request.body = std::move(m_parser->get().body());
        exchange->keepAlive = m_parser->keep_alive();
        m_parser.reset();
        work(std::move(exchange));
    }

    // Hands the request to the workers, and watches meanwhile whether its client leaves: then no
    // one waits for its answer, and the work is dropped wherever it is.
    void work(std::shared_ptr<Exchange> exchange)
    {
        m_phase = Phase::Working;
        m_exchange = exchange;
        ++m_works;
        // A client that closed before its request was read (a busy loop reads late) is not served,
        // nor one that shut its sending side after it: as common servers do, that is taken as gone.
        if (clientGone(m_socket.native_handle()))
            return close();
        m_server->submit(std::move(exchange));
        watchLeaving(m_works);
    }

    // Its close, not its next byte, decides: what it sends meanwhile (a CR LF, its next request) is
    // left unread, for the next request. Should the system refuse one more watch (its limit of
    // them), the request runs to its end as if its client stayed.
    void watchLeaving(std::uint64_t works)
    {
        m_leaving = asio::use_service<LeavingWatch>(m_server->io)
                        .watch(m_socket.native_handle(), [weak = weak_from_this(), works] {
                            const auto self = weak.lock();
                            if (!self || self->m_phase != Phase::Working || works != self->m_works
                                || !self->m_socket.is_open())
                                return;
                            // What it asked for is dropped.
                            if (const auto exchange = self->m_exchange.lock())
                                self->m_server->abandon(exchange);
                            self->close();
                        });
    }

    // Before the socket closes (see LeavingWatch::watch), and once the work is back.
    void stopWatching()
    {
        if (m_leaving != 0)
            asio::use_service<LeavingWatch>(m_server->io).stop(std::exchange(m_leaving, 0));
    }

    void writeResponse(bool headOnly, httplib::Response &response)
    {
        m_phase = Phase::Writing;
        const int status = response.status <= 0 ? 500 : response.status;
        m_body = std::move(response.body);
        if (status == 204 || status == 304)
            m_body.clear();
        m_out = serializeHead(status, response.headers, m_body.size(), m_keepAlive);
        if (headOnly)
            m_body.clear();
        armDeadline(Clock::now() + writeAllowance(m_server->limits, m_out.size() + m_body.size()));
        const std::array<asio::const_buffer, 2> buffers {asio::buffer(m_out), asio::buffer(m_body)};
        asio::async_write(
            m_socket, buffers, [self = shared_from_this()](const boost::system::error_code &error, std::size_t) {
                std::string().swap(self->m_body);
                std::string().swap(self->m_out);
                self->m_headCost = 0;
                self->m_server->admission.forgetRequest(self->m_holder);
                self->m_forwarded.giveBack();
                self->hold(self->base());
                if (error || !self->m_keepAlive)
                    return self->close();
                self->awaitRequest();
            });
    }

    // An answer the server gives itself before the request is read: the connection ends after it.
    void refuse(int status)
    {
        if (!m_socket.is_open())
            return close();
        httplib::Response response;
        response.status = status;
        m_server->refusal(m_head, status, response);
        if (status == 503 && !response.has_header("Retry-After"))
            response.set_header("Retry-After", "1");
        refuseWith(serializeHead(response.status, response.headers, response.body.size(), false) + response.body);
    }

    void refuseWith(std::string answer)
    {
        // The refusal is made: the head goes with its charge, not after the drain.
        m_parser.reset();
        m_head = httplib::Request();
        m_headCost = 0;
        m_out = std::move(answer);
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        m_server->admission.forgetRequest(m_holder);
        m_forwarded.giveBack();
        hold(base());
        writeThenDrain();
    }

    // A trusted front's request is its client's, named by X-Forwarded-For: it counts as one of the
    // client's connections and holds in the client's share until it is answered. False when it is
    // refused for either.
    bool forward(httplib::Request &head)
    {
        std::vector<std::string_view> forwardedFor;
        for (auto [it, end] = head.headers.equal_range("X-Forwarded-For"); it != end; ++it)
            forwardedFor.emplace_back(it->second);
        const std::string client = clientKey(m_server->limits.trustedProxies.clientOf(m_peer.address, forwardedFor));
        head.remote_addr = client;
        const std::size_t cap = m_server->limits.perAddress;
        if (!m_forwarded.take(m_server->forwardedPerClient, client, cap)) {
            refuseWith(tooManyConnectionsAnswer(cap));
            return false;
        }
        if (const int refusal = m_server->admission.client(m_holder, client)) {
            refuse(refusal);
            return false;
        }
        return true;
    }

    // Sends m_out, stops sending, reads and drops what still comes for a moment, then closes. When
    // many refused connections are doing so at once, the answer is sent only if the socket takes
    // it at once, and the connection is closed.
    void writeThenDrain()
    {
        if (m_server->draining >= m_server->limits.manyRefused) {
            disarm();
            answerAndClose(m_socket, m_out);
            return;
        }
        m_phase = Phase::Draining;
        ++m_server->draining;
        const ConnectionLimits &limits = m_server->limits;
        armDeadline(Clock::now() + limits.write);
        asio::async_write(m_socket, asio::buffer(m_out),
            [self = shared_from_this()](const boost::system::error_code &error, std::size_t) {
                if (error)
                    return self->close();
                boost::system::error_code ignored;
                self->m_socket.shutdown(tcp::socket::shutdown_send, ignored);
                self->m_drainEnd = Clock::now() + kDrainWhole;
                // Counted past the bound: a refusal is not refused.
                self->m_sink = std::make_unique<std::array<char, kDrainBuffer>>();
                self->m_server->admission.hold(self->m_holder, self->base(), true);
                self->drain();
            });
    }

    // Reads and drops what the client still sends until it pauses for refusalDrain (a client still
    // sending the body the answer refused keeps its connection, so that it can read the answer
    // rather than meet a reset), and for kDrainWhole at most.
    void drain()
    {
        armDeadline(std::min(Clock::now() + m_server->limits.refusalDrain, m_drainEnd));
        m_socket.async_read_some(
            asio::buffer(*m_sink), [self = shared_from_this()](const boost::system::error_code &error, std::size_t) {
                if (error)
                    return self->close();
                self->drain();
            });
    }

    std::shared_ptr<HttpServer::Impl> m_server;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::uint64_t m_generation = 0;
    Peer m_peer;
    std::string m_address; // the peer's client key
    bool m_admitted;
    // Of a trusted front's request being served: its place among its client's connections.
    CountedPlace m_forwarded;
    Phase m_phase = Phase::Idle;
    ListPlace<Connection> m_idle; // while it waits for a request
    bool m_counted = true;
    Holder m_holder;
    std::size_t m_headBytes = 0; // of the head being read, taken by the parser
    std::size_t m_headCost = 0; // what its parsed form holds
    std::size_t m_working = 0; // what the request being worked on holds, its answer's room aside
    // Of what is left unparsed, the bytes already looked at for a bare LF.
    std::size_t m_unparsedChecked = 0;
    Admission::HeadLines m_headLines; // of the head being read, before the parser takes it

    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<GrowingBody>> m_parser;
    httplib::Request m_head;
    BodyAllowance m_allowance;
    Clock::time_point m_bodyStart;
    std::size_t m_served = 0;
    bool m_keepAlive = true;
    std::string m_out;
    std::string m_body;
    std::unique_ptr<std::array<char, kDrainBuffer>> m_sink; // only while draining
    Clock::time_point m_drainEnd;
    std::weak_ptr<Exchange> m_exchange; // the request being worked on
    std::uint64_t m_works = 0; // requests handed to the workers so far
    std::uint64_t m_leaving = 0; // its watch while the workers have its request
};

void HttpServer::Impl::accept()
{
    acceptor.async_accept([self = shared_from_this()](const boost::system::error_code &error, tcp::socket socket) {
        if (self->stopping || !self->acceptor.is_open())
            return;
        if (error) {
            // Out of descriptors, or a connection reset before it was taken: make room by closing
            // idle connections, and try again in a moment rather than spinning.
            if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space)
                self->shedIdle(self->live * 3 / 4);
            auto pause = std::make_shared<asio::steady_timer>(self->io, std::chrono::milliseconds(50));
            self->delays.insert(pause);
            pause->async_wait([self, pause](const boost::system::error_code &waited) {
                self->delays.erase(pause);
                if (!waited)
                    self->accept();
            });
            return;
        }
        // Near the bound of all connections, the idle ones of the addresses that hold the most go
        // first, in one batch.
        const std::size_t bound = std::max<std::size_t>(1, self->connectionBound);
        if (self->live >= bound - bound / 8) {
            const auto now = Clock::now();
            if (now - self->lastShed >= std::chrono::milliseconds(100)) {
                self->lastShed = now;
                self->shedIdle(bound - bound / 4);
            }
        }
        if (self->live >= bound) {
            // At the bound a newcomer takes the place of an idle connection of an address that
            // holds more than its own does; else it is refused at once.
            const auto open = self->openPerAddress.find(peerOf(socket, self->limits.trustedProxies).key);
            if (!self->shedOne(open == self->openPerAddress.end() ? 0 : open->second)) {
                static const std::string busy
                    = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
                      "Retry-After: 1\r\nConnection: close\r\nContent-Length: 34\r\n\r\n"
                      R"({"message":"Too many connections"})";
                answerAndClose(socket, busy);
                self->accept();
                return;
            }
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // What the kernel keeps of answers not yet read has a fixed size, not one it grows.
        if (self->limits.sendBuffer > 0)
            socket.set_option(asio::socket_base::send_buffer_size(
                                  static_cast<int>(std::min<std::size_t>(self->limits.sendBuffer, 1u << 30))),
                ignored);
        Peer peer = peerOf(socket, self->limits.trustedProxies);
        std::size_t &open = self->openPerAddress[peer.key];
        // A front is counted (its idle connections are shed as anyone's) but not capped: its
        // requests are capped per client as they arrive.
        const bool admitted = peer.trusted || self->limits.perAddress == 0 || open < self->limits.perAddress;
        if (admitted)
            ++open;
        std::make_shared<Connection>(self, std::move(socket), std::move(peer), admitted)->start();
        self->accept();
    });
}

void HttpServer::Impl::shedIdle(std::size_t keep)
{
    if (live <= keep)
        return;
    // The addresses holding the most first, ordered once.
    std::vector<std::pair<std::size_t, std::string>> order;
    order.reserve(idleByAddress.size());
    for (const auto &[address, idle] : idleByAddress) {
        const auto open = openPerAddress.find(address);
        order.emplace_back(open == openPerAddress.end() ? idle.size() : open->second, address);
    }
    std::sort(order.begin(), order.end(), std::greater<>());
    for (const auto &[count, address] : order) {
        while (live > keep) {
            const auto idle = idleByAddress.find(address);
            if (idle == idleByAddress.end())
                break;
            // Closing takes it off the idle list (and the address off the map with its last).
            idle->second.front()->close();
        }
        if (live <= keep)
            return;
    }
}

bool HttpServer::Impl::shedOne(std::size_t than)
{
    std::string most;
    std::size_t mostOpen = 0;
    for (const auto &[address, idle] : idleByAddress) {
        const auto open = openPerAddress.find(address);
        const std::size_t count = open == openPerAddress.end() ? idle.size() : open->second;
        if (count > mostOpen) {
            mostOpen = count;
            most = address;
        }
    }
    if (mostOpen <= than)
        return false;
    // Closing takes it off the idle list.
    idleByAddress[most].front()->close();
    return true;
}

void HttpServer::Impl::closeWhenWritten(Clock::time_point until, const std::shared_ptr<std::promise<void>> &written)
{
    std::vector<std::shared_ptr<Connection>> open;
    for (const auto &[raw, weak] : connections)
        if (auto connection = weak.lock())
            open.push_back(std::move(connection));
    bool writing = false;
    for (const auto &connection : open) {
        if (connection->writing())
            writing = true;
        else
            connection->close();
    }
    if (!writing || Clock::now() >= until) {
        written->set_value();
        return;
    }
    // Kept with the delays, which the stop's last step cancels.
    auto again = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(5));
    delays.insert(again);
    again->async_wait([self = shared_from_this(), until, written, again](const boost::system::error_code &error) {
        self->delays.erase(again);
        if (error)
            return written->set_value();
        self->closeWhenWritten(until, written);
    });
}

void HttpServer::Impl::trimIfWanted()
{
    if (trimWanted.exchange(false))
        releaseFreeMemory();
}

void HttpServer::Impl::watchHeld()
{
    heldWatch.expires_after(kHeldWatch);
    heldWatch.async_wait([self = shared_from_this()](const boost::system::error_code &error) {
        if (error || self->stopping)
            return;
        Ledger &ledger = self->admission.ledger();
        self->heldPeak = std::max(self->heldPeak, ledger.takePeak());
        // Whatever the crowd sent, what it held is freed by now: the allocator would keep it.
        if (self->heldPeak >= kTrimAfterBytes && ledger.total() <= self->heldPeak / 4) {
            self->heldPeak = ledger.total();
            self->wantTrim();
        }
        self->watchHeld();
    });
}

Exchange::~Exchange()
{
    if (server && connection)
        asio::post(server->io, [connection = std::move(connection)] {});
}

void HttpServer::Impl::submit(std::shared_ptr<Exchange> exchange)
{
    exchange->server = this;
    if (exchange->turns.network.empty())
        exchange->turns = {networkOf(exchange->request.remote_addr), "address:" + exchange->request.remote_addr};
    scheduler.submit(std::move(exchange));
}

void HttpServer::Impl::abandon(const std::shared_ptr<Exchange> &exchange)
{
    scheduler.abandon(exchange);
    if (const auto timer = exchange->delay.lock())
        timer->cancel();
}

void HttpServer::Impl::workerLoop()
{
    while (!stopping) {
        if (std::shared_ptr<Job> job = scheduler.next([this] { return trimWanted.load(); }))
            run(std::static_pointer_cast<Exchange>(std::move(job)));
        trimIfWanted();
    }
}

void HttpServer::Impl::run(std::shared_ptr<Exchange> exchange)
{
    const bool proving = static_cast<bool>(exchange->proof);
    httplib::Request &request = exchange->request;
    exchange->response = httplib::Response();
    std::optional<Parked> parked;
    std::optional<Deferred> deferred;
    bool awaitingDatabase = false;
    if (!scheduler.abandoned(*exchange)) {
        t_current = exchange.get();
        const PgRequest::Scope database(exchange->database.get());
        try {
            if (proving)
                exchange->proven = exchange->proof(request);
            else
                handler(request, exchange->response);
        } catch (const Parked &p) {
            parked = p;
        } catch (const Deferred &d) {
            deferred = d;
        } catch (const AwaitingDatabase &) {
            awaitingDatabase = true;
        } catch (const AnswerRefused &) {
            // Nothing was built: the answer is the server's own 503, and the connection ends after it.
            exchange->response = httplib::Response();
            refusal(request, 503, exchange->response);
            if (!exchange->response.has_header("Retry-After"))
                exchange->response.set_header("Retry-After", "1");
            exchange->keepAlive = false;
        } catch (...) {
            exchange->proven = false;
            exchange->proofFailed = proving;
            exchange->response = httplib::Response();
            if (!proving)
                refusal(request, 500, exchange->response);
        }
        t_current = nullptr;
    }
    if (!parked && !deferred && !awaitingDatabase && !proving)
        // The handler is done with the body: it goes here, on the worker, with what was made of it.
        std::string().swap(request.body);
    using Ended = Scheduler::Ended;
    const Ended how = parked ? Ended::WaitsForShare
        : awaitingDatabase   ? Ended::WaitsForDatabase
        : deferred           ? Ended::Deferred
                             : Ended::Done;
    if (!scheduler.ended(exchange, how, parked ? parked->key : std::string(), parked ? parked->limit : 0,
            parked && parked->preferred))
        return;
    if (deferred) {
        exchange->resumed = true;
        asio::post(io, [self = shared_from_this(), exchange = std::move(exchange), delay = deferred->delay] {
            auto timer = std::make_shared<asio::steady_timer>(self->io, delay);
            self->delays.insert(timer);
            exchange->delay = timer;
            timer->async_wait([self, exchange, timer](const boost::system::error_code &error) {
                self->delays.erase(timer);
                if (!error && !self->stopping)
                    self->submit(exchange);
            });
        });
        return;
    }
    asio::post(io, [exchange = std::move(exchange)] { exchange->connection->answered(exchange); });
}

HttpServer::HttpServer(
    const ConnectionLimits &limits, std::size_t workers, Handler handler, Allowance allowance, Refusal refusal)
    : m_impl(std::make_shared<Impl>(limits, workers, std::move(handler), std::move(allowance), std::move(refusal)))
{ }

HttpServer::~HttpServer()
{
    stop();
}

int HttpServer::bindAndListen(const std::string &host, int port)
{
    Impl &impl = *m_impl;
    boost::system::error_code error;
    const auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, error);
    if (error)
        throw std::runtime_error("cannot listen on " + host + ": not an IP address");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    impl.acceptor.open(endpoint.protocol());
    // Lets a restarted service take its port while old connections linger in TIME_WAIT; it does
    // not let two services listen on one port.
    impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl.acceptor.bind(endpoint, error);
    if (error) {
        impl.acceptor.close();
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + error.message()
            + (error == asio::error::address_in_use
                    ? " (another program, or another quorvel-backend, is listening there)"
                    : ""));
    }
    impl.acceptor.listen(std::max(1, impl.limits.listenBacklog));
    return impl.acceptor.local_endpoint().port();
}

void HttpServer::start()
{
    Impl &impl = *m_impl;
    std::size_t descriptors = impl.limits.descriptorLimit;
    if (descriptors == 0) {
        rlimit found {};
        descriptors = ::getrlimit(RLIMIT_NOFILE, &found) == 0 && found.rlim_cur != RLIM_INFINITY
            ? static_cast<std::size_t>(found.rlim_cur)
            : std::size_t(1) << 20;
    }
    impl.connectionBound = impl.limits.maxConnections > 0
        ? impl.limits.maxConnections
        : descriptors - std::min(impl.limits.descriptorReserve, descriptors / 4);
    for (std::size_t i = 0; i < impl.workerCount; ++i)
        impl.workers.emplace_back([&impl] { impl.workerLoop(); });
    impl.accept();
    impl.watchHeld();
    impl.running.emplace(impl.io.get_executor());
    impl.loop = std::thread([&impl] { impl.io.run(); });
}

void HttpServer::stop()
{
    Impl &impl = *m_impl;
    if (impl.stopping.exchange(true))
        return;
    // No new connection; requests not started are dropped (nothing of theirs ran), those running
    // end as they would.
    asio::post(impl.io, [&impl] {
        boost::system::error_code ignored;
        impl.acceptor.close(ignored);
    });
    impl.scheduler.stop();
    for (std::thread &worker : impl.workers)
        worker.join();
    impl.workers.clear();
    // The answers of what ran are on the loop's queue now, ahead of this: they are written, within
    // kStopWrites, before every connection closes. A client that does not read its answer keeps
    // the stop no longer than that.
    if (impl.loop.joinable()) {
        auto written = std::make_shared<std::promise<void>>();
        std::future<void> done = written->get_future();
        asio::post(impl.io, [&impl, written] { impl.closeWhenWritten(Clock::now() + kStopWrites, written); });
        done.wait_for(kStopWrites + std::chrono::seconds(1));
    }
    asio::post(impl.io, [&impl] {
        std::vector<std::shared_ptr<Connection>> open;
        for (const auto &[raw, weak] : impl.connections)
            if (auto connection = weak.lock())
                open.push_back(std::move(connection));
        for (const auto &connection : open)
            connection->close();
        for (const auto &timer : impl.delays)
            timer->cancel();
        impl.heldWatch.cancel();
    });
    if (impl.loop.joinable()) {
        asio::post(impl.io, [&impl] {
            impl.running.reset();
            impl.io.stop();
        });
        impl.loop.join();
    }
    // What the loop had not run yet ends now, with every socket closed and every timer cancelled:
    // its handlers hold connections, which hold the server, and would otherwise never be freed.
    impl.io.restart();
    impl.io.poll();
}

std::string HttpServer::raiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return "open descriptors: the limit could not be read";
    const auto text
        = [](rlim_t value) { return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value); };
    const rlim_t before = limit.rlim_cur;
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "open descriptors: soft limit " + text(before) + " (could not be raised), hard limit "
                + text(limit.rlim_max);
    }
    return "open descriptors: soft limit " + text(limit.rlim_cur)
        + (before != limit.rlim_cur ? " (raised from " + text(before) + ")" : std::string()) + ", hard limit "
        + text(limit.rlim_max);
}

namespace flow {

// Takes the rest of `exchange`'s answer reserve as it starts (AnswerRefused when it cannot).
void reserveToStart(Exchange &exchange);

void holdShare(const std::string &key, std::size_t limit, bool preferred)
{
    Exchange *exchange = t_current;
    if (exchange && !exchange->server->scheduler.holdShare(*exchange, key, limit))
        throw Parked {key, limit, preferred};
}

void setAccount(const std::string &account)
{
    if (t_current && !account.empty())
        t_current->turns.account = account;
}

void awaitDatabase(PgPool &pool)
{
    Exchange *exchange = t_current;
    if (!exchange)
        return;
    if (!exchange->server->scheduler.awaitDatabase(*exchange, pool))
        throw AwaitingDatabase {};
    takeAnswerReserve();
}

void takeAnswerReserve()
{
    Exchange *exchange = t_current;
    if (exchange && exchange->answerWanted > exchange->answerRoom)
        reserveToStart(*exchange);
}

void runAgainAfter(std::chrono::milliseconds delay)
{
    if (!t_current) {
        std::this_thread::sleep_for(delay);
        return;
    }
    throw Deferred {delay};
}

bool resumed()
{
    return t_current && t_current->resumed;
}

namespace {

// Asks the event loop, which alone counts what is held for clients, for room for `exchange`'s
// answer (`room` on its connection), and waits the moment it takes to answer. None, or less than
// `least`: the answer is refused (AnswerRefused).
std::size_t roomFromLoop(Exchange &exchange, std::size_t least, std::function<std::size_t(Connection &connection)> room)
{
    struct Reply
    {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<std::size_t> room;
    };
    auto reply = std::make_shared<Reply>();
    asio::post(exchange.server->io, [connection = exchange.connection, room = std::move(room), reply] {
        const std::size_t given = room(*connection);
        {
            std::lock_guard lock(reply->mutex);
            reply->room = given;
        }
        reply->ready.notify_one();
    });
    std::unique_lock lock(reply->mutex);
    // The loop runs until every worker is done, so it answers; a loop that did not would refuse.
    if (!reply->ready.wait_for(lock, std::chrono::seconds(30), [&] { return reply->room.has_value(); })
        || *reply->room == 0 || *reply->room < least)
        throw AnswerRefused {};
    exchange.answerRoom = *reply->room;
    return *reply->room;
}

} // namespace

void awaitDatabaseAgain(PgPool &pool)
{
    Exchange *exchange = t_current;
    if (!exchange)
        return;
    // It waits holding no more of a reserve than it came to a worker with: it takes the rest again
    // as it starts again.
    const std::size_t reserve = std::min(exchange->answerWanted, BodyAllowance::kSmallAnswerReserve);
    if (exchange->answerRoom > reserve)
        roomFromLoop(*exchange, 0, [reserve](Connection &connection) { return connection.keepRoom(reserve); });
    exchange->server->scheduler.awaitDatabaseAgain(*exchange, pool);
    throw AwaitingDatabase {};
}

void reserveToStart(Exchange &exchange)
{
    const std::size_t bytes = exchange.answerWanted;
    roomFromLoop(exchange, bytes, [bytes](Connection &connection) { return connection.startRoom(bytes); });
}

std::size_t reserveAnswer(std::size_t bytes, std::size_t least)
{
    Exchange *exchange = t_current;
    if (!exchange)
        return bytes;
    if (bytes <= exchange->answerRoom)
        return exchange->answerRoom;
    return roomFromLoop(*exchange, least, [method = exchange->request.method, bytes, least](Connection &connection) {
        return connection.answerRoom(method, bytes, least);
    });
}

} // namespace flow

} // namespace quorvel::backend
