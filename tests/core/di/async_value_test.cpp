#include "core/di/async_value.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quorvel;

TEST(AsyncValueTest, KeepsPreviousDataWhileReloadingAndAfterAFailedReload)
{
    auto v = AsyncValue<int>::loading();
    EXPECT_TRUE(v.isLoading());
    EXPECT_EQ(v.valueOrNull(), nullptr);

    v = AsyncValue<int>::data(5);
    v = v.toLoading();
    EXPECT_TRUE(v.isLoading());
    ASSERT_NE(v.valueOrNull(), nullptr);
    EXPECT_EQ(*v.valueOrNull(), 5);

    v = v.toError(std::make_exception_ptr(UserFacingError(QStringLiteral("Failed to load patients. Please try again."))));
    EXPECT_TRUE(v.hasError());
    EXPECT_EQ(v.value(), 5);
    EXPECT_EQ(v.errorMessage(), QStringLiteral("Failed to load patients. Please try again."));

    const auto fresh = AsyncValue<int>::error(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_FALSE(fresh.hasValue());
    EXPECT_EQ(fresh.errorMessage(), QStringLiteral("x"));
}
