#include "core/async/settled.h"

#include "core/async/completion.h"

#include "support/test_support.h"

#include <memory>
#include <stdexcept>
#include <vector>

using namespace quorvel;
using quorvel::test::runTask;

namespace {

// Work that ends only when the test says so, after the awaiting coroutine has suspended.
template<typename T>
QCoro::Task<T> waitFor(Completion<T> gate)
{
    co_return co_await gate;
}

QCoro::Task<> waitFor(Completion<void> gate)
{
    co_await gate;
}

// A value that can only be moved, made once the gate opens.
QCoro::Task<std::unique_ptr<int>> boxedAfter(Completion<int> gate)
{
    const int value = co_await gate;
    co_return std::make_unique<int>(value);
}

} // namespace

TEST(SettledTest, KeepsTheValueOfATaskThatEndsLater)
{
    Completion<int> gate;
    QCoro::Task<Settled<std::unique_ptr<int>>> settling = settled(boxedAfter(gate));
    gate.setValue(42);
    Settled<std::unique_ptr<int>> ended = runTask(std::move(settling));

    ASSERT_TRUE(ended);
    EXPECT_EQ(ended.error(), nullptr);
    std::unique_ptr<int> value = std::move(ended).value();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 42);
}

TEST(SettledTest, KeepsTheVeryExceptionAndThrowsItAgainWhenTheValueIsAsked)
{
    Completion<int> gate;
    QCoro::Task<Settled<int>> settling = settled(waitFor(gate));
    gate.setError(std::make_exception_ptr(std::invalid_argument("row refused")));
    Settled<int> ended = runTask(std::move(settling));

    ASSERT_FALSE(ended);
    EXPECT_THROW(std::rethrow_exception(ended.error()), std::invalid_argument);
    try {
        ended.value();
        ADD_FAILURE() << "the value of a failed task must throw";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "row refused");
    }
}

TEST(SettledTest, TellsHowATaskWithoutValueEnded)
{
    Completion<void> done;
    QCoro::Task<Settled<void>> settlingDone = settled(waitFor(done));
    done.setValue();
    const Settled<void> succeeded = runTask(std::move(settlingDone));
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(succeeded.error(), nullptr);

    Completion<void> failing;
    QCoro::Task<Settled<void>> settlingFailed = settled(waitFor(failing));
    failing.setError(std::make_exception_ptr(std::runtime_error("disk full")));
    const Settled<void> failed = runTask(std::move(settlingFailed));
    ASSERT_FALSE(failed);
    EXPECT_THROW(std::rethrow_exception(failed.error()), std::runtime_error);
}

// The way back it exists for: a failed step is answered by an awaited clean-up, and the caller
// still hears the step's own failure.
TEST(SettledTest, LetsACoroutineAwaitItsCleanUpBeforePassingOnTheFailure)
{
    std::vector<QString> steps;
    Completion<void> cleanUp;
    const auto save = [&steps, &cleanUp]() -> QCoro::Task<> {
        Completion<int> insert;
        insert.setError(std::make_exception_ptr(std::runtime_error("lines refused")));
        const Settled<int> lines = co_await settled(waitFor(insert));
        if (!lines) {
            steps.push_back(QStringLiteral("taking back"));
            co_await waitFor(cleanUp);
            steps.push_back(QStringLiteral("taken back"));
            std::rethrow_exception(lines.error());
        }
        steps.push_back(QStringLiteral("saved"));
    };
    QCoro::Task<> saving = save();
    EXPECT_EQ(steps, std::vector<QString> {QStringLiteral("taking back")}) << "the clean-up is awaited, not skipped";
    cleanUp.setValue();
    EXPECT_THROW(runTask(std::move(saving)), std::runtime_error);
    EXPECT_EQ(steps, (std::vector<QString> {QStringLiteral("taking back"), QStringLiteral("taken back")}));
}
