/*
 * Builds the built-in library of standard lab test templates as constant data, built once and
 * shared. The `text`, `param` and `entry` helpers turn UTF-16 string literals into `TestParameter`
 * and `TestTemplate` values, with a null pointer becoming an absent optional. Small builder
 * functions return the parameter rows that several templates share, so a measure such as sodium
 * carries the same unit and range wherever it appears. `buildTemplates` lists every template in
 * display order, grouped by category. `standardTestTemplates` builds that list on its first call
 * and caches it, and `standardResultParameter` caches a bare "Result" row in the same way.
 */
#include "features/tests/domain/standard_test_templates.h"

namespace quorvel {

namespace {

// Keeps "no value" apart from "empty value": only a null pointer yields nullopt, so a caller that
// passes u"" gets an empty but present string. Unit, range and short-name arguments pass through
// here, which is why the named null constants below can stand for an absent field.
std::optional<QString> text(const char16_t *value)
{
    // The null check must come before the conversion, because `QString::fromUtf16` would otherwise
    // be handed a null pointer to read from.
    if (!value)
        return std::nullopt;
    // Reads up to the terminating zero; every u"..." literal in this file carries one, so no
    // length is passed.
    return QString::fromUtf16(value);
}

// One parameter row; a null unit or range is absent.
TestParameter param(const char16_t *name, const char16_t *unit, const char16_t *normal, const char16_t *male = nullptr,
    const char16_t *female = nullptr)
{
    // The braced values follow the field order of `TestParameter`: name, unit, normal range, male
    // range, female range. The name goes straight through `fromUtf16` rather than `text`, so it is
    // always present and callers must never pass null for it. Every call in this file gives both
    // sex-specific ranges or neither. For example, Hemoglobin passes "13-17" for male and "12-15"
    // for female, while MCV passes neither and keeps only "80-100".
    return TestParameter {QString::fromUtf16(name), text(unit), text(normal), text(male), text(female)};
}

// Name, sample type and category are converted directly and are therefore always present, matching
// their plain `QString` fields in `TestTemplate`. Only the short name can be absent, through
// `kNoShortName`.
TestTemplate entry(const char16_t *name, const char16_t *shortName, const char16_t *sampleType,
    const char16_t *category, QList<TestParameter> parameters)
{
    // The values follow the field order of `TestTemplate`: name, shortName, sampleType, category,
    // parameters. The parameter list is moved in, so each call to this helper builds its list only
    // once.
    return TestTemplate {QString::fromUtf16(name), text(shortName), QString::fromUtf16(sampleType),
        QString::fromUtf16(category), std::move(parameters)};
}

// Named null pointers so that a call reads as "no unit" or "no short name" rather than a bare
// nullptr in a long argument list. `text` turns each of them into nullopt.
constexpr const char16_t *kNoUnit = nullptr;
constexpr const char16_t *kNoShortName = nullptr;

// Category labels shared by every entry of a group. Using one constant per group makes all members
// of a group carry an identical category string, so a change to a label here reaches the whole
// group at once.
constexpr const char16_t *kHematology = u"Hematology";
constexpr const char16_t *kClinicalChemistry = u"Clinical Chemistry";
constexpr const char16_t *kLipidProfile = u"Lipid Profile";
constexpr const char16_t *kThyroid = u"Thyroid";
constexpr const char16_t *kHormones = u"Hormones";
constexpr const char16_t *kVitaminsIron = u"Vitamins / Iron Studies";
constexpr const char16_t *kSerology = u"Serology / Immunology";
constexpr const char16_t *kMicrobiology = u"Microbiology";
constexpr const char16_t *kSpecialTests = u"Common Special Tests";
constexpr const char16_t *kUrinalysis = u"Urinalysis";
constexpr const char16_t *kStool = u"Stool";

// Shared by more than one entry, so that the same measure reads the same everywhere.
TestParameter sodium()
{
    return param(u"Sodium", u"mEq/L", u"135-145");
}
TestParameter potassium()
{
    return param(u"Potassium", u"mEq/L", u"3.5-5.1");
}
// Used on its own as the single row of the TSH template and as the last row of the Thyroid
// Profile.
TestParameter tsh()
{
    return param(u"TSH", u"µIU/mL", u"0.4-4.0");
}
// Only the row name differs between its users ("Fasting Blood Sugar" in the blood sugar entry,
// "Fasting Glucose" in the OGTT), while the unit and the "70-99" range stay the same.
TestParameter fastingGlucose(const char16_t *name)
{
    return param(name, u"mg/dL", u"70-99");
}
// The expected finding is "None" and the row has no unit. The hand-built urine culture and every
// template made by `culture` include it.
TestParameter organismIsolated()
{
    return param(u"Organism Isolated", kNoUnit, u"None");
}
// "See Report" is a qualitative finding rather than a range, because sensitivity results are
// reported as a separate listing.
TestParameter antibioticSensitivity()
{
    return param(u"Antibiotic Sensitivity", kNoUnit, u"See Report");
}
// Shared by the Stool Routine Examination, where it sits between Mucus and Ova/Cysts, and by the
// stool occult blood test, where it is the only row.
TestParameter occultBlood()
{
    return param(u"Occult Blood", kNoUnit, u"Negative");
}

// A culture whose expected finding depends on the specimen: sterile sites grow nothing, others
// grow only their usual flora.
QList<TestParameter> culture(const char16_t *name, const char16_t *expected)
{
    // For example, `culture(u"Culture", u"Normal Flora")` gives Culture → "Normal Flora", Organism
    // Isolated → "None" and Antibiotic Sensitivity → "See Report", all without a unit.
    return {param(name, kNoUnit, expected), organismIsolated(), antibioticSensitivity()};
}

// Called only through `standardTestTemplates`, so it runs once per program. It must not be used to
// build a second list, because each call allocates every string anew.
QList<TestTemplate> buildTemplates()
{
    // The position of an entry in this list is its display position, and the position of a
    // parameter within an entry is the order it is added to a form. Entries of the same category
    // stay next to each other, so a new test belongs inside its category block. Ranges are written
    // in the forms that result entry flags: "a-b", "<n", ">n" or a qualitative word. A bound that
    // is spelled differently, such as "≤", would fall outside those forms.
    return {
        // Hematology
        entry(u"Complete Blood Count", u"CBC", u"Blood", kHematology,
            {
                param(u"Hemoglobin", u"g/dL", u"13-17", u"13-17", u"12-15"),
                param(u"Total Leukocyte Count (WBC)", u"/µL", u"4000-11000"),
                param(u"Red Blood Cell Count (RBC)", u"million/µL", u"4.0-5.5", u"4.5-5.5", u"4.0-5.0"),
                param(u"Platelet Count", u"/µL", u"150000-450000"),
                param(u"Hematocrit (PCV)", u"%", u"36-50", u"40-50", u"36-46"),
                param(u"MCV", u"fL", u"80-100"),
                param(u"MCH", u"pg", u"27-32"),
                param(u"MCHC", u"g/dL", u"32-36"),
                param(u"Neutrophils", u"%", u"40-80"),
                param(u"Lymphocytes", u"%", u"20-40"),
                param(u"Monocytes", u"%", u"2-10"),
                param(u"Eosinophils", u"%", u"1-6"),
                param(u"Basophils", u"%", u"0-2"),
            }),
        entry(u"Erythrocyte Sedimentation Rate", u"ESR", u"Blood", kHematology,
            {param(u"ESR (Westergren)", u"mm/hr", u"0-20", u"0-15", u"0-20")}),
        entry(u"Coagulation Profile", u"PT/APTT", u"Blood", kHematology,
            {
                param(u"Prothrombin Time (PT)", u"seconds", u"11-13.5"),
                param(u"INR", kNoUnit, u"0.8-1.2"),
                param(u"Activated Partial Thromboplastin Time (APTT)", u"seconds", u"25-35"),
                param(u"Bleeding Time (BT)", u"minutes", u"2-7"),
                param(u"Clotting Time (CT)", u"minutes", u"4-9"),
            }),
        entry(u"Reticulocyte Count", u"Retic Count", u"Blood", kHematology,
            {param(u"Reticulocyte Count", u"%", u"0.5-2.5")}),
        entry(u"Blood Group & Rh Typing", u"Blood Group", u"Blood", kHematology,
            {
                param(u"ABO Blood Group", kNoUnit, u"A / B / AB / O"),
                param(u"Rh Factor", kNoUnit, u"Positive / Negative"),
            }),
        entry(u"Peripheral Blood Smear Examination", u"PBS", u"Blood", kHematology,
            {
                param(u"RBC Morphology", kNoUnit, u"Normocytic Normochromic"),
                param(u"WBC Morphology", kNoUnit, u"Normal"),
                param(u"Platelet Estimate", kNoUnit, u"Adequate"),
                param(u"Parasites", kNoUnit, u"Not Seen"),
            }),
        entry(u"Absolute Eosinophil Count", u"AEC", u"Blood", kHematology,
            {param(u"Absolute Eosinophil Count", u"/µL", u"40-440")}),

        // Clinical Chemistry
        entry(u"Liver Function Test", u"LFT", u"Blood", kClinicalChemistry,
            {
                param(u"Bilirubin Total", u"mg/dL", u"0.3-1.2"),
                param(u"Bilirubin Direct", u"mg/dL", u"0.0-0.3"),
                param(u"SGPT (ALT)", u"U/L", u"7-56"),
                param(u"SGOT (AST)", u"U/L", u"10-40"),
                param(u"Alkaline Phosphatase (ALP)", u"U/L", u"44-147"),
                param(u"Total Protein", u"g/dL", u"6.0-8.3"),
                param(u"Albumin", u"g/dL", u"3.5-5.0"),
                param(u"Globulin", u"g/dL", u"2.0-3.5"),
                param(u"A/G Ratio", kNoUnit, u"1.1-2.5"),
            }),
        entry(u"Renal Function Test", u"RFT", u"Blood", kClinicalChemistry,
            {
                param(u"Urea", u"mg/dL", u"15-40"),
                param(u"Creatinine", u"mg/dL", u"0.6-1.3", u"0.7-1.3", u"0.6-1.1"),
                param(u"Uric Acid", u"mg/dL", u"2.4-7.0", u"3.4-7.0", u"2.4-6.0"),
                sodium(),
                potassium(),
                param(u"Blood Urea Nitrogen (BUN)", u"mg/dL", u"7-20"),
            }),
        entry(u"Electrolytes Panel", u"Electrolytes", u"Blood", kClinicalChemistry,
            {
                sodium(),
                potassium(),
                param(u"Chloride", u"mEq/L", u"98-107"),
                param(u"Bicarbonate (HCO3)", u"mEq/L", u"22-29"),
            }),
        entry(u"Calcium, Phosphorus & Magnesium", u"Ca/Phos/Mg", u"Blood", kClinicalChemistry,
            {
                param(u"Calcium (Total)", u"mg/dL", u"8.5-10.5"),
                param(u"Phosphorus", u"mg/dL", u"2.5-4.5"),
                param(u"Magnesium", u"mg/dL", u"1.7-2.2"),
            }),
        entry(u"Amylase & Lipase", u"Pancreatic Panel", u"Blood", kClinicalChemistry,
            {
                param(u"Amylase", u"U/L", u"30-110"),
                param(u"Lipase", u"U/L", u"13-60"),
            }),
        entry(u"Blood Sugar (Fasting & Random)", u"Blood Sugar", u"Blood", kClinicalChemistry,
            {
                fastingGlucose(u"Fasting Blood Sugar"),
                param(u"Random Blood Sugar", u"mg/dL", u"70-140"),
            }),
        // HbA1c from 5.7 % on is prediabetes, so the range stops at 5.6 (bounds flag as normal);
        // the average glucose range is the same span converted (28.7 x HbA1c - 46.7).
        entry(u"HbA1c (Glycosylated Hemoglobin)", u"HbA1c", u"Blood", kClinicalChemistry,
            {
                param(u"HbA1c", u"%", u"4.0-5.6"),
                param(u"Estimated Average Glucose (eAG)", u"mg/dL", u"68-114"),
            }),
        // A 75 g glucose load.
        entry(u"Oral Glucose Tolerance Test", u"OGTT", u"Blood", kClinicalChemistry,
            {
                fastingGlucose(u"Fasting Glucose"),
                param(u"1 Hour Glucose", u"mg/dL", u"<180"),
                param(u"2 Hour Glucose", u"mg/dL", u"<140"),
            }),

        // Lipid Profile
        entry(u"Lipid Profile", kNoShortName, u"Blood", kLipidProfile,
            {
                param(u"Total Cholesterol", u"mg/dL", u"<200"),
                param(u"Triglycerides", u"mg/dL", u"<150"),
                param(u"HDL Cholesterol", u"mg/dL", u">40"),
                param(u"LDL Cholesterol", u"mg/dL", u"<100"),
                param(u"VLDL Cholesterol", u"mg/dL", u"<30"),
                param(u"Cholesterol/HDL Ratio", kNoUnit, u"<5.0"),
            }),

        // Thyroid
        entry(u"Thyroid Profile", u"Thyroid", u"Blood", kThyroid,
            {
                param(u"T3 (Triiodothyronine)", u"ng/dL", u"80-200"),
                param(u"T4 (Thyroxine)", u"µg/dL", u"4.5-12.0"),
                tsh(),
            }),
        entry(u"TSH (Thyroid Stimulating Hormone)", u"TSH", u"Blood", kThyroid, {tsh()}),
        entry(u"Free T3 & Free T4", u"Free T3/T4", u"Blood", kThyroid,
            {
                param(u"Free T3", u"pg/mL", u"2.3-4.2"),
                param(u"Free T4", u"ng/dL", u"0.8-1.8"),
            }),
        entry(u"Anti-TPO Antibody", u"Anti-TPO", u"Blood", kThyroid,
            {param(u"Anti-Thyroid Peroxidase (Anti-TPO)", u"IU/mL", u"<35")}),

        // Hormones
        entry(u"Prolactin", kNoShortName, u"Blood", kHormones,
            {param(u"Prolactin", u"ng/mL", u"4.0-23.0", u"4.0-15.2", u"4.8-23.3")}),
        entry(u"Testosterone (Total)", kNoShortName, u"Blood", kHormones,
            {param(u"Testosterone (Total)", u"ng/dL", u"8-1000", u"280-1100", u"8-60")}),
        entry(u"Beta hCG (Pregnancy Test)", u"Beta hCG", u"Blood", kHormones,
            {param(u"Beta hCG (Quantitative)", u"mIU/mL", u"<5.0 (Non-Pregnant)")}),
        entry(u"FSH & LH", u"FSH/LH", u"Blood", kHormones,
            {
                param(u"FSH (Follicle Stimulating Hormone)", u"mIU/mL", u"1.5-12.4", u"1.5-12.4", u"2.5-10.2"),
                param(u"LH (Luteinizing Hormone)", u"mIU/mL", u"1.7-8.6", u"1.7-8.6", u"2.4-12.6"),
            }),
        entry(u"Serum Cortisol", u"Cortisol", u"Blood", kHormones, {param(u"Cortisol (8 AM)", u"µg/dL", u"6.2-19.4")}),
        // From the follicular phase to the luteal peak; the lab reads it against the cycle day.
        entry(u"Progesterone", kNoShortName, u"Blood", kHormones, {param(u"Progesterone", u"ng/mL", u"0.1-25.0")}),
        entry(u"Estradiol (E2)", u"Estradiol", u"Blood", kHormones,
            {param(u"Estradiol (E2)", u"pg/mL", u"12.5-166", u"7.6-42.6", u"12.5-166")}),
        entry(u"Insulin (Fasting)", u"Fasting Insulin", u"Blood", kHormones,
            {param(u"Fasting Insulin", u"µIU/mL", u"2.6-24.9")}),
        entry(u"Parathyroid Hormone", u"PTH", u"Blood", kHormones, {param(u"PTH (Intact)", u"pg/mL", u"15-65")}),

        // Vitamins / Iron Studies
        entry(u"Iron Studies", u"Iron Profile", u"Blood", kVitaminsIron,
            {
                param(u"Serum Iron", u"µg/dL", u"60-170", u"65-175", u"50-170"),
                param(u"Total Iron Binding Capacity (TIBC)", u"µg/dL", u"250-450"),
                param(u"Transferrin Saturation", u"%", u"20-50"),
                param(u"Ferritin", u"ng/mL", u"10-291", u"20-291", u"10-204"),
            }),
        entry(u"Vitamin D (25-OH)", u"Vitamin D", u"Blood", kVitaminsIron,
            {param(u"Vitamin D (25-Hydroxy)", u"ng/mL", u"30-100")}),
        entry(u"Vitamin B12 & Folate", u"B12/Folate", u"Blood", kVitaminsIron,
            {
                param(u"Vitamin B12", u"pg/mL", u"200-900"),
                param(u"Folate (Folic Acid)", u"ng/mL", u">4.0"),
            }),
        entry(u"Homocysteine", kNoShortName, u"Blood", kVitaminsIron, {param(u"Homocysteine", u"µmol/L", u"5-15")}),

        // Serology / Immunology
        entry(u"C-Reactive Protein", u"CRP", u"Blood", kSerology, {param(u"CRP (Quantitative)", u"mg/L", u"<5.0")}),
        entry(u"Rheumatoid Factor", u"RA Factor", u"Blood", kSerology,
            {param(u"Rheumatoid Factor (RA)", u"IU/mL", u"<14")}),
        entry(u"Anti-CCP Antibody", u"Anti-CCP", u"Blood", kSerology, {param(u"Anti-CCP", u"U/mL", u"<20")}),
        entry(u"Antinuclear Antibody", u"ANA", u"Blood", kSerology, {param(u"ANA (IFA)", kNoUnit, u"Negative")}),
        entry(u"ASO Titer", u"ASO", u"Blood", kSerology, {param(u"Anti-Streptolysin O (ASO)", u"IU/mL", u"<200")}),
        // Anti-HBs from 10 mIU/mL on is protective.
        entry(u"Hepatitis B Profile", u"HBsAg Profile", u"Blood", kSerology,
            {
                param(u"HBsAg", kNoUnit, u"Non-Reactive"),
                param(u"Anti-HBs", u"mIU/mL", u">10"),
            }),
        entry(
            u"Hepatitis C Screening", u"Anti-HCV", u"Blood", kSerology, {param(u"Anti-HCV", kNoUnit, u"Non-Reactive")}),
        entry(u"HIV Screening", u"HIV", u"Blood", kSerology, {param(u"HIV I & II Antibody", kNoUnit, u"Non-Reactive")}),
        // Titres below the usual significant ones; they read as text, not as numbers.
        entry(u"Widal Test", u"Widal", u"Blood", kSerology,
            {
                param(u"S. Typhi O (TO)", kNoUnit, u"<1:80"),
                param(u"S. Typhi H (TH)", kNoUnit, u"<1:160"),
            }),
        entry(u"Typhidot (IgM/IgG)", u"Typhidot", u"Blood", kSerology,
            {
                param(u"Typhidot IgM", kNoUnit, u"Negative"),
                param(u"Typhidot IgG", kNoUnit, u"Negative"),
            }),
        entry(u"Dengue Serology", u"Dengue", u"Blood", kSerology,
            {
                param(u"Dengue NS1 Antigen", kNoUnit, u"Negative"),
                param(u"Dengue IgM", kNoUnit, u"Negative"),
                param(u"Dengue IgG", kNoUnit, u"Negative"),
            }),
        entry(u"Chikungunya Serology", u"Chikungunya", u"Blood", kSerology,
            {param(u"Chikungunya IgM", kNoUnit, u"Negative")}),
        entry(u"VDRL / RPR", u"VDRL", u"Blood", kSerology, {param(u"VDRL/RPR", kNoUnit, u"Non-Reactive")}),
        entry(u"Malaria Parasite", u"MP", u"Blood", kSerology,
            {param(u"Malaria Parasite (Smear/ICT)", kNoUnit, u"Negative")}),

        // Microbiology
        // Below 10,000 CFU/mL a urine growth is not significant.
        entry(u"Urine Culture & Sensitivity", u"Urine C/S", u"Urine", kMicrobiology,
            {
                param(u"Culture", kNoUnit, u"No Growth"),
                organismIsolated(),
                param(u"Colony Count", u"CFU/mL", u"<10000"),
                antibioticSensitivity(),
            }),
        entry(u"Blood Culture & Sensitivity", u"Blood C/S", u"Blood", kMicrobiology,
            culture(u"Culture (5-7 Days)", u"No Growth")),
        entry(u"Sputum Culture & Sensitivity", u"Sputum C/S", u"Sputum", kMicrobiology,
            culture(u"Culture", u"Normal Flora")),
        entry(u"Stool Culture & Sensitivity", u"Stool C/S", u"Stool", kMicrobiology,
            culture(u"Culture", u"No Pathogens Isolated")),
        entry(u"Wound / Pus Culture & Sensitivity", u"Pus C/S", u"Pus/Swab", kMicrobiology,
            culture(u"Culture", u"No Growth")),
        entry(u"Throat Swab Culture", u"Throat Swab C/S", u"Swab", kMicrobiology, culture(u"Culture", u"Normal Flora")),
        entry(u"Gram Stain", kNoShortName, u"Swab/Fluid", kMicrobiology,
            {
                param(u"Gram Positive Organisms", kNoUnit, u"Not Seen"),
                param(u"Gram Negative Organisms", kNoUnit, u"Not Seen"),
                param(u"Pus Cells", kNoUnit, u"Not Seen"),
            }),
        entry(u"AFB Stain (Sputum for Acid-Fast Bacilli)", u"AFB Stain", u"Sputum", kMicrobiology,
            {param(u"AFB (Ziehl-Neelsen Stain)", kNoUnit, u"Not Seen")}),

        // Common Special Tests
        entry(u"Cardiac Profile", u"Cardiac Panel", u"Blood", kSpecialTests,
            {
                param(u"Troponin I", u"ng/mL", u"<0.04"),
                param(u"CK-MB", u"U/L", u"<25"),
                param(u"LDH", u"U/L", u"140-280"),
            }),
        entry(u"D-Dimer", kNoShortName, u"Blood", kSpecialTests, {param(u"D-Dimer", u"µg/mL FEU", u"<0.5")}),
        entry(u"PSA (Total)", u"PSA", u"Blood", kSpecialTests, {param(u"PSA (Total)", u"ng/mL", u"<4.0")}),
        entry(u"CA-125", kNoShortName, u"Blood", kSpecialTests, {param(u"CA-125", u"U/mL", u"<35")}),
        entry(u"CA 19-9", kNoShortName, u"Blood", kSpecialTests, {param(u"CA 19-9", u"U/mL", u"<37")}),
        entry(u"CEA (Carcinoembryonic Antigen)", u"CEA", u"Blood", kSpecialTests, {param(u"CEA", u"ng/mL", u"<5.0")}),
        entry(u"AFP (Alpha-Fetoprotein)", u"AFP", u"Blood", kSpecialTests, {param(u"AFP", u"ng/mL", u"<10")}),
        // The lower reference limits of the current WHO semen manual.
        entry(u"Semen Analysis", u"Semen R/E", u"Semen", kSpecialTests,
            {
                param(u"Volume", u"mL", u">1.4"),
                param(u"Sperm Count", u"million/mL", u">16"),
                param(u"Motility (Progressive)", u"%", u">30"),
                param(u"Normal Morphology", u"%", u">4"),
                param(u"pH", kNoUnit, u"7.2-8.0"),
            }),

        // Urinalysis
        entry(u"Urine Routine Examination", u"Urine R/E", u"Urine", kUrinalysis,
            {
                param(u"Colour", kNoUnit, u"Pale Yellow"),
                param(u"Appearance", kNoUnit, u"Clear"),
                param(u"pH", kNoUnit, u"4.5-8.0"),
                param(u"Specific Gravity", kNoUnit, u"1.005-1.030"),
                param(u"Protein", kNoUnit, u"Negative"),
                param(u"Glucose", kNoUnit, u"Negative"),
                param(u"Ketones", kNoUnit, u"Negative"),
                param(u"Pus Cells", u"/HPF", u"0-5"),
                param(u"Red Blood Cells", u"/HPF", u"0-2"),
                param(u"Epithelial Cells", u"/HPF", u"0-5"),
                param(u"Casts", kNoUnit, u"Not Seen"),
                param(u"Crystals", kNoUnit, u"Absent"),
            }),
        entry(u"Urine Microalbumin", u"Microalbumin", u"Urine", kUrinalysis,
            {
                param(u"Urine Microalbumin", u"mg/L", u"<20"),
                param(u"Albumin/Creatinine Ratio", u"mg/g", u"<30"),
            }),
        entry(u"24-Hour Urine Protein", u"24hr Urine Protein", u"Urine", kUrinalysis,
            {
                param(u"Total Urine Volume (24 Hr)", u"mL", u"800-2000"),
                param(u"Total Protein (24 Hr)", u"mg/24 hr", u"<150"),
            }),

        // Stool
        entry(u"Stool Routine Examination", u"Stool R/E", u"Stool", kStool,
            {
                param(u"Colour", kNoUnit, u"Brown"),
                param(u"Consistency", kNoUnit, u"Formed"),
                param(u"Mucus", kNoUnit, u"Absent"),
                occultBlood(),
                param(u"Ova/Cysts", kNoUnit, u"Not Seen"),
                param(u"Pus Cells", u"/HPF", u"0-2"),
                param(u"Reducing Substances", kNoUnit, u"Negative"),
            }),
        entry(u"Stool Occult Blood Test", u"FOBT", u"Stool", kStool, {occultBlood()}),
    };
}

} // namespace

// Hands out a reference to one shared list, valid for the rest of the program, so callers can
// iterate it or compare against it without copying it.
const QList<TestTemplate> &standardTestTemplates()
{
    // A function-local static is initialised on the first call, and C++ guarantees that the
    // initialisation happens only once even when several threads make that first call together.
    // The cost of building every template is paid on first use, not at startup.
    static const QList<TestTemplate> templates = buildTemplates();
    return templates;
}

// Uses the same build-once pattern as the template list. The row it returns is the fallback that
// result entry uses for a test whose stored parameter list is empty.
const TestParameter &standardResultParameter()
{
    // The four nullopts fill unit, normal range, male range and female range in field order, so
    // the row has only its name. A value entered against it therefore has no reference range to be
    // compared with.
    static const TestParameter result {
        QStringLiteral("Result"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // The returned reference points at the static object, so a caller that needs to change the row
    // must copy it first.
    return result;
}

} // namespace quorvel
