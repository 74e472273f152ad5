#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::backend {

// Cryptographically secure random bytes (OpenSSL); throws when the generator fails.
std::string randomBytes(std::size_t count);
// Random bytes as unpadded base64url text: tokens, keys, passwords.
std::string randomToken(std::size_t byteCount = 32);
// Random UUID version 4, lower case.
std::string newUuid();
bool isUuid(std::string_view text);

std::string base64UrlEncode(std::string_view data);
std::optional<std::string> base64UrlDecode(std::string_view text);
std::string base64Encode(std::string_view data);
// Strict standard base64 (padding required, no whitespace).
std::optional<std::string> base64Decode(std::string_view text);

std::string sha256Raw(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace quorvel::backend
