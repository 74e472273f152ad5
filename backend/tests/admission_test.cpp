// The admission of what a request holds: a parsed head is charged what its parse and its query
// really hold, and a change reserves its answer before it runs.

#include "test_support.h"

#include "admission.h"
#include "http_util.h"
#include "request_head.h"
#include "rest_query.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include <malloc.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::backend::tests {
namespace {

namespace http = boost::beast::http;

// Bytes the allocator has handed out and not had back, in every arena.
std::size_t allocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    // Small blocks come from the arenas, large ones are mapped one by one.
    return info.uordblks + info.hblkhd;
}

// A head of at most 64 KiB: `path?` and then `key` repeated.
std::string headWithQuery(const std::string &path, const std::string &key, std::size_t keys)
{
    std::string target = path + "?";
    for (std::size_t i = 0; i < keys; ++i)
        target += key + (i + 1 < keys ? "&" : "");
    return "GET " + target + " HTTP/1.1\r\nHost: a\r\napikey: k\r\n\r\n";
}

// A head's fields are counted as its bytes come, before the parser builds them, whatever pieces
// they come in and however much of them the parser has taken: a head of more than 256 is refused,
// and what follows its end (a body, the next request) is not counted.
TEST(Admission, AHeadsFieldsAreCountedBeforeTheParserBuildsThem)
{
    const auto head = [](int fields, const std::string &after = {}) {
        std::string text = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < fields; ++i)
            text += "a:b\r\n";
        return text + "\r\n" + after;
    };
    struct Case
    {
        const char *name;
        std::string bytes;
        bool refused;
    };
    const Case cases[] = {
        {"256 fields", head(256), false},
        {"257 fields", head(257), true},
        {"20,000 fields", head(20000), true},
        {"256 fields, then a body of many lines", head(256, std::string(4000, '\n')), false},
        {"256 fields, then a next request of as many", head(256, head(256)), false},
        {"300 fields whose end has not come", head(300).substr(0, head(300).size() - 2), true},
        {"an empty line first, then 256 fields", "\r\n" + head(256), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096), c.bytes.size()}) {
            SCOPED_TRACE(piece);
            // Bytes come `piece` at a time; the parser takes every whole line but the last (as Beast
            // does, waiting to see whether the next line continues it).
            std::string unparsed;
            Admission::HeadLines lines;
            bool refused = false;
            for (std::size_t at = 0; at < c.bytes.size() && !refused; at += piece) {
                unparsed += c.bytes.substr(at, piece);
                refused = Admission::tooManyFields(unparsed, lines);
                const auto lastLine = unparsed.rfind('\n', unparsed.size() >= 2 ? unparsed.size() - 2 : 0);
                if (lastLine != std::string::npos && lastLine + 1 < unparsed.size() && !lines.ended) {
                    lines.taken(lastLine + 1);
                    unparsed.erase(0, lastLine + 1);
                }
            }
            EXPECT_EQ(refused, c.refused);
        }
    }
}

TEST(Admission, AHeadIsChargedWhatItsParseAndItsQueryHold)
{
#ifdef QUORVEL_OWN_ALLOCATOR
    GTEST_SKIP() << "under AddressSanitizer the allocator is the sanitizer's: glibc's counts do not see its blocks";
#endif
    struct Case
    {
        const char *name;
        std::string head;
        bool restFilters; // what REST makes of each key as well
    };
    std::string manyFields = "GET /rest/v1/labs HTTP/1.1\r\nHost: a\r\n";
    for (int i = 0; i < 250; ++i)
        manyFields += "X-" + std::to_string(i) + ": " + std::string(200, 'v') + "\r\n";
    manyFields += "\r\n";
    const std::vector<Case> cases {
        {"16,300 tiny keys", headWithQuery("/rest/v1/patients", "a=1", 16300), false},
        {"9,300 REST filters", headWithQuery("/rest/v1/patients", "a=eq.1", 9300), true},
        {"long keys and values",
            headWithQuery("/auth/v1/verify", std::string(200, 'k') + "=" + std::string(400, 'v'), 100), false},
        {"250 fields of 200 bytes", manyFields, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.head.size(), 64u << 10);
        // The parser itself is part of its connection.
        auto parser = std::make_unique<http::request_parser<http::string_body>>();
        parser->header_limit(64u << 10);
        const std::size_t before = allocatedBytes();
        boost::system::error_code error;
        parser->put(boost::asio::buffer(c.head), error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_TRUE(parser->is_header_done());
        const httplib::Request head = requestHeadOf(parser->get());
        // What a handler makes of the query on its worker.
        const QueryParams params = parseQueryString(head.target);
        std::vector<Filter> filters;
        if (c.restFilters)
            for (const auto &[key, value] : params)
                filters.push_back(parseFilter(key, value));
        const std::size_t held = allocatedBytes() - before;
        const std::size_t charged = headCost(head);
        std::cout << c.name << ": holds " << held << " bytes, charged " << charged << "\n";
        EXPECT_GE(charged, held);
        // Not so far over that an honest client meets its share long before it holds it.
        EXPECT_LE(charged, 8 * held);
    }
}

TEST(Admission, AChangeReservesItsLargestAnswerBeforeItRunsAndAReadMakesRoomForItsAnswerBeforeBuildingIt)
{
    constexpr std::size_t kReserve = 16u << 20;
    constexpr std::size_t kReadReserve = 64u << 10;
    constexpr std::size_t kRequest = 4096;
    ConnectionLimits limits;
    limits.heldShare = 4 * (kRequest + kReserve) + 2 * kReadReserve;
    Admission admission(limits);
    std::vector<Holder> writers(5, Holder {{"address:a"}, 0});
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(admission.work(writers[i], kRequest, kReserve), 0) << i;
    // The fifth change from the address would pass its share should every answer come.
    EXPECT_EQ(admission.work(writers[4], kRequest, kReserve), 503);
    // A read goes to a worker with a small reserve; its client's share has no room for a large answer
    // (or even a small request's), so it may build none.
    Holder reader {{"address:a"}, 0};
    EXPECT_EQ(admission.work(reader, kRequest, kReadReserve), 0);
    EXPECT_EQ(admission.answerRoom(reader, "GET", kRequest, kReserve, 128u << 10), 0u);
    // What it has already is room enough for an answer that fits it.
    EXPECT_EQ(admission.answerRoom(reader, "GET", kRequest, 1024, 1024), kReadReserve);
    // A made answer takes the place of its reserve: a small one leaves room for another change, and
    // for the read's large answer.
    EXPECT_TRUE(admission.answer(writers[0], "PATCH", kRequest + 1024));
    EXPECT_EQ(admission.answerRoom(reader, "GET", kRequest, 8u << 20, 8u << 20), 8u << 20);
    EXPECT_EQ(admission.work(writers[4], kRequest, kReserve), 503) << "the read's room was taken first";
    EXPECT_TRUE(admission.answer(reader, "GET", kRequest + 1024));
    EXPECT_EQ(admission.work(writers[4], kRequest, kReserve), 0);
    // An answer larger than its reserve: a change's is counted however large, a read's refused.
    EXPECT_EQ(admission.answerRoom(writers[1], "POST", kRequest, 40u << 20, 40u << 20), 40u << 20);
    EXPECT_TRUE(admission.answer(writers[1], "POST", 40u << 20));
    EXPECT_FALSE(admission.answer(reader, "GET", 40u << 20));
    EXPECT_GT(admission.ledger().heldBy("address:a"), limits.heldShare);
    for (Holder &holder : writers)
        admission.release(holder);
    admission.release(reader);
    EXPECT_EQ(admission.ledger().total(), 0u);
}

// Large answers of several clients have filled the bound but for the part kept for small requests:
// a read of another client may still build a small request's answer there, and is refused a larger
// one; a read of a client whose large answers are among those filling the bound is refused before
// it runs, though its share has room. A read whose share is narrower than its largest answer has
// what the share has left.
TEST(Admission, WhenLargeAnswersFillTheBoundAnotherClientsReadHasASmallRequestsRoom)
{
    constexpr std::size_t kMiB = 1u << 20;
    constexpr std::size_t kRequest = 4096;
    constexpr std::size_t kLargest = 16 * kMiB + (64u << 10);
    ConnectionLimits limits;
    limits.heldBytes = 64 * kMiB;
    limits.heldShare = 48 * kMiB;
    limits.heldReserve = 16 * kMiB;
    limits.smallRequestBytes = kMiB;
    Admission admission(limits);
    // Two clients' unread answers take the bound's part for large requests.
    std::vector<Holder> answers {{{"address:a"}, 0}, {{"address:a"}, 0}, {{"address:b"}, 0}, {{"address:b"}, 0}};
    for (Holder &holder : answers)
        ASSERT_TRUE(admission.hold(holder, 12 * kMiB));
    Holder other {{"address:c", "account:c"}, 0};
    ASSERT_EQ(admission.work(other, kRequest, 64u << 10), 0);
    EXPECT_EQ(admission.answerRoom(other, "GET", kRequest, kLargest, 128u << 10), kMiB - kRequest);
    // Its answer is larger than that: refused, however much its client may hold.
    EXPECT_EQ(admission.answerRoom(other, "GET", kRequest, 2 * kMiB, 2 * kMiB), 0u);
    // A client of the crowd: refused before its statement runs.
    Holder full {{"address:a"}, 0};
    ASSERT_EQ(admission.work(full, kRequest, 64u << 10), 0);
    EXPECT_EQ(admission.answerRoom(full, "GET", kRequest, kLargest, 128u << 10), 0u);
    for (Holder &holder : answers)
        admission.release(holder);
    EXPECT_EQ(admission.answerRoom(full, "GET", kRequest, kLargest, 128u << 10), kLargest);
    admission.release(other);
    admission.release(full);
    EXPECT_EQ(admission.ledger().total(), 0u);

    // With no crowd, a read whose largest answer would pass its client's share has what is left of it.
    limits.heldShare = 8 * kMiB;
    Admission narrow(limits);
    Holder lone {{"address:d"}, 0};
    ASSERT_EQ(narrow.work(lone, kRequest, 64u << 10), 0);
    EXPECT_EQ(narrow.answerRoom(lone, "GET", kRequest, kLargest, 128u << 10), 8 * kMiB - kRequest);
}

} // namespace
} // namespace quorvel::backend::tests
