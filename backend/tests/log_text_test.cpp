// Values from outside are written to the log as one line that cannot pass for another.

#include "log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::backend::tests {
namespace {

// Each case pairs a raw value with the exact text logText must return. Printable ASCII and valid
// UTF-8 pass unchanged, control characters become backslash escapes, and bytes that are not valid
// UTF-8 appear as \x with two hex digits. The overlong case shows that such bytes are never
// leniently decoded into the character they resemble.
TEST(LogText, ClientValuesStayOnOneLineAndTellTheirEscapesApart)
{
    struct Case
    {
        const char *name;
        std::string value;
        std::string logged;
    };
    // The NUL case sets its length of 9 explicitly, because a literal would end at the NUL. The
    // backslash case keeps escapes unambiguous: a backslash followed by n is logged with the
    // backslash doubled, so it never reads like the two-character escape a real newline becomes.
    const Case cases[] = {
        {"plain text and UTF-8 stay as they are", "GET /rest/v1/doctors Dr Müller 検査",
            "GET /rest/v1/doctors Dr Müller 検査"},
        {"a forged line", "forty\nquorvel-backend: GET /ok: fine", "forty\\nquorvel-backend: GET /ok: fine"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"NUL, escape and DEL", std::string("a\0b\x1b[2Jc\x7f", 9), "a\\x00b\\x1b[2Jc\\x7f"},
        {"a backslash is doubled so a written escape is not a real one", "a\\nb", "a\\\\nb"},
        {"C1 controls, NEL and CSI",
            "a\xc2\x85"
            "b\xc2\x9b"
            "c",
            "a\\u0085b\\u009bc"},
        {"line and paragraph separators",
            "a\xe2\x80\xa8"
            "b\xe2\x80\xa9",
            "a\\u2028b\\u2029"},
        {"bytes that are not UTF-8", "a\xff\xc3(\xe2\x82", "a\\xff\\xc3(\\xe2\\x82"},
        {"an overlong newline", "a\xc0\x8a", "a\\xc0\\x8a"},
        {"empty", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(logText(c.value), c.logged) << c.name;
}

// validUtf8Length returns the length of the longest valid prefix, and isValidUtf8 must be true
// exactly when that prefix is the whole string. For example, "a\xe2\x82(" gives 1: the three-byte
// sequence is cut short by '(', so the count stops before it even though '(' is valid.
TEST(LogText, Utf8IsReadStrictly)
{
    struct Case
    {
        const char *name;
        std::string value;
        std::size_t validLength;
    };
    // The last case gives 0, so counting stops at the first bad byte and does not resume at a good
    // sequence after it.
    const Case cases[] = {
        {"empty", "", 0},
        {"ASCII with a NUL", std::string("a\0b", 3), 3},
        {"two, three and four bytes", "\xc3\xbc\xe6\xa4\x9c\xf0\x9f\x98\x80", 9},
        {"the last code point", "a\xf4\x8f\xbf\xbf", 5},
        {"a byte that never starts a sequence", "ab\xff", 2},
        {"a lone continuation byte", "a\x80", 1},
        {"a sequence cut short at the end", "ab\xe2\x82", 2},
        {"a sequence cut short by ASCII", "a\xe2\x82(", 1},
        {"an overlong slash", "\xc0\xaf", 0},
        {"an overlong three-byte form", "x\xe0\x80\xaf", 1},
        {"a surrogate", "x\xed\xa0\x80", 1},
        {"past U+10FFFF", "x\xf4\x90\x80\x80", 1},
        {"a good sequence after a bad one", "\xff\xc3\xbc", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(validUtf8Length(c.value), c.validLength) << c.name;
        EXPECT_EQ(isValidUtf8(c.value), c.validLength == c.value.size()) << c.name;
    }
}

} // namespace
} // namespace quorvel::backend::tests
