// Tokens and encodings the auth layer relies on.

#include "crypto.h"
#include "jwt_codec.h"

#include <gtest/gtest.h>

namespace quorvel::backend {
namespace {

const std::string kSecret = "0123456789abcdef0123456789abcdef-secret";

TEST(JwtCodec, AcceptsItsOwnTokenAndRefusesAlteredOrForeignOnes)
{
    const JwtCodec codec(kSecret);
    const std::string token = codec.sign({{"sub", "u1"}, {"exp", 2000}, {"role", "authenticated"}});
    const auto ok = codec.verify(token, 1000);
    ASSERT_EQ(ok.status, JwtCodec::Status::Valid);
    EXPECT_EQ(ok.claims["sub"], "u1");

    EXPECT_EQ(codec.verify(token, 2000).status, JwtCodec::Status::Expired);
    EXPECT_EQ(JwtCodec(kSecret + "x").verify(token, 1000).status, JwtCodec::Status::BadSignature);

    // The same signature over a changed payload.
    const std::size_t first = token.find('.');
    const std::size_t second = token.find('.', first + 1);
    const std::string forged = token.substr(0, first + 1)
        + base64UrlEncode(R"({"sub":"admin","exp":2000,"role":"authenticated"})") + token.substr(second);
    EXPECT_EQ(codec.verify(forged, 1000).status, JwtCodec::Status::BadSignature);

    // "alg":"none" with no signature.
    const std::string unsigned_
        = base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + base64UrlEncode(R"({"sub":"u1","exp":2000})") + ".";
    EXPECT_NE(codec.verify(unsigned_, 1000).status, JwtCodec::Status::Valid);

    for (const char *junk : {"", "abc", "a.b", "a.b.c.d", "%%%.%%%.%%%"})
        EXPECT_EQ(codec.verify(junk, 1000).status, JwtCodec::Status::Malformed) << junk;
}

TEST(JwtCodec, RefusesShortSecrets)
{
    EXPECT_THROW(JwtCodec("short"), std::invalid_argument);
}

TEST(Base64, RoundTripsAndRejectsMalformedText)
{
    for (const std::string &data : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
             std::string("\0\xff\x10 binary", 10)}) {
        EXPECT_EQ(base64Decode(base64Encode(data)), data);
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(data)), data);
    }
    EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
    for (const char *bad : {"Zm9vYg=", "Zm9v Yg==", "Zm9vYh==", "Zm9-Yg==", "====", "Z"})
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
}

TEST(Uuid, MakesVersionFourAndRecognisesTheShape)
{
    const std::string id = newUuid();
    EXPECT_TRUE(isUuid(id));
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(newUuid(), id);
    EXPECT_FALSE(isUuid("not-a-uuid"));
    EXPECT_FALSE(isUuid("123e4567-e89b-12d3-a456-42661417400g"));
}

} // namespace
} // namespace quorvel::backend
