/*
 * Issues and checks HS256 JSON Web Tokens with one shared secret. sign joins the fixed header
 * segment and the base64url-encoded claims with a dot and appends the HMAC-SHA256 of that text.
 * verify undoes these steps with the cheap work first: the three-part shape, then the signature
 * over the text as received, and only then decoding and parsing of header and claims and the
 * expiry check. looksLikeJwt tests characters only and decodes nothing.
 */
#include "jwt_codec.h"

#include "crypto.h"
#include "http_util.h"

#include <cctype>
#include <stdexcept>

namespace quorvel::backend {

namespace {

// Built once on first use and shared by every token, since the header never changes.
const std::string &headerSegment()
{
    static const std::string segment = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    return segment;
}

} // namespace

JwtCodec::JwtCodec(std::string secret)
    : m_secret(std::move(secret))
{
    // A secret shorter than 32 characters is refused at construction, so no codec exists with one.
    if (m_secret.size() < 32)
        throw std::invalid_argument("the JWT secret must be at least 32 characters long");
}

std::string JwtCodec::sign(const nlohmann::json &claims) const
{
    // Appended piece by piece: GCC 12 at -O2 warns (-Wstringop-overflow) of `"." + temporary`.
    std::string token = headerSegment();
    token += '.';
    token += base64UrlEncode(claims.dump());
    // The signature covers both encoded segments exactly as they appear in the token, the same
    // text verify recomputes the HMAC over.
    const std::string signature = base64UrlEncode(hmacSha256(m_secret, token));
    token += '.';
    token += signature;
    return token;
}

// Checks the shape only: base64url characters and exactly two dots. "a.b.c" passes while "a.b" and
// "a+b.c.d" do not; empty segments such as ".." pass too.
bool JwtCodec::looksLikeJwt(std::string_view token)
{
    std::size_t dots = 0;
    for (char c : token) {
        if (c == '.')
            ++dots;
        else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return dots == 2;
}

JwtCodec::Verified JwtCodec::verify(std::string_view token, std::int64_t nowEpochSeconds) const
{
    Verified result;
    const std::size_t first = token.find('.');
    const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos
        || token.find('.', second + 1) != std::string_view::npos) {
        // Counts the parts for the message: "a.b" has one dot and reports 2 parts, and "a.b.c.d"
        // reports 4.
        std::size_t parts = 1;
        for (char c : token)
            parts += c == '.';
        result.problem = "JWSError (CompactDecodeError Invalid number of parts: Expected 3 parts; got "
            + std::to_string(parts) + ")";
        return result;
    }
    // The signature first, over the text as it came: a stranger's token costs one HMAC of its
    // length, and nothing of it is decoded or parsed until it is proven ours.
    const auto signature = base64UrlDecode(token.substr(second + 1));
    if (!signature) {
        // Failures other than a bad signature or an expiry set only problem and leave status at
        // Verified's default.
        result.problem = "JWSError (CompactDecodeError Invalid Base64)";
        return result;
    }
    if (!constantTimeEquals(hmacSha256(m_secret, token.substr(0, second)), *signature)) {
        result.status = Status::BadSignature;
        result.problem = "JWSError JWSInvalidSignature";
        return result;
    }
    const auto headerText = base64UrlDecode(token.substr(0, first));
    const auto payloadText = base64UrlDecode(token.substr(first + 1, second - first - 1));
    if (!headerText || !payloadText) {
        result.problem = "JWSError (CompactDecodeError Invalid Base64)";
        return result;
    }
    // HS256 is the only algorithm issued and accepted: a token naming another is refused, even with
    // a good HMAC.
    try {
        const OrderedJson header = parseOutsideJson(*headerText);
        // A missing alg reads as "" and is refused like a foreign one, with the bad-signature
        // status.
        if (!header.is_object() || header.value("alg", "") != "HS256") {
            result.status = Status::BadSignature;
            result.problem = "JWSError JWSInvalidSignature";
            return result;
        }
    } catch (const std::exception &) {
        result.problem = "JWSError (JSONDecodeError \"invalid header\")";
        return result;
    }
    try {
        result.claims = parseOutsideJson(*payloadText);
    } catch (const std::exception &) {
        result.problem = "JWSError (JSONDecodeError \"invalid payload\")";
        return result;
    }
    // Valid JSON that is not an object, such as an array or a number, is refused like unparsable
    // text.
    if (!result.claims.is_object()) {
        result.problem = "JWSError (JSONDecodeError \"invalid payload\")";
        return result;
    }
    const auto exp = result.claims.find("exp");
    if (exp != result.claims.end()) {
        if (!exp->is_number()) {
            result.problem = "The JWT 'exp' claim must be a number";
            return result;
        }
        // The comparison is done as doubles, so a fractional exp works. A token whose exp equals
        // now is already expired: exp 1000 at now 1000 gives Expired. A payload without exp never
        // expires here.
        if (exp->get<double>() <= static_cast<double>(nowEpochSeconds)) {
            result.status = Status::Expired;
            result.problem = "JWT expired";
            return result;
        }
    }
    result.status = Status::Valid;
    return result;
}

} // namespace quorvel::backend
