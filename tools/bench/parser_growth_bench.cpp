// How the time of each parser a stranger reaches grows with its input, on the worst shapes of input
// found for it: the request head, an access token, the REST target and its lists, JSON, multipart
// bodies and their part heads, base64, the server functions' bodies and the offline-sync bodies.
// Each shape is read at n and at 16n bytes; a run is enough reads of the n-byte input to take about
// a millisecond (the same number of reads at 16n), and each figure is the median of several runs.
// Prints one line a parser and shape, with its growth (time at 16n / time at n: 16 for a parser that
// is linear, 256 for one that is quadratic), and last the largest growth.
// Usage: bench_parser_growth [runs, default 7] [a parser's name: only its shapes]

#include "crypto.h"
#include "functions_api.h"
#include "gateway_context.h"
#include "http_util.h"
#include "jwt_codec.h"
#include "memory_trim.h"
#include "offline_sync.h"
#include "outside_json.h"
#include "request_head.h"
#include "rest_query.h"
#include "storage_multipart.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace quorvel::backend;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// Keeps what a parser made from being optimised away.
std::size_t g_sink = 0;

// `item` repeated after `head` until the text takes `bytes` (less `tail`), then `tail`.
std::string filled(const std::string &head, const std::string &item, const std::string &tail, std::size_t bytes)
{
    std::string text = head;
    text.reserve(bytes);
    while (text.size() + item.size() + tail.size() <= bytes)
        text += item;
    return text + tail;
}

// Makes `item` repeated between `head` and `tail`, of the bytes asked for.
std::function<std::string(std::size_t)> repeated(std::string head, std::string item, std::string tail)
{
    return [=](std::size_t bytes) { return filled(head, item, tail, bytes); };
}

// Runs a parser of a stranger's bytes, whatever it answers: a refusal is a reading too.
void reading(const std::function<void()> &read)
{
    try {
        read();
    } catch (const std::exception &error) {
        g_sink += std::string_view(error.what()).size();
    }
}

// The request head as the event loop reads it: Beast's parse, the handlers' copy and its cost.
httplib::Request readHead(const std::string &text)
{
    http::request_parser<http::empty_body> parser;
    parser.header_limit(1u << 20);
    parser.eager(false);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(text), error);
    if (error || !parser.is_header_done())
        throw std::runtime_error("the head was not read: " + error.message());
    httplib::Request head = requestHeadOf(parser.get().base());
    g_sink += headCost(head) + head.headers.size();
    return head;
}

std::string headWith(const std::string &target, const std::string &fields)
{
    return "GET " + target + " HTTP/1.1\r\nHost: a\r\n" + fields + "\r\n";
}

// REST's reading of a request's target and fields: its query, the shape asked for and the Prefer
// fields.
void readRest(const httplib::Request &req)
{
    const QueryParams params = parseQueryString(req.target);
    g_sink += parsePreferences(req).applied.size();
    const RequestShape shape = parseShape(params, req);
    g_sink += shape.select.size() + shape.filters.size() + shape.trees.size() + shape.order.size();
}

void readJson(const std::string &text)
{
    OrderedJson value = parseOutsideJson(text);
    g_sink += value.size();
    releaseOutsideJson(value);
}

const std::string kSecret(48, 's');
const JwtCodec &codec()
{
    static const JwtCodec codec(kSecret);
    return codec;
}

std::string tokenOf(const std::string &header, const std::string &payload, bool proven)
{
    const std::string text = base64UrlEncode(header) + "." + base64UrlEncode(payload);
    return text + "." + base64UrlEncode(proven ? hmacSha256(kSecret, text) : std::string(32, 'f'));
}

// A token of about `bytes` whose header (or, `inPayload`, payload) is `item` repeated.
std::string tokenFilled(const std::string &item, std::size_t bytes, bool proven, bool inPayload)
{
    const std::string header = R"({"alg":"HS256","typ":"JWT")";
    const std::string payload = R"({"sub":"00000000-0000-4000-8000-000000000000","role":"authenticated")";
    const std::string filling = filled(R"(,"x":[)", item, "0]}", bytes * 3 / 4);
    return inPayload ? tokenOf(header + "}", payload + filling, proven)
                     : tokenOf(header + filling, payload + "}", proven);
}

void readToken(const std::string &token)
{
    const JwtCodec::Verified verified = codec().verify(token, 1700000000);
    g_sink += verified.problem.size() + static_cast<std::size_t>(verified.status);
}

// A multipart body of one part whose head holds `head`, and a content of `content`.
std::string onePart(const std::string &head, const std::string &content = "x")
{
    return "--B\r\n" + head + "\r\n\r\n" + content + "\r\n--B--\r\n";
}

void readMultipart(const std::string &body, const std::string &boundary = "B")
{
    std::vector<MultipartPart> parts;
    g_sink += static_cast<std::size_t>(splitMultipart(body, boundary, parts)) + parts.size();
    for (const MultipartPart &part : parts)
        g_sink += part.name.size() + part.filename.size() + part.content.size();
}

void readFunction(const std::string &body)
{
    OrderedJson read = readFunctionBody(body, 1u << 30);
    const OutsideJsonRelease release(read);
    for (const MessageRequest &request :
        {readSmsRequest(read), readWhatsAppReport(read, 1u << 30), readSupportNotification(read)})
        g_sink += request.message.document.size() + request.message.message.size() + request.refusal.has_value();
}

void readSync(const std::string &body)
{
    using Sync = OfflineSyncFunction;
    OrderedJson read = readFunctionBody(body, 1u << 30);
    const OutsideJsonRelease release(read);
    reading([&] { g_sink += Sync::readAction(read).name.size(); });
    reading([&] { g_sink += Sync::readFingerprint(read).size(); });
    reading([&] { g_sink += Sync::readPushItems(read).size(); });
    reading([&] { g_sink += Sync::readMigratePage(read).rowsJson.size(); });
    reading([&] { g_sink += Sync::readMigrateFile(read).bytes.size(); });
    reading([&] { g_sink += Sync::readMigrateFinish(read).expectedJson.size(); });
}

// A version 4 UUID from a number, all its leading digits the same: ids compared from the left.
std::string uuidOf(std::size_t number)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", number);
    return text;
}

std::string migratePage(std::size_t bytes)
{
    std::string body = R"({"action":"migrate_push","accountId":")" + uuidOf(1) + R"(","migrationId":")" + uuidOf(2)
        + R"(","table":"patients","rows":[)";
    for (std::size_t i = 0; body.size() + 60 < bytes; ++i)
        body += (i ? ",{\"id\":\"" : "{\"id\":\"") + uuidOf(i) + "\"}";
    return body + "]}";
}

struct Shape
{
    const char *parser;
    const char *name;
    std::size_t n; // bytes
    std::function<std::string(std::size_t bytes)> make;
    std::function<void(const std::string &)> read;
};

std::vector<Shape> shapes()
{
    constexpr std::size_t kHead = 4000; // 16n: 64,000, within a head's 65,536 bytes
    constexpr std::size_t kBody = 64000;
    const auto head = [](const std::string &text) { (void)readHead(text); };
    const auto rest = [](const std::string &target) {
        httplib::Request req;
        req.method = "GET";
        req.target = target;
        reading([&] { readRest(req); });
    };
    const auto json = [](const std::string &text) { reading([&] { readJson(text); }); };
    const auto token = [](const std::string &text) { readToken(text); };
    const auto multipart = [](const std::string &body) { readMultipart(body); };
    const auto function = [](const std::string &body) { reading([&] { readFunction(body); }); };
    const auto sync = [](const std::string &body) { reading([&] { readSync(body); }); };
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
    return {
        {"request_head", "fields of one byte", kHead,
            [](std::size_t b) { return headWith("/rest/v1/t", filled("", "a:b\r\n", "", b - 40)); }, head},
        {"request_head", "fields of one name", kHead,
            [](std::size_t b) { return headWith("/rest/v1/t", filled("", "Prefer:b\r\n", "", b - 40)); }, head},
        {"request_head", "a target of empty keys", kHead,
            [](std::size_t b) { return headWith(filled("/rest/v1/t?", "&", "", b - 40), ""); }, head},
        {"request_head", "a target of lists", kHead,
            [](std::size_t b) { return headWith(filled("/rest/v1/t?a=in.(", "%2C,", ")", b - 40), ""); }, head},
        {"request_head", "a path of escapes", kHead,
            [](std::size_t b) { return headWith(filled("/rest/v1/", "%41", "", b - 40), ""); }, head},
        {"request_head", "a field of commas", kHead,
            [](std::size_t b) { return headWith("/rest/v1/t", filled("Accept: ", ",", "\r\n", b - 40)); }, head},

        {"token", "forged, a header of [{},{},...]", kHead,
            [](std::size_t b) { return tokenFilled("{},", b, false, false); }, token},
        {"token", "forged, a header nested deep", kHead,
            [](std::size_t b) { return tokenFilled("[", b, false, false); }, token},
        {"token", "forged, not base64", kHead, repeated("", "!", ".e30.ZmZm"), token},
        {"token", "proven, a header of [{},{},...]", kHead,
            [](std::size_t b) { return tokenFilled("{},", b, true, false); }, token},
        {"token", "proven, a payload of [{},{},...]", kHead,
            [](std::size_t b) { return tokenFilled("{},", b, true, true); }, token},
        {"token", "proven, a payload of distinct keys", kHead,
            [](std::size_t b) {
                std::string keys;
                for (std::size_t i = 0; keys.size() + 16 < b * 3 / 4; ++i)
                    keys += ",\"k" + std::to_string(i) + "\":0";
                return tokenOf(R"({"alg":"HS256"})", R"({"sub":"x")" + keys + "}", true);
            },
            token},

        {"rest_query", "an in.() list", kHead, repeated("/t?id=in.(", "a,", "a)"), rest},
        {"rest_query", "an in.() list of escaped quotes", kHead, repeated("/t?id=in.(\"", "\\\"", "\")"), rest},
        {"rest_query", "an in.() list of quoted commas", kHead, repeated("/t?id=in.(", "\",\",", "a)"), rest},
        {"rest_query", "or=() of many conditions", kHead, repeated("/t?or=(", "a.eq.1,", "a.eq.1)"), rest},
        {"rest_query", "or=() nested deep", kHead, repeated("/t?or=(", "or(", ""), rest},
        {"rest_query", "or=() of a long in.() list", kHead, repeated("/t?or=(a.in.(", "1,", "1))"), rest},
        {"rest_query", "select of columns", kHead, repeated("/t?select=", "a,", "a"), rest},
        {"rest_query", "select of embeds", kHead, repeated("/t?select=", "a(b),", "a"), rest},
        {"rest_query", "select nested deep", kHead, repeated("/t?select=", "a(", ""), rest},
        {"rest_query", "select of aliases and casts", kHead, repeated("/t?select=", "a:b::text,", "a"), rest},
        {"rest_query", "order of many keys", kHead, repeated("/t?order=", "a.desc.nullsfirst,", "a"), rest},
        {"rest_query", "columns of many names", kHead, repeated("/t?columns=", "\"a\",", "\"a\""), rest},
        {"rest_query", "many filters", kHead, repeated("/t?", "a=eq.1&", "a=eq.1"), rest},
        {"rest_query", "a value of escapes", kHead, repeated("/t?a=eq.", "%25", ""), rest},
        {"rest_query", "embed orders behind a wide select", kHead,
            [](std::size_t b) { return filled(filled("/t?select=", "c,", "e(f)", b / 2), "&e.order=f", "", b); }, rest},
        {"rest_query", "embed orders on embeds of names alike but for their end", kHead,
            [](std::size_t b) {
                // Each name once in the select and once in a key, the keys last embed first.
                const auto nameOf = [](std::size_t i) { return std::string(40, 'k') + std::to_string(i); };
                std::size_t embeds = 0;
                while (20 + (embeds + 1) * (2 * nameOf(embeds).size() + 15) < b)
                    ++embeds;
                std::string target = "/t?select=a";
                for (std::size_t i = 0; i < embeds; ++i)
                    target += "," + nameOf(i) + "(f)";
                for (std::size_t i = embeds; i-- > 0;)
                    target += "&" + nameOf(i) + ".order=f";
                return target;
            },
            rest},
        {"rest_query", "Prefer fields, through the head", kHead,
            [](std::size_t b) { return headWith("/t", filled("", "Prefer: count=exact\r\n", "", b - 30)); },
            [](const std::string &text) { reading([&] { readRest(readHead(text)); }); }},

        {"json", "[{},{},...]", kBody, repeated("[", "{},", "{}]"), json},
        {"json", "[0,0,...]", kBody, repeated("[", "0,", "0]"), json},
        {"json", "an object of distinct keys", kBody,
            [](std::size_t b) {
                std::string text = "{";
                for (std::size_t i = 0; text.size() + 20 < b; ++i)
                    text += "\"k" + std::to_string(i) + "\":0,";
                return text + "\"k\":0}";
            },
            json},
        {"json", "an object of keys alike but for their end", kBody,
            [](std::size_t b) {
                const std::string prefix(40, 'k');
                std::string text = "{";
                for (std::size_t i = 0; text.size() + 60 < b; ++i)
                    text += "\"" + prefix + std::to_string(i) + "\":0,";
                return text + "\"k\":0}";
            },
            json},
        {"json", "an object of one key repeated", kBody,
            [](std::size_t b) { return filled("{", "\"a\":0,", "\"a\":0}", b); }, json},
        {"json", "arrays nested 251 deep, repeated", kBody,
            [](std::size_t b) {
                const std::string deep = std::string(250, '[') + std::string(250, ']');
                return filled("[", deep + ",", deep + "]", b);
            },
            json},
        {"json", "strings of escapes", kBody, repeated("[\"", "\\u0041\\n", "\"]"), json},
        {"json", "nested past the bound", kBody, [](std::size_t b) { return std::string(b, '['); }, json},

        {"multipart", "a Content-Disposition of `;`", kHead,
            [](std::size_t b) { return onePart(filled("Content-Disposition: form-data", ";", "x=1", b - 40)); },
            multipart},
        {"multipart", "a quoted name of escaped quotes", kHead,
            [](std::size_t b) {
                return onePart(filled("Content-Disposition: form-data; name=\"", "\\\"", "\"; filename=\"a\"", b - 40));
            },
            multipart},
        {"multipart", "a head of many lines", kHead,
            [](std::size_t b) { return onePart(filled("", "a:\r\n", "a:", b - 40)); }, multipart},
        {"multipart", "a head without its end", kHead,
            [](std::size_t b) { return filled("--B\r\nContent-Disposition: form-data", ";", "", b); }, multipart},
        {"multipart", "a content of near delimiters", 256000,
            [](std::size_t b) {
                return "--BBBBBBBBBBBBBBBB\r\n\r\n" + filled("", "\r\n--BBBBBBBBBBBBBBBx", "", b - 60)
                    + "\r\n--BBBBBBBBBBBBBBBB--";
            },
            [](const std::string &body) { readMultipart(body, "BBBBBBBBBBBBBBBB"); }},
        {"multipart", "a content of line ends", 256000,
            [](std::size_t b) { return "--B\r\n\r\n" + std::string(b - 20, '\r') + "\r\n--B--"; }, multipart},
        {"multipart", "a preamble of near delimiters", 256000, repeated("", "-\r\n-B", "\r\n--B\r\n\r\nx\r\n--B--"),
            multipart},
        {"multipart", "a request's type of `;`", kHead,
            [](std::size_t b) { return filled("multipart/form-data", ";", "boundary=B", b); },
            [](const std::string &type) { g_sink += headerParameter(type, "boundary").size(); }},

        {"base64", "standard", kBody, [](std::size_t b) { return base64Encode(std::string(b * 3 / 4, 'x')); },
            [](const std::string &text) { g_sink += base64Decode(text).value_or("").size(); }},
        {"base64", "url, refused at its last character", kBody,
            [](std::size_t b) {
                std::string text = base64UrlEncode(std::string(b * 3 / 4, 'x'));
                text.back() = '!';
                return text;
            },
            [](const std::string &text) { g_sink += base64UrlDecode(text).value_or("").size(); }},

        {"functions", "a document of base64", 256000,
            [png](std::size_t b) {
                return R"({"to":"+15550100","fileName":"r.pdf","documentBase64":")"
                    + base64Encode(png + std::string(b * 3 / 4 - 100, 'p')) + "\"}";
            },
            function},
        {"functions", "a message among many members", kBody,
            [](std::size_t b) {
                std::string text = "{";
                for (std::size_t i = 0; text.size() + 60 < b; ++i)
                    text += "\"k" + std::to_string(i) + "\":0,";
                return text + R"("to":"+15550100","message":"Hello"})";
            },
            function},
        {"functions", "a message beside [{},{},...]", kBody,
            [](std::size_t b) { return filled(R"({"to":"+15550100","message":"Hello","x":[)", "{},", "{}]}", b); },
            function},

        {"offline_sync", "a page of rows with ids alike", kBody, migratePage, sync},
        {"offline_sync", "a push of large payloads", kBody,
            [](std::size_t b) {
                std::string body = R"({"action":"push","accountId":")" + uuidOf(1) + R"(","items":[)";
                const std::size_t each = b / 50;
                for (int i = 0; i < 50; ++i)
                    body += std::string(i ? "," : "") + R"({"itemId":")" + uuidOf(i)
                        + R"(","channel":"c","entityType":"e","entityId":"i","op":"upsert","seq":1,)"
                        + R"("clientTs":"2024-01-01T00:00:00Z","payload":{"a":[)"
                        + filled("", "0,", "0", each > 200 ? each - 200 : 1) + "]}}";
                return body + "]}";
            },
            sync},
        {"offline_sync", "a file of base64", kBody,
            [png](std::size_t b) {
                return R"({"action":"migrate_file","accountId":")" + uuidOf(1) + R"(","migrationId":")" + uuidOf(2)
                    + R"(","kind":"logo","contentBase64":")" + base64Encode(png + std::string(b * 3 / 4 - 200, 'p'))
                    + "\"}";
            },
            sync},
        {"offline_sync", "expected counts of many keys", kBody,
            [](std::size_t b) {
                std::string body = R"({"action":"migrate_finish","accountId":")" + uuidOf(1) + R"(","migrationId":")"
                    + uuidOf(2) + R"(","expected":{)";
                for (std::size_t i = 0; body.size() + 30 < b; ++i)
                    body += (i ? ",\"t" : "\"t") + std::to_string(i) + "\":1";
                return body + "}}";
            },
            sync},
    };
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The median time of `runs` runs of `reads` reads of `input`.
double medianRun(const Shape &shape, const std::string &input, int reads, int runs)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        for (int i = 0; i < reads; ++i)
            shape.read(input);
        times.push_back(seconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // As the service does at start: large blocks are mapped on their own whatever ran before, so a
    // shape's figures do not depend on the shapes measured ahead of it.
    quorvel::backend::configureAllocator();
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
    const std::string only = argc > 2 ? argv[2] : "";
    double worst = 0;
    for (const Shape &shape : shapes()) {
        if (!only.empty() && only != shape.parser)
            continue;
        const std::string small = shape.make(shape.n);
        const std::string large = shape.make(16 * shape.n);
        shape.read(small);
        shape.read(large);
        // As many reads as take a millisecond at n, found by doubling.
        int reads = 1;
        while (reads < (1 << 20) && medianRun(shape, small, reads, 1) < 1e-3)
            reads *= 2;
        const double atN = medianRun(shape, small, reads, runs);
        const double at16N = medianRun(shape, large, reads, runs);
        const double growth = at16N / atN;
        worst = std::max(worst, growth);
        std::printf("%s, %s: %zu bytes %.3f ms, %zu bytes %.3f ms (%d reads a run), growth %.1f\n", shape.parser,
            shape.name, small.size(), atN * 1e3, large.size(), at16N * 1e3, reads, growth);
        std::fflush(stdout);
    }
    std::printf("parser_growth_worst: %.1f\n", worst);
    return g_sink == 42 ? 1 : 0;
}
