/*
 * Converts UTF-16 command-line arguments to UTF-8 strictly, by hand. Surrogate pairs are joined
 * into one code point, which appendUtf8 encodes in one to four bytes. An unpaired surrogate makes
 * the whole text empty.
 */
#include "utf8_arguments.h"

namespace quorvel::runner {

namespace {

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The byte count follows the code point's size; for example U+00E9 gives 0xC3 0xA9.
void appendUtf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string wideToUtf8(const char16_t *text)
{
    if (!text)
        return {};
    std::size_t length = 0;
    // Length is bounded by kMaxWideChars, so longer texts are cut there.
    while (length < kMaxWideChars && text[length] != 0)
        ++length;

    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        // A low surrogate with no high one before it is invalid.
        if (isLowSurrogate(unit))
            return {};
        if (!isHighSurrogate(unit)) {
            appendUtf8(out, unit);
            continue;
        }
        // A pair cut by the length limit is unpaired too.
        if (i + 1 >= length || !isLowSurrogate(text[i + 1]))
            return {};
        const char16_t low = text[++i];
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four
        // bytes.
        appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
    }
    return out;
}

std::vector<std::string> argumentsUtf8(const std::vector<const char16_t *> &argv)
{
    std::vector<std::string> arguments;
    // Starting at 1 skips the program's name; an empty argv gives no arguments.
    for (std::size_t i = 1; i < argv.size(); ++i)
        arguments.push_back(wideToUtf8(argv[i]));
    return arguments;
}

} // namespace quorvel::runner
