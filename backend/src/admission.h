#pragma once

#include "http_server.h"
#include "ledger.h"

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::backend {

// What one connection holds in the ledger, and under which keys: its address (none for a trusted
// front's connection), and while a request is served its account, if any, and the client a front
// forwarded it for.
struct Holder
{
    std::vector<std::string> keys;
    std::size_t held = 0;
    std::size_t lasting = 1; // the first keys, held for the connection's life
};

// The one place that decides how much a request may hold: whether its head, body, work or answer
// may be held, and if not, which refusal it gets. Each step answers 0 (go on) or the status to
// refuse with; it counts what it admits. When a request runs, and the database connections and
// password checks it holds meanwhile, the Scheduler decides. Used on the event loop alone.
class Admission
{
public:
    explicit Admission(const ConnectionLimits &limits);

    // A connection itself, from its accept, idle ones included: its fixed `cost` (503 for no room).
    int connection(Holder &holder, std::size_t cost);
    // A head just parsed, `holding` in all with it: 431 for too many fields, 503 for no room.
    int head(Holder &holder, std::size_t holding, std::size_t fields);
    // The client a trusted front forwarded the request for: what the connection holds counts in
    // its share (503 when it does not fit) until the request is done.
    int client(Holder &holder, const std::string &client);
    // The account the head speaks for: its share must hold what the connection holds (503).
    int account(Holder &holder, const std::string &account);
    // A body about to be read, declared (or not, when chunked) in its head: 413 past `limit`, 503
    // when it and what is made of it would not fit the client's shares now.
    int body(Holder &holder, std::optional<std::uint64_t> declared, std::size_t limit, std::size_t heldPerByte);
    // A whole request handed to a worker, `holding` in all: it reserves `answerReserve` for its
    // answer beside it (a change its largest answer), so that it is refused (503) now, before it is
    // carried out, rather than its answer after.
    int work(Holder &holder, std::size_t holding, std::size_t answerReserve);
    // Room for the answer a worker is about to build for a request that holds `working` besides its
    // answer (see flow::reserveAnswer): `bytes`; else, for a client that holds less than that already,
    // what is left of its shares and of the bound (a small request's room when only the part kept
    // for them is left), if that is at least `least`; else 0: a read may not build it. A change is
    // given `bytes` however much is held.
    std::size_t answerRoom(
        Holder &holder, const std::string &method, std::size_t working, std::size_t bytes, std::size_t least);
    // An answer made, `holding` in all with it, in place of the reserve: a read's answer that does
    // not fit is refused (false), a change's is counted however large, since a 503 would have the
    // change sent again.
    bool answer(Holder &holder, const std::string &method, std::size_t holding);
    // Counts what the holder holds now (less than before always fits).
    bool hold(Holder &holder, std::size_t wanted, bool always = false);
    // The holder's request is refused or done: the keys it added (its account, its forwarded
    // client) go.
    void forgetRequest(Holder &holder);
    void release(Holder &holder);

    // The refusal of a head whose framing RFC 9112 lets be read in more than one way (400), or
    // that uses a transfer coding this service does not apply (501); 0 when it may be read.
    static int framing(const boost::beast::http::request_header<> &header);
    // The refusal of what the parser could not read (0: none is owed, the connection just closes).
    static int unreadable(const boost::system::error_code &error, bool inHead);
    // The refusal of a head, or a line of a body's framing, longer than its buffer may hold.
    static int overlong(bool inHead) { return inHead ? 431 : 400; }
    // Whether `unparsed` (a head or framing line still being waited for) has a line that ends in a
    // bare LF, from `from` on: the parser would wait for a CR that never comes, so it is refused
    // (400) at once.
    static bool bareLineFeed(std::string_view unparsed, std::size_t from);
    // The lines of a head, counted as its bytes come, up to its end.
    struct HeadLines
    {
        std::size_t checked = 0; // of the bytes still unparsed, those looked at
        std::size_t lineStart = 0; // where the line being read starts in them
        std::size_t lines = 0;
        bool ended = false;
        // The parser took `bytes` of them, whole lines (those of the line being read stay).
        void taken(std::size_t bytes)
        {
            checked -= std::min(bytes, checked);
            lineStart -= std::min(bytes, lineStart);
        }
    };
    // Whether the head whose unparsed bytes are `unparsed` (looked at from `lines.checked` on) has
    // more fields than a head may have: refused (431) before the parser builds them, which costs
    // more than their bytes.
    static bool tooManyFields(std::string_view unparsed, HeadLines &lines);

    Ledger &ledger() { return m_ledger; }

    // The fields a head may have: the program sends about ten.
    static constexpr std::size_t kMostHeaderFields = 256;
    static bool isRead(const std::string &method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

private:
    Ledger m_ledger;
    std::size_t m_smallRequest;
};

} // namespace quorvel::backend
