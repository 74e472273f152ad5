#pragma once

// The backend reads what a client sends on threads it starts itself (its event loop and its
// workers, each a std::thread with the default thread stack: the stack limit at start, usually
// 8 MiB), not on a main thread, whose stack may grow otherwise. A reader fuzzed here runs on such a thread too, so that
// input nested deep enough to overflow the server's stack overflows it here as well.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel::fuzz {

// One thread, started on first use and kept for every input (a thread per input would cost more
// than most parses), that runs each piece of work while the caller waits.
class ServerThread
{
public:
    // Runs `work` on the thread and waits for it; what it throws is thrown here.
    static void run(const std::function<void()> &work)
    {
        static ServerThread *thread = new ServerThread; // never destroyed: it may be busy at exit
        thread->runOnce(work);
    }

private:
    ServerThread()
        : m_thread([this] { loop(); })
    {
        m_thread.detach();
    }

    void runOnce(const std::function<void()> &work)
    {
        std::unique_lock lock(m_mutex);
        m_work = &work;
        m_error = nullptr;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_work == nullptr; });
        if (m_error)
            std::rethrow_exception(m_error);
    }

    void loop()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [this] { return m_work != nullptr; });
            try {
                (*m_work)();
            } catch (...) {
                m_error = std::current_exception();
            }
            m_work = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void()> *m_work = nullptr;
    std::exception_ptr m_error;
    std::thread m_thread;
};

} // namespace quorvel::fuzz
