// How the time of each parser a stranger reaches grows with its input, on the worst shapes of input
// found for it: the request head, an access token, the REST target and its lists, JSON, multipart
// bodies and their part heads, base64, the server functions' bodies and the offline-sync bodies.
// Each shape is read at n and at 16n bytes; a run is enough reads of the n-byte input to take about
// two milliseconds (the same number of reads at 16n). Runs at n and at 16n take turns, and the time
// is the thread's own CPU time: on a busy machine a run that waits for a core, or one that runs
// while the load changes, would otherwise give a ratio of the machine's, not the parser's.
// Prints one line a parser and shape, with the median time of each size and the growth (the median
// of the runs' ratios, time at 16n / time at n: 16 for a parser that is linear, 256 for one that is
// quadratic), and last the largest growth.
// Each shape is measured twice. "As served", every shape first: the allocator set as the service
// sets it, so that a block of 128 KiB or more is a fresh mapping whose pages the system zeroes as
// they are written, on every read (about 5 us a page on the virtual machines measured). A parse
// whose lists cross 128 KiB between n and 16n pays that from where they cross: its time a byte steps
// up there once and is flat beyond (see `steps`), which alone makes a growth of 20 to 45 of a linear
// parser. Where a block comes from depends on what the heap holds free from before, a block served
// from free memory of the heap is not paged in again: a select of 2,000 columns alone grows 18 as
// served, 45 after the shapes ahead of it. Then on memory the allocator keeps, the parser's own
// cost: that is the growth of each line and of the last line; the largest growth as served is
// printed before it.
// Heads stay within what the service reads: 64 KiB, and 256 fields (more are counted as their
// bytes come and refused before they are parsed: "fields of one byte, refused" is that count), so
// shapes of many fields make their fields longer rather than more numerous: 16 fields at n, 256 at
// 16n. Beast keeps a head's fields in a tree of its own, sorted by name, so
// names alike but for their end cost their length at each of log n comparisons a field: within 256
// fields that is at most 8, twice the 4 of 16 fields, and shows in that shape's growth.
// "rest_statement" is what REST makes of a read's target before it runs it, its statement built
// beside the parse. Last, "served": a lab's reads with `in.()` lists (of one value repeated, and of
// distinct values, which are what PostgreSQL is given once repeats are dropped) and select lists of
// casts sent to the service's own program over a throwaway database, the processor time of the service and of
// PostgreSQL's processes a read, at n and 16n bytes of target (see measureServed); the largest
// growth of both together is printed before the two largest growths in process.
// Usage: bench_parser_growth [runs, default 9] [a parser's name, or served: only its shapes]
//        [a shape's name] [steps: also the time a byte at 1, 2, 4, 8 and 16 n]

#include "admission.h"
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
#include "rest_sql_builder.h"
#include "schema_cache.h"
#include "storage_multipart.h"

#include "backend_fixture.h"
#include "loopback_sockets.h"
#include "service_process.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <httplib.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quorvel::backend;
namespace http = boost::beast::http;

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

// An in.() list of distinct values whose standard hashes agree in their low 15 bits, so that they
// all seek one slot of any table of up to 32,768 slots that finds repeats by hash: what a stranger
// can send, the hash having no key. Found once, by counting; about two seconds.
std::function<std::string(std::size_t)> inListSharingASlot(std::string head)
{
    return [head](std::size_t bytes) {
        static std::vector<std::string> values;
        std::string text = head;
        static std::uint64_t next = 0;
        for (std::size_t i = 0; text.size() + 16 < bytes; ++i) {
            while (i >= values.size()) {
                std::string value;
                for (std::uint64_t n = next++; n > 0 || value.empty(); n /= 36)
                    value += "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
                if ((std::hash<std::string_view> {}(value)&0x7fff) == 0)
                    values.push_back(std::move(value));
            }
            text.append(values[i]).append(",");
        }
        return text + "a)";
    };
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

// The request head as the event loop reads it: its fields counted, then Beast's parse, the
// handlers' copy and its cost (a head of too many fields is refused before it is parsed).
httplib::Request readHead(const std::string &text)
{
    Admission::HeadLines lines;
    if (Admission::tooManyFields(text, lines)) {
        ++g_sink;
        return {};
    }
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

// The most fields a head of 64,000 bytes may hold beside its Host, each this long.
constexpr std::size_t kFieldBytes = 250;

// A head of about `bytes` of fields of kFieldBytes each: field `i` of `count` is `name(i, count)`
// and a value of `item` repeated.
std::string headOfFields(
    std::size_t bytes, const std::function<std::string(std::size_t, std::size_t)> &name, const std::string &item)
{
    const std::size_t count = (bytes - 100) / kFieldBytes;
    std::string fields;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string head = name(i, count) + ": ";
        fields += filled(head, item, "\r\n", kFieldBytes);
    }
    return headWith("/rest/v1/t", fields);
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

// A table of each kind of column a list may name: text, a key, an array.
const SchemaCache &restSchema()
{
    static const SchemaCache cache = [] {
        TableInfo table;
        table.name = "t";
        table.columns = {{"id", "uuid", false, true}, {"a", "text", true, false}, {"b", "text", true, false},
            {"tags", "text[]", true, false}};
        table.primaryKey = {"id"};
        return SchemaCache::fromTables("public", {table}, {});
    }();
    return cache;
}

// What the REST service makes of a read's target before it runs it: the query split, the shape
// read, and the statement's select list, conditions, order and parameters built.
void buildRead(const std::string &target)
{
    httplib::Request req;
    req.method = "GET";
    req.target = target;
    const QueryParams params = parseQueryString(req.target);
    const RequestShape shape = parseShape(params, req);
    RestSqlBuilder builder(restSchema());
    const TableInfo &table = builder.requireTable("t");
    std::vector<std::string> inner;
    const RestSqlBuilder::SelectList list = builder.selectList(table, shape.select, "\"t0\"", inner, shape.order);
    const std::string where = builder.whereClause(table, shape.filters, "\"t0\"", shape.trees);
    const std::string order = builder.orderClause(table, shape.order, "\"t0\"");
    g_sink += list.sql.size() + RestSqlBuilder::arrayOf(list, "\"r\"", true).size() + where.size() + order.size()
        + builder.params().size();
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
    const auto statement = [](const std::string &target) { reading([&] { buildRead(target); }); };
    const auto json = [](const std::string &text) { reading([&] { readJson(text); }); };
    const auto token = [](const std::string &text) { readToken(text); };
    const auto multipart = [](const std::string &body) { readMultipart(body); };
    const auto function = [](const std::string &body) { reading([&] { readFunction(body); }); };
    const auto sync = [](const std::string &body) { reading([&] { readSync(body); }); };
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
    return {
        {"request_head", "fields of one name", kHead,
            [](std::size_t b) {
                return headOfFields(
                    b, [](std::size_t, std::size_t) { return "a"; }, "b");
            },
            head},
        {"request_head", "fields of names alike but for their end, last first", kHead,
            [](std::size_t b) {
                return headOfFields(
                    b,
                    [](std::size_t i, std::size_t count) {
                        char end[16];
                        std::snprintf(end, sizeof end, "%04zu", count - i);
                        return std::string(160, 'k') + end;
                    },
                    "b");
            },
            head},
        {"request_head", "fields of one byte, refused", kHead,
            [](std::size_t b) { return headWith("/rest/v1/t", filled("", "a:b\r\n", "", b - 40)); }, head},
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
        {"rest_query", "order of a name behind spaces", kHead, repeated("/t?order=", "%20", "a"), rest},
        {"rest_query", "columns of a name behind spaces", kHead, repeated("/t?columns=", "%20", "a"), rest},
        {"rest_query", "a function's arguments, distinct", kHead,
            [](std::size_t b) {
                std::string target = "/rpc/f?";
                for (std::size_t i = 0; target.size() + 8 < b; ++i)
                    target.append("a").append(std::to_string(i)).append("=&");
                return target + "a=";
            },
            [](const std::string &target) {
                reading([&] { g_sink += callArguments(parseQueryString(target)).size(); });
            }},
        {"rest_query", "Prefer fields, through the head", kHead,
            [](std::size_t b) {
                return headOfFields(
                    b, [](std::size_t, std::size_t) { return "Prefer"; }, "count=exact,");
            },
            [](const std::string &text) { reading([&] { readRest(readHead(text)); }); }},

        {"rest_statement", "an in.() list", kHead, repeated("/t?a=in.(", "a,", "a)"), statement},
        {"rest_statement", "an in.() list of quoted commas", kHead, repeated("/t?a=in.(", "\",\",", "a)"), statement},
        {"rest_statement", "an in.() list of values sharing a slot", kHead, inListSharingASlot("/t?a=in.("), statement},
        {"rest_statement", "an in.() list of escaped quotes", kHead, repeated("/t?a=in.(\"", "\\\"", "\")"), statement},
        {"rest_statement", "an in.() list on an array column", kHead, repeated("/t?tags=in.(", "\"{a}\",", "a)"),
            statement},
        {"rest_statement", "or=() of a long in.() list", kHead, repeated("/t?or=(a.in.(", "a,", "a))"), statement},
        {"rest_statement", "select of casts", kHead, repeated("/t?select=", "a::text,", "a"), statement},
        {"rest_statement", "select of aliases and casts", kHead, repeated("/t?select=", "x:a::text,", "a"), statement},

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

// The CPU time of this thread: a page it faults in counts, a wait for a core does not.
double cpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double timeOf(const Shape &shape, const std::string &input, int reads)
{
    const double start = cpuSeconds();
    for (int i = 0; i < reads; ++i)
        shape.read(input);
    return cpuSeconds() - start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Growth
{
    double atN = 0; // the median time of a run at n
    double at16N = 0;
    double growth = 0; // the median of the runs' ratios
};

// Runs at n and at 16n taking turns.
Growth growthOf(const Shape &shape, const std::string &small, const std::string &large, int reads, int runs)
{
    std::vector<double> atN;
    std::vector<double> at16N;
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        atN.push_back(timeOf(shape, small, reads));
        at16N.push_back(timeOf(shape, large, reads));
        ratios.push_back(at16N.back() / atN.back());
    }
    return {median(atN), median(at16N), median(ratios)};
}

// Every block from memory the allocator keeps: what a parser costs itself, without the pages the
// system zeroes for each fresh block, a cost a byte that steps up once where a parser's lists cross
// 128 KiB and is flat beyond (`steps`).
void keepMemory()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

// The time a byte of the input at 1, 2, 4, 8 and 16 n, each the median of `runs` runs.
std::string stepsOf(const Shape &shape, int reads, int runs)
{
    std::string out;
    for (std::size_t times = 1; times <= 16; times *= 2) {
        const std::string input = shape.make(times * shape.n);
        const int each = std::max(1, reads / static_cast<int>(times));
        std::vector<double> runTimes;
        for (int run = 0; run < runs; ++run)
            runTimes.push_back(timeOf(shape, input, each) / each);
        char step[48];
        std::snprintf(
            step, sizeof step, " %zun %.1f ns", times, median(runTimes) * 1e9 / static_cast<double>(input.size()));
        out += step;
    }
    return out;
}

// ---- Through the service -----------------------------------------------------------------------

using namespace quorvel::backend::testing;

// Nanoseconds the threads of process `pid` have run (0 once it has ended).
long long ranNanoseconds(pid_t pid)
{
    long long total = 0;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        long long ran = 0;
        if (in >> ran)
            total += ran;
    }
    return total;
}

// The parent of process `pid`, 0 when it has ended.
pid_t parentOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size())
        return 0;
    // After the program's name: the state, then the parent.
    return static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
}

// Nanoseconds PostgreSQL's processes (the postmaster's children) have run.
long long databaseNanoseconds(pid_t postmaster)
{
    long long total = 0;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (parentOf(pid) == postmaster)
            total += ranNanoseconds(pid);
    }
    return total;
}

// A lab's reads on one kept connection to the service.
class ServiceClient
{
public:
    ServiceClient(int port, std::string apikey, std::string token)
        : m_port(port)
        , m_apikey(std::move(apikey))
        , m_token(std::move(token))
    { }
    ~ServiceClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ServiceClient(const ServiceClient &) = delete;
    ServiceClient &operator=(const ServiceClient &) = delete;

    // GET `target`: the answer's status, 0 for none.
    int get(const std::string &target)
    {
        if (m_fd < 0)
            m_fd = connectFrom("127.0.0.1", m_port);
        if (m_fd < 0)
            return 0;
        const std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + m_apikey
            + "\r\nAuthorization: Bearer " + m_token + "\r\n\r\n";
        std::string answer;
        std::size_t headEnd = std::string::npos;
        if (!sendAll(m_fd, head)
            || !readUntil(answer, [&] { return (headEnd = answer.find("\r\n\r\n")) != answer.npos; }))
            return drop();
        std::string lowered = answer.substr(0, headEnd);
        std::transform(
            lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t length = lowered.find("\r\ncontent-length:");
        if (length == std::string::npos)
            return drop();
        const std::size_t whole = headEnd + 4 + std::stoul(lowered.substr(length + 17));
        if (!readUntil(answer, [&] { return answer.size() >= whole; }))
            return drop();
        const int status = statusOf(answer);
        if (lowered.find("\r\nconnection: close") != std::string::npos)
            drop();
        return status;
    }

private:
    bool readUntil(std::string &answer, const std::function<bool()> &done)
    {
        char buffer[65536];
        while (!done()) {
            pollfd pfd {m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 120000) <= 0)
                return false;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    int drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return 0;
    }

    int m_port;
    std::string m_apikey;
    std::string m_token;
    int m_fd = -1;
};

// A read as a lab's client sends it, through the service's own program, of n and 16n bytes of target.
struct ServedShape
{
    const char *name;
    std::size_t n; // bytes
    std::function<std::string(std::size_t bytes)> target;
};

// `head`, then `value(0)`, `value(1)`, ... divided by commas, as many as keep the text within `bytes`
// with its closing ")" (one at least).
std::function<std::string(std::size_t)> distinctList(std::string head, std::function<std::string(std::size_t)> value)
{
    return [=](std::size_t bytes) {
        std::string text = head + value(0);
        for (std::size_t i = 1;; ++i) {
            const std::string next = value(i);
            if (text.size() + 1 + next.size() + 1 > bytes)
                break;
            text += ',' + next;
        }
        return text + ')';
    };
}

// A name of three letters or digits a number: the most distinct values a target's bytes can carry,
// past the few of one or two bytes.
std::string shortNameOf(std::size_t number)
{
    static constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(3, 'a');
    for (std::size_t i = 3; i-- > 0; number /= kDigits.size())
        name[i] = kDigits[number % kDigits.size()];
    return name;
}

std::vector<ServedShape> servedShapes()
{
    constexpr std::size_t kTarget = 4000; // 16n: 64,000, within a head's 65,536 bytes beside its fields
    // A select list's items answer ten rows, and at 16n stay within the 1,664 columns PostgreSQL takes.
    constexpr std::size_t kCasts = 1600;
    const std::string read = "/rest/v1/patients?select=id&";
    const std::string id = "00000000-0000-4000-8000-000000000000";
    return {
        {"an in.() list", kTarget, repeated(read + "full_name=in.(", "a,", "a)")},
        {"an in.() list of quoted commas", kTarget, repeated(read + "full_name=in.(", "%22a%2Cb%22,", "a)")},
        {"an in.() list of ids", kTarget, repeated(read + "id=in.(", id + ",", id + ")")},
        // A list's values are sent once each by a lab; repeats are dropped before PostgreSQL reads
        // the list, so the most elements PostgreSQL estimates come from distinct values.
        {"an in.() list of distinct names", kTarget, distinctList(read + "full_name=in.(", shortNameOf)},
        {"an in.() list of distinct ids", kTarget, distinctList(read + "id=in.(", uuidOf)},
        {"an in.() list on an array column", kTarget,
            repeated(read + "selected_tests=in.(", "%22%7Ba%7D%22,", "%22%7B%7D%22)")},
        {"select of casts", kCasts, repeated("/rest/v1/patients?limit=10&select=", "full_name::text,", "id")},
        {"select of aliases and casts", kTarget,
            repeated("/rest/v1/patients?limit=10&select=", "an_alias_of_twenty_two:full_name::text,", "id")},
    };
}

struct ServedCost
{
    double service = 0; // seconds of the service's processor time a read
    double database = 0; // PostgreSQL's
    std::set<int> statuses;
};

ServedCost servedRun(
    ServiceClient &client, const ServiceProcess &service, pid_t postmaster, const std::string &target, int reads)
{
    ServedCost cost;
    const long long serviceBefore = ranNanoseconds(service.pid());
    const long long databaseBefore = databaseNanoseconds(postmaster);
    for (int i = 0; i < reads; ++i)
        cost.statuses.insert(client.get(target));
    cost.service = static_cast<double>(ranNanoseconds(service.pid()) - serviceBefore) * 1e-9 / reads;
    cost.database = static_cast<double>(databaseNanoseconds(postmaster) - databaseBefore) * 1e-9 / reads;
    return cost;
}

std::string statusesOf(const std::vector<ServedCost> &runs)
{
    std::set<int> statuses;
    for (const ServedCost &run : runs)
        statuses.insert(run.statuses.begin(), run.statuses.end());
    std::string text;
    for (const int status : statuses) {
        if (!text.empty())
            text += '/';
        text += std::to_string(status);
    }
    return text;
}

// Each served shape at n and 16n, and with a list of one item, runs taking turns. A read costs
// both processes a fixed part (the connection's turn, the token, the transaction) beside its list:
// the growth is that of the list's own cost, each size's median less the median of a list of one
// item, so that the fixed part does not hide a list whose cost a byte grows. Prints a line a shape
// and answers the largest growth of both processes together, of the shapes whose list costs enough
// at n to be told from the noise of a busy machine.
double measureServed(int runs, const std::string &onlyShape)
{
    // The least a list costs at n, as a share of a read of one item, for its growth to count.
    constexpr double kMeasurableList = 0.15;
    BackendFixture &fixture = BackendFixture::instance();
    const TestUser lab = fixture.createUser("Served Lists Lab");
    fixture.adminQuery("insert into public.patients (owner_id, patient_number, full_name, age, gender) "
                       "select $1::uuid, n, 'Patient ' || n, 30, 'Female' from generate_series(1, 500) n",
        {std::optional<std::string>(lab.id)});
    const pid_t postmaster = parentOf(static_cast<pid_t>(
        std::stol(fixture.adminQuery("select pid::text from pg_stat_activity where backend_type = 'checkpointer'")
                      .at(0)
                      .at("pid")
                      .get<std::string>())));
    ServiceProcess service(fixture);
    ServiceClient client(service.port(), fixture.publishableKey(), lab.accessToken);
    double worst = 0;
    for (const ServedShape &shape : servedShapes()) {
        if (!onlyShape.empty() && onlyShape != shape.name)
            continue;
        const std::string one = shape.target(0);
        const std::string small = shape.target(shape.n);
        const std::string large = shape.target(16 * shape.n);
        for (int i = 0; i < 3; ++i)
            for (const std::string *target : {&one, &small, &large})
                client.get(*target);
        // As many reads as take 400 ms of both processes at n, where a list's own cost is a fraction
        // of a read's; a sixteenth of them at 16n, for runs of about the same length.
        int reads = 1;
        while (reads < 4096) {
            const ServedCost cost = servedRun(client, service, postmaster, small, reads);
            if ((cost.service + cost.database) * reads >= 0.4)
                break;
            reads *= 2;
        }
        std::vector<ServedCost> atOne;
        std::vector<ServedCost> atN;
        std::vector<ServedCost> at16N;
        for (int run = 0; run < runs; ++run) {
            atOne.push_back(servedRun(client, service, postmaster, one, reads));
            atN.push_back(servedRun(client, service, postmaster, small, reads));
            at16N.push_back(servedRun(client, service, postmaster, large, std::max(1, reads / 16)));
        }
        const auto medianOf = [](const std::vector<ServedCost> &costs, double ServedCost::*part) {
            std::vector<double> values;
            for (const ServedCost &cost : costs)
                values.push_back(part ? cost.*part : cost.service + cost.database);
            return median(values);
        };
        const auto growthOf = [&](double ServedCost::*part) {
            return (medianOf(at16N, part) - medianOf(atOne, part)) / (medianOf(atN, part) - medianOf(atOne, part));
        };
        const double growth = growthOf(nullptr);
        // A list that costs little at n beside a read's fixed part (quoted values are few to the
        // byte) gives a growth of the machine's noise, not of the list: it is shown, not counted.
        const double listAtN = medianOf(atN, nullptr) - medianOf(atOne, nullptr);
        const bool measurable = listAtN >= kMeasurableList * medianOf(atOne, nullptr);
        if (measurable)
            worst = std::max(worst, growth);
        std::printf("served, %s: %zu bytes %.3f ms of the service, %.3f ms of PostgreSQL (%s); %zu bytes %.3f ms, "
                    "%.3f ms (%s); one item %.3f ms, %.3f ms (%d reads a run at n); growth %.1f, the service %.1f, "
                    "PostgreSQL %.1f%s\n",
            shape.name, small.size(), medianOf(atN, &ServedCost::service) * 1e3,
            medianOf(atN, &ServedCost::database) * 1e3, statusesOf(atN).c_str(), large.size(),
            medianOf(at16N, &ServedCost::service) * 1e3, medianOf(at16N, &ServedCost::database) * 1e3,
            statusesOf(at16N).c_str(), medianOf(atOne, &ServedCost::service) * 1e3,
            medianOf(atOne, &ServedCost::database) * 1e3, reads, growth, growthOf(&ServedCost::service),
            growthOf(&ServedCost::database), measurable ? "" : " (the list at n within a read's noise: not counted)");
        std::fflush(stdout);
    }
    return worst;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string onlyShape = argc > 3 ? argv[3] : "";
    const bool steps = argc > 4 && std::string(argv[4]) == "steps";
    struct Measured
    {
        const Shape *shape;
        std::size_t smallBytes = 0;
        std::size_t largeBytes = 0;
        int reads = 1;
        Growth served;
        Growth kept;
        std::string servedSteps;
        std::string keptSteps;
    };
    // Every shape as served first, the allocator set as the service sets it at start: memory kept
    // for the second pass would otherwise serve the first pass's large blocks too.
    configureAllocator();
    const std::vector<Shape> all = shapes();
    std::vector<Measured> measured;
    for (const Shape &shape : all) {
        if ((!only.empty() && only != shape.parser) || (!onlyShape.empty() && onlyShape != shape.name))
            continue;
        Measured &m = measured.emplace_back(Measured {&shape});
        const std::string small = shape.make(shape.n);
        const std::string large = shape.make(16 * shape.n);
        m.smallBytes = small.size();
        m.largeBytes = large.size();
        shape.read(small);
        shape.read(large);
        // As many reads as take two milliseconds at n, found by doubling.
        while (m.reads < (1 << 20) && timeOf(shape, small, m.reads) < 2e-3)
            m.reads *= 2;
        m.served = growthOf(shape, small, large, m.reads, runs);
        if (steps)
            m.servedSteps = stepsOf(shape, m.reads, runs);
    }
    keepMemory();
    for (Measured &m : measured) {
        const std::string small = m.shape->make(m.shape->n);
        const std::string large = m.shape->make(16 * m.shape->n);
        m.kept = growthOf(*m.shape, small, large, m.reads, runs);
        if (steps)
            m.keptSteps = stepsOf(*m.shape, m.reads, runs);
    }
    double worst = 0;
    double worstServed = 0;
    for (const Measured &m : measured) {
        worst = std::max(worst, m.kept.growth);
        worstServed = std::max(worstServed, m.served.growth);
        std::printf("%s, %s: %zu bytes %.3f ms, %zu bytes %.3f ms (%d reads a run), growth %.1f; as served %.3f ms, "
                    "%.3f ms, growth %.1f\n",
            m.shape->parser, m.shape->name, m.smallBytes, m.kept.atN * 1e3, m.largeBytes, m.kept.at16N * 1e3, m.reads,
            m.kept.growth, m.served.atN * 1e3, m.served.at16N * 1e3, m.served.growth);
        if (steps)
            std::printf(
                "  as served, time a byte:%s\n  kept, time a byte:%s\n", m.servedSteps.c_str(), m.keptSteps.c_str());
    }
    if (only.empty() || only == "served")
        std::printf("parser_growth_served_lists_worst: %.1f\n", measureServed(runs, onlyShape));
    std::printf("parser_growth_worst_as_served: %.1f\n", worstServed);
    std::printf("parser_growth_worst: %.1f\n", worst);
    return g_sink == 42 ? 1 : 0;
}
