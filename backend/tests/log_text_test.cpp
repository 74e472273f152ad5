// Values from outside are written to the log as one line that cannot pass for another.

#include "log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::backend::tests {
namespace {

TEST(LogText, ClientValuesStayOnOneLineAndTellTheirEscapesApart)
{
    struct Case
    {
        const char *name;
        std::string value;
        std::string logged;
    };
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

} // namespace
} // namespace quorvel::backend::tests
