// The patient record: the identifier users see, the tests line, and how rows of either store are
// read and written.

#include "features/patients/data/patient_rows.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Only the number and the tests are set, which are all that displayId and testsSummary are checked
// against here.
Patient numbered(qint64 number, QStringList tests = {})
{
    Patient patient;
    patient.patientNumber = number;
    patient.selectedTests = std::move(tests);
    return patient;
}

// Holds every column, with nullable ones set to null. Each override replaces a column or adds a
// key, such as the embedded "doctor" object, so a test states only what differs.
Json row(Json overrides = Json::object())
{
    Json base {{"id", "p-1"}, {"patient_number", 42}, {"full_name", "Asha Rao"}, {"guardian_name", nullptr},
        {"age", 34}, {"gender", "Female"}, {"mobile_number", "98450 12345"}, {"address", nullptr},
        {"date_of_birth", nullptr}, {"doctor_id", nullptr}, {"selected_tests", Json::array({"CBC", "ESR"})},
        {"created_at", "2025-01-05T15:07:00.000Z"}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        base[it.key()] = it.value();
    return base;
}

} // namespace

TEST(PatientDisplayId, PadsToFiveDigitsAndNeverCuts)
{
    const struct
    {
        qint64 number;
        const char *shown;
    } cases[] = {{7, "PT-00007"}, {42, "PT-00042"}, {99999, "PT-99999"}, {123456, "PT-123456"}};
    for (const auto &c : cases)
        EXPECT_EQ(numbered(c.number).displayId(), QString::fromLatin1(c.shown)) << c.number;
}

TEST(PatientTestsSummary, JoinsInTheOrderChosenOrShowsADash)
{
    // An empty list shows an em dash; otherwise the tests are joined with " + " in the order
    // given, not sorted.
    EXPECT_EQ(numbered(1).testsSummary(), QStringLiteral("—"));
    EXPECT_EQ(numbered(1, {QStringLiteral("CBC"), QStringLiteral("ESR")}).testsSummary(), QStringLiteral("CBC + ESR"));
    EXPECT_EQ(numbered(1, {QStringLiteral("ESR"), QStringLiteral("CBC")}).testsSummary(), QStringLiteral("ESR + CBC"));
}

TEST(PatientFromRow, ReadsEveryColumnAndTheJoinedDoctor)
{
    const Patient patient = patient_rows::patientFromRow(
        row({{"doctor_id", "d-1"}, {"doctor", {{"id", "d-1"}, {"name", "Dr. Mehta"}}}, {"address", "12 Hill Rd"}}));
    EXPECT_EQ(patient.id, QStringLiteral("p-1"));
    EXPECT_EQ(patient.displayId(), QStringLiteral("PT-00042"));
    EXPECT_EQ(patient.fullName, QStringLiteral("Asha Rao"));
    EXPECT_EQ(patient.guardianName, std::nullopt);
    EXPECT_EQ(patient.age, 34);
    EXPECT_EQ(patient.mobileNumber, QStringLiteral("98450 12345"));
    EXPECT_EQ(patient.address, QStringLiteral("12 Hill Rd"));
    EXPECT_EQ(patient.doctorId, QStringLiteral("d-1"));
    EXPECT_EQ(patient.doctorName, QStringLiteral("Dr. Mehta"));
    EXPECT_EQ(patient.selectedTests, (QStringList {QStringLiteral("CBC"), QStringLiteral("ESR")}));
    EXPECT_EQ(patient.createdAt, QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC));
}

TEST(PatientFromRow, TakesWhatItCanOfOptionalColumns)
{
    const Patient noTests = patient_rows::patientFromRow(row({{"selected_tests", nullptr}}));
    EXPECT_TRUE(noTests.selectedTests.isEmpty());

    // A date of birth that cannot be read becomes empty instead of failing the row.
    EXPECT_EQ(patient_rows::patientFromRow(row({{"date_of_birth", "not a date"}})).dateOfBirth, std::nullopt);
    EXPECT_EQ(
        patient_rows::patientFromRow(row({{"date_of_birth", "1990-04-02"}})).dateOfBirth->date(), QDate(1990, 4, 2));

    // A doctor_id with no embedded doctor keeps the id and leaves the name empty.
    const Patient missingDoctor = patient_rows::patientFromRow(row({{"doctor_id", "gone"}}));
    EXPECT_EQ(missingDoctor.doctorId, QStringLiteral("gone"));
    EXPECT_EQ(missingDoctor.doctorName, std::nullopt);
}

TEST(PatientFromRow, ARowWithoutAValidRegistrationTimeFails)
{
    // Unlike the optional columns, a bad or missing created_at makes the whole row fail.
    EXPECT_ANY_THROW(patient_rows::patientFromRow(row({{"created_at", "yesterday"}})));
    Json missing = row();
    missing.erase("created_at");
    EXPECT_ANY_THROW(patient_rows::patientFromRow(missing));
}

TEST(PatientColumns, AnInsertClearsEveryOptionalColumnButAnUpdateKeepsTheDateOfBirth)
{
    CreatePatientRequest request;
    request.fullName = QStringLiteral("Asha Rao");
    request.age = 34;
    request.gender = QStringLiteral("Female");
    request.selectedTests = {QStringLiteral("CBC")};

    const Json inserted = patient_rows::requestToInsertMap(request);
    std::vector<std::string> keys;
    for (auto it = inserted.begin(); it != inserted.end(); ++it)
        keys.push_back(it.key());
    // The insert map must hold every column in this order, including those the request left empty.
    EXPECT_EQ(keys,
        (std::vector<std::string> {"full_name", "guardian_name", "age", "gender", "mobile_number", "address",
            "date_of_birth", "doctor_id", "selected_tests"}));
    EXPECT_TRUE(inserted.at("guardian_name").is_null());
    EXPECT_TRUE(inserted.at("date_of_birth").is_null());
    EXPECT_EQ(inserted.at("selected_tests"), Json::array({"CBC"}));

    const Json updated = patient_rows::requestToUpdateMap(request);
    // The update map leaves out date_of_birth when the request has none, so a stored date
    // survives, while the emptied mobile number is sent as null.
    EXPECT_FALSE(updated.contains("date_of_birth")) << "a stored date of birth must survive an edit";
    EXPECT_TRUE(updated.at("mobile_number").is_null()) << "an emptied field is cleared";

    // Once the request carries a date, the update writes it in ISO form.
    request.dateOfBirth = QDate(1990, 4, 2);
    EXPECT_EQ(patient_rows::requestToUpdateMap(request).at("date_of_birth"), "1990-04-02");
}
