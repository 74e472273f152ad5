#include "admission.h"

#include "http_util.h"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cctype>

namespace quorvel::backend {

namespace http = boost::beast::http;

namespace {

LedgerBounds boundsOf(const ConnectionLimits &limits)
{
    return LedgerBounds {limits.heldBytes, limits.heldShare, limits.heldReserve, limits.smallRequestBytes};
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isChunked(std::string_view coding)
{
    return equalsIgnoringCase(coding, "chunked");
}

} // namespace

Admission::Admission(const ConnectionLimits &limits)
    : m_ledger(boundsOf(limits))
    , m_smallRequest(limits.smallRequestBytes)
{ }

bool Admission::hold(Holder &holder, std::size_t wanted, bool always)
{
    if (wanted > holder.held) {
        if (!m_ledger.take(holder.keys, wanted - holder.held, wanted, always))
            return false;
    } else {
        m_ledger.give(holder.keys, holder.held - wanted);
    }
    holder.held = wanted;
    return true;
}

int Admission::connection(Holder &holder, std::size_t cost)
{
    return hold(holder, cost) ? 0 : 503;
}

int Admission::head(Holder &holder, std::size_t holding, std::size_t fields)
{
    if (fields > kMostHeaderFields)
        return 431;
    return hold(holder, holding) ? 0 : 503;
}

int Admission::client(Holder &holder, const std::string &client)
{
    const std::string key = "address:" + client;
    if (!m_ledger.takeKey(key, holder.held))
        return 503;
    holder.keys.push_back(key);
    return 0;
}

int Admission::account(Holder &holder, const std::string &account)
{
    if (account.empty())
        return 0;
    const std::string key = "account:" + account;
    if (!m_ledger.takeKey(key, holder.held))
        return 503;
    holder.keys.push_back(key);
    return 0;
}

int Admission::body(Holder &holder, std::optional<std::uint64_t> declared, std::size_t limit, std::size_t heldPerByte)
{
    if (!declared)
        return 0; // chunked: counted as it comes
    if (*declared > limit)
        return 413;
    return m_ledger.fits(holder.keys, *declared * std::max<std::size_t>(1, heldPerByte), holder.held) ? 0 : 503;
}

int Admission::work(Holder &holder, std::size_t holding, std::size_t answerReserve)
{
    return hold(holder, holding + answerReserve) ? 0 : 503;
}

std::size_t Admission::answerRoom(
    Holder &holder, const std::string &method, std::size_t working, std::size_t bytes, std::size_t least)
{
    const std::size_t reserved = holder.held > working ? holder.held - working : 0;
    if (bytes <= reserved)
        return reserved;
    if (!isRead(method)) {
        hold(holder, working + bytes, true);
        return bytes;
    }
    if (hold(holder, working + bytes))
        return bytes;
    // A client that holds as much already is what fills its share or the bound: refused before its
    // read runs, since the database would make an answer that could not be held.
    if (std::any_of(holder.keys.begin(), holder.keys.end(),
            [&](const std::string &key) { return m_ledger.heldBy(key) >= bytes; }))
        return 0;
    // Another may have what is left of its shares and of the bound's part for large requests, or,
    // when that part is full, what a small request may hold, from the part kept for them: everyday
    // reads stay served beside a crowd of large answers.
    const std::size_t room = reserved + m_ledger.room(holder.keys);
    if (room >= least && hold(holder, working + room))
        return room;
    const std::size_t small = m_smallRequest > working ? m_smallRequest - working : 0;
    if (small >= least && small > reserved && hold(holder, working + small))
        return small;
    return 0;
}

bool Admission::answer(Holder &holder, const std::string &method, std::size_t holding)
{
    return hold(holder, holding, !isRead(method));
}

void Admission::forgetRequest(Holder &holder)
{
    while (holder.keys.size() > holder.lasting) {
        m_ledger.giveKey(holder.keys.back(), holder.held);
        holder.keys.pop_back();
    }
}

void Admission::release(Holder &holder)
{
    m_ledger.give(holder.keys, holder.held);
    holder.held = 0;
}

int Admission::framing(const http::request_header<> &header)
{
    // The codings of every Transfer-Encoding field, in order, as one list.
    std::vector<std::string_view> codings;
    for (auto [it, end] = header.equal_range(http::field::transfer_encoding); it != end; ++it) {
        std::string_view list(it->value().data(), it->value().size());
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view coding = trimmed(list.substr(0, comma));
            if (!coding.empty())
                codings.push_back(coding);
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        }
    }
    if (header.count(http::field::transfer_encoding) > 0) {
        // Only chunked ends a list that frames a request; a length beside it, or an HTTP/1.0
        // request with it, may be read otherwise by another server on the way.
        if (codings.empty() || !isChunked(codings.back()) || header.count(http::field::content_length) > 0
            || header.version() < 11)
            return 400;
        codings.pop_back();
        if (std::any_of(codings.begin(), codings.end(), isChunked))
            return 400;
        // A coding under chunked (gzip, deflate, ...) is not undone here: the body would be taken
        // for what it is not.
        if (!codings.empty())
            return 501;
    }
    if (header.version() >= 11 && header.count(http::field::host) != 1)
        return 400;
    return 0;
}

int Admission::unreadable(const boost::system::error_code &error, bool inHead)
{
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
        return overlong(inHead);
    if (error == http::error::body_limit)
        return 413;
    if (error.category() == http::make_error_code(http::error::bad_version).category()
        && error != http::error::end_of_stream && error != http::error::partial_message)
        return 400;
    return 0;
}

bool Admission::bareLineFeed(std::string_view unparsed, std::size_t from)
{
    for (std::size_t at = unparsed.find('\n', from); at != std::string_view::npos; at = unparsed.find('\n', at + 1))
        if (at == 0 || unparsed[at - 1] != '\r')
            return true;
    return false;
}

bool Admission::tooManyFields(std::string_view unparsed, HeadLines &lines)
{
    for (std::size_t at = unparsed.find('\n', lines.checked); !lines.ended && at != std::string_view::npos;
         at = unparsed.find('\n', at + 1)) {
        // An empty line after the first ends the head (the first may be empty: counted all the same).
        const std::size_t length = at - lines.lineStart;
        lines.ended = lines.lines > 0 && (length == 0 || (length == 1 && unparsed[lines.lineStart] == '\r'));
        if (!lines.ended)
            ++lines.lines;
        lines.lineStart = at + 1;
    }
    lines.checked = unparsed.size();
    // The request line, then the fields.
    return lines.lines > kMostHeaderFields + 1;
}

} // namespace quorvel::backend
