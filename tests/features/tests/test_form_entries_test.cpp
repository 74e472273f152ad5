// The test form's rules without its widgets: the price and quantity checks, what a save stores,
// what a form starts with, the catalogue's price text and its search.

#include "features/tests/presentation/test_form_entries.h"
#include "features/tests/presentation/tests_table.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel {
namespace test_form_entries_test {
namespace {

struct EntryCase
{
    // Raw entry exactly as typed, spaces included; each case converts it with QString::fromUtf8
    // before validating.
    const char *entry;
    // True when the validator should return no message at all.
    bool valid;
};

// A blank entry, after trimming, counts as no price and passes. Spaces around a number and
// exponent notation are accepted. Negative values, the NaN and infinity spellings, overflow, comma
// decimals, hex and inner spaces are refused.
TEST(TestFormRules, PriceIsBlankOrAFiniteNumberNotBelowZero)
{
    // "-0" passes while "-0.01" does not, so the check compares the parsed value with zero rather
    // than looking for a minus sign; "1e400" parses to a non-finite double and must be refused
    // along with the literal NaN and infinity spellings.
    const EntryCase cases[] = {
        {"", true},
        {"   ", true},
        {"0", true},
        {"12.50", true},
        {" 1500 ", true},
        {"-0", true}, // zero, whatever its sign
        {"1e3", true},
        {"-1", false},
        {"-0.01", false},
        {"abc", false},
        {",", false},
        {"12,50", false},
        {"NaN", false},
        {"nan", false},
        {"inf", false},
        {"Infinity", false},
        {"1e400", false}, // too large to be finite
        {"0x10", false},
        {"1 500", false},
    };
    for (const EntryCase &c : cases) {
        const std::optional<QString> message = validatePrice(QString::fromUtf8(c.entry));
        // Success is an empty optional, so "valid" means the absence of a message; the quoted
        // entry is streamed so a failing row names itself.
        EXPECT_EQ(!message.has_value(), c.valid) << '"' << c.entry << '"';
        if (message) {
            // Every refusal carries this one sentence, whichever rule the entry broke.
            EXPECT_EQ(*message, QStringLiteral("Enter a valid price"));
        }
    }
}

// Unlike the price, a blank quantity is refused. Zero is refused too, including "-0", because the
// value must be strictly above zero. Fractions such as 0.5 are accepted after trimming.
TEST(TestFormRules, QuantityIsAFiniteNumberAboveZero)
{
    const EntryCase cases[] = {
        {"1", true},
        {" 0.5 ", true},
        {"2.5", true},
        {"0", false},
        {"-0", false},
        {"-1", false},
        {"", false},
        {"  ", false},
        {"NaN", false},
        {"inf", false},
        {"1e400", false},
        {"two", false},
    };
    for (const EntryCase &c : cases) {
        const std::optional<QString> message = validateQuantity(QString::fromUtf8(c.entry));
        EXPECT_EQ(!message.has_value(), c.valid) << '"' << c.entry << '"';
        if (message) {
            EXPECT_EQ(*message, QStringLiteral("Enter a valid quantity"));
        }
    }
}

// One entry set that exercises every trimming path: a padded name, a short name of spaces only, a
// padded price and sample type, and isActive switched off from its default.
TestFormEntries typed()
{
    TestFormEntries entries;
    entries.name = QStringLiteral("  Serum Ferritin  ");
    entries.shortName = QStringLiteral("   ");
    entries.price = QStringLiteral(" 12.50 ");
    entries.sampleType = QStringLiteral(" Blood ");
    entries.isActive = false;
    // Each row is name, unit, normal range, then two further ranges. The second row's name is all
    // spaces, so the save must drop that row. The third leaves unit and normal range empty, so the
    // save must turn those into nullopt.
    entries.parameters = {
        {QStringLiteral(" Ferritin "), QStringLiteral(" ng/mL "), QStringLiteral("20-250"), QString(), QString()},
        {QStringLiteral("   "), QStringLiteral("g/dL"), QStringLiteral("13-17"), QString(), QString()},
        {QStringLiteral("Iron"), QString(), QString(), QStringLiteral("65-175"), QStringLiteral("50-170")},
    };
    return entries;
}

// buildTestFormData trims every text and turns blank texts into nullopt. It parses " 12.50 " to
// 12.5 and removes the nameless row while keeping the other two in their entered order.
TEST(TestFormRules, SavingTrimsTextsAndLeavesOutBlankValuesAndNamelessRows)
{
    const TestFormData data = buildTestFormData(typed());
    EXPECT_EQ(data.name, QStringLiteral("Serum Ferritin"));
    EXPECT_EQ(data.shortName, std::nullopt);
    EXPECT_EQ(data.price, 12.5);
    EXPECT_EQ(data.sampleType, QStringLiteral("Blood"));
    EXPECT_FALSE(data.isActive);
    const QList<TestParameter> expected {
        {QStringLiteral("Ferritin"), QStringLiteral("ng/mL"), QStringLiteral("20-250"), std::nullopt, std::nullopt},
        {QStringLiteral("Iron"), std::nullopt, std::nullopt, QStringLiteral("65-175"), QStringLiteral("50-170")},
    };
    EXPECT_EQ(data.parameters, expected);
    // typed() never sets a stock mode, selection or quantity, so the default entries must store no
    // link and no quantity, and must not ask to keep an existing link.
    EXPECT_EQ(data.stockItemId, std::nullopt);
    EXPECT_EQ(data.requiredQuantity, std::nullopt);
    EXPECT_FALSE(data.keepStockLink);
}

// A blank price is saved as no price at all, not as zero.
TEST(TestFormRules, BlankPriceSavesNoneAndMinusZeroSavesPlainZero)
{
    TestFormEntries entries = typed();
    entries.price = QStringLiteral("  ");
    EXPECT_EQ(buildTestFormData(entries).price, std::nullopt);
    entries.price = QStringLiteral("-0");
    const std::optional<double> zero = buildTestFormData(entries).price;
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(*zero, 0.0);
    // The sign bit is checked separately because -0.0 == 0.0 holds, so the equality above cannot
    // tell a negative zero from a plain one.
    EXPECT_FALSE(std::signbit(*zero)) << "shown later as \"-0\"";
}

// Only editable mode saves a link. The kNoStockItem choice saves neither item nor quantity. A
// blank, zero or NaN quantity falls back to 1.0. Absent mode stores nothing even with an item
// chosen. Kept mode sets keepStockLink and stores no item, so the update leaves the stored link
// alone.
TEST(TestFormRules, StockLinkFollowsTheModeTheChoiceAndTheQuantity)
{
    struct Case
    {
        const char *what;
        StockLinkMode mode;
        QString selected;
        QString quantity;
        std::optional<QString> stockItemId;
        std::optional<double> requiredQuantity;
        bool keep;
    } const cases[] = {
        {"an item and a quantity", StockLinkMode::editable, QStringLiteral("s1"), QStringLiteral(" 2.5 "),
            QStringLiteral("s1"), 2.5, false},
        {"\"None\" saves neither", StockLinkMode::editable, kNoStockItem, QStringLiteral("3"), std::nullopt,
            std::nullopt, false},
        {"a blank quantity gives 1", StockLinkMode::editable, QStringLiteral("s1"), QString(), QStringLiteral("s1"),
            1.0, false},
        {"zero gives 1", StockLinkMode::editable, QStringLiteral("s1"), QStringLiteral("0"), QStringLiteral("s1"), 1.0,
            false},
        {"NaN gives 1", StockLinkMode::editable, QStringLiteral("s1"), QStringLiteral("NaN"), QStringLiteral("s1"), 1.0,
            false},
        {"offline stores no link", StockLinkMode::absent, QStringLiteral("s1"), QStringLiteral("2"), std::nullopt,
            std::nullopt, false},
        {"an unreadable link is kept, never saved as none", StockLinkMode::kept, kNoStockItem, QStringLiteral("1"),
            std::nullopt, std::nullopt, true},
    };
    // Each case starts from typed(), so only the three stock fields differ between rows.
    for (const Case &c : cases) {
        TestFormEntries entries = typed();
        entries.stockMode = c.mode;
        entries.selectedStockItemId = c.selected;
        entries.quantity = c.quantity;
        const TestFormData data = buildTestFormData(entries);
        EXPECT_EQ(data.stockItemId, c.stockItemId) << c.what;
        EXPECT_EQ(data.requiredQuantity, c.requiredQuantity) << c.what;
        EXPECT_EQ(data.keepStockLink, c.keep) << c.what;
    }
}

TEST(TestFormRules, EditingStartsFromTheTestAndANewTestFromDefaults)
{
    LabTest test;
    test.id = QStringLiteral("t1");
    test.name = QStringLiteral("Iron Studies");
    test.price = 1499.5;
    test.stockItemId = QStringLiteral("s9");
    test.isActive = false;
    test.parameters = {{QStringLiteral("Ferritin"), QStringLiteral("ng/mL"), std::nullopt, QStringLiteral("20-291"),
        QStringLiteral("10-204")}};

    const TestFormEntries editing = TestFormEntries::initial(test, false);
    EXPECT_EQ(editing.name, QStringLiteral("Iron Studies"));
    EXPECT_EQ(editing.shortName, QString());
    EXPECT_EQ(editing.price, QStringLiteral("1499.5"));
    EXPECT_FALSE(editing.isActive);
    EXPECT_EQ(editing.stockMode, StockLinkMode::editable);
    EXPECT_EQ(editing.selectedStockItemId, QStringLiteral("s9"));
    EXPECT_EQ(editing.quantity, QStringLiteral("1")) << "no quantity stored";
    const QList<ParameterEntries> rows {{QStringLiteral("Ferritin"), QStringLiteral("ng/mL"), QString(),
        QStringLiteral("20-291"), QStringLiteral("10-204")}};
    EXPECT_EQ(editing.parameters, rows);

    // Without a test the result equals a default-constructed TestFormEntries, whose defaults are
    // no item, quantity "1" and active.
    const TestFormEntries fresh = TestFormEntries::initial(std::nullopt, false);
    EXPECT_EQ(fresh, TestFormEntries {});
    EXPECT_EQ(fresh.selectedStockItemId, kNoStockItem);
    EXPECT_EQ(fresh.quantity, QStringLiteral("1"));
    EXPECT_TRUE(fresh.isActive);

    // With the second argument true the mode is absent even for a linked test. With it false, a
    // test flagged stockLinkUnknown gets kept instead of editable.
    EXPECT_EQ(TestFormEntries::initial(test, true).stockMode, StockLinkMode::absent);
    test.stockLinkUnknown = true;
    EXPECT_EQ(TestFormEntries::initial(test, false).stockMode, StockLinkMode::kept);
}

// numberText must print the shortest text that reads back exactly. 0.1 + 0.2 therefore needs
// seventeen significant digits, -0.0 prints as "0", and 1e20 switches to exponent form.
TEST(TestFormRules, NumbersReadBackAsTheyWereStored)
{
    const struct
    {
        double value;
        const char *text;
    } cases[] = {{1500, "1500"}, {12.5, "12.5"}, {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "0"}, {2.25, "2.25"},
        {1e20, "1e+20"}};
    for (const auto &c : cases) {
        EXPECT_EQ(numberText(c.value), QString::fromLatin1(c.text)) << c.value;
        // Checks the table itself: each expected text must parse back to its value, so the first
        // check never pins a lossy format.
        EXPECT_EQ(QString::fromLatin1(c.text).toDouble(), c.value) << "reads back";
    }
}

TEST(TestsCatalogueText, PricesAndBlanks)
{
    EXPECT_EQ(formatPrice(1500.0), QStringLiteral("1500"));
    EXPECT_EQ(formatPrice(1499.5), QStringLiteral("1499.50"));
    EXPECT_EQ(formatPrice(0.0), QStringLiteral("0"));
    EXPECT_EQ(formatPrice(std::nullopt), QStringLiteral("\u2014"));
    EXPECT_EQ(textOrDash(QString()), QStringLiteral("\u2014"));
    EXPECT_EQ(textOrDash(std::nullopt), QStringLiteral("\u2014"));
    EXPECT_EQ(textOrDash(QStringLiteral("CBC")), QStringLiteral("CBC"));
}

// Collects the names of the rows the model shows now, in display order; rowCount and testAt work
// on the filtered list.
QStringList visibleNames(const TestsListModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.testAt(row).name;
    return names;
}

class TestsSearchTest : public ::testing::Test
{
protected:
    // The four tests cover a lowercase short name, no short name, a name starting with a space,
    // and a short name that repeats part of the name. The id is set to the name.
    void SetUp() override
    {
        const auto test = [](const char *name, const char *shortName) {
            LabTest t;
            t.id = QString::fromLatin1(name);
            t.name = QString::fromLatin1(name);
            if (shortName)
                t.shortName = QString::fromLatin1(shortName);
            return t;
        };
        model.setTests({test("Complete Blood Count", "cbc"), test("Lipid Profile", nullptr), test(" Padded Name", "PN"),
            test("Thyroid Profile", "Thyroid")});
    }
    TestsListModel model;
};

// The query is trimmed at its ends but not inside, and matching ignores case. " CBC " finds the
// short name "cbc". "d p" finds the "d P" across the word gap in "Lipid Profile" and "Thyroid
// Profile". Names come back untrimmed.
TEST_F(TestsSearchTest, MatchesNameOrShortNameIgnoringCaseAndTheQuerysBlanks)
{
    const struct
    {
        const char *query;
        QStringList names;
    } cases[] = {
        {"", {"Complete Blood Count", "Lipid Profile", " Padded Name", "Thyroid Profile"}},
        {"   ", {"Complete Blood Count", "Lipid Profile", " Padded Name", "Thyroid Profile"}},
        {" CBC ", {"Complete Blood Count"}},
        {"profile", {"Lipid Profile", "Thyroid Profile"}},
        {"lipid", {"Lipid Profile"}},
        {"d p", {"Lipid Profile", "Thyroid Profile"}}, // blanks inside the query count
        {"xyz", {}},
    };
    for (const auto &c : cases) {
        model.setQuery(QString::fromLatin1(c.query));
        EXPECT_EQ(visibleNames(model), c.names) << '"' << c.query << '"';
    }
}

TEST_F(TestsSearchTest, TypingOnAndDeletingBackKeepsTheRightRows)
{
    // Typed one key at a time, then deleted again: each step must match a fresh search.
    const QString query = QStringLiteral("thyr");
    // Narrowing one key at a time and then widening checks that each query is matched against the
    // whole list, not against the previous result.
    for (int n = 1; n <= query.size(); ++n)
        model.setQuery(query.left(n));
    EXPECT_EQ(visibleNames(model), QStringList {QStringLiteral("Thyroid Profile")});
    model.setQuery(QStringLiteral("th"));
    EXPECT_EQ(visibleNames(model), QStringList {QStringLiteral("Thyroid Profile")});
    model.setQuery(QStringLiteral("t"));
    // "t" matches "Complete Blood Count" through "Complete" and "Count", which "th" had excluded,
    // so the row must come back when the query widens.
    EXPECT_EQ(
        visibleNames(model), (QStringList {QStringLiteral("Complete Blood Count"), QStringLiteral("Thyroid Profile")}));
    // "p" matches every test: "Complete", "Lipid" and "Profile", " Padded Name", and "Thyroid
    // Profile".
    model.setQuery(QStringLiteral("p"));
    EXPECT_EQ(visibleNames(model),
        (QStringList {QStringLiteral("Complete Blood Count"), QStringLiteral("Lipid Profile"),
            QStringLiteral(" Padded Name"), QStringLiteral("Thyroid Profile")}));
}

// setTests keeps the active query. Under "profile", testAt(0) is "Lipid Profile", so the new list
// of "Renal Profile" plus that test is filtered at once and both show, in the order given.
TEST_F(TestsSearchTest, ANewListIsSearchedWithTheCurrentQuery)
{
    model.setQuery(QStringLiteral("profile"));
    LabTest added;
    added.id = QStringLiteral("new");
    added.name = QStringLiteral("Renal Profile");
    model.setTests({added, model.testAt(0)});
    EXPECT_EQ(visibleNames(model), (QStringList {QStringLiteral("Renal Profile"), QStringLiteral("Lipid Profile")}));
    EXPECT_EQ(model.totalCount(), 2);
}

} // namespace
} // namespace test_form_entries_test
} // namespace quorvel
