#pragma once

// cpp-httplib is kept for its plain data types only (Request, Response, Headers), which every
// service of the backend takes and fills; Beast reads and writes the wire, and none of
// cpp-httplib's parsers (of targets, queries, ranges) runs on what a client sends.
#include <httplib.h>

#include "client_address.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quorvel::backend {

class PgPool;

// What one client connection may cost. Requests are read and answers written by an event loop, so
// a slow, idle or refused client costs a socket and a bounded buffer, never a worker thread; the
// workers take complete requests only.
struct ConnectionLimits
{
    // The request line and headers must all arrive within this time of their first byte, however
    // the client trickles them (a read timeout alone restarts with every byte).
    std::chrono::milliseconds requestHead {5000};
    // How long a new or kept-alive connection may wait for the first byte of a request.
    std::chrono::milliseconds idle {5000};
    // A request body must keep up with a slow but honest network: after the head, a body of N
    // bytes gets bodyGrace + N / minBodyBytesPerSecond in all (8 KiB/s is a poor mobile link), so a
    // client that trickles a byte now and then is closed within seconds.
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
    // a lab's PCs behind one router share its address: ten PCs fit. A trusted front's connections
    // carry many clients' requests and are not counted so: a request it forwards counts as a
    // connection of its client from its head to its answer, and the one past the limit is answered
    // 429 before its body is read.
    std::size_t perAddress = 64; // 0: no limit
    // Fronts (reverse proxies terminating TLS) whose X-Forwarded-For names the client: a request
    // they forward is its client's in every share (connections, what is held, the pool, sign-ups
    // and sign-in guards). Every client is an IPv4 address or an IPv6 /64 (clientKey).
    TrustedProxies trustedProxies;
    // Each wait for more of a request body, and for room to send more of an answer; an answer of N
    // bytes must also be taken at minBodyBytesPerSecond after the first wait, within bodyWhole.
    std::chrono::milliseconds read {10000};
    std::chrono::milliseconds write {10000};
    std::size_t maxRequestsPerConnection = 1000;
    // Each connection's send buffer in the kernel (which reserves twice this for its upkeep): what
    // the kernel holds of answers a client does not read stays within it, 16 MB for one address's
    // 64 connections, rather than growing to megabytes a connection on a fast link. At 128 KiB a
    // connection still carries 2.5 MB/s over a 50 ms link. 0: the kernel's own sizing.
    std::size_t sendBuffer = 128u << 10;
    // Connections the kernel queues until they are accepted.
    int listenBacklog = 1024;
    // The request line and headers together (the app's longest, a filter on a hundred ids, takes a
    // few KB); larger heads are answered 431.
    std::size_t maxHeadBytes = 64u << 10;
    // Everything held for clients together: each connection itself (idle ones too), read buffers
    // (heads and framing), parsed heads with what a handler makes of their query, request bodies and
    // what a worker makes of them (BodyAllowance::heldPerByte), the room a request's answer is given
    // before it is built (BodyAllowance::answerReserve, flow::reserveAnswer) and answers waiting for
    // their reader. It is counted as it is taken; what would pass it is answered 503 with Retry-After.
    std::size_t heldBytes = 1u << 30;
    // What one client address, and one account, may hold of it at once. A request counts against
    // both its address and its account, so one client holds at most one share however it sends.
    std::size_t heldShare = 256u << 20;
    // The last part of the bound is kept for requests that hold little (at most smallRequestBytes
    // each), so that a crowd of large requests leaves the others served.
    std::size_t heldReserve = 128u << 20;
    std::size_t smallRequestBytes = 1u << 20;
    // The read buffer of one connection while a body or its framing (a chunk line, a trailer) is
    // read; a line longer than this is refused.
    std::size_t maxFramingBytes = 64u << 10;
    // Connections of all clients together. 0: the process's descriptor limit (descriptorLimit, or
    // the soft limit found at start) less descriptorReserve, which keeps room for the database
    // pool, stored files and the service's own PostgreSQL. From 7/8 of it, the idle connections of
    // the addresses that hold the most are closed first; at it, a new connection is closed at once.
    std::size_t maxConnections = 0;
    std::size_t descriptorLimit = 0;
    std::size_t descriptorReserve = 256;
    // Refused connections whose answer is being sent at once; past this many, a refused connection
    // gets its answer only if the socket takes it at once, and is closed.
    std::size_t manyRefused = 64;
    // A refused connection's answer is sent, then what the client still sends is read and dropped
    // until it pauses this long (two seconds at most), so that closing does not reset the
    // connection before the answer is read.
    std::chrono::milliseconds refusalDrain {200};
};

// How large a request's body may be, decided from its head before any of the body is read.
struct BodyAllowance
{
    std::size_t limit = 0;
    // A head that carries a credential which only a worker can check (it needs the database) may
    // send up to provenLimit once `prove` accepts it; `prove` runs on a worker. When it throws, the
    // check could not be made (the database is down or busy): the request is answered 503.
    std::size_t provenLimit = 0;
    std::function<bool(const httplib::Request &head)> prove;
    // The bytes held for each byte of body while the request is read and worked on: the body itself,
    // and what the handler makes of it (a parsed document, an upload's copies).
    std::size_t heldPerByte = 1;
    // The account the request speaks for (empty: none); what it holds counts against the account's
    // share as well as its address's.
    std::string account;
    // Refused from the head alone with this status (0: not refused), as Refusal answers it.
    int refuse = 0;
    // What is counted for the request's answer against the client's shares when the request goes
    // to a worker, so that a request whose answer could not be held is refused (503) then, before it
    // is carried out. A change reserves its largest answer: it is never refused once made. A read
    // reserves this much at first, and the room for a larger answer while it is built (see
    // flow::reserveAnswer). The default fits an acknowledgement or a few rows; a larger reserve is
    // taken only once the request starts (holds its database connection): one that waits holds
    // nothing others need.
    static constexpr std::size_t kSmallAnswerReserve = 64u << 10;
    std::size_t answerReserve = kSmallAnswerReserve;
};

// The HTTP/1.1 server: an event loop reads requests and writes answers with non-blocking I/O; a
// fixed set of workers runs the handler on complete requests.
class HttpServer
{
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
    // The body a request may send, from its head (called on the event loop: must not block).
    using Allowance = std::function<BodyAllowance(const httplib::Request &head)>;
    // An answer the server gives itself (413, 431, 503, ...), in the error shape of the service the
    // request was for (called on the event loop: must not block).
    using Refusal = std::function<void(const httplib::Request &head, int status, httplib::Response &)>;

    HttpServer(
        const ConnectionLimits &limits, std::size_t workers, Handler handler, Allowance allowance, Refusal refusal);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds `host:port` (0: any free port) and listens; returns the port. Throws std::runtime_error
    // with the reason when the address cannot be bound (a port another process listens on, too).
    int bindAndListen(const std::string &host, int port);
    // Starts the event loop and the workers; returns at once.
    void start();
    // Closes every connection and waits for the handlers that are running to finish.
    void stop();

    // Raises the process's soft limit of open descriptors to its hard limit; says what both were.
    static std::string raiseDescriptorLimit();

    struct Impl; // the event loop, the workers and their queues

private:
    std::shared_ptr<Impl> m_impl;
};

// How a handler run by HttpServer gives its worker back while it waits. Outside HttpServer (a
// handler called directly) holding a share always succeeds and a wait sleeps.
namespace flow {

// Holds one of `limit` shares of `key` until the request's answer is ready. When all are held by
// other requests, the request is put aside without a worker and its handler runs again from the
// start once a share is given back: everything before this call must be safe to run twice. A
// preferred request goes before the others waiting for that share.
void holdShare(const std::string &key, std::size_t limit, bool preferred = false);

// The account the request is served for within its network in every line it waits in (by default
// its address, or the client a trusted front forwards it for): networks take turns there, then
// their accounts.
void setAccount(const std::string &account);

// Waits, without a worker, until `pool` hands the request a connection: when none is free for it
// now, the request is put aside and its handler runs again from the start once one is (everything
// before this call must be safe to run twice); the next acquire of the pool on the handler's thread
// takes it. Meanwhile it keeps its shares. Once it has its connection, the rest of its answer's
// reserve (BodyAllowance::answerReserve) is taken. Outside HttpServer it returns at once.
void awaitDatabase(PgPool &pool);

// Once the request's statement was cut short for a network holding none (PgRequest::preempted),
// before anything of its answer is built: it waits, without a worker, for its turn at `pool` again,
// as a new request of its network would, keeping its shares and giving back what its answer's
// reserve grew to, and its handler runs again from the start (everything before awaitDatabase must
// be safe to run twice). Throws PgError as awaitDatabase does; outside HttpServer it returns at once.
void awaitDatabaseAgain(PgPool &pool);

// As the request starts (awaitDatabase does it once the request has its connection): the rest of
// its answer's reserve (BodyAllowance::answerReserve) is taken, or, when its client's shares or the
// bound cannot have it, the request is answered 503 as reserveAnswer refuses, before any of it runs.
void takeAnswerReserve();

// Runs the handler again from the start after `delay`, without holding a worker, a share or a
// database connection meanwhile (everything before this call must be safe to run twice).
void runAgainAfter(std::chrono::milliseconds delay);

// Whether this run of the handler comes after a runAgainAfter.
bool resumed();

// Makes room for the answer the handler is about to build, `bytes` beside what the request holds
// already, in place of what was reserved for its answer so far; returns the room the answer has,
// which it must not outgrow. A read may be given less than `bytes`: when only the bound's part for
// large requests is full, not its client's shares, the room of a small request
// (ConnectionLimits::smallRequestBytes), if that is at least `least`. When a read cannot have even
// that (or its client has gone), it is answered 503 with Retry-After in its service's shape, and the
// handler is ended by an exception that is not a std::exception, before it builds anything. A
// change is always given `bytes`, counted past the bound if need be: a 503 would have it sent and
// carried out again. Outside HttpServer it returns `bytes`.
std::size_t reserveAnswer(std::size_t bytes, std::size_t least);

} // namespace flow

} // namespace quorvel::backend
