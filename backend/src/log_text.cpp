#include "log_text.h"

#include <cstdint>

namespace quorvel::backend {

namespace {

// Writes `digits` hex digits of value after prefix, most significant first, and drops any higher
// bits; for example value 0x1b with 2 digits shifts by 4 and then 0, giving "1b".
void appendHex(std::string &out, const char *prefix, std::uint32_t value, int digits)
{
    static const char kHex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xf];
}

// The length of the well-formed UTF-8 sequence at `at` and its code point, or 0 when the bytes
// there are not one (overlong forms and surrogates included).
std::size_t utf8Sequence(std::string_view text, std::size_t at, std::uint32_t &codePoint)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    // Leads 0xc0 and 0xc1 are left out because they can only begin overlong two-byte forms, and
    // 0xf4 is the last lead whose sequences can stay at or below U+10FFFF.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
        lowest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0f;
        lowest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as invalid, so the loop below never reads
    // past the end.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3f);
    }
    // `lowest` rejects overlong forms; for example E0 80 80 decodes to 0, which is below 0x800, so
    // the answer is 0.
    if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

} // namespace

std::string logText(std::string_view value)
{
    std::string out;
    // The output is never shorter than the input, because each byte is either copied or grows into
    // an escape.
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 0x80) {
            switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    appendHex(out, "\\x", c, 2);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = utf8Sequence(value, i, codePoint);
        // Only the lead byte is escaped, and i moves on by one, so the next byte is judged on its
        // own; for example "\xc3(" gives \xc3 and then "(".
        if (length == 0) {
            appendHex(out, "\\x", c, 2);
            ++i;
        } else if ((codePoint >= 0x80 && codePoint <= 0x9f) || codePoint == 0x2028 || codePoint == 0x2029) {
            appendHex(out, "\\u", codePoint, 4);
            i += length;
        } else {
            out.append(value.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::size_t validUtf8Length(std::string_view value)
{
    std::size_t i = 0;
    while (i < value.size()) {
        if (static_cast<unsigned char>(value[i]) < 0x80) {
            ++i;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = utf8Sequence(value, i, codePoint);
        // Stops at the first invalid sequence and returns its offset; for example "ab\xff" gives
        // 2.
        if (length == 0)
            break;
        i += length;
    }
    return i;
}

} // namespace quorvel::backend
