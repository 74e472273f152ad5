#include "core/async/worker_pools.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace quorvel::WorkerPools {

namespace {

// Two for a two-core PC, up to four on a bigger one: the UI thread and Qt's own pool keep cores
// of their own to run on while every read worker is busy.
constexpr int kMinThreads = 2;
constexpr int kMaxThreads = 4;

struct Pools
{
    QMutex mutex;
    std::unique_ptr<QThreadPool> reads;
    std::unique_ptr<QThreadPool> blocking;
    // Once: a pool made again while the application object goes is torn down at exit.
    bool tearDownRegistered = false;

    ~Pools() { tearDown(); }

    void tearDown()
    {
        // Reads first: what awaits them is gone with the application object.
        std::unique_ptr<QThreadPool> reading;
        std::unique_ptr<QThreadPool> other;
        {
            QMutexLocker lock(&mutex);
            reading = std::move(reads);
            other = std::move(blocking);
        }
        if (reading)
            reading->waitForDone();
        reading.reset();
        if (other)
            other->waitForDone();
        other.reset();
    }
};

Pools &pools()
{
    static Pools held;
    return held;
}

int threadsFitting()
{
    return std::clamp(QThread::idealThreadCount(), kMinThreads, kMaxThreads);
}

QThreadPool &made(std::unique_ptr<QThreadPool> Pools::*which, const char *name)
{
    Pools &p = pools();
    QMutexLocker lock(&p.mutex);
    std::unique_ptr<QThreadPool> &pool = p.*which;
    if (!pool) {
        pool = std::make_unique<QThreadPool>();
        pool->setObjectName(QString::fromLatin1(name));
        pool->setMaxThreadCount(threadsFitting());
        if (!p.tearDownRegistered && QCoreApplication::instance()) {
            p.tearDownRegistered = true;
            qAddPostRoutine([] { pools().tearDown(); });
        }
    }
    return *pool;
}

} // namespace

QThreadPool &reads()
{
    return made(&Pools::reads, "quorvel reads");
}

QThreadPool &blocking()
{
    return made(&Pools::blocking, "quorvel blocking work");
}

void waitForIdle()
{
    Pools &p = pools();
    QThreadPool *reading = nullptr;
    QThreadPool *other = nullptr;
    {
        QMutexLocker lock(&p.mutex);
        reading = p.reads.get();
        other = p.blocking.get();
    }
    // The pools are only torn down by the application object's end, on this same thread.
    if (reading)
        reading->waitForDone();
    if (other)
        other->waitForDone();
}

} // namespace quorvel::WorkerPools
