// What the report template form stores for what is typed, the accent and name rules, the values
// it opens with, and the colour a card's swatch shows.

#include "features/report_templates/presentation/report_template_form.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace report_template_form_test {
namespace {

// Unit tests for the report template form's pure functions. buildReportTemplateFormData turns
// typed form values into stored data: it trims text, stores blank text as none, and gives a kept
// accent exactly one leading '#'. validateAccentColor and validateTemplateName return either
// nullopt or one fixed message. The test-price choice is checked in both directions against the
// stored optional bool. formValuesFor opens a new or existing template, and accentSwatchColor
// parses an accent into a QColor. typed() starts from default values with only the name set, so
// each case changes just the fields it checks.
ReportTemplateFormValues typed(const QString &name)
{
    ReportTemplateFormValues values;
    values.name = name;
    return values;
}

// Trimming removes surrounding spaces and the trailing newline but keeps the inner text. Text made
// only of tabs, newlines or spaces becomes nullopt rather than an empty string, and a blank accent
// becomes nullopt rather than a bare "#".
TEST(ReportTemplateFormTest, StoresTrimmedTextsAndBlanksAsNone)
{
    ReportTemplateFormValues values = typed(QStringLiteral("  Weekend Clinic  "));
    values.footerText = QStringLiteral("  Open Saturdays\n");
    values.disclaimerText = QStringLiteral(" \t\n ");
    values.accentColor = QStringLiteral("   ");
    const ReportTemplateFormData data = buildReportTemplateFormData(values);
    EXPECT_EQ(data.name, QStringLiteral("Weekend Clinic"));
    EXPECT_EQ(data.footerText, QStringLiteral("Open Saturdays"));
    EXPECT_EQ(data.disclaimerText, std::nullopt);
    EXPECT_EQ(data.accentColorHex, std::nullopt);
}

// Letter case is kept as typed, so "#aBcDeF" is not lowercased. A missing '#' is added, and an
// existing one is not doubled: "  1e6bf1  " trims to "1e6bf1" and is stored as "#1e6bf1".
TEST(ReportTemplateFormTest, StoresTheAccentTrimmedWithOneHashAndItsLettersAsTyped)
{
    const struct
    {
        const char *typed;
        const char *stored;
    } cases[] = {
        {"1e6bf1", "#1e6bf1"},
        {"  1e6bf1  ", "#1e6bf1"},
        {"#12B76A", "#12B76A"},
        {" #aBcDeF ", "#aBcDeF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        ReportTemplateFormValues values = typed(QStringLiteral("A"));
        values.accentColor = QString::fromUtf8(c.typed);
        // Each typed accent is first confirmed to pass validation, so the stored value is only
        // checked for input the form would accept.
        EXPECT_EQ(validateAccentColor(values.accentColor), std::nullopt);
        EXPECT_EQ(buildReportTemplateFormData(values).accentColorHex, QString::fromUtf8(c.stored));
    }
}

// After trimming and dropping at most one leading '#', the accent must be blank or exactly six hex
// digits. For example, "##1E6BF1" loses one '#' and leaves "#1E6BF1", which is not six hex digits,
// so it is rejected. Every rejection returns the same sentence.
TEST(ReportTemplateFormTest, AccentRuleAcceptsBlankAndSixHexDigitsOnly)
{
    const struct
    {
        const char *text;
        bool valid;
    } cases[] = {
        {"", true},
        {"   ", true},
        {"1E6BF1", true},
        {"#1e6bf1", true},
        {"12345", false}, // five digits
        {"#12345", false},
        {"1234567", false}, // seven
        {"12G45F", false}, // six characters, not all hexadecimal
        {"##1E6BF1", false}, // only one "#" is dropped
        {"1E 6BF1", false},
        {"0x1E6B", false},
        {"+1E6BF", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QString> message = validateAccentColor(QString::fromUtf8(c.text));
        if (c.valid)
            EXPECT_EQ(message, std::nullopt);
        else
            EXPECT_EQ(message, QStringLiteral("Enter a 6-digit hex color, e.g. #1E6BF1"));
    }
}

// An empty name and a whitespace-only name get the same message, while " A " passes because it
// trims to "A".
TEST(ReportTemplateFormTest, NameIsRequiredAndBlanksDoNotCount)
{
    EXPECT_EQ(validateTemplateName(QString()), QStringLiteral("Please enter a name"));
    EXPECT_EQ(validateTemplateName(QStringLiteral(" \t ")), QStringLiteral("Please enter a name"));
    EXPECT_EQ(validateTemplateName(QStringLiteral(" A ")), std::nullopt);
}

// The choices map as inherit to nullopt, show to true and hide to false, and the mapping is
// checked in both directions. Each row is also checked against kShowTestPriceChoices at the same
// index, so the table's order must match the listed order.
TEST(ReportTemplateFormTest, PriceChoicesMapToTheStoredSetting)
{
    const struct
    {
        ShowTestPriceChoice choice;
        const char *label;
        std::optional<bool> stored;
    } cases[] = {
        {ShowTestPriceChoice::inherit, "Inherit Report Settings", std::nullopt},
        {ShowTestPriceChoice::show, "Always show", true},
        {ShowTestPriceChoice::hide, "Always hide", false},
    };
    // ASSERT rather than EXPECT, so a list of a different length stops the test before
    // kShowTestPriceChoices[i] is read past its end.
    ASSERT_EQ(kShowTestPriceChoices.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.label);
        EXPECT_EQ(kShowTestPriceChoices[i], c.choice) << "listed in this order";
        EXPECT_EQ(showTestPriceChoiceLabel(c.choice), QString::fromUtf8(c.label));
        EXPECT_EQ(storedShowTestPrice(c.choice), c.stored);
        EXPECT_EQ(showTestPriceChoiceFor(c.stored), c.choice);

        // The same mapping must also hold on the build path, not only through storedShowTestPrice.
        ReportTemplateFormValues values = typed(QStringLiteral("A"));
        values.showTestPrice = c.choice;
        EXPECT_EQ(buildReportTemplateFormData(values).showTestPrice, c.stored);
    }
}

TEST(ReportTemplateFormTest, SignatureSwitchIsStoredAsSet)
{
    // Both values are run, so a stored default cannot pass for a value that was really copied from
    // the form.
    for (bool on : {true, false}) {
        ReportTemplateFormValues values = typed(QStringLiteral("A"));
        values.showSignatureArea = on;
        EXPECT_EQ(buildReportTemplateFormData(values).showSignatureArea, on);
    }
}

// A new template opens with default-constructed values, meaning an inherited test price and the
// signature area shown. An existing template opens with its own values: a false price opens as
// hide, and a none disclaimer opens as an empty input.
TEST(ReportTemplateFormTest, OpensEmptyForANewTemplateAndWithTheTemplatesValuesForEditing)
{
    const ReportTemplateFormValues fresh = formValuesFor(std::nullopt);
    EXPECT_EQ(fresh, ReportTemplateFormValues {});
    EXPECT_EQ(fresh.showTestPrice, ShowTestPriceChoice::inherit);
    EXPECT_TRUE(fresh.showSignatureArea);

    ReportTemplate stored;
    stored.id = QStringLiteral("t1");
    stored.name = QStringLiteral("Weekend");
    stored.footerText = QStringLiteral("Open Saturdays");
    stored.showTestPrice = false;
    stored.showSignatureArea = false;
    stored.accentColorHex = QStringLiteral("#12b76a");
    const ReportTemplateFormValues editing = formValuesFor(stored);
    EXPECT_EQ(editing.name, QStringLiteral("Weekend"));
    EXPECT_EQ(editing.footerText, QStringLiteral("Open Saturdays"));
    EXPECT_EQ(editing.disclaimerText, QString()) << "none opens as an empty input";
    EXPECT_EQ(editing.accentColor, QStringLiteral("#12b76a"));
    EXPECT_EQ(editing.showTestPrice, ShowTestPriceChoice::hide);
    EXPECT_FALSE(editing.showSignatureArea);

    // Saving it unchanged stores what it held.
    const ReportTemplateFormData saved = buildReportTemplateFormData(editing);
    // The round trip holds: the empty disclaimer goes back to nullopt, and "#12b76a" comes back
    // unchanged because its '#' is kept and its letters are not recased.
    EXPECT_EQ(saved.footerText, stored.footerText);
    EXPECT_EQ(saved.disclaimerText, std::nullopt);
    EXPECT_EQ(saved.showTestPrice, stored.showTestPrice);
    EXPECT_EQ(saved.accentColorHex, stored.accentColorHex);
}

// Hex pairs become channels, so "#1E6BF1" gives 0x1E = 30, 0x6B = 107 and 0xF1 = 241. Surrounding
// spaces and a missing '#' are accepted. The black case confirms the swatch is fully opaque, with
// alpha 255.
TEST(ReportTemplateFormTest, SwatchShowsOnlyAnAccentThatReadsAsAColour)
{
    EXPECT_EQ(accentSwatchColor(QStringLiteral("#1E6BF1")), QColor(30, 107, 241));
    EXPECT_EQ(accentSwatchColor(QStringLiteral(" 12b76a ")), QColor(0x12, 0xB7, 0x6A));
    EXPECT_EQ(accentSwatchColor(QStringLiteral("#000000"))->alpha(), 255);
    // Anything the accent rule rejects yields no swatch, and so does a colour name such as "red".
    for (const char *unreadable : {"", "  ", "#12345", "#12G45F", "##1E6BF1", "red"}) {
        SCOPED_TRACE(unreadable);
        EXPECT_EQ(accentSwatchColor(QString::fromUtf8(unreadable)), std::nullopt);
    }
    EXPECT_EQ(accentSwatchColor(std::nullopt), std::nullopt);
}

} // namespace
} // namespace report_template_form_test
} // namespace quorvel
