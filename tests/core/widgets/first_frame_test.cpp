#include "core/widgets/first_frame.h"

#include "support/test_support.h"
#include "support/ui_test.h"

#include <QWidget>

#include <memory>

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

class FirstFrameTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        resetFirstFrameWatchForTesting();
    }
    void TearDown() override
    {
        resetFirstFrameWatchForTesting();
        UiTest::TearDown();
    }

    // Starts waiting for the first frame and notes when the wait ends.
    std::shared_ptr<bool> startWaiting(std::chrono::milliseconds limit)
    {
        auto done = std::make_shared<bool>(false);
        [](std::chrono::milliseconds l, std::shared_ptr<bool> d) -> QCoro::Task<> {
            co_await firstFrame(l);
            *d = true;
        }(limit, done);
        return done;
    }
};

TEST_F(FirstFrameTest, WaitsForTheFirstPaintOfAShownWindowAndEndsRightAfterIt)
{
    auto done = startWaiting(60s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(*done) << "nothing painted yet";

    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *done; }, 5000));
    EXPECT_TRUE(firstFramePainted());

    // Once a frame has been painted, later callers go on at once.
    auto later = startWaiting(60s);
    EXPECT_TRUE(*later);
}

TEST_F(FirstFrameTest, WithoutAnyWindowTheLimitEndsTheWait)
{
    auto done = startWaiting(30ms);
    QWidget hidden; // never shown: it paints nothing
    ASSERT_TRUE(QTest::qWaitFor([&] { return *done; }, 5000));
    EXPECT_FALSE(firstFramePainted());
}

} // namespace
} // namespace quorvel::test
