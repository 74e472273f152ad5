#pragma once

// Single requests of a lab, a new lab or a stranger against a service on this host, each on a
// connection of its own from a chosen loopback address, with its status and how long it took; and
// such requests repeated beside a crowd. Shared by the crowd benchmarks and the tests of the bound.

#include "backend_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::backend::testing {

// The text of a request that closes its connection once answered; `bearer` and `headers` (whole
// lines, each ending in \r\n) are added when given, a body with its length and type.
std::string requestText(const std::string &method, const std::string &path, const std::string &apikey,
    const std::string &bearer = {}, const std::string &body = {}, const std::string &headers = {});
// A signed-in read of `path`.
std::string readRequest(const std::string &path, const std::string &apikey, const std::string &token);
// A sign-up of a new lab under `email`.
std::string signUpRequest(const std::string &apikey, const std::string &email,
    const std::string &password = "Pw-crowd-sign-up", const std::string &headers = {});
// A password sign-in.
std::string signInRequest(
    const std::string &apikey, const std::string &email, const std::string &password, const std::string &headers = {});

// Reads what comes on `fd`, handing each piece to `take`, until it closes, `wait` passes or `take`
// has had enough (answers false).
void readToTheEnd(int fd, std::chrono::milliseconds wait, const std::function<bool(std::string_view piece)> &take);
// Reads what comes on `fd` until it closes or `wait` passes, keeping only its first bytes: the
// status of its answer (0: none came); `bytes`, when given, counts all that came.
int readStatusToTheEnd(int fd, std::chrono::milliseconds wait, std::size_t *bytes = nullptr);

struct TimedAnswer
{
    int status = 0; // 0: none
    std::chrono::milliseconds took {0};
};
// Sends `request` from `from` on a connection of its own and reads its answer to the end.
TimedAnswer timedRequest(const std::string &from, int port, const std::string &request,
    std::chrono::milliseconds wait = std::chrono::seconds(60));
// A sign-up of a new lab (an e-mail address never used) from `from`.
TimedAnswer signUp(int port, const std::string &apikey, const std::string &from);

// How repeated requests fared.
struct EverydayFigures
{
    int count = 0;
    std::map<int, int> statuses;
    std::chrono::milliseconds slowest {0};
    // When the slowest was sent, from the start of the requests.
    std::chrono::milliseconds slowestSentAt {0};
    int overOneSecond = 0;
    // Those over a second: when each was sent and how long it took (the first 100).
    std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> overOneSecondAt;
};

// Requests of someone else on a thread of its own, one after another `pause` apart, until stopped.
class Everyday
{
public:
    using Request = std::function<TimedAnswer()>;
    explicit Everyday(Request request, std::chrono::milliseconds pause = std::chrono::milliseconds(50));
    ~Everyday();
    Everyday(const Everyday &) = delete;
    Everyday &operator=(const Everyday &) = delete;
    EverydayFigures stop();
    EverydayFigures figures();

private:
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    EverydayFigures m_figures;
    std::thread m_thread;
};

// Adds one request's outcome to `figures` (sent `sentAt` after their start).
void count(EverydayFigures &figures, const TimedAnswer &answer, std::chrono::milliseconds sentAt);

// "200: 12, 503: 1".
std::string statusesText(const std::map<int, int> &statuses);

} // namespace quorvel::backend::testing
