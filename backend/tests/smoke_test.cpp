#include "backend_fixture.h"

#include <gtest/gtest.h>

using quorvel::backend::testing::BackendFixture;

TEST(Smoke, SignUpAndReadLab)
{
    auto &fx = BackendFixture::instance();
    const auto user = fx.createUser("Smoke Lab");
    const auto answer = fx.request("GET", "/rest/v1/labs?select=lab_name&owner_id=eq." + user.id, {}, user.accessToken);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"([{"lab_name":"Smoke Lab"}])");
}
