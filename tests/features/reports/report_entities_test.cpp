/*
 * Tests the report domain helpers: exact-text parsing of statuses and flags, padded patient
 * display ids, grouping of lab reports by patient, and reading list and detail rows from JSON. Two
 * local builders make LabReport values and UTC times on one fixed day, so every expectation
 * compares exact values. The cases pin down several rules: texts must match exactly, groups keep
 * the order in which patients are first met, ties on entry time keep the earlier report, and some
 * row fields are required while others fall back to defaults.
 */
#include "features/reports/domain/report_repository.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Sets only the fields that grouping reads. The full name is derived from the patient id, so
// patient "A" becomes "Patient A". Entry time and technician default to absent, so each case sets
// only what it tests.
LabReport report(const char *id, const char *patient, ReportStatus status = ReportStatus::completed,
    std::optional<QDateTime> entered = std::nullopt, std::optional<QString> technician = std::nullopt,
    const char *test = "CBC")
{
    LabReport r;
    r.id = QString::fromUtf8(id);
    r.patientId = QString::fromUtf8(patient);
    r.fullName = QStringLiteral("Patient ") + r.patientId;
    r.testName = QString::fromUtf8(test);
    r.status = status;
    r.resultEnteredAt = std::move(entered);
    r.technicianName = std::move(technician);
    return r;
}

// Fixes the date and the UTC zone so that cases differ only by hour and minute; at(9) and at(9, 0)
// compare equal, which the tie cases rely on.
QDateTime at(int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 3, 5), QTime(hour, minute), Qt::UTC);
}

} // namespace

TEST(ReportTexts, StatusesFlagsAndDisplayIdsReadOnlyTheirExactTexts)
{
    // Only the three exact, case-sensitive texts map to their statuses. A different case, other
    // spacing or an empty text all fall back to pending instead of failing.
    const struct
    {
        const char *text;
        ReportStatus status;
    } statuses[] = {{"Completed", ReportStatus::completed}, {"In Progress", ReportStatus::inProgress},
        {"Pending", ReportStatus::pending}, {"completed", ReportStatus::pending},
        {"In progress", ReportStatus::pending}, {"", ReportStatus::pending}};
    for (const auto &c : statuses)
        EXPECT_EQ(reportStatusFromText(QString::fromUtf8(c.text)), c.status) << c.text;
    // Round trip: each status's text reads back to the same status, so reportStatusText and
    // reportStatusFromText must be changed together.
    for (ReportStatus s : {ReportStatus::pending, ReportStatus::inProgress, ReportStatus::completed})
        EXPECT_EQ(reportStatusFromText(reportStatusText(s)), s);

    // Flags are matched case-sensitively too, so lowercase "high" reads as unknown.
    EXPECT_EQ(resultFlagFromText(QStringLiteral("high")), ResultFlag::unknown);
    EXPECT_EQ(resultFlagFromText(QStringLiteral("High")), ResultFlag::high);

    // Display ids pad the number with zeros to five digits, so 7 gives PT-00007; longer numbers
    // keep every digit.
    EXPECT_EQ(patientDisplayId(7), QStringLiteral("PT-00007"));
    EXPECT_EQ(patientDisplayId(0), QStringLiteral("PT-00000"));
    EXPECT_EQ(patientDisplayId(123456), QStringLiteral("PT-123456")) << "no digit is cut";
}

TEST(ReportGrouping, GroupsByPatientInTheOrderFirstMetAndDerivesEachGroup)
{
    // Patient A is met first, so its group comes first even though B lies between A's two reports;
    // within a group, reports keep their input order.
    const QList<PatientReportGroup> groups = groupReportsByPatient({
        report("r1", "A", ReportStatus::completed, at(9), QStringLiteral("Tech 1"), "CBC"),
        report("r2", "B", ReportStatus::pending),
        report("r3", "A", ReportStatus::completed, at(9), QStringLiteral("Tech 2"), "Lipid Profile"),
    });
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].reportIds(), (QStringList {"r1", "r3"}));
    // A group's test names are joined with " + " in report order.
    EXPECT_EQ(groups[0].testNamesSummary(), QStringLiteral("CBC + Lipid Profile"));
    // Both of A's reports were entered at 9:00, so the tie keeps the earlier report's technician.
    EXPECT_EQ(groups[0].representativeTechnicianName(), QStringLiteral("Tech 1")) << "the first among equal times";
    EXPECT_EQ(groups[0].latestResultEnteredAt(), at(9));
    EXPECT_FALSE(groups[0].isSingleTest());
    EXPECT_EQ(groups[1].reportIds(), QStringList {"r2"});
    EXPECT_TRUE(groups[1].isSingleTest());
    // A group with no entry time on any report has no latest time.
    EXPECT_EQ(groups[1].latestResultEnteredAt(), std::nullopt);
}

TEST(ReportGrouping, StatusAndTechnicianOfAGroup)
{
    // Each case is one patient's reports with the expected group status and technician. Completed
    // mixed with pending gives in progress. The technician follows the latest entry time. When no
    // report has a time, it falls back to the first report's name, and stays absent if that report
    // has none. When the latest report has no technician, the result stays absent and does not
    // reach back to an earlier report.
    const struct
    {
        const char *what;
        QList<LabReport> reports;
        ReportStatus status;
        std::optional<QString> technician;
    } cases[] = {
        {"all completed", {report("a", "P"), report("b", "P")}, ReportStatus::completed, std::nullopt},
        {"one completed, one pending", {report("a", "P"), report("b", "P", ReportStatus::pending)},
            ReportStatus::inProgress, std::nullopt},
        {"all pending", {report("a", "P", ReportStatus::pending), report("b", "P", ReportStatus::pending)},
            ReportStatus::pending, std::nullopt},
        {"the latest entry wins",
            {report("a", "P", ReportStatus::completed, at(9), QStringLiteral("Early")),
                report("b", "P", ReportStatus::completed, at(10), QStringLiteral("Late"))},
            ReportStatus::completed, QStringLiteral("Late")},
        {"without times the first report's, even when it has none",
            {report("a", "P"), report("b", "P", ReportStatus::completed, std::nullopt, QStringLiteral("Other"))},
            ReportStatus::completed, std::nullopt},
        {"the latest time may carry no technician",
            {report("a", "P", ReportStatus::completed, at(9), QStringLiteral("Early")),
                report("b", "P", ReportStatus::completed, at(11))},
            ReportStatus::completed, std::nullopt},
    };
    for (const auto &c : cases) {
        const QList<PatientReportGroup> groups = groupReportsByPatient(c.reports);
        ASSERT_EQ(groups.size(), 1) << c.what;
        EXPECT_EQ(groups[0].status(), c.status) << c.what;
        EXPECT_EQ(groups[0].representativeTechnicianName(), c.technician) << c.what;
    }
}

TEST(ReportRows, AListRowWithoutItsPatientStillReads)
{
    // A list row whose joined patient is null still reads. Name and number fall back to defaults,
    // and the time shown comes from the report row itself.
    const Json orphan = {{"id", "r"}, {"patient_id", "p"}, {"test_name", "CBC"}, {"status", "Completed"},
        {"created_at", "2026-03-05T08:00:00.000Z"}, {"patient", nullptr}, {"technician_name", nullptr}};
    const LabReport read = report_rows::reportFromListRow(orphan);
    EXPECT_EQ(read.fullName, QStringLiteral("Unknown patient"));
    EXPECT_EQ(read.patientNumber, 0);
    EXPECT_EQ(read.createdAt, at(8)) << "the report row's own time";

    // With a patient object, its name, number and doctor replace the defaults, and the patient's
    // registration time replaces the row's own created_at.
    Json withPatient = orphan;
    withPatient["patient"] = {{"full_name", "Asha Rao"}, {"patient_number", 42}, {"created_at", "2026-03-05T07:00:00Z"},
        {"doctor", {{"name", "Dr. Iyer"}}}};
    const LabReport full = report_rows::reportFromListRow(withPatient);
    EXPECT_EQ(full.fullName, QStringLiteral("Asha Rao"));
    EXPECT_EQ(full.patientNumber, 42);
    EXPECT_EQ(full.doctorName, QStringLiteral("Dr. Iyer"));
    EXPECT_EQ(full.createdAt, at(7)) << "the patient's registration time";

    // With no created_at and no patient, there is no time left to show, so reading throws.
    Json broken = orphan;
    broken.erase("created_at");
    EXPECT_THROW(report_rows::reportFromListRow(broken), std::runtime_error) << "no time to show at all";
}

TEST(ReportRows, ADetailNeedsItsPatientAndKeepsTheResultsInOrder)
{
    // A full detail row: the patient block carries every field that detail reading requires, the
    // doctor is null, and the second result has a null unit and range with an empty value.
    Json row = {{"id", "r"}, {"test_name", "Lipid Profile"}, {"status", "Completed"}, {"test_price", 450},
        {"result_entered_at", "2026-03-05T09:30:00+05:30"}, {"technician_name", "Tech"},
        {"patient",
            {{"full_name", "Asha Rao"}, {"patient_number", 7}, {"age", 34}, {"gender", "Female"},
                {"created_at", "2026-03-05T07:00:00Z"}, {"doctor", nullptr}}},
        {"report_results",
            Json::array({Json {{"parameter_name", "HDL"}, {"unit", "mg/dL"}, {"reference_range", ">40"},
                             {"result_value", "38"}, {"result_flag", "Low"}},
                Json {{"parameter_name", "LDL"}, {"unit", nullptr}, {"reference_range", nullptr}, {"result_value", ""},
                    {"result_flag", "Unknown"}}})}};
    const ReportDetail detail = report_rows::detailFromRow(row);
    // Patient number 7 is turned into the padded display id.
    EXPECT_EQ(detail.patientDisplayId, QStringLiteral("PT-00007"));
    EXPECT_EQ(detail.age, 34);
    EXPECT_EQ(detail.testPrice, 450.0);
    EXPECT_EQ(detail.doctorName, std::nullopt);
    // The entry time carries a +05:30 offset and is read as the same instant in UTC: 09:30 minus
    // 5:30 gives 04:00.
    EXPECT_EQ(detail.resultEnteredAt, QDateTime(QDate(2026, 3, 5), QTime(4, 0), Qt::UTC));
    ASSERT_EQ(detail.reportResults.size(), 2);
    EXPECT_EQ(detail.reportResults[0].parameterName, QStringLiteral("HDL"));
    EXPECT_EQ(detail.reportResults[0].flag, ResultFlag::low);
    // An empty result value stays an empty string; it is not turned into an absent value.
    EXPECT_EQ(detail.reportResults[1].resultValue, QString());
    // Writing a result back to a row and reading it again must give an equal result, so
    // resultToRow and resultFromRow use the same keys.
    EXPECT_EQ(report_rows::resultFromRow(report_rows::resultToRow(detail.reportResults[0])), detail.reportResults[0]);

    // Unlike list rows, a detail row missing any one of these patient fields throws instead of
    // falling back.
    for (const char *required : {"full_name", "patient_number", "age", "gender", "created_at"}) {
        Json missing = row;
        missing["patient"].erase(required);
        EXPECT_THROW(report_rows::detailFromRow(missing), std::runtime_error) << required;
    }
}
