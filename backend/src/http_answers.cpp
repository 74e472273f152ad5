/*
 * Builds an answer's status line and fields, and works out how long a client has to take an answer
 * or finish sending a body, from ConnectionLimits alone. serializeHead writes the framing itself,
 * while writeAllowance and bodyDeadline both rest on atLeastRate, the time a byte count takes at
 * the slowest rate allowed.
 */
#include "http_answers.h"

#include "http_util.h"

#include <boost/beast/http/status.hpp>

#include <algorithm>

namespace quorvel::backend {

namespace {

using Clock = std::chrono::steady_clock;

const char *reasonPhrase(int status)
{
    namespace http = boost::beast::http;
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    // Codes Beast has no phrase for get "Unknown", so the status line keeps its three parts.
    return reason.empty() ? "Unknown" : reason.data();
}

// The time `bytes` take at the slowest rate a client must keep up.
Clock::duration atLeastRate(const ConnectionLimits &limits, std::size_t bytes)
{
    // A zero rate counts as one byte per second, so the division never is by zero.
    const double rate = static_cast<double>(std::max<std::size_t>(1, limits.minBodyBytesPerSecond));
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / rate));
}

} // namespace

std::string serializeHead(int status, const httplib::Headers &headers, std::size_t length, bool keepAlive)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    bool hasType = false;
    for (const auto &[name, value] : headers) {
        if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Connection")
            || equalsIgnoringCase(name, "Transfer-Encoding"))
            continue;
        hasType = hasType || equalsIgnoringCase(name, "Content-Type");
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (!hasType && length > 0)
        out += "Content-Type: text/plain\r\n";
    // 204 and 304 answers carry no Content-Length; writeResponse empties their bodies.
    if (status != 204 && status != 304)
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

Clock::duration writeAllowance(const ConnectionLimits &limits, std::size_t bytes)
{
    // The size term is capped at bodyWhole, so even a huge answer gets at most write plus
    // bodyWhole.
    return limits.write + std::min<Clock::duration>(atLeastRate(limits, bytes), limits.bodyWhole);
}

Clock::time_point bodyDeadline(
    const ConnectionLimits &limits, Clock::time_point now, Clock::time_point start, std::size_t received)
{
    // The earliest of the three wins. At 1000 bytes per second, 5000 bytes received earn 5 s past
    // the grace, so a body that keeps arriving moves its deadline later, never past bodyWhole.
    return std::min(
        {now + limits.read, start + limits.bodyWhole, start + limits.bodyGrace + atLeastRate(limits, received)});
}

} // namespace quorvel::backend
