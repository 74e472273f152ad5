#include "core/utils/validators.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

struct Case
{
    std::optional<QString> value;
    std::optional<QString> message; // none: valid
};

void expectAll(
    const char *rule, Validators::Result (*validate)(const std::optional<QString> &), std::initializer_list<Case> cases)
{
    for (const Case &c : cases)
        EXPECT_EQ(validate(c.value), c.message) << rule << ": \"" << qPrintable(c.value.value_or("<none>")) << '"';
}

std::optional<QString> s(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(ValidatorsTest, RequiredAndName)
{
    const QString field = QStringLiteral("Owner name");
    EXPECT_EQ(Validators::required(std::nullopt, field), s("Owner name is required"));
    EXPECT_EQ(Validators::required(s("   "), field), s("Owner name is required"));
    EXPECT_EQ(Validators::required(s(" x "), field), std::nullopt);
    EXPECT_EQ(Validators::name(s("  "), field), s("Owner name is required"));
    EXPECT_EQ(Validators::name(s("  a  "), field), s("Owner name must be at least 2 characters"));
    EXPECT_EQ(Validators::name(s(" ab "), field), std::nullopt);
}

TEST(ValidatorsTest, Email)
{
    const auto bad = s("Enter a valid email address (e.g. name@example.com)");
    expectAll("email", Validators::email,
        {
            {std::nullopt, s("Email is required")},
            {s(""), s("Email is required")},
            {s("lab@example.com"), std::nullopt},
            {s("  first.last+tag@sub.example.org  "), std::nullopt},
            {s("lab@example"), bad},
            {s("lab@example.c"), bad},
            {s("lab example@example.com"), bad},
            {s("labexample.com"), bad},
            {s("lab@@example.com"), bad},
        });
}

TEST(ValidatorsTest, Mobile)
{
    const auto bad = s("Enter a valid mobile number (7-15 digits, optional +)");
    expectAll("mobile", Validators::mobile,
        {
            {s(""), s("Mobile number is required")},
            {s("123456"), bad}, // 6 digits
            {s("1234567"), std::nullopt}, // 7 digits
            {s("123456789012345"), std::nullopt}, // 15 digits
            {s("1234567890123456"), bad}, // 16 digits
            {s("+1 (555) 123-4567"), std::nullopt},
            {s("+44.20.7946.0958"), std::nullopt},
            {s("555+1234567"), bad},
            {s("++15551234567"), bad},
            {s("555-CALL-NOW"), bad},
        });
}

TEST(ValidatorsTest, PasswordRulesInTheirOrder)
{
    expectAll("password", Validators::password,
        {
            {s(""), s("Password is required")},
            {s("   "), s("Password is required")},
            {s("Ab1!"), s("Password must be at least 8 characters")},
            {s("abcdefg"), s("Password must be at least 8 characters")},
            {s("abcdefgh"), s("Password must include at least one uppercase letter")},
            {s("Abcdefgh"), s("Password must include at least one number")},
            {s("ABCDEFGH1!"), s("Password must include at least one lowercase letter")},
            {s("Abcdefg1"), s("Password must include at least one special character")},
            {s("Abcdef1!"), std::nullopt},
            {s("Abcdef1`"), std::nullopt},
            {s("Abcdef1\\"), std::nullopt},
            {s("Abcdef1 "), s("Password must include at least one special character")},
            {s("Äbcdefg1!"), s("Password must include at least one uppercase letter")},
        });
    EXPECT_EQ(Validators::loginPassword(s("x")), std::nullopt);
    EXPECT_EQ(Validators::loginPassword(s(" ")), s("Password is required"));
}
