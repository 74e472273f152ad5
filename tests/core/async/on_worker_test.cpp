// What onWorker hands back: the very value the pool made, moved to the awaiting (UI) thread and
// never copied there, so a list built on the pool arrives whole and a change made right after the
// await does not copy its rows; a failure arrives as it was thrown.

#include "core/async/on_worker.h"
#include "core/utils/errors.h"

#include "support/held_pool.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <functional>
#include <numeric>
#include <stdexcept>

using namespace quorvel;
using quorvel::test::runTask;

namespace {

bool onTheUiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// What happened to the values of one test, from any thread.
struct ValueLedger
{
    std::atomic<int> copies {0};
    std::atomic<int> copiesOnUi {0};
    std::atomic<int> moves {0};
    // Values still holding what they were made with (not moved from) destroyed on the UI thread,
    // and destroyed anywhere.
    std::atomic<int> heldDestroyedOnUi {0};
    std::atomic<int> heldDestroyed {0};
};

// A value that tells its ledger whenever it is copied, moved or destroyed, and knows the thread it
// was made on.
class LedgeredValue
{
public:
    LedgeredValue(ValueLedger *ledger, int number)
        : m_ledger(ledger)
        , m_madeOn(QThread::currentThread())
        , m_number(number)
    { }
    LedgeredValue(const LedgeredValue &other)
        : m_ledger(other.m_ledger)
        , m_madeOn(other.m_madeOn)
        , m_number(other.m_number)
        , m_held(other.m_held)
    {
        ++m_ledger->copies;
        if (onTheUiThread())
            ++m_ledger->copiesOnUi;
    }
    LedgeredValue(LedgeredValue &&other) noexcept
        : m_ledger(other.m_ledger)
        , m_madeOn(other.m_madeOn)
        , m_number(other.m_number)
        , m_held(std::exchange(other.m_held, false))
    {
        ++m_ledger->moves;
    }
    LedgeredValue &operator=(const LedgeredValue &other)
    {
        if (this != &other) {
            noteGone();
            m_ledger = other.m_ledger;
            m_madeOn = other.m_madeOn;
            m_number = other.m_number;
            m_held = other.m_held;
            ++m_ledger->copies;
            if (onTheUiThread())
                ++m_ledger->copiesOnUi;
        }
        return *this;
    }
    LedgeredValue &operator=(LedgeredValue &&other) noexcept
    {
        if (this != &other) {
            noteGone();
            m_ledger = other.m_ledger;
            m_madeOn = other.m_madeOn;
            m_number = other.m_number;
            m_held = std::exchange(other.m_held, false);
            ++m_ledger->moves;
        }
        return *this;
    }
    ~LedgeredValue() { noteGone(); }

    QThread *madeOn() const { return m_madeOn; }
    int number() const { return m_number; }
    void setNumber(int number) { m_number = number; }

private:
    void noteGone()
    {
        if (!m_held)
            return;
        ++m_ledger->heldDestroyed;
        if (onTheUiThread())
            ++m_ledger->heldDestroyedOnUi;
    }

    ValueLedger *m_ledger;
    QThread *m_madeOn;
    int m_number;
    bool m_held = true;
};

// The task `start` makes, run to its end with the pool held until the task has begun waiting: the
// work cannot be done before it is awaited.
template<typename T>
std::optional<T> awaitedWhilePoolHeld(const std::function<QCoro::Task<T>()> &start)
{
    test::HeldPoolOutcome<T> outcome = test::runWithPoolHeld<T>(start, [] { return true; });
    EXPECT_FALSE(outcome.doneWhileHeld);
    EXPECT_FALSE(outcome.error) << qPrintable(describeError(outcome.error));
    return std::move(outcome.value);
}

// Runs what the event loop has queued, the deferred deletions of an await's helpers too.
void runQueuedEvents()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// kListedRows values made on the pool by onWorker, and where their list's rows were made.
constexpr int kListedRows = 5000;

QCoro::Task<QList<LedgeredValue>> listedByOnWorker(ValueLedger *ledger, std::atomic<const LedgeredValue *> *madeAt)
{
    return onWorker([ledger, madeAt] {
        QList<LedgeredValue> rows;
        rows.reserve(kListedRows);
        for (int i = 0; i < kListedRows; ++i)
            rows.append(LedgeredValue(ledger, i));
        *madeAt = rows.constData();
        return rows;
    });
}

// The same values, each turned from its number by convertOnWorker.
QCoro::Task<QList<LedgeredValue>> listedByConvertOnWorker(ValueLedger *ledger, std::atomic<const LedgeredValue *> *)
{
    QList<int> numbers(kListedRows);
    std::iota(numbers.begin(), numbers.end(), 0);
    QCoro::Task<QList<LedgeredValue>> turning
        = convertOnWorker(std::move(numbers), [ledger](const int &number) { return LedgeredValue(ledger, number); });
    co_return co_await std::move(turning);
}

class OnWorkerFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace

TEST(OnWorkerTest, AnAwaitedValueIsMovedToTheAwaitingThreadAndNeverCopied)
{
    ValueLedger ledger;
    std::atomic<bool> captureGoneOnPool {false};
    std::atomic<bool> captureGoneBeforeResume {false};
    auto awaiting = [&]() -> QCoro::Task<LedgeredValue> {
        // What the work holds goes on the pool, before the awaiting coroutine goes on.
        auto capture = std::shared_ptr<int>(new int(7), [&](int *held) {
            captureGoneOnPool = !onTheUiThread();
            delete held;
        });
        QCoro::Task<LedgeredValue> working
            = onWorker([&ledger, capture = std::move(capture)] { return LedgeredValue(&ledger, *capture); });
        LedgeredValue value = co_await std::move(working);
        captureGoneBeforeResume = captureGoneOnPool.load();
        co_return value;
    };
    {
        const std::optional<LedgeredValue> value = awaitedWhilePoolHeld<LedgeredValue>(awaiting);
        runQueuedEvents();
        ASSERT_TRUE(value);
        EXPECT_EQ(value->number(), 7);
        EXPECT_NE(value->madeOn(), QCoreApplication::instance()->thread()) << "not made on the pool";
        EXPECT_GT(ledger.moves.load(), 0);
        EXPECT_EQ(ledger.copies.load(), 0);
        EXPECT_EQ(ledger.copiesOnUi.load(), 0);
        // Only the caller's value holds what the pool made: no other one was let go here.
        EXPECT_EQ(ledger.heldDestroyed.load(), 0);
        EXPECT_TRUE(captureGoneOnPool.load());
        EXPECT_TRUE(captureGoneBeforeResume.load());
    }
    EXPECT_EQ(ledger.heldDestroyedOnUi.load(), 1) << "the caller's own value, once it let go";
}

// Lists built on the pool, by onWorker itself or row by row by convertOnWorker, and changed right
// after the await as the lists' callers do: nothing shares them, so the change copies no row.
TEST(OnWorkerTest, AListBuiltOnThePoolArrivesWholeAndAChangeAfterTheAwaitCopiesNoRow)
{
    const struct
    {
        const char *name;
        QCoro::Task<QList<LedgeredValue>> (*list)(ValueLedger *, std::atomic<const LedgeredValue *> *);
    } cases[] = {
        {"onWorker", &listedByOnWorker},
        {"convertOnWorker", &listedByConvertOnWorker},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ValueLedger ledger;
        std::atomic<const LedgeredValue *> madeAt {nullptr};
        auto awaiting = [&]() -> QCoro::Task<bool> {
            QCoro::Task<QList<LedgeredValue>> listing = c.list(&ledger, &madeAt);
            QList<LedgeredValue> rows = co_await std::move(listing);
            EXPECT_TRUE(rows.isDetached()) << "another holds the list";
            if (madeAt.load()) {
                EXPECT_EQ(rows.constData(), madeAt.load()) << "not the rows made on the pool";
            }
            // Changed at once, in the same turn of the event loop as the await.
            rows.removeIf([](const LedgeredValue &row) { return row.number() % 2 == 1; });
            rows.first().setNumber(-1);
            EXPECT_EQ(rows.size(), kListedRows / 2);
            EXPECT_EQ(rows.constFirst().number(), -1);
            EXPECT_EQ(rows.constLast().number(), kListedRows - 2);
            co_return true;
        };
        EXPECT_TRUE(awaitedWhilePoolHeld<bool>(awaiting));
        EXPECT_EQ(ledger.copiesOnUi.load(), 0);
        EXPECT_EQ(ledger.copies.load(), 0);
    }
}

TEST(OnWorkerTest, AFailureOnThePoolReachesTheAwaitingCoroutineAsThrown)
{
    auto failing = []() -> QCoro::Task<QString> {
        QCoro::Task<int> working = onWorker([]() -> int { throw OnWorkerFailure("the copy failed"); });
        try {
            co_await std::move(working);
        } catch (const OnWorkerFailure &failure) {
            co_return QString::fromUtf8(failure.what());
        }
        co_return QString();
    };
    EXPECT_EQ(runTask(failing()), QStringLiteral("the copy failed"));

    bool ran = false;
    auto nothingBack = [&ran]() -> QCoro::Task<> {
        QCoro::Task<> working = onWorker([&ran] { ran = !onTheUiThread(); });
        co_await std::move(working);
    };
    runTask(nothingBack());
    EXPECT_TRUE(ran);
}
