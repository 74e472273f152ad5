#include "heavy_reads.h"

#include "loopback_sockets.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace quorvel::backend::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One everyday read from 127.0.0.1, its status and time.
TimedAnswer everydayRead(int port, const std::string &apikey, const TestUser &lab)
{
    return timedRequest("127.0.0.1", port, readRequest("/rest/v1/labs?select=lab_name", apikey, lab.accessToken));
}

// Whether the rest of a refusal on `fd` (small, its connection closed after it) says its statement
// was cut by its time limit (code 57014); read until it ends or `wait` passes.
bool cutByItsLimit(int fd, std::chrono::milliseconds wait)
{
    std::string rest;
    readToTheEnd(fd, wait, [&](std::string_view piece) {
        rest.append(piece);
        return rest.size() < 65536;
    });
    return rest.find("\"code\":\"57014\"") != std::string::npos;
}

// What the kernel holds for this host's TCP sockets now (their buffers), from /proc/net/sockstat.
std::size_t tcpMemoryBytes()
{
    std::ifstream sockstat("/proc/net/sockstat");
    std::string line;
    while (std::getline(sockstat, line)) {
        if (line.rfind("TCP:", 0) != 0)
            continue;
        const auto at = line.find(" mem ");
        if (at == std::string::npos)
            return 0;
        return static_cast<std::size_t>(std::strtoull(line.c_str() + at + 5, nullptr, 10))
            * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    }
    return 0;
}

} // namespace

HeavyReadLab makeHeavyReadLab(BackendFixture &fixture, int patients)
{
    HeavyReadLab lab;
    lab.user = fixture.createUser("Heavy Reads Lab");
    const std::optional<std::string> owner = lab.user.id;
    const std::string doctor = fixture
                                   .adminQuery("insert into public.doctors (owner_id, name) values ($1::uuid, "
                                               "'Dr. Many') returning id::text",
                                       {owner})
                                   .at(0)
                                   .at("id");
    fixture.adminQuery("insert into public.patients (owner_id, patient_number, full_name, age, gender, doctor_id) "
                       "select $1::uuid, n, repeat('Patient ', 50) || n, 30, 'Female', $2::uuid "
                       "from generate_series(1, $3::int) n",
        {owner, std::optional<std::string>(doctor), std::optional<std::string>(std::to_string(patients))});
    const std::string patient
        = fixture
              .adminQuery(
                  "select id::text from public.patients where owner_id = $1::uuid and patient_number = 1", {owner})
              .at(0)
              .at("id");
    lab.path = "/rest/v1/patients?id=eq." + patient + "&select=id,doctors(id,patients(*))";
    return lab;
}

HeavyReadLab makeLargeLogoLab(BackendFixture &fixture, const ServiceProcess &service)
{
    HeavyReadLab lab;
    lab.user = fixture.createUser("Large Logo Lab");
    const std::string name = "lab-branding/" + lab.user.id + "/logo.png";
    std::string logo = std::string("\x89PNG\r\n\x1a\n", 8);
    logo.resize(5u << 20, 'p');
    const int fd = connectFrom("127.0.0.1", service.port());
    const bool sent = fd >= 0
        && sendAll(fd,
            "POST /storage/v1/object/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\napikey: "
                + fixture.publishableKey() + "\r\nAuthorization: Bearer " + lab.user.accessToken
                + "\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(logo.size()) + "\r\n\r\n" + logo);
    const int status = sent ? readStatusToTheEnd(fd, 60s) : 0;
    if (fd >= 0)
        ::close(fd);
    if (status != 200)
        throw std::runtime_error("the logo was not stored: " + std::to_string(status));
    lab.path = "/storage/v1/object/authenticated/" + name;
    return lab;
}

UnreadReadsFigures sendUnreadHeavyReads(
    const ServiceProcess &service, const std::vector<HeavyReadLab> &labs, int perLab, const TestUser &other)
{
    const std::string apikey = BackendFixture::instance().publishableKey();
    UnreadReadsFigures figures;
    const auto first = Clock::now();
    const int one = connectFrom("127.0.0.1", service.port());
    if (one >= 0) {
        if (sendAll(one, readRequest(labs.front().path, apikey, labs.front().user.accessToken)))
            readStatusToTheEnd(one, 60s, &figures.aloneBytes);
        ::close(one);
    }
    figures.alone = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first);
    figures.residentBefore = service.residentBytes();
    figures.tcpMemoryBefore = tcpMemoryBytes();
    ResidentPeak peak(service.pid());
    ResidentPeak tcpPeak(tcpMemoryBytes, 20ms);
    // The other lab is a lab at work: it has been served before the crowd comes.
    const int port = service.port();
    (void)everydayRead(port, apikey, other);
    Everyday everyday([port, apikey, other] { return everydayRead(port, apikey, other); });
    // New labs sign up meanwhile, each from an address of its own.
    std::atomic<int> signUps {0};
    Everyday signingUp(
        [port, apikey, &signUps] { return signUp(port, apikey, "127.0.12." + std::to_string(1 + signUps++ % 250)); },
        500ms);
    const auto start = Clock::now();
    std::vector<int> readers;
    for (int i = 0; i < perLab; ++i)
        for (std::size_t l = 0; l < labs.size(); ++l) {
            // A small receive window: what is not read stays in the service.
            const int fd = connectFrom("127.0.10." + std::to_string(1 + l), service.port(), 4096);
            if (fd < 0 || !sendAll(fd, readRequest(labs[l].path, apikey, labs[l].user.accessToken))) {
                ++figures.statuses[0];
                if (fd >= 0)
                    ::close(fd);
                continue;
            }
            readers.push_back(fd);
        }
    const auto until = Clock::now() + 180s;
    for (int fd : readers) {
        pollfd pfd {fd, POLLIN, 0};
        while (Clock::now() < until && ::poll(&pfd, 1, 100) <= 0) { }
    }
    figures.answered = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    figures.residentPeak = peak.stop();
    figures.tcpMemoryPeak = tcpPeak.stop();
    figures.other = everyday.stop();
    figures.signUps = signingUp.stop();
    for (int fd : readers) {
        char start[16] = {};
        const ssize_t n = ::recv(fd, start, sizeof start, MSG_DONTWAIT);
        const int status = n > 0 ? statusOf(std::string(start, static_cast<std::size_t>(n))) : 0;
        if (status == 500 && cutByItsLimit(fd, 10s))
            ++figures.cutByItsLimit;
        else
            ++figures.statuses[status];
        ::close(fd);
    }
    return figures;
}

ReadingCrowdFigures readHeavyInACrowd(const ServiceProcess &service, const std::vector<HeavyReadLab> &labs,
    int connections, std::chrono::seconds length, std::size_t below, std::chrono::seconds settleLimit)
{
    const std::string apikey = BackendFixture::instance().publishableKey();
    ReadingCrowdFigures figures;
    figures.residentBefore = service.residentBytes();
    std::mutex mutex;
    {
        ResidentPeak peak(service.pid());
        const auto end = Clock::now() + length;
        std::vector<std::thread> crowd;
        for (int i = 0; i < connections; ++i)
            crowd.emplace_back([&, i] {
                const HeavyReadLab &lab = labs[static_cast<std::size_t>(i) % labs.size()];
                const std::string request = readRequest(lab.path, apikey, lab.user.accessToken);
                while (Clock::now() < end) {
                    int status = 0;
                    const int fd = connectFrom("127.0.11.1", service.port());
                    if (fd >= 0) {
                        if (sendAll(fd, request))
                            status = readStatusToTheEnd(fd, 120s);
                        ::close(fd);
                    }
                    std::lock_guard lock(mutex);
                    ++figures.statuses[status];
                }
            });
        for (std::thread &thread : crowd)
            thread.join();
        figures.residentPeak = peak.stop();
    }
    const auto ended = Clock::now();
    figures.residentAtEnd = service.residentBytes();
    while (true) {
        figures.residentAfter = service.residentBytes();
        if (figures.residentAfter < below || Clock::now() - ended > settleLimit)
            break;
        std::this_thread::sleep_for(100ms);
    }
    figures.settled = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ended);
    return figures;
}

} // namespace quorvel::backend::testing
