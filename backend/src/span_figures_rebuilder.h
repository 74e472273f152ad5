#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::backend {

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
    void stop();

private:
    void run();

    std::string m_connInfo;
    Log m_log;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

} // namespace quorvel::backend
