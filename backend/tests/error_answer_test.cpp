// A refusal that echoes request text is always written, whatever bytes that text holds.

#include "api_error.h"
#include "http_util.h"
#include "local_cluster.h"
#include "pg_pool.h"
#include "rest_api.h"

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

// PostgreSQL down: libpq's text names the database's host and port. The client hears that the
// database is unavailable, with PostgreSQL's code; the text with the address is the log's alone.
TEST(ErrorAnswer, ADatabaseThatCannotBeReachedIsUnavailableNotSomewhere)
{
    const std::string port = std::to_string(LocalCluster::freeLoopbackPort()); // nothing listens there
    try {
        PgConnection connection("host=127.0.0.1 port=" + port + " user=quorvel dbname=quorvel");
        FAIL() << "a connection was made to a port nothing listens on";
    } catch (const PgError &error) {
        EXPECT_EQ(error.sqlstate(), "08006");
        EXPECT_TRUE(error.unavailable());
        const ApiError answer = restErrorFromPg(error, true);
        EXPECT_EQ(answer.status(), 503);
        EXPECT_EQ(answer.body()["code"], "08006");
        const std::string said = answerText(answer.body());
        EXPECT_NE(said.find("database is unavailable"), std::string::npos) << said;
        for (const std::string &where : {std::string("127.0.0.1"), port, std::string("connection to server")})
            EXPECT_EQ(said.find(where), std::string::npos) << said;
        const std::string logged = error.what();
        EXPECT_NE(logged.find("127.0.0.1"), std::string::npos) << logged;
        EXPECT_NE(logged.find(port), std::string::npos) << logged;
    }
}

} // namespace
} // namespace quorvel::backend::tests
