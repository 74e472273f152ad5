/*
 * Tests for mergeTemplateIntoForm, which fills a test form from a standard template looked up by
 * name in standardTestTemplates(). A blank name, short name or sample type takes the template's
 * value, and a typed one is kept. Template rows are appended after the form's existing rows in
 * template order, except rows whose names already appear in the form, compared ignoring case and
 * surrounding blanks. Merging the same template again adds nothing.
 */
#include "features/tests/domain/test_template_merge.h"
#include "test_catalogue_printers.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace test_template_merge_test {
namespace {

// Exact-name lookup that throws if no template matches, so a renamed template fails the test
// instead of returning nothing.
const TestTemplate &templateNamed(const QString &name)
{
    for (const TestTemplate &entry : standardTestTemplates()) {
        if (entry.name == name)
            return entry;
    }
    throw std::runtime_error("no template " + name.toStdString());
}

const TestTemplate &cbc()
{
    return templateNamed(QStringLiteral("Complete Blood Count"));
}

// Only the name and the third member are set, and an empty range becomes nullopt rather than an
// empty string. A row built with row(name) therefore has every optional member empty.
TestParameter row(const QString &name, const QString &range = QString())
{
    return TestParameter {
        name, std::nullopt, range.isEmpty() ? std::nullopt : std::optional<QString>(range), std::nullopt, std::nullopt};
}

// Keeps row order, so comparing these lists checks both which rows were added and the order they
// were added in.
QStringList names(const QList<TestParameter> &rows)
{
    QStringList result;
    for (const TestParameter &parameter : rows)
        result.append(parameter.parameterName);
    return result;
}

TEST(MergeTemplateIntoForm, FillsAnEmptyFormWithEverything)
{
    const TestFormValues merged = mergeTemplateIntoForm({}, cbc());
    EXPECT_EQ(merged.name, QStringLiteral("Complete Blood Count"));
    EXPECT_EQ(merged.shortName, QStringLiteral("CBC"));
    EXPECT_EQ(merged.sampleType, QStringLiteral("Blood"));
    EXPECT_EQ(merged.parameters, cbc().parameters) << "every row, in order, with unit and all three ranges";
}

// The braced form sets its first three members in order: name, short name, then sample type. The
// expected fields follow that same order.
struct FieldCase
{
    const char *name;
    TestFormValues form;
    QString templateName;
    QString expectedName, expectedShortName, expectedSampleType;
};

// Lets gtest print the case label instead of a byte dump when a case fails.
void PrintTo(const FieldCase &c, std::ostream *os)
{
    *os << c.name;
}

class MergeFields : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(MergeFields, FillsOnlyBlankFields)
{
    const FieldCase &c = GetParam();
    const TestFormValues merged = mergeTemplateIntoForm(c.form, templateNamed(c.templateName));
    EXPECT_EQ(merged.name, c.expectedName);
    EXPECT_EQ(merged.shortName, c.expectedShortName);
    EXPECT_EQ(merged.sampleType, c.expectedSampleType);
}

// Whitespace-only entries count as empty and are replaced. When the template has no short name
// (Lipid Profile, Gram Stain), the form's short name is left as it is, even a blank "  ".
INSTANTIATE_TEST_SUITE_P(Fields, MergeFields,
    ::testing::Values(
        FieldCase {"typed_values_stay", {QStringLiteral("My CBC"), QStringLiteral("H1"), QStringLiteral("EDTA Blood")},
            QStringLiteral("Complete Blood Count"), QStringLiteral("My CBC"), QStringLiteral("H1"),
            QStringLiteral("EDTA Blood")},
        FieldCase {"blank_entries_count_as_empty", {QStringLiteral("   "), QStringLiteral(" "), QStringLiteral("\t")},
            QStringLiteral("Complete Blood Count"), QStringLiteral("Complete Blood Count"), QStringLiteral("CBC"),
            QStringLiteral("Blood")},
        FieldCase {"no_short_name_leaves_it_empty", {}, QStringLiteral("Lipid Profile"),
            QStringLiteral("Lipid Profile"), QString(), QStringLiteral("Blood")},
        FieldCase {"no_short_name_keeps_a_blank_entry", {QString(), QStringLiteral("  ")}, QStringLiteral("Gram Stain"),
            QStringLiteral("Gram Stain"), QStringLiteral("  "), QStringLiteral("Swab/Fluid")},
        FieldCase {"only_the_name_typed", {QStringLiteral("Lipids")}, QStringLiteral("Lipid Profile"),
            QStringLiteral("Lipids"), QString(), QStringLiteral("Blood")}));

TEST(MergeTemplateIntoForm, SkipsNamesAlreadyPresentInAnyCaseOrWithBlanks)
{
    TestFormValues form;
    // " hemoglobin " matches Hemoglobin after trimming and ignoring case, and "PLATELET COUNT"
    // matches ignoring case. The empty row and "Custom Marker" match no template row.
    form.parameters = {row(QStringLiteral(" hemoglobin "), QStringLiteral("11-16")), row(QString()),
        row(QStringLiteral("PLATELET COUNT")), row(QStringLiteral("Custom Marker"))};
    const TestFormValues merged = mergeTemplateIntoForm(form, cbc());

    // CBC has 13 rows. Two of them are already present, so 13 - 2 = 11 are appended after the 4
    // existing rows.
    ASSERT_EQ(merged.parameters.size(), 4 + 11);
    EXPECT_EQ(merged.parameters.mid(0, 4), form.parameters) << "existing rows stay as they were, blank one included";
    QStringList expected = names(cbc().parameters);
    expected.removeAll(QStringLiteral("Hemoglobin"));
    expected.removeAll(QStringLiteral("Platelet Count"));
    EXPECT_EQ(names(merged.parameters.mid(4)), expected) << "appended in the template's order";
}

TEST(MergeTemplateIntoForm, ABlankRowNameBlocksNothing)
{
    TestFormValues form;
    form.parameters = {row(QStringLiteral("   "))};
    // A whitespace-only name matches nothing, so the template's single row is still appended after
    // it.
    const TestFormValues merged = mergeTemplateIntoForm(form, templateNamed(QStringLiteral("Reticulocyte Count")));
    EXPECT_EQ(names(merged.parameters), QStringList({QStringLiteral("   "), QStringLiteral("Reticulocyte Count")}));
}

TEST(MergeTemplateIntoForm, RepeatedMergesAddOnlyWhatIsNew)
{
    const TestFormValues once = mergeTemplateIntoForm({}, cbc());
    EXPECT_EQ(mergeTemplateIntoForm(once, cbc()), once) << "the same template twice adds nothing";

    // Sodium and Potassium come with the first; the second adds only its own two.
    const TestFormValues renal = mergeTemplateIntoForm({}, templateNamed(QStringLiteral("Renal Function Test")));
    // The name and short name stay Renal Function Test and RFT, because the first merge already
    // filled them.
    const TestFormValues both = mergeTemplateIntoForm(renal, templateNamed(QStringLiteral("Electrolytes Panel")));
    EXPECT_EQ(both.name, QStringLiteral("Renal Function Test"));
    EXPECT_EQ(both.shortName, QStringLiteral("RFT"));
    EXPECT_EQ(names(both.parameters.mid(renal.parameters.size())),
        QStringList({QStringLiteral("Chloride"), QStringLiteral("Bicarbonate (HCO3)")}));
    // Merging a template whose rows are all present returns the form unchanged, even after another
    // template was merged in between.
    EXPECT_EQ(mergeTemplateIntoForm(both, templateNamed(QStringLiteral("Renal Function Test"))), both);
}

} // namespace
} // namespace test_template_merge_test
} // namespace quorvel
