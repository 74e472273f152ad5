// The rules both result entry screens follow: the range for the patient's gender, the mark of a
// typed value, the prefill from a saved entry and what a save submits.

#include "features/reports/domain/result_entry_rules.h"

#include <gtest/gtest.h>

namespace quorvel::test {
namespace result_entry_rules_test {
namespace {

using namespace result_entry;

// The arguments come in the order name, normal, male, female, unit, but TestParameter is built as
// name, unit, normal, male, female.
TestParameter parameter(const QString &name, std::optional<QString> normal, std::optional<QString> male = std::nullopt,
    std::optional<QString> female = std::nullopt, std::optional<QString> unit = std::nullopt)
{
    return TestParameter {name, std::move(unit), std::move(normal), std::move(male), std::move(female)};
}

// Every saved result gets the flag normal, whatever its value. The prefill tests show the flag is
// worked out again from the value.
ReportParameterResult saved(const QString &name, const QString &value, const QString &range = QStringLiteral("1-2"))
{
    return ReportParameterResult {name, QStringLiteral("u"), range, value, ResultFlag::normal};
}

TEST(ResultEntryRules, TheRangeFollowsTheGenderAsWrittenAndFallsBackToNormal)
{
    // Distinct ranges for each sex, so the chosen one shows which field was read.
    const TestParameter both
        = parameter("Hb", QStringLiteral("12-16"), QStringLiteral("13-17"), QStringLiteral("12-15"));
    // The female range is present but empty.
    const TestParameter emptyFemale = parameter("Hb", QStringLiteral("12-16"), QStringLiteral("13-17"), QString());
    // The male range holds only blanks.
    const TestParameter blankMale = parameter("Hb", QStringLiteral("12-16"), QStringLiteral("  "));
    // No range of any kind, so the result is nullopt.
    const TestParameter noRanges = parameter("Colour", std::nullopt);
    const struct
    {
        const char *gender;
        TestParameter parameter;
        std::optional<QString> expected;
    } cases[] = {
        {"Male", both, QStringLiteral("13-17")},
        {"Female", both, QStringLiteral("12-15")},
        {"Other", both, QStringLiteral("12-16")},
        {"male", both, QStringLiteral("12-16")}, // the comparison is case-sensitive
        {"FEMALE", both, QStringLiteral("12-16")},
        {"Female", emptyFemale, QStringLiteral("12-16")}, // an empty sex range counts as absent
        {"Male", blankMale, QStringLiteral("  ")}, // blanks count as present, used unchanged
        {"Male", noRanges, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gender);
        EXPECT_EQ(resolveRange(QString::fromLatin1(c.gender), c.parameter), c.expected);
    }
    // The range of blanks is used as it stands, but it cannot be read as bounds, so even a number
    // gets no mark.
    EXPECT_EQ(
        markValue(QStringLiteral("14"), resolveRange(QStringLiteral("Male"), blankMale)).flag, ResultFlag::unknown);
}

TEST(ResultEntryRules, AValueIsMarkedTrimmedAndAnEmptyOneIsUnknown)
{
    const std::optional<QString> range = QStringLiteral("10-20");
    // The range 10-20 has a width of 10. "21" is high only. "31" is 11 above the top and "-1" is
    // 11 below the bottom, so both are also critical, which is the bool. Leading and trailing
    // blanks are trimmed before reading, and text that is not a number has no mark.
    const std::pair<const char *, ValueMark> cases[] = {
        {"", {ResultFlag::unknown, false}},
        {"   ", {ResultFlag::unknown, false}},
        {" 15 ", {ResultFlag::normal, false}},
        {"21", {ResultFlag::high, false}},
        {"31", {ResultFlag::high, true}}, // more than one range width above
        {"-1", {ResultFlag::low, true}},
        {"Positive", {ResultFlag::unknown, false}},
    };
    for (const auto &[value, mark] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(markValue(QString::fromLatin1(value), range), mark);
    }
}

// findTest compares names exactly, with case and blanks, and returns the first match. A test with
// no parameters is entered through a single parameter named "Result".
TEST(ResultEntryRules, ATestWithoutParametersGetsOneResultAndNamesMatchExactly)
{
    LabTest cbc {QStringLiteral("1"), QStringLiteral("CBC")};
    cbc.parameters = {parameter("Hb", QStringLiteral("12-16"))};
    const LabTest widal {QStringLiteral("2"), QStringLiteral("Widal Test")};
    // Two tests share the name "CBC", with ids 1 and 3.
    const QList<LabTest> catalogue {cbc, widal, LabTest {QStringLiteral("3"), QStringLiteral("CBC")}};

    EXPECT_EQ(findTest(catalogue, QStringLiteral("CBC"))->id, QStringLiteral("1")) << "the first of a name";
    EXPECT_EQ(findTest(catalogue, QStringLiteral("cbc")), nullptr);
    EXPECT_EQ(findTest(catalogue, QStringLiteral("CBC ")), nullptr);
    const QList<TestParameter> result = parametersOf(widal);
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0], TestParameter {QStringLiteral("Result")});
    EXPECT_EQ(parametersOf(cbc), cbc.parameters);
}

TEST(ResultEntryRules, ThePrefillTakesTheFirstSavedValueOfEachNameAndMarksIt)
{
    ExistingResultEntry entry;
    // Hb is saved twice. The first value, 40, wins and 14 is ignored. "Old name" matches no
    // parameter.
    entry.reportResults = {saved("Hb", "40"), saved("Hb", "14"), saved("Old name", "7")};
    const QList<TestParameter> parameters {
        parameter("Hb", QStringLiteral("12-16")), parameter("WBC", QStringLiteral("4-11"))};
    // Hb has only a normal range, 12-16, so "Male" falls back to it. 40 is 24 above 16, more than
    // the width of 4, so it is high and critical. WBC has no saved value, so it is empty and
    // unknown.
    const TestEntry prefilled = prefill(parameters, QStringLiteral("Male"), entry);
    EXPECT_EQ(prefilled.values.value("Hb"), QStringLiteral("40"));
    EXPECT_EQ(prefilled.values.value("WBC"), QString());
    EXPECT_EQ(prefilled.flagOf("Hb"), ResultFlag::high);
    EXPECT_EQ(prefilled.flagOf("WBC"), ResultFlag::unknown);
    EXPECT_EQ(prefilled.critical, QSet<QString> {QStringLiteral("Hb")});
    EXPECT_FALSE(prefilled.values.contains("Old name")) << "a saved result of no parameter is not shown";
}

TEST(ResultEntryRules, ASaveReplacesTheShownParametersAndKeepsSavedResultsOfOthers)
{
    ExistingResultEntry entry;
    // A result whose name no parameter has, with its own range, must come back exactly as stored.
    entry.reportResults = {saved("Hb", "13"), saved("Haemoglobin (old)", "12.5", QStringLiteral("12-16"))};
    const QList<TestParameter> parameters {
        parameter("Hb", QStringLiteral("12-16"), QStringLiteral("13-17"), std::nullopt, QStringLiteral("g/dL")),
        parameter("WBC", QStringLiteral("4-11"))};
    TestEntry form = prefill(parameters, QStringLiteral("Male"), entry);
    // The value is trimmed to "18" and marked against the male range 13-17, so it is high.
    form.setValue(QStringLiteral("Male"), parameters[0], QStringLiteral("  18 "));

    const QList<ReportParameterResult> results = buildResults(form, QStringLiteral("Male"));
    // Each shown parameter carries its unit and its range for the gender. An untouched WBC is
    // submitted empty and unknown.
    const QList<ReportParameterResult> expected {
        {QStringLiteral("Hb"), QStringLiteral("g/dL"), QStringLiteral("13-17"), QStringLiteral("18"), ResultFlag::high},
        {QStringLiteral("WBC"), std::nullopt, QStringLiteral("4-11"), QString(), ResultFlag::unknown},
        entry.reportResults[1], // kept as stored, after the shown parameters
    };
    EXPECT_EQ(results, expected);
    // Nothing saved before: exactly the shown parameters.
    EXPECT_EQ(
        buildResults(prefill(parameters, QStringLiteral("Male"), std::nullopt), QStringLiteral("Male")).size(), 2);
}

// Saved results of parameters the test no longer has are listed in their stored order; each can
// be removed, and a save keeps exactly the ones left.
TEST(ResultEntryRules, RetiredResultsAreKeptUntilRemoved)
{
    ExistingResultEntry entry;
    // "Old A" and "Old B" match no parameter and become retired results, duplicates included. The
    // second Hb, 99, is neither shown nor retired.
    entry.reportResults
        = {saved("Old A", "1"), saved("Hb", "13"), saved("Old B", "2"), saved("Hb", "99"), saved("Old A", "3")};
    const QList<TestParameter> parameters {parameter("Hb", QStringLiteral("12-16"))};
    const auto namesAndValues = [](const QList<ReportParameterResult> &results) {
        QStringList out;
        for (const ReportParameterResult &result : results)
            out << result.parameterName + QLatin1Char('=') + result.resultValue;
        return out;
    };
    const struct
    {
        const char *label;
        QList<qsizetype> removals; // in order, each an index among those left
        QStringList retired;
    } cases[] = {
        {"none removed", {}, {"Old A=1", "Old B=2", "Old A=3"}},
        {"the middle one", {1}, {"Old A=1", "Old A=3"}},
        {"one of two of a name", {2}, {"Old A=1", "Old B=2"}},
        {"all of them", {0, 0, 0}, {}},
        {"an index that is not there", {3, -1}, {"Old A=1", "Old B=2", "Old A=3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TestEntry form = prefill(parameters, QStringLiteral("Male"), entry);
        // Each index counts among the results still left, so {0, 0, 0} removes all three in turn.
        // Indexes 3 and -1 are out of range and remove nothing.
        for (qsizetype index : c.removals)
            form.removeRetired(index);
        EXPECT_EQ(namesAndValues(form.retired), c.retired);
        // A save always puts the shown Hb first, with the first saved value 13, then the retired
        // results that are left, in order.
        EXPECT_EQ(namesAndValues(buildResults(form, QStringLiteral("Male"))), QStringList {"Hb=13"} + c.retired);
    }
    // With no saved entry there is nothing to retire.
    EXPECT_TRUE(prefill(parameters, QStringLiteral("Male"), std::nullopt).retired.isEmpty());
}

} // namespace
} // namespace result_entry_rules_test
} // namespace quorvel::test
