#include "features/reports/domain/reference_range_parser.h"
#include "features/tests/domain/standard_test_templates.h"
#include "test_catalogue_printers.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace quorvel {
namespace standard_test_templates_test {
namespace {

const QList<TestTemplate> &templates()
{
    return standardTestTemplates();
}

const TestTemplate &templateNamed(const QString &name)
{
    for (const TestTemplate &entry : templates()) {
        if (entry.name == name)
            return entry;
    }
    throw std::runtime_error("no template " + name.toStdString());
}

const TestParameter &parameterOf(const QString &templateName, const QString &parameterName)
{
    for (const TestParameter &parameter : templateNamed(templateName).parameters) {
        if (parameter.parameterName == parameterName)
            return parameter;
    }
    throw std::runtime_error("no parameter " + parameterName.toStdString());
}

// Every range text of a row, with what it is for.
QList<QPair<QString, QString>> rangesOf(const TestTemplate &entry, const TestParameter &parameter)
{
    QList<QPair<QString, QString>> ranges;
    const QString where = entry.name + QStringLiteral(" / ") + parameter.parameterName;
    if (parameter.normalRange)
        ranges.append({where + QStringLiteral(" (normal)"), *parameter.normalRange});
    if (parameter.maleRange)
        ranges.append({where + QStringLiteral(" (male)"), *parameter.maleRange});
    if (parameter.femaleRange)
        ranges.append({where + QStringLiteral(" (female)"), *parameter.femaleRange});
    return ranges;
}

TEST(StandardTestTemplates, SixtyEightEntriesWithUniqueNamesAndOneHundredSixtyNineRows)
{
    ASSERT_EQ(templates().size(), 68);
    EXPECT_EQ(templates().front().name, QStringLiteral("Complete Blood Count"));
    EXPECT_EQ(templates().back().name, QStringLiteral("Stool Occult Blood Test"));
    QSet<QString> names;
    qsizetype rows = 0;
    for (const TestTemplate &entry : templates()) {
        EXPECT_FALSE(names.contains(entry.name)) << entry.name.toStdString();
        names.insert(entry.name);
        EXPECT_FALSE(entry.parameters.isEmpty()) << entry.name.toStdString();
        rows += entry.parameters.size();
    }
    EXPECT_EQ(rows, 169);
}

TEST(StandardTestTemplates, CategoriesRunContiguouslyInOrder)
{
    QStringList runs;
    for (const TestTemplate &entry : templates()) {
        if (runs.isEmpty() || runs.back() != entry.category)
            runs.append(entry.category);
    }
    EXPECT_EQ(runs,
        QStringList(
            {QStringLiteral("Hematology"), QStringLiteral("Clinical Chemistry"), QStringLiteral("Lipid Profile"),
                QStringLiteral("Thyroid"), QStringLiteral("Hormones"), QStringLiteral("Vitamins / Iron Studies"),
                QStringLiteral("Serology / Immunology"), QStringLiteral("Microbiology"),
                QStringLiteral("Common Special Tests"), QStringLiteral("Urinalysis"), QStringLiteral("Stool")}));
}

TEST(StandardTestTemplates, EightSampleTypes)
{
    QStringList sampleTypes;
    for (const TestTemplate &entry : templates()) {
        if (!sampleTypes.contains(entry.sampleType))
            sampleTypes.append(entry.sampleType);
    }
    sampleTypes.sort();
    EXPECT_EQ(sampleTypes,
        QStringList({QStringLiteral("Blood"), QStringLiteral("Pus/Swab"), QStringLiteral("Semen"),
            QStringLiteral("Sputum"), QStringLiteral("Stool"), QStringLiteral("Swab"), QStringLiteral("Swab/Fluid"),
            QStringLiteral("Urine")}));
}

TEST(StandardTestTemplates, NineEntriesHaveNoShortNameAndNoShortNameIsBlank)
{
    QStringList withoutShortName;
    for (const TestTemplate &entry : templates()) {
        if (!entry.shortName) {
            withoutShortName.append(entry.name);
            continue;
        }
        EXPECT_FALSE(entry.shortName->trimmed().isEmpty()) << entry.name.toStdString();
    }
    EXPECT_EQ(withoutShortName,
        QStringList(
            {QStringLiteral("Lipid Profile"), QStringLiteral("Prolactin"), QStringLiteral("Testosterone (Total)"),
                QStringLiteral("Progesterone"), QStringLiteral("Homocysteine"), QStringLiteral("Gram Stain"),
                QStringLiteral("D-Dimer"), QStringLiteral("CA-125"), QStringLiteral("CA 19-9")}));
}

// A form merges templates by trimmed, lower-cased parameter name, so within one entry those must
// differ, and names must not carry blanks a form would trim away.
TEST(StandardTestTemplates, NoEntryRepeatsAParameterName)
{
    for (const TestTemplate &entry : templates()) {
        QSet<QString> keys;
        for (const TestParameter &parameter : entry.parameters) {
            EXPECT_EQ(parameter.parameterName, parameter.parameterName.trimmed());
            const QString key = parameter.parameterName.toLower();
            EXPECT_FALSE(keys.contains(key)) << entry.name.toStdString() << ": " << key.toStdString();
            keys.insert(key);
        }
    }
}

TEST(StandardTestTemplates, EveryRowHasANormalRangeAndThirteenHaveBothSexRanges)
{
    QStringList sexSpecific;
    for (const TestTemplate &entry : templates()) {
        for (const TestParameter &parameter : entry.parameters) {
            const std::string where = (entry.name + QStringLiteral(" / ") + parameter.parameterName).toStdString();
            ASSERT_TRUE(parameter.normalRange) << where;
            EXPECT_FALSE(parameter.normalRange->trimmed().isEmpty()) << where;
            EXPECT_EQ(parameter.maleRange.has_value(), parameter.femaleRange.has_value()) << where;
            if (parameter.maleRange)
                sexSpecific.append(parameter.parameterName);
            if (parameter.unit) {
                EXPECT_FALSE(parameter.unit->trimmed().isEmpty()) << where << ": an empty unit is no unit";
            }
        }
    }
    EXPECT_EQ(sexSpecific,
        QStringList({QStringLiteral("Hemoglobin"), QStringLiteral("Red Blood Cell Count (RBC)"),
            QStringLiteral("Hematocrit (PCV)"), QStringLiteral("ESR (Westergren)"), QStringLiteral("Creatinine"),
            QStringLiteral("Uric Acid"), QStringLiteral("Prolactin"), QStringLiteral("Testosterone (Total)"),
            QStringLiteral("FSH (Follicle Stimulating Hormone)"), QStringLiteral("LH (Luteinizing Hormone)"),
            QStringLiteral("Estradiol (E2)"), QStringLiteral("Serum Iron"), QStringLiteral("Ferritin")}));
}

// Result entry flags only the ranges the parser reads. A range with digits that it cannot read
// would silently flag nothing, so each one must be a deliberate text: a titre or a range with its
// condition written after it.
TEST(StandardTestTemplates, EveryNumericRangeParsesInItsWrittenOrder)
{
    const QSet<QString> annotated
        = {QStringLiteral("<5.0 (Non-Pregnant)"), QStringLiteral("<1:80"), QStringLiteral("<1:160")};
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    for (const TestTemplate &entry : templates()) {
        for (const TestParameter &parameter : entry.parameters) {
            for (const auto &[where, range] : rangesOf(entry, parameter)) {
                const std::optional<ParsedReferenceRange> parsed = ReferenceRangeParser::parseRange(range);
                if (!parsed) {
                    EXPECT_TRUE(!range.contains(digit) || annotated.contains(range))
                        << where.toStdString() << ": " << range.toStdString();
                    continue;
                }
                if (parsed->min && parsed->max) {
                    EXPECT_LT(*parsed->min, *parsed->max) << where.toStdString() << ": " << range.toStdString();
                }
            }
        }
    }
}

// Counts and concentrations have units; only ratios, pH and specific gravity are bare numbers.
TEST(StandardTestTemplates, NumericRowsWithoutUnitAreDimensionless)
{
    QStringList bare;
    for (const TestTemplate &entry : templates()) {
        for (const TestParameter &parameter : entry.parameters) {
            if (!parameter.unit && ReferenceRangeParser::parseRange(*parameter.normalRange))
                bare.append(parameter.parameterName);
        }
    }
    EXPECT_EQ(bare,
        QStringList({QStringLiteral("INR"), QStringLiteral("A/G Ratio"), QStringLiteral("Cholesterol/HDL Ratio"),
            QStringLiteral("pH"), QStringLiteral("pH"), QStringLiteral("Specific Gravity")}));
}

TEST(StandardTestTemplates, MicroIsTheMicroSign)
{
    const QChar greekMu(0x03BC);
    for (const TestTemplate &entry : templates()) {
        for (const TestParameter &parameter : entry.parameters) {
            EXPECT_FALSE(parameter.unit.value_or(QString()).contains(greekMu)) << parameter.parameterName.toStdString();
        }
    }
    EXPECT_EQ(parameterOf(QStringLiteral("D-Dimer"), QStringLiteral("D-Dimer")).unit, QStringLiteral("\u00B5g/mL FEU"));
}

// The same measure must read the same wherever it appears, or a lab's two tests would flag one
// result differently.
TEST(StandardTestTemplates, SharedMeasuresCarryTheSameUnitAndRanges)
{
    struct Pair
    {
        QString firstTemplate, firstParameter, secondTemplate, secondParameter;
    };
    const QList<Pair> pairs = {
        {QStringLiteral("Renal Function Test"), QStringLiteral("Sodium"), QStringLiteral("Electrolytes Panel"),
            QStringLiteral("Sodium")},
        {QStringLiteral("Renal Function Test"), QStringLiteral("Potassium"), QStringLiteral("Electrolytes Panel"),
            QStringLiteral("Potassium")},
        {QStringLiteral("Thyroid Profile"), QStringLiteral("TSH"), QStringLiteral("TSH (Thyroid Stimulating Hormone)"),
            QStringLiteral("TSH")},
        {QStringLiteral("Blood Sugar (Fasting & Random)"), QStringLiteral("Fasting Blood Sugar"),
            QStringLiteral("Oral Glucose Tolerance Test"), QStringLiteral("Fasting Glucose")},
        {QStringLiteral("Stool Routine Examination"), QStringLiteral("Occult Blood"),
            QStringLiteral("Stool Occult Blood Test"), QStringLiteral("Occult Blood")},
        {QStringLiteral("Urine Culture & Sensitivity"), QStringLiteral("Organism Isolated"),
            QStringLiteral("Throat Swab Culture"), QStringLiteral("Organism Isolated")},
        {QStringLiteral("Blood Culture & Sensitivity"), QStringLiteral("Antibiotic Sensitivity"),
            QStringLiteral("Wound / Pus Culture & Sensitivity"), QStringLiteral("Antibiotic Sensitivity")},
    };
    for (const Pair &pair : pairs) {
        TestParameter first = parameterOf(pair.firstTemplate, pair.firstParameter);
        TestParameter second = parameterOf(pair.secondTemplate, pair.secondParameter);
        first.parameterName = second.parameterName;
        EXPECT_EQ(first, second) << pair.firstParameter.toStdString();
    }
}

// Spot checks of results whose meaning every lab agrees on: a range in the wrong unit or with a
// slipped decimal would flag these wrongly.
struct ClinicalCase
{
    const char *templateName;
    const char *parameterName;
    enum class Range { normal, male, female } range;
    const char *value;
    ResultFlag expected;
};

void PrintTo(const ClinicalCase &c, std::ostream *os)
{
    *os << c.parameterName << " " << c.value;
}

class ClinicalFlags : public ::testing::TestWithParam<ClinicalCase>
{
};

TEST_P(ClinicalFlags, FlagAsALabWould)
{
    const ClinicalCase &c = GetParam();
    const TestParameter &parameter = parameterOf(QString::fromUtf8(c.templateName), QString::fromUtf8(c.parameterName));
    const std::optional<QString> range = c.range == ClinicalCase::Range::male ? parameter.maleRange
        : c.range == ClinicalCase::Range::female                              ? parameter.femaleRange
                                                                              : parameter.normalRange;
    EXPECT_EQ(resultFlagText(ReferenceRangeParser::determineFlag(QString::fromUtf8(c.value), range)),
        resultFlagText(c.expected))
        << range.value_or(QString()).toStdString();
}

using R = ClinicalCase::Range;
INSTANTIATE_TEST_SUITE_P(Results, ClinicalFlags,
    ::testing::Values(ClinicalCase {"Complete Blood Count", "Hemoglobin", R::female, "11.2", ResultFlag::low},
        ClinicalCase {"Complete Blood Count", "Hemoglobin", R::male, "14.5", ResultFlag::normal},
        ClinicalCase {"Complete Blood Count", "Total Leukocyte Count (WBC)", R::normal, "15,600", ResultFlag::high},
        ClinicalCase {"Complete Blood Count", "Platelet Count", R::normal, "90000", ResultFlag::low},
        ClinicalCase {"Complete Blood Count", "MCV", R::normal, "72", ResultFlag::low},
        ClinicalCase {"Coagulation Profile", "INR", R::normal, "2.5", ResultFlag::high},
        ClinicalCase {"Liver Function Test", "Bilirubin Total", R::normal, "3.4", ResultFlag::high},
        ClinicalCase {"Liver Function Test", "Albumin", R::normal, "4.2", ResultFlag::normal},
        ClinicalCase {"Renal Function Test", "Creatinine", R::female, "1.3", ResultFlag::high},
        ClinicalCase {"Renal Function Test", "Potassium", R::normal, "6.2", ResultFlag::high},
        ClinicalCase {"Electrolytes Panel", "Sodium", R::normal, "128", ResultFlag::low},
        ClinicalCase {"Calcium, Phosphorus & Magnesium", "Calcium (Total)", R::normal, "9.4", ResultFlag::normal},
        ClinicalCase {"Blood Sugar (Fasting & Random)", "Fasting Blood Sugar", R::normal, "126", ResultFlag::high},
        ClinicalCase {"Blood Sugar (Fasting & Random)", "Fasting Blood Sugar", R::normal, "92", ResultFlag::normal},
        ClinicalCase {"HbA1c (Glycosylated Hemoglobin)", "HbA1c", R::normal, "5.7", ResultFlag::high},
        ClinicalCase {"HbA1c (Glycosylated Hemoglobin)", "HbA1c", R::normal, "5.4", ResultFlag::normal},
        ClinicalCase {"Lipid Profile", "Total Cholesterol", R::normal, "240", ResultFlag::high},
        ClinicalCase {"Lipid Profile", "HDL Cholesterol", R::normal, "35", ResultFlag::low},
        ClinicalCase {"Lipid Profile", "LDL Cholesterol", R::normal, "160", ResultFlag::high},
        ClinicalCase {"Thyroid Profile", "TSH", R::normal, "8.5", ResultFlag::high},
        ClinicalCase {"Thyroid Profile", "TSH", R::normal, "2.1", ResultFlag::normal},
        ClinicalCase {"Free T3 & Free T4", "Free T4", R::normal, "1.2", ResultFlag::normal},
        ClinicalCase {"Iron Studies", "Ferritin", R::female, "6", ResultFlag::low},
        ClinicalCase {"Vitamin D (25-OH)", "Vitamin D (25-Hydroxy)", R::normal, "18", ResultFlag::low},
        ClinicalCase {"Vitamin B12 & Folate", "Vitamin B12", R::normal, "150", ResultFlag::low},
        ClinicalCase {"C-Reactive Protein", "CRP (Quantitative)", R::normal, "48", ResultFlag::high},
        ClinicalCase {"PSA (Total)", "PSA (Total)", R::normal, "6.3", ResultFlag::high},
        ClinicalCase {"Cardiac Profile", "Troponin I", R::normal, "0.01", ResultFlag::normal},
        ClinicalCase {"Semen Analysis", "Sperm Count", R::normal, "8", ResultFlag::low},
        ClinicalCase {"Urine Routine Examination", "Specific Gravity", R::normal, "1.020", ResultFlag::normal},
        ClinicalCase {"Urine Routine Examination", "Pus Cells", R::normal, "12", ResultFlag::high},
        ClinicalCase {"Hepatitis B Profile", "HBsAg", R::normal, "1", ResultFlag::unknown}));

} // namespace
} // namespace standard_test_templates_test
} // namespace quorvel
