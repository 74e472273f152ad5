#include "core/async/shared_task.h"

#include "support/test_support.h"

#include <stdexcept>
#include <vector>

using namespace quorvel;
using namespace std::chrono_literals;
using quorvel::test::FakeClock;
using quorvel::test::runTask;

namespace {

// Work that finishes only when the test says so.
struct ControlledWork
{
    int starts = 0;
    std::vector<Completion<int>> gates;

    QCoro::Task<int> operator()()
    {
        ++starts;
        gates.emplace_back();
        Completion<int> gate = gates.back();
        co_return co_await gate;
    }
};

} // namespace

TEST(SharedTaskTest, ConcurrentCallersShareOneRunAndTheSuccessIsKept)
{
    auto work = std::make_shared<ControlledWork>();
    SharedTask<int> task([work] { return (*work)(); });

    auto a = task.get();
    auto b = task.get();
    EXPECT_EQ(work->starts, 1);
    EXPECT_TRUE(task.isRunning());
    work->gates[0].setValue(42);
    EXPECT_EQ(runTask(std::move(a)), 42);
    EXPECT_EQ(runTask(std::move(b)), 42);

    EXPECT_EQ(runTask(task.get()), 42);
    EXPECT_EQ(work->starts, 1) << "a kept success must not run the work again";
}

TEST(SharedTaskTest, FailureIsSharedThenForgottenSoTheNextCallRetries)
{
    auto work = std::make_shared<ControlledWork>();
    SharedTask<int> task([work] { return (*work)(); });

    auto a = task.get();
    auto b = task.get();
    work->gates[0].setError(std::make_exception_ptr(std::runtime_error("network down")));
    EXPECT_THROW(runTask(std::move(a)), std::runtime_error);
    EXPECT_THROW(runTask(std::move(b)), std::runtime_error);
    EXPECT_FALSE(task.isRunning());

    auto c = task.get();
    EXPECT_EQ(work->starts, 2);
    work->gates[1].setValue(7);
    EXPECT_EQ(runTask(std::move(c)), 7);
}

TEST(SharedTaskTest, SynchronousThrowIsForgottenToo)
{
    int calls = 0;
    SharedTask<int> task([&calls]() -> QCoro::Task<int> {
        ++calls;
        if (calls == 1)
            throw std::runtime_error("bad config");
        co_return 5;
    });
    EXPECT_THROW(runTask(task.get()), std::runtime_error);
    EXPECT_EQ(runTask(task.get()), 5);
    EXPECT_EQ(calls, 2);
}

TEST(SharedTaskTest, SingleFlightJoinsWhileRunningAndRunsAgainAfterwards)
{
    auto work = std::make_shared<ControlledWork>();
    SharedTask<int> task([work] { return (*work)(); }, SharedTask<int>::Policy::SingleFlight);
    auto a = task.get();
    auto b = task.get();
    work->gates[0].setValue(1);
    EXPECT_EQ(runTask(std::move(a)), 1);
    EXPECT_EQ(runTask(std::move(b)), 1);
    auto c = task.get();
    EXPECT_EQ(work->starts, 2);
    work->gates[1].setValue(2);
    EXPECT_EQ(runTask(std::move(c)), 2);
}

TEST(WithTimeoutTest, ReturnsOnTimeWhileTheWorkGoesOnAndCompletesLater)
{
    FakeClock clock;
    auto work = std::make_shared<ControlledWork>();
    SharedTask<int> shared([work] { return (*work)(); });

    bool timedOut = false;
    bool finished = false;
    // The closure must outlive its coroutine.
    auto waiterFn = [&]() -> QCoro::Task<> {
        try {
            co_await withTimeout(shared.get(), 8000ms, clock);
        } catch (const TimeoutError &) {
            timedOut = true;
        }
        finished = true;
    };
    auto waiter = waiterFn();

    clock.advance(7999ms);
    EXPECT_FALSE(finished);
    clock.advance(1ms);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(timedOut);

    // The work was not cancelled: it still completes and later callers share it.
    EXPECT_TRUE(shared.isRunning());
    auto later = shared.get();
    work->gates[0].setValue(3);
    EXPECT_EQ(runTask(std::move(later)), 3);
    EXPECT_EQ(work->starts, 1);
}

TEST(WithTimeoutTest, PassesResultAndErrorThroughBeforeTheLimit)
{
    FakeClock clock;
    auto ok = [&]() -> QCoro::Task<int> { co_return 9; };
    EXPECT_EQ(runTask(withTimeout(ok(), 10ms, clock)), 9);

    Completion<int> gate;
    auto pending = withTimeout(gate, 10ms, clock);
    gate.setError(std::make_exception_ptr(std::logic_error("boom")));
    EXPECT_THROW(runTask(std::move(pending)), std::logic_error);
    clock.advance(20ms); // the timer firing afterwards changes nothing
}

TEST(SerialQueueTest, KeepsOrderAndGoesOnAfterAFailure)
{
    SerialQueue queue;
    std::vector<QString> events;
    std::vector<Completion<void>> gates(3);

    auto op = [&](int i, bool fail) {
        return queue.run<int>([&, i, fail]() -> QCoro::Task<int> {
            events.push_back(QStringLiteral("start %1").arg(i));
            co_await gates[size_t(i)];
            events.push_back(QStringLiteral("end %1").arg(i));
            if (fail)
                throw std::runtime_error("step failed");
            co_return i;
        });
    };
    auto t0 = op(0, false);
    auto t1 = op(1, true);
    auto t2 = op(2, false);
    EXPECT_EQ(queue.pending(), 3);
    EXPECT_EQ(events, std::vector<QString>{QStringLiteral("start 0")});

    gates[2].setValue(); // finishing out of order must not let 2 start early
    gates[1].setValue();
    EXPECT_EQ(events.size(), 1u);
    gates[0].setValue();

    EXPECT_EQ(runTask(std::move(t0)), 0);
    EXPECT_THROW(runTask(std::move(t1)), std::runtime_error);
    EXPECT_EQ(runTask(std::move(t2)), 2);
    const std::vector<QString> expected{QStringLiteral("start 0"), QStringLiteral("end 0"), QStringLiteral("start 1"),
                                        QStringLiteral("end 1"),   QStringLiteral("start 2"), QStringLiteral("end 2")};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(queue.pending(), 0);
}

TEST(ClockTest, SleepCompletesAfterTheDelayOnTheFakeClock)
{
    FakeClock clock;
    bool woke = false;
    // The closure must outlive its coroutine.
    auto tFn = [&]() -> QCoro::Task<> {
        co_await clock.sleep(45000ms);
        woke = true;
    };
    auto t = tFn();
    clock.advance(44999ms);
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    EXPECT_TRUE(woke);
}
