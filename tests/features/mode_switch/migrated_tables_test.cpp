// The rows the switch uploads: every mapper's exact JSON (key order, conversions, fallbacks), the
// id digest, and how mapped rows are cut into requests.

#include "features/mode_switch/data/migrated_tables.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace migrated_tables_test {

using namespace quorvel;
using namespace quorvel::migrated_tables;

namespace {

const QDateTime kNow(QDate(2025, 3, 7), QTime(9, 30, 0, 250), QTimeZone::utc());
const char *const kId = "0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10";
const char *const kUpperId = "0B8F6A52-5D0E-4C1E-9A3B-2F7C1D9E8A10";
const char *const kOther = "7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c";

struct GoldenCase
{
    const char *name;
    RowMapper map;
    const char *row; // a local row as JSON
    const char *wire; // the exact JSON text sent
};

class MapperGolden : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P(MapperGolden, SendsExactlyTheseKeysInThisOrder)
{
    const GoldenCase &c = GetParam();
    const Json row = Json::parse(c.row);
    EXPECT_EQ(c.map(row, kNow).dump(), c.wire);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(MigratedTables, MapperGolden, ::testing::Values(
    GoldenCase{"labProfile", mapLabProfile,
        R"({"owner_id":" 0B8F6A52-5D0E-4C1E-9A3B-2F7C1D9E8A10","email":"lab@example.org","lab_name":"City Lab","owner_name":"A","mobile_number":"0300","address":null,"phone_number":"","report_footer_text":"f","report_disclaimer":"d","show_test_price":1,"logo_path":"logo.png","created_at":"2025-01-01T00:00:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","lab_name":"City Lab","owner_name":"A","mobile_number":"0300","address":null,"phone_number":"","report_footer_text":"f","report_disclaimer":"d","show_test_price":true})"},
    GoldenCase{"doctor", mapDoctor,
        R"({"id":"0B8F6A52-5D0E-4C1E-9A3B-2F7C1D9E8A10","owner_id":"x","name":null,"clinic_name":"C","phone_number":null,"designation":"MD","qualifications":"","signature_path":"s.png","created_at":"2025-01-05T15:07:00.123456Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"","clinic_name":"C","phone_number":null,"designation":"MD","qualifications":"","created_at":"2025-01-05T15:07:00.123456Z"})"},
    GoldenCase{"technician", mapTechnician,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"T","phone_number":"1","email":null,"designation":null,"signature_path":null,"created_at":"yesterday"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"T","phone_number":"1","email":null,"designation":null,"created_at":"2025-03-07T09:30:00.250Z"})"},
    GoldenCase{"patient", mapPatient,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_number":"12","full_name":"P","guardian_name":null,"age":41.9,"gender":"","mobile_number":null,"address":"A","date_of_birth":"1984-05-06T00:00:00.000","doctor_id":"","selected_tests":"[\"CBC\",\"LFT\"]","created_at":"2025-01-05T20:07:00+05:00"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_number":12,"full_name":"P","guardian_name":null,"age":41,"gender":"Other","mobile_number":null,"address":"A","date_of_birth":"1984-05-06","doctor_id":null,"selected_tests":["CBC","LFT"],"created_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"test", mapTest,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"CBC","short_name":null,"price":null,"sample_type":"Blood","is_active":"1","created_at":"2025-01-05T15:07:00Z","updated_at":null})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"CBC","short_name":null,"price":null,"sample_type":"Blood","is_active":true,"created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-03-07T09:30:00.250Z"})"},
    GoldenCase{"testParameter", mapTestParameter,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","test_id":"7D1C3E5A-9B2F-4E6D-8C0A-1F3B5D7E9A2C","parameter_name":"Hb","unit":"g/dL","normal_range":"12-16","male_range":null,"female_range":null,"created_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","test_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","parameter_name":"Hb","unit":"g/dL","normal_range":"12-16","male_range":null,"female_range":null,"created_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"reportCompletedWithoutResultTime", mapReport,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","test_name":"CBC","status":"Completed","technician_id":null,"result_entered_at":"","verification_token":"secret","created_at":"2025-01-05T15:07:00Z","updated_at":"2025-01-06T08:00:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","test_name":"CBC","status":"Completed","technician_id":null,"result_entered_at":null,"stock_deducted_at":"2025-01-06T08:00:00.000Z","created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-01-06T08:00:00.000Z"})"},
    GoldenCase{"reportCompletedWithResultTime", mapReport,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","test_name":"CBC","status":"Completed","result_entered_at":"2025-01-05T16:00:00Z","created_at":"2025-01-05T15:07:00Z","updated_at":"2025-01-06T08:00:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","test_name":"CBC","status":"Completed","technician_id":null,"result_entered_at":"2025-01-05T16:00:00.000Z","stock_deducted_at":"2025-01-05T16:00:00.000Z","created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-01-06T08:00:00.000Z"})"},
    GoldenCase{"reportLowerCaseCompleted", mapReport,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","test_name":"CBC","status":"completed","result_entered_at":"2025-01-05T16:00:00Z","created_at":"2025-01-05T15:07:00Z","updated_at":"2025-01-06T08:00:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","test_name":"CBC","status":"completed","technician_id":null,"result_entered_at":"2025-01-05T16:00:00.000Z","stock_deducted_at":null,"created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-01-06T08:00:00.000Z"})"},
    GoldenCase{"reportWithoutStatus", mapReport,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","test_name":"CBC","status":null,"created_at":"2025-01-05T15:07:00Z","updated_at":"2025-01-06T08:00:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","test_name":"CBC","status":"Pending","technician_id":null,"result_entered_at":null,"stock_deducted_at":null,"created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-01-06T08:00:00.000Z"})"},
    GoldenCase{"reportResult", mapReportResult,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","report_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","parameter_name":"Hb","unit":null,"reference_range":"12-16","result_value":13.5,"result_flag":"","created_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","report_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","parameter_name":"Hb","unit":null,"reference_range":"12-16","result_value":"13.5","result_flag":"Unknown","created_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"invoice", mapInvoice,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","invoice_number":3,"discount_amount":"12.5","notes":null,"created_at":"2025-01-05T15:07:00Z","updated_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","patient_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","invoice_number":3,"discount_amount":12.5,"notes":null,"created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"invoiceItem", mapInvoiceItem,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","invoice_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","test_name":"CBC","amount":"abc"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","invoice_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","test_name":"CBC","amount":0})"},
    GoldenCase{"payment", mapPayment,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","invoice_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","amount":250.75,"payment_method":null,"note":"n","paid_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","invoice_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","amount":250.75,"payment_method":"Cash","note":"n","paid_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"stockItem", mapStockItem,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","item_name":"Tubes","category":null,"quantity":null,"unit":"box","minimum_stock_level":5,"expiry_date":"07/03/2026","created_at":"2025-01-05T15:07:00Z","updated_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","item_name":"Tubes","category":null,"quantity":0,"unit":"box","minimum_stock_level":5,"expiry_date":null,"created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"reportTemplate", mapReportTemplate,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"Default","is_default":1,"footer_text":null,"disclaimer_text":"d","show_test_price":0,"show_signature_area":true,"accent_color_hex":"#1E88E5","created_at":"2025-01-05T15:07:00Z","updated_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"Default","is_default":true,"footer_text":null,"disclaimer_text":"d","show_test_price":false,"show_signature_area":true,"accent_color_hex":"#1E88E5","created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"reportTemplateWithoutPriceChoice", mapReportTemplate,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"T","is_default":0,"show_signature_area":"0","created_at":"2025-01-05T15:07:00Z","updated_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"T","is_default":false,"footer_text":null,"disclaimer_text":null,"show_test_price":null,"show_signature_area":false,"accent_color_hex":null,"created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"expense", mapExpense,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","amount":1200,"category":"Rent","note":null,"spent_at":"2025-01-05","created_at":"2025-01-05T15:07:00Z","updated_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","amount":1200,"category":"Rent","note":null,"spent_at":"2025-01-05T00:00:00.000Z","created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"fullBodyTemplate", mapFullBodyTemplate,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"Basic","test_names":"CBC","created_at":"2025-01-05T15:07:00Z","updated_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","name":"Basic","test_names":[],"created_at":"2025-01-05T15:07:00.000Z","updated_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"auditLog", mapAuditLog,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","action":"patient.create","entity_type":"patient","entity_id":"PT-00012","description":"Added","performed_by_email":null,"metadata":"{}","created_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","action":"patient.create","entity_type":"patient","entity_id":null,"description":"Added","performed_by_email":"","metadata":{},"created_at":"2025-01-05T15:07:00.000Z"})"},
    GoldenCase{"auditLogUndecodableMetadata", mapAuditLog,
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","action":"a","entity_type":"t","entity_id":"7D1C3E5A-9B2F-4E6D-8C0A-1F3B5D7E9A2C","description":"d","performed_by_email":"e@x.org","metadata":"{oops","created_at":"2025-01-05T15:07:00Z"})",
        R"({"id":"0b8f6a52-5d0e-4c1e-9a3b-2f7c1d9e8a10","action":"a","entity_type":"t","entity_id":"7d1c3e5a-9b2f-4e6d-8c0a-1f3b5d7e9a2c","description":"d","performed_by_email":"e@x.org","metadata":null,"created_at":"2025-01-05T15:07:00.000Z"})"}
), [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(MigratedTables, OrderLabelsAndKeysOfTheSixteenTables)
{
    QStringList remotes;
    for (const MigratedTable &t : specs())
        remotes << t.remote;
    EXPECT_EQ(remotes.join(QLatin1Char(',')),
        QStringLiteral("lab_profile,doctors,technicians,patients,tests,test_parameters,reports,report_results,"
                       "invoices,invoice_items,payments,lab_stock_items,report_templates,expenses,"
                       "full_body_templates,audit_logs"));
    EXPECT_EQ(specFor(QStringLiteral("lab_stock_items"))->local, QStringLiteral("local_stock_items"));
    EXPECT_EQ(specFor(QStringLiteral("lab_profile"))->keyColumn(), QStringLiteral("owner_id"));
    EXPECT_EQ(specFor(QStringLiteral("reports"))->links,
        (QStringList {QStringLiteral("patient_id"), QStringLiteral("technician_id")}));
    EXPECT_EQ(specFor(QStringLiteral("test_stock_links")), nullptr);
    EXPECT_EQ(labelOf(QStringLiteral("patients")), QStringLiteral("patients"));
    EXPECT_EQ(labelOf(QStringLiteral("lab_profile")), QStringLiteral("lab details"));
    EXPECT_EQ(labelOf(QStringLiteral("not_a_table")), QStringLiteral("not_a_table"));
}

TEST(MigratedTables, DigestIsCaseAndOrderBlindWithAKnownAnswer)
{
    // sha256("0b8f...,7d1c...") computed independently with sha256sum.
    const QString expected = QStringLiteral("f4d84c4c720bcb767bc0b0378685d16610f24774a48d47fbab50426ec1dad260");
    const QString digest = digestOf({QString::fromLatin1(kOther), QString::fromLatin1(kUpperId)});
    EXPECT_EQ(digest, digestOf({QString::fromLatin1(kId), QString::fromLatin1(kOther)}));
    EXPECT_EQ(digest.size(), 64);
    EXPECT_EQ(digest, expected);
    EXPECT_EQ(digestOf({}), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(MigratedTables, ContentDigestSeesAnEditThatKeepsTheIds)
{
    const std::vector<Json> before {Json {{"id", kId}, {"amount", 10}}, Json {{"id", kOther}, {"amount", 20}}};
    const std::vector<Json> reordered {before[1], before[0]};
    std::vector<Json> edited = before;
    edited[1]["amount"] = 21;
    EXPECT_EQ(contentDigestOf(before, QStringLiteral("id")), contentDigestOf(reordered, QStringLiteral("id")));
    EXPECT_NE(contentDigestOf(before, QStringLiteral("id")), contentDigestOf(edited, QStringLiteral("id")));
}

// A mapped row whose JSON text is exactly `length` characters long.
Json rowOfLength(qsizetype length)
{
    Json row {{"id", kId}, {"pad", ""}};
    const qsizetype base = dumpJson(row).size();
    row["pad"] = std::string(std::size_t(length - base), 'x');
    return row;
}

TEST(MigratedTables, ChunksByRowCountAndByCharacters)
{
    struct Case
    {
        const char *name;
        std::vector<qsizetype> lengths;
        std::vector<std::size_t> expectedSizes;
    };
    const std::vector<Case> cases {
        {"nothing", {}, {}},
        {"501 small rows", std::vector<qsizetype>(501, 100), {500, 1}},
        {"500 rows of 3000 characters", std::vector<qsizetype>(500, 3000), {400, 100}},
        {"exactly the character limit", std::vector<qsizetype>(2, 600'000), {2}},
        {"one character over", {600'000, 600'001}, {1, 1}},
        {"a single row over the limit travels alone", {100, 1'300'000, 100}, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        std::vector<Json> rows;
        for (const qsizetype length : c.lengths)
            rows.push_back(rowOfLength(length));
        std::vector<std::size_t> sizes;
        std::size_t total = 0;
        for (const auto &chunk : chunks(rows)) {
            sizes.push_back(chunk.size());
            total += chunk.size();
        }
        EXPECT_EQ(sizes, c.expectedSizes) << c.name;
        EXPECT_EQ(total, rows.size()) << c.name;
    }
}

TEST(MigratedTables, UuidForm)
{
    EXPECT_TRUE(isUuid(QString::fromLatin1(kUpperId)));
    EXPECT_FALSE(isUuid(QStringLiteral(" ") + QString::fromLatin1(kId)));
    EXPECT_FALSE(isUuid(QStringLiteral("0")));
    EXPECT_FALSE(isUuid(QStringLiteral("0b8f6a525d0e4c1e9a3b2f7c1d9e8a10")));
}

} // namespace

} // namespace migrated_tables_test
