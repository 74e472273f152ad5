#include "core/utils/search_text.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(SearchText, NeedlesAndPatternsForEachDatabase)
{
    struct Case
    {
        const char *query;
        const char *needle;
        const char *sql; // with escape '\'
        const char *rest; // "*" the wildcard, "\" escaping
    };
    // Letters beyond ASCII stand as the wildcard (the databases fold their case otherwise than the
    // program); a "*" cannot be written to the table interface and stands as any one character.
    const Case cases[] = {
        {"  Asha RAO \t", "asha rao", "%asha rao%", "*asha rao*"},
        {"PT-00123", "pt-00123", "%pt-00123%", "*pt-00123*"},
        {"50%_off", "50%_off", "%50\\%\\_off%", "*50\\%\\_off*"},
        {"a\\b", "a\\b", "%a\\\\b%", "*a\\\\b*"},
        {"st*r", "st*r", "%st*r%", "*st_r*"},
        {"Zoë", "zoë", "%zo%", "*zo*"},
        {"ÉLODIE Müller", "élodie müller", "%lodie m%ller%", "*lodie m*ller*"},
        {"Ωμέγα", "ωμέγα", "%", "*"},
        {"   ", "", "%", "*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const QString needle = searchNeedle(QString::fromUtf8(c.query));
        EXPECT_EQ(needle, QString::fromUtf8(c.needle));
        EXPECT_EQ(sqlContainsPattern(needle), QString::fromUtf8(c.sql));
        EXPECT_EQ(restContainsPattern(needle), QString::fromUtf8(c.rest));
    }
}
