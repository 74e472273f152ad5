// What a stranger's bytes may cost the parsers that read them before anything is proven: a
// multipart part's head is bounded like a request's head and read in one pass, and an access token's
// signature is checked before any of the token is decoded or parsed. Against the service's own
// program where it matters what the service spends: its processor time, its stop, the event loop
// that checks tokens.

#include "test_support.h"

#include "crypto.h"
#include "jwt_codec.h"
#include "service_process.h"
#include "storage_multipart.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <latch>
#include <optional>
#include <sstream>
#include <thread>

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;
using testing::ServiceProcess;

// A body's split, with the body its parts are views of.
struct Split
{
    explicit Split(std::string text, std::string_view boundary = "B")
        : body(std::move(text))
        , split(splitMultipart(body, boundary, parts))
    { }
    const std::string body;
    std::vector<MultipartPart> parts;
    const MultipartSplit split;
};

// A body of one part whose head is `head` (its lines, each ending in CR LF).
std::string onePartBody(const std::string &head, const std::string &content = "x")
{
    return "--B\r\n" + head + "\r\n" + content + "\r\n--B--\r\n";
}

TEST(PartHeads, AHeadAtTheBoundOfARequestsHeadIsReadAndOneByteMoreIsRefused)
{
    // A head of `bytes`, its lines with their CR LF and the empty line after them, whose file name
    // takes what the rest leaves.
    const std::string start = "Content-Disposition: form-data; name=\"file\"; filename=\"";
    const std::string end = "\"\r\nContent-Type: image/png\r\n";
    const auto filenameBytes = [&](std::size_t bytes) { return bytes - start.size() - end.size() - 2; };
    const auto headOf = [&](std::size_t bytes) { return start + std::string(filenameBytes(bytes), 'n') + end; };
    // Content-Disposition of `;` and one `=` at its end, a head of `bytes`.
    const auto semicolonsOf = [](std::size_t bytes) {
        const std::string line = "Content-Disposition: form-data";
        return line + std::string(bytes - line.size() - 7, ';') + "x=1\r\n";
    };
    std::string lines;
    while (lines.size() + 4 + 2 <= kMostPartHeadBytes)
        lines += "a:\r\n";
    struct Case
    {
        const char *name;
        std::string head;
        MultipartSplit split;
        std::size_t filenameBytes; // of a whole part
    };
    const std::vector<Case> cases {
        {"a file name filling the bound", headOf(kMostPartHeadBytes), MultipartSplit::Whole,
            filenameBytes(kMostPartHeadBytes)},
        {"one byte more", headOf(kMostPartHeadBytes + 1), MultipartSplit::Malformed, 0},
        {"a Content-Disposition of `;` filling the bound", semicolonsOf(kMostPartHeadBytes), MultipartSplit::Whole, 0},
        {"one byte more", semicolonsOf(kMostPartHeadBytes + 1), MultipartSplit::Malformed, 0},
        {"a megabyte of `;`", semicolonsOf(1u << 20), MultipartSplit::Malformed, 0},
        {"16,383 header lines", lines, MultipartSplit::Whole, 0},
        {"no header line at all", "", MultipartSplit::Whole, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Split read(onePartBody(c.head, "PNG"));
        EXPECT_EQ(read.split, c.split);
        if (c.split != MultipartSplit::Whole)
            continue;
        ASSERT_EQ(read.parts.size(), 1u);
        EXPECT_EQ(read.parts[0].content, "PNG");
        EXPECT_EQ(read.parts[0].filename.size(), c.filenameBytes);
        if (c.filenameBytes > 0) {
            EXPECT_EQ(read.parts[0].name, "file");
            EXPECT_EQ(read.parts[0].contentType, "image/png");
        }
    }
}

TEST(PartHeads, ContentDispositionParametersAreReadInQuotesAndOutOfThem)
{
    struct Case
    {
        std::string disposition;
        std::string name;
        std::string filename;
    };
    // A quoted value is the text between its quotes as sent, its escapes kept.
    const std::vector<Case> cases {
        {R"(form-data; name="file"; filename="logo.png")", "file", "logo.png"},
        {R"(form-data; filename="logo.png"; name="file")", "file", "logo.png"},
        {R"(form-data; name=plain; filename=bare.png)", "plain", "bare.png"},
        {R"(form-data; name="a;b"; filename="c;d.png")", "a;b", "c;d.png"},
        {R"(form-data; name="say \"hi\"; now"; filename="x")", R"(say \"hi\"; now)", "x"},
        {R"(form-data; name="ends in \\"; filename="y")", R"(ends in \\)", "y"},
        {R"(form-data; name="unclosed; filename="z")", "unclosed; filename=", ""},
        {R"(form-data; name="quoted"trailing; filename=t)", "quoted", "t"},
        {R"(form-data;;;; name="after empty ones";;)", "after empty ones", ""},
        {R"(form-data; name; filename)", "", ""},
        {R"(form-data;;;;;;;;x=1)", "", ""},
        {R"(form-data)", "", ""},
        {R"(form-data; name=)", "", ""},
        {R"(form-data; name="")", "", ""},
        {R"(form-data; NAME="Upper"; FileName="Case.png")", "Upper", "Case.png"},
        {R"(form-data;  name  =  "spaced"  ; filename =  loose.png  )", "spaced", "loose.png"},
        {R"(form-data; filename*=UTF-8''a.png; xname="no"; name="yes")", "yes", ""},
        {R"(form-data; name="first"; name="second")", "first", ""},
        {R"(name="before the type"; filename="f")", "", "f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disposition);
        const Split read(onePartBody("Content-Disposition: " + c.disposition + "\r\n"));
        ASSERT_EQ(read.split, MultipartSplit::Whole);
        ASSERT_EQ(read.parts.size(), 1u);
        EXPECT_EQ(read.parts[0].name, c.name);
        EXPECT_EQ(read.parts[0].filename, c.filename);
        EXPECT_EQ(read.parts[0].content, "x");
    }
    // The request's own type is read the same way.
    EXPECT_EQ(headerParameter(R"(multipart/form-data; boundary="a;b=c")", "boundary"), "a;b=c");
    EXPECT_EQ(headerParameter("multipart/form-data;boundary=plain ; charset=x", "boundary"), "plain");
    EXPECT_EQ(headerParameter("multipart/form-data" + std::string(4096, ';') + "x=1", "boundary"), "");
}

TEST(PartHeads, BodiesOfOddShapes)
{
    struct Case
    {
        const char *name;
        std::string body;
        std::string boundary;
        MultipartSplit split;
        std::size_t parts;
    };
    const std::string field = "Content-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n";
    const std::vector<Case> cases {
        {"a preamble before the first delimiter's line", "preamble\r\n--B\r\n" + field + "--B--\r\n", "B",
            MultipartSplit::Whole, 1},
        {"a delimiter within a line is none: all is preamble up to the last", "preamble--B\r\n" + field + "--B--\r\n",
            "B", MultipartSplit::Whole, 0},
        {"a part without its end", "--B\r\n" + field, "B", MultipartSplit::Malformed, 0},
        {"a head without its empty line", "--B\r\nContent-Disposition: form-data\r\n--B--\r\n", "B",
            MultipartSplit::Malformed, 0},
        {"a boundary with a line's end in it", "--B\rB\r\n" + field + "--B\rB--\r\n", "B\rB", MultipartSplit::Malformed,
            0},
        {"an empty boundary", "--\r\n" + field + "----\r\n", "", MultipartSplit::Malformed, 0},
        {"header lines without a colon or a value", "--B\r\nnothing\r\n:\r\nContent-Disposition:\r\n\r\nv\r\n--B--",
            "B", MultipartSplit::Whole, 1},
        {"a fifth part",
            "--B\r\n" + field + "--B\r\n" + field + "--B\r\n" + field + "--B\r\n" + field + "--B\r\n" + field + "--B--",
            "B", MultipartSplit::TooManyParts, 4},
        {"parts of nothing", "--B\r\n\r\n\r\n--B\r\n\r\n\r\n--B--", "B", MultipartSplit::Whole, 2},
        {"content full of near delimiters",
            "--BBB\r\n" + field.substr(0, field.size() - 3) + std::string(1000, 'x') + "\r\n--BB\r\n-BBB\r\n--BBB--",
            "BBB", MultipartSplit::Whole, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Split read(c.body, c.boundary);
        EXPECT_EQ(read.split, c.split);
        EXPECT_EQ(read.parts.size(), c.parts);
    }
}

// A token as its parts' texts, each encoded; the signature as given.
std::string tokenOf(const std::string &header, const std::string &payload, const std::string &signature)
{
    return base64UrlEncode(header) + "." + base64UrlEncode(payload) + "." + base64UrlEncode(signature);
}

// The same, signed with `secret`.
std::string signedToken(const std::string &header, const std::string &payload, const std::string &secret)
{
    const std::string text = base64UrlEncode(header) + "." + base64UrlEncode(payload);
    return text + "." + base64UrlEncode(hmacSha256(secret, text));
}

// `{"alg":"HS256","typ":"JWT","x":[{},{},…]}` of about `bytes`: the header whose parse took the most
// time per byte.
std::string emptyObjectsHeader(std::size_t bytes)
{
    std::string header = R"({"alg":"HS256","typ":"JWT","x":[{})";
    while (header.size() + 5 < bytes)
        header += ",{}";
    return header + "]}";
}

TEST(TokenChecks, ABadSignatureIsRefusedBeforeAnyOfTheTokenIsRead)
{
    const std::string secret(40, 's');
    const JwtCodec codec(secret);
    const std::string claims = R"({"sub":"a","role":"authenticated","exp":4000000000})";
    const std::string good = R"({"alg":"HS256","typ":"JWT"})";
    struct Case
    {
        const char *name;
        std::string token;
    };
    const std::string wrong(32, 'w');
    const std::vector<Case> cases {
        {"a good header, another key's signature", signedToken(good, claims, std::string(40, 'k'))},
        {"a header that is not JSON", tokenOf("not json at all", claims, wrong)},
        {"a header nested a hundred thousand deep", tokenOf(std::string(100000, '['), claims, wrong)},
        {"a header of empty objects", tokenOf(emptyObjectsHeader(45000), claims, wrong)},
        {"a header and payload that are not base64", "!!!." + base64UrlEncode(claims) + "." + base64UrlEncode(wrong)},
        {"a payload that is not JSON", tokenOf(good, "{", wrong)},
        {"an unsigned token", tokenOf(R"({"alg":"none"})", claims, "")},
        {"a short signature", tokenOf(good, claims, "w")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const JwtCodec::Verified verified = codec.verify(c.token, 1700000000);
        EXPECT_EQ(verified.status, JwtCodec::Status::BadSignature);
        EXPECT_EQ(verified.problem, "JWSError JWSInvalidSignature");
        EXPECT_TRUE(verified.claims.is_null());
    }
}

TEST(TokenChecks, AProvenTokenIsReadAndOnlyHS256IsTaken)
{
    const std::string secret(40, 's');
    const JwtCodec codec(secret);
    const std::string claims = R"({"sub":"a","role":"authenticated","exp":1700000100})";
    struct Case
    {
        const char *name;
        std::string token;
        JwtCodec::Status status;
    };
    const std::vector<Case> cases {
        {"issued here", codec.sign(nlohmann::json::parse(claims)), JwtCodec::Status::Valid},
        {"written elsewhere the same way", signedToken(R"({"typ":"JWT","alg":"HS256"})", claims, secret),
            JwtCodec::Status::Valid},
        {"expired", signedToken(R"({"alg":"HS256"})", R"({"exp":1600000000})", secret), JwtCodec::Status::Expired},
        {"HS512 named, HS256 made", signedToken(R"({"alg":"HS512"})", claims, secret), JwtCodec::Status::BadSignature},
        {"none named", signedToken(R"({"alg":"none"})", claims, secret), JwtCodec::Status::BadSignature},
        {"no algorithm", signedToken(R"({"typ":"JWT"})", claims, secret), JwtCodec::Status::BadSignature},
        {"an algorithm that is no text", signedToken(R"({"alg":256})", claims, secret), JwtCodec::Status::Malformed},
        {"a header that is no object", signedToken(R"(["HS256"])", claims, secret), JwtCodec::Status::BadSignature},
        {"a payload that is not JSON", signedToken(R"({"alg":"HS256"})", "{", secret), JwtCodec::Status::Malformed},
        {"two dots too many", codec.sign(nlohmann::json::parse(claims)) + "..", JwtCodec::Status::Malformed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const JwtCodec::Verified verified = codec.verify(c.token, 1700000000);
        EXPECT_EQ(verified.status, c.status) << verified.problem;
        if (c.status == JwtCodec::Status::Valid || c.status == JwtCodec::Status::Expired) {
            EXPECT_TRUE(verified.claims.is_object());
        }
        if (c.status == JwtCodec::Status::Valid) {
            EXPECT_EQ(verified.claims.value("sub", ""), "a");
        }
    }
}

// The service's own program on the tests' database. Its start makes the operators of its own
// configuration, none, the only ones: the shared service's operator is made one again after it.
struct OwnService : ServiceProcess
{
    OwnService()
        : ServiceProcess(backend())
    { }
    ~OwnService()
    {
        backend().adminQuery("insert into private.operators (user_id) select user_id from private.operator_accounts on "
                             "conflict do nothing");
    }
    OwnService(const OwnService &) = delete;
    OwnService &operator=(const OwnService &) = delete;
};

// The processor time process `pid` has used, its threads' together.
std::chrono::milliseconds processorTimeOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the program's name, which is in parentheses: state is the first, utime the
    // 12th, stime the 13th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::stoll(field);
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Whether process `pid` (a child of this one) ends within `limit`; it is left to be reaped.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Whether the service at `servicePort` has read everything sent on `fd`: nothing waits in this
// end's queue, nor unread at the service's end.
bool takenWhole(int fd, int servicePort)
{
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent > 0)
        return false;
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return false;
    const std::optional<std::size_t> unread = unreadBytes(servicePort, ntohs(local.sin_port));
    return unread && *unread == 0;
}

// A part whose head is a Content-Disposition of `semicolons` `;` and one `=` at its end: each `;`
// was followed by a search to that `=`.
std::string overlongHeadBody(std::size_t semicolons)
{
    return "--B\r\nContent-Disposition: form-data" + std::string(semicolons, ';')
        + "x=1\r\nContent-Type: image/png\r\n\r\nPNG\r\n--B--\r\n";
}

const char *const kMultipartType = "multipart/form-data; boundary=B";

// The same as an upload to the user's own logo.
std::string overlongHeadUpload(const TestUser &user, std::size_t semicolons)
{
    const std::string body = overlongHeadBody(semicolons);
    return "POST /storage/v1/object/lab-branding/" + user.id
        + "/logo.png HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend().publishableKey()
        + "\r\nAuthorization: Bearer " + user.accessToken + "\r\nx-upsert: true\r\nContent-Type: " + kMultipartType
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr std::size_t kOverlongHead = 1600000;

TEST(PartHeads, AnOverlongPartHeadCostsTheServiceLittleOfItsTime)
{
    const TestUser user = backend().createUser("Long Head Lab");
    OwnService service;
    httplib::Client client("127.0.0.1", service.port());
    // However long the machine makes it wait, the answer is what is counted, not how soon it came.
    client.set_read_timeout(600s);
    const std::string body = overlongHeadBody(kOverlongHead);
    const auto before = processorTimeOf(service.pid());
    const auto answer = client.Post("/storage/v1/object/lab-branding/" + user.id + "/logo.png",
        {{"apikey", backend().publishableKey()}, {"Authorization", "Bearer " + user.accessToken}, {"x-upsert", "true"}},
        body, kMultipartType);
    const auto used = processorTimeOf(service.pid()) - before;
    const int status = answer ? answer->status : 0;
    std::cout << "an upload of a " << kOverlongHead << "-byte part head: " << status << " after " << used.count()
              << " ms of the service's processor time\n";
    EXPECT_EQ(status, 400);
    // Reading 1.6 MB costs a few tens of milliseconds; the scan of its head took 25 s.
    EXPECT_LT(used, 1s);
}

TEST(PartHeads, TheServiceStopsWithinSecondsBesideEightOverlongUploads)
{
    std::vector<TestUser> users;
    for (int i = 0; i < 8; ++i)
        users.push_back(backend().createUser("Stopping Lab " + std::to_string(i)));
    OwnService service;
    std::vector<int> connections;
    const SocketsClosed closed(connections);
    std::vector<std::string> requests;
    for (std::size_t i = 0; i < users.size(); ++i) {
        requests.push_back(overlongHeadUpload(users[i], kOverlongHead));
        connections.push_back(testing::connectFrom("127.0.0." + std::to_string(140 + i), service.port()));
        ASSERT_GE(connections.back(), 0);
    }
    // All eight bodies sent at once, then the stop.
    std::vector<std::thread> senders;
    std::atomic<int> sent {0};
    for (std::size_t i = 0; i < users.size(); ++i)
        senders.emplace_back([&, i] { sent += sendAll(connections[i], requests[i]) ? 1 : 0; });
    for (std::thread &sender : senders)
        sender.join();
    ASSERT_EQ(sent, 8);
    // Stopped once the service has read every upload whole, so that each is with a worker or answered.
    const auto taken = [&] {
        return std::all_of(
            connections.begin(), connections.end(), [&](int fd) { return takenWhole(fd, service.port()); });
    };
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         !taken() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(taken()) << "the service did not read the uploads";
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_TRUE(endsWithin(service.pid(), 5s)) << "still running 5 s after SIGTERM";
    std::cout
        << "beside eight uploads of overlong part heads the service ended "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count()
        << " ms after SIGTERM\n";
}

TEST(ForgedTokens, AnotherLabsReadsAreServedBesideACrowdOfForgedTokens)
{
    const TestUser other = backend().createUser("Everyday Lab");
    OwnService service;
    const std::string forged
        = tokenOf(emptyObjectsHeader(33700), R"({"sub":"x","role":"authenticated"})", std::string(32, 'f'));
    ASSERT_GT(forged.size(), 44000u);
    // 256 clients on 16 addresses, each sending its forged token again as soon as it is answered,
    // until the other lab is done.
    constexpr int kCrowd = 256;
    std::atomic<bool> stop {false};
    std::atomic<int> refused {0}; // answered 401
    std::atomic<int> otherwise {0}; // any other answer, or none
    std::latch start(kCrowd + 1);
    std::vector<std::thread> crowd;
    for (int i = 0; i < kCrowd; ++i)
        crowd.emplace_back([&, i] {
            const std::string address = "127.0.0." + std::to_string(100 + i % 16);
            start.arrive_and_wait();
            while (!stop) {
                const HttpResult answer
                    = requestFrom(address, "GET", "/rest/v1/labs?select=id", {}, forged, service.port(), 120s);
                ++(answer.status == 401 ? refused : otherwise);
            }
        });
    struct Join
    {
        std::atomic<bool> &stop;
        std::vector<std::thread> &threads;
        ~Join()
        {
            stop = true;
            for (std::thread &thread : threads)
                thread.join();
        }
    } join {stop, crowd};
    start.arrive_and_wait();

    // The other lab reads while the crowd makes two rounds of its tokens, and at least five times.
    const int crowdAtStart = refused;
    int reads = 0;
    int served = 0;
    while ((refused < crowdAtStart + 2 * kCrowd || reads < 5) && reads < 1000) {
        const HttpResult answer
            = requestFrom("127.0.0.130", "GET", "/rest/v1/labs?select=lab_name", {}, other.accessToken, service.port());
        ++reads;
        if (answer.status != 200)
            break;
        ++served;
    }
    const int crowdAtEnd = refused;
    stop = true;
    std::cout << "beside " << kCrowd << " clients of forged " << forged.size() << "-byte tokens (" << crowdAtEnd
              << " refused, " << otherwise << " otherwise answered): the other lab's " << reads << " reads, " << served
              << " answered 200\n";
    EXPECT_EQ(served, reads);
    EXPECT_GE(reads, 5);
    EXPECT_GE(crowdAtEnd - crowdAtStart, 2 * kCrowd) << "the crowd was not going while the other lab read";
    EXPECT_EQ(otherwise, 0);
}

} // namespace
} // namespace quorvel::backend::tests
