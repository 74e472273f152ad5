#include "core/async/shared_task.h"

#include "support/test_support.h"

using namespace quorvel;

class FireAndForgetTest : public quorvel::test::AppSupportTest
{
};

TEST_F(FireAndForgetTest, FailureIsLoggedAsNonFatalAndNotThrown)
{
    Completion<void> gate;
    bool ran = false;
    fireAndForget(
        [](Completion<void> g, bool &r) -> QCoro::Task<> {
            co_await g;
            r = true;
            throw std::runtime_error("SMS gateway refused");
        }(gate, ran),
        QStringLiteral("Test.send: could not send"));
    EXPECT_FALSE(ran);
    gate.setValue();
    EXPECT_TRUE(ran);
    const QStringList lines = logMessages();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("Test.send: could not send (non-fatal): std::runtime_error: SMS gateway refused"));
}
