#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::backend {

// HS256 JSON Web Tokens, as the hosted auth service issues them and its REST layer checks them.
class JwtCodec
{
public:
    enum class Status { Valid, Malformed, BadSignature, Expired };

    struct Verified
    {
        Status status = Status::Malformed;
        nlohmann::json claims; // set when the signature checks out, also for an expired token
        std::string problem; // why it was refused, in the wording of the REST layer
    };

    explicit JwtCodec(std::string secret);

    std::string sign(const nlohmann::json &claims) const;
    Verified verify(std::string_view token, std::int64_t nowEpochSeconds) const;

    // Whether the text has the shape of a JWT (three dot-separated base64url parts).
    static bool looksLikeJwt(std::string_view token);

private:
    std::string m_secret;
};

} // namespace quorvel::backend
