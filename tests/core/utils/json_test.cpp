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

// A text nested deeper than the limit is a bad text, refused while it is read (every walk of such a
// value would recurse once per level); at the limit it is read as usual.
TEST(JsonTest, TextNestedDeeperThanTheLimitIsRefusedAsBadJson)
{
    const auto arrays = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    struct Case
    {
        const char *name;
        QByteArray text;
        bool read;
    };
    const std::vector<Case> cases = {
        {"at the limit", arrays(kMaxJsonDepth), true},
        {"one level more", arrays(kMaxJsonDepth + 1), false},
        {"a hundred thousand levels", arrays(100000), false},
        {"deep inside an object", "{\"user\":{\"data\":" + arrays(100000) + "}}", false},
        {"brackets inside a string", "{\"s\":\"" + QByteArray(100000, '[') + "\"}", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.read) {
            EXPECT_NO_THROW(parseJson(c.text));
            EXPECT_NO_THROW(parseJson(QString::fromUtf8(c.text)));
        } else {
            EXPECT_THROW(parseJson(c.text), nlohmann::json::parse_error);
            EXPECT_THROW(parseJson(QString::fromUtf8(c.text)), nlohmann::json::parse_error);
        }
    }
}
