#include "core/utils/json.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(JsonTest, KeepsKeyOrderAndRoundTripsUnicodeStrings)
{
    Json payload;
    payload["zeta"] = QStringLiteral("Ünïcødé — ✓");
    payload["alpha"] = 1;
    payload["mid"] = nullptr;
    EXPECT_EQ(dumpJson(payload), QStringLiteral("{\"zeta\":\"Ünïcødé — ✓\",\"alpha\":1,\"mid\":null}"));

    const Json back = parseJson(dumpJson(payload));
    EXPECT_EQ(back["zeta"].get<QString>(), QStringLiteral("Ünïcødé — ✓"));
    EXPECT_EQ(jsonString(back, "zeta"), QStringLiteral("Ünïcødé — ✓"));
    EXPECT_EQ(jsonString(back, "alpha", QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(jsonString(back, "missing"), QString());
    EXPECT_THROW(parseJson(QStringLiteral("{broken")), nlohmann::json::parse_error);
}
