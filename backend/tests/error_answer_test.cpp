// A refusal that echoes request text is always written, whatever bytes that text holds.

#include "api_error.h"
#include "http_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel::backend::tests {
namespace {

TEST(ErrorAnswer, TextThatIsNotUtf8IsWrittenAsReplacementCharacters)
{
    httplib::Response res;
    ASSERT_NO_THROW(sendError(res, restError(400, "PGRST100", "failed to parse order (na\xffme)")));
    EXPECT_EQ(res.status, 400);
    const nlohmann::json body = nlohmann::json::parse(res.body);
    EXPECT_EQ(body["code"], "PGRST100");
    EXPECT_EQ(body["message"], "failed to parse order (na\xef\xbf\xbdme)");
    // The exception's own text, which the log may print, is written the same way.
    EXPECT_STREQ(restError(400, "PGRST100", "\xc3(").what(),
        "{\"code\":\"PGRST100\",\"details\":null,\"hint\":null,\"message\":\"\xef\xbf\xbd(\"}");
}

} // namespace
} // namespace quorvel::backend::tests
