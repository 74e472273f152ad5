#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::backend {

class PgStop;

// Rebuilds the kept span figures of labs whose figures are not ready (after the schema's figures
// changed, a truncate, or a statement over more invoices than a writer sums itself), lab by lab in
// short transactions on a thread of its own, so the service listens meanwhile. The span functions
// sum a lab's rows until its figures are ready again.
class SpanFiguresRebuilder
{
public:
    using Log = std::function<void(const std::string &)>;

    // `connInfo`: a connection allowed to run the schema's private functions (the admin's).
    explicit SpanFiguresRebuilder(std::string connInfo, Log log = {});
    ~SpanFiguresRebuilder();
    SpanFiguresRebuilder(const SpanFiguresRebuilder &) = delete;
    SpanFiguresRebuilder &operator=(const SpanFiguresRebuilder &) = delete;

    void start();
    // Returns at once whatever the database does: the step running is cut off (the server rolls it
    // back), as is a connection being made.
    void stop();

    // What pg_stat_activity calls the rebuilder's connection.
    static constexpr const char *kApplicationName = "quorvel-backend span figures";

private:
    void run();

    std::string m_connInfo;
    Log m_log;
    std::thread m_thread;
    std::shared_ptr<PgStop> m_cut;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

} // namespace quorvel::backend
