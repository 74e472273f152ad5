/*
 * Builds raw HTTP/1.1 requests for the service's REST and auth endpoints, sends each one over a
 * fresh loopback connection, and times it until the answer ends. timedRequest connects, sends, and
 * reads until the server closes or the wait runs out, taking the status from the first bytes read.
 * Everyday repeats one request on its own thread with a pause between runs. It counts each answer
 * into figures guarded by a mutex: figures() copies them, and stop() returns them after the thread
 * has been joined.
 */
#include "timed_requests.h"

#include "loopback_sockets.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::backend::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

} // namespace

std::string requestText(const std::string &method, const std::string &path, const std::string &apikey,
    const std::string &bearer, const std::string &body, const std::string &headers)
{
    // "Connection: close" makes the server close the connection after answering, which is how
    // reading knows the answer is complete. Each line in headers must end in \r\n, because the
    // text is appended as it stands.
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\napikey: " + apikey
        + "\r\n" + headers;
    if (!bearer.empty())
        text += "Authorization: Bearer " + bearer + "\r\n";
    if (!body.empty())
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::string readRequest(const std::string &path, const std::string &apikey, const std::string &token)
{
    return requestText("GET", path, apikey, token);
}

std::string signUpRequest(
    const std::string &apikey, const std::string &email, const std::string &password, const std::string &headers)
{
    // email and password go into the JSON unescaped, so they must hold no quote or backslash.
    return requestText("POST", "/auth/v1/signup", apikey, {},
        "{\"email\":\"" + email + "\",\"password\":\"" + password
            + "\",\"data\":{\"lab_name\":\"New Lab\",\"owner_name\":\"Owner\",\"mobile_number\":\"+15550100\"}}",
        headers);
}

std::string signInRequest(
    const std::string &apikey, const std::string &email, const std::string &password, const std::string &headers)
{
    return requestText("POST", "/auth/v1/token?grant_type=password", apikey, {},
        "{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}", headers);
}

// The 100ms poll lets the deadline be checked at least ten times a second. Reading stops at end of
// stream, at an error, or when take answers false.
void readToTheEnd(int fd, std::chrono::milliseconds wait, const std::function<bool(std::string_view piece)> &take)
{
    char buffer[65536];
    const auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !take(std::string_view(buffer, static_cast<std::size_t>(n))))
            break;
    }
}

// Only the first bytes are kept for the status, yet the rest is still read to the end so that
// timing covers the whole answer. *bytes is added to, so the caller must zero it first.
int readStatusToTheEnd(int fd, std::chrono::milliseconds wait, std::size_t *bytes)
{
    std::string start;
    readToTheEnd(fd, wait, [&](std::string_view piece) {
        if (bytes)
            *bytes += piece.size();
        if (start.size() < 16)
            start.append(piece.substr(0, 16));
        return true;
    });
    return statusOf(start);
}

// took includes connecting and closing. If connecting or sending fails, status keeps TimedAnswer's
// default.
TimedAnswer timedRequest(const std::string &from, int port, const std::string &request, std::chrono::milliseconds wait)
{
    const auto start = Clock::now();
    TimedAnswer answer;
    const int fd = connectFrom(from, port);
    if (fd >= 0) {
        if (sendAll(fd, request))
            answer.status = readStatusToTheEnd(fd, wait);
        ::close(fd);
    }
    answer.took = since(start);
    return answer;
}

TimedAnswer signUp(int port, const std::string &apikey, const std::string &from)
{
    static std::atomic<int> next {0};
    const std::string email
        = "crowd-sign-up-" + std::to_string(::getpid()) + "-" + std::to_string(++next) + "@example.com";
    return timedRequest(from, port, signUpRequest(apikey, email));
}

void count(EverydayFigures &figures, const TimedAnswer &answer, std::chrono::milliseconds sentAt)
{
    ++figures.count;
    ++figures.statuses[answer.status];
    if (answer.took > figures.slowest) {
        figures.slowest = answer.took;
        figures.slowestSentAt = sentAt;
    }
    // Exactly one second is not counted as slow. Every slow answer is counted, but only the first
    // 100 keep their times.
    if (answer.took <= std::chrono::seconds(1))
        return;
    ++figures.overOneSecond;
    if (figures.overOneSecondAt.size() < 100)
        figures.overOneSecondAt.emplace_back(sentAt, answer.took);
}

Everyday::Everyday(Request request, std::chrono::milliseconds pause)
    : m_thread([this, request = std::move(request), pause] {
        const auto start = Clock::now();
        while (!m_stop) {
            // Taken before the request, so it is when the request was sent, measured from the
            // thread's start.
            const auto sentAt = since(start);
            const TimedAnswer answer = request();
            {
                std::lock_guard lock(m_mutex);
                count(m_figures, answer, sentAt);
            }
            std::this_thread::sleep_for(pause);
        }
    })
{ }

Everyday::~Everyday()
{
    stop();
}

// m_stop is checked only between requests, so stopping waits for the current request and its
// pause. After the join no writer remains, so no lock is needed.
EverydayFigures Everyday::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_figures;
}

EverydayFigures Everyday::figures()
{
    std::lock_guard lock(m_mutex);
    return m_figures;
}

// The map is ordered by status: {200: 5, 503: 2} gives "200: 5, 503: 2".
std::string statusesText(const std::map<int, int> &statuses)
{
    std::string text;
    for (const auto &[status, count] : statuses)
        text += (text.empty() ? "" : ", ") + std::to_string(status) + ": " + std::to_string(count);
    return text;
}

} // namespace quorvel::backend::testing
