/*
 * Text helpers shared by the request handlers: percent-decoding and percent-encoding of URL parts,
 * splitting a target's query into ordered name/value pairs, case-insensitive comparison and
 * trimming, reading a bearer credential from the Authorization header, and filling an
 * httplib::Response with a JSON body, an ApiError or no content. The functions keep no state of
 * their own. parseQueryString decodes each name and value with urlDecode, and sendError and the
 * OrderedJson overload both end in a sendJson call.
 */
#include "http_util.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace quorvel::backend {

namespace {

// Gives the value of one hex digit in either case; -1 tells urlDecode the character is no digit,
// so that escape is kept as text.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string urlDecode(std::string_view text, bool plusAsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape needs two characters after the '%': in "a%4" the '%' and '4' are copied
        // unchanged, and "%zz" stays as it is because hexValue refuses 'z'.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2B" gives 2*16+11 = 43, a '+'; a decoded '+' skips the plusAsSpace check
                // below, so it stays a '+' rather than becoming a space.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (c == '+' && plusAsSpace) ? ' ' : c;
    }
    return out;
}

std::string urlEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Only unreserved characters pass; every other byte becomes %XX with upper-case digits, so
        // a space becomes %20 and the UTF-8 bytes C3 A9 become %C3%A9.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

QueryParams parseQueryString(std::string_view target)
{
    QueryParams params;
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return params;
    std::string_view query = target.substr(question + 1);
    // A fragment is no part of the query: "?a=1#b=2" yields only a=1.
    const std::size_t hash = query.find('#');
    if (hash != std::string_view::npos)
        query = query.substr(0, hash);
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t amp = query.find('&', start);
        const std::string_view part = query.substr(start, amp == std::string_view::npos ? query.npos : amp - start);
        // Empty pieces from "&&" or a trailing '&' are skipped, and a name without '=' gets an
        // empty value: "?x=1&&y" gives (x,"1") and (y,"").
        if (!part.empty()) {
            const std::size_t eq = part.find('=');
            if (eq == std::string_view::npos)
                params.emplace_back(urlDecode(part, true), std::string());
            else
                params.emplace_back(urlDecode(part.substr(0, eq), true), urlDecode(part.substr(eq + 1), true));
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return params;
}

std::optional<std::string> queryValue(const QueryParams &params, std::string_view key)
{
    // Names may repeat; the first occurrence wins.
    for (const auto &[k, v] : params)
        if (k == key)
            return v;
    return std::nullopt;
}

void sendJson(httplib::Response &res, int status, const std::string &body, const std::string &contentType)
{
    res.status = status;
    res.set_content(body, contentType.c_str());
}

void sendJson(httplib::Response &res, int status, std::string &&body, const std::string &contentType)
{
    res.status = status;
    // Setting the header and moving the body in, rather than calling set_content, avoids copying a
    // body that may be megabytes.
    res.set_header("Content-Type", contentType);
    res.body = std::move(body);
}

void sendJson(httplib::Response &res, int status, const OrderedJson &body)
{
    sendJson(res, status, answerText(body));
}

void sendError(httplib::Response &res, const ApiError &error)
{
    // The error's own headers go on first, then its status and JSON body.
    for (const auto &[name, value] : error.headers())
        res.set_header(name.c_str(), value);
    sendJson(res, error.status(), error.body());
}

void sendNoContent(httplib::Response &res, int status)
{
    res.status = status;
    res.body.clear();
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string lowerCopy(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string trimCopy(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> bearerToken(const httplib::Request &req)
{
    if (!req.has_header("Authorization"))
        return std::nullopt;
    const std::string header = trimCopy(req.get_header_value("Authorization"));
    // The header is trimmed first, so a bare "Bearer" is nullopt. The scheme matches in any case
    // and must be followed by a space, and the token is trimmed too: "  bearer   abc " gives
    // "abc".
    if (header.size() < 7 || lowerCopy(header.substr(0, 7)) != "bearer ")
        return std::nullopt;
    return trimCopy(std::string_view(header).substr(7));
}

std::int64_t nowEpochSeconds()
{
    // Whole seconds since the Unix epoch by the system clock, with any fraction truncated.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace quorvel::backend
