#include "core/async/next_frame.h"

#include "support/test_support.h"

#include <QTimer>

#include <vector>

using namespace quorvel;
using quorvel::test::runTask;

// The wait lets what is already queued run first, and resumes the coroutine once, from the
// event loop.
TEST(NextFrameTest, ResumesOnceAfterWhatIsAlreadyQueued)
{
    std::vector<QString> order;
    auto waiting = [&order]() -> QCoro::Task<> {
        QTimer::singleShot(0, [&order] { order.push_back(QStringLiteral("queued")); });
        co_await nextFrame();
        order.push_back(QStringLiteral("resumed"));
        co_await nextFrame();
        order.push_back(QStringLiteral("resumed again"));
    };
    runTask(waiting());
    EXPECT_EQ(order,
        (std::vector<QString> {QStringLiteral("queued"), QStringLiteral("resumed"), QStringLiteral("resumed again")}));
}
