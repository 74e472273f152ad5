// One lab can neither read, add to, change nor remove another lab's rows or objects, whatever the
// request says: row-level security decides, through the REST and storage APIs.

#include "test_support.h"

namespace quorvel::backend::tests {
namespace {

// For each table: the id of the victim's row and a row the intruder would insert with its own
// references (so only the owner check can refuse it).
struct TableCase
{
    std::string table;
    std::string SeededLab::*victimRow;
    std::function<json(const SeededLab &own)> newRow;
    bool writable = true; // audit_logs and support_requests are write-once even for their owner
};

const std::vector<TableCase> &tableCases()
{
    static const std::vector<TableCase> cases = {
        {"doctors", &SeededLab::doctorId,
            [](const SeededLab &) {
                return json {{"name", "Dr. X"}};
            }},
        {"technicians", &SeededLab::technicianId,
            [](const SeededLab &) {
                return json {{"name", "T"}};
            }},
        {"patients", &SeededLab::patientId,
            [](const SeededLab &) {
                return json {{"full_name", "P"}, {"age", 1}, {"gender", "Male"}};
            }},
        {"lab_stock_items", &SeededLab::stockItemId,
            [](const SeededLab &) {
                return json {{"item_name", "I"}, {"unit", "u"}};
            }},
        {"tests", &SeededLab::testId,
            [](const SeededLab &) {
                return json {{"name", "T"}};
            }},
        {"test_parameters", &SeededLab::testParameterId,
            [](const SeededLab &own) {
                return json {{"test_id", own.testId}, {"parameter_name", "P"}};
            }},
        {"test_stock_links", &SeededLab::stockLinkId,
            [](const SeededLab &own) {
                return json {{"test_id", own.testId}, {"stock_item_id", own.stockItemId}};
            }},
        {"full_body_templates", &SeededLab::fullBodyTemplateId,
            [](const SeededLab &) {
                return json {{"name", "F"}};
            }},
        {"report_templates", &SeededLab::reportTemplateId,
            [](const SeededLab &) {
                return json {{"name", "R"}};
            }},
        {"reports", &SeededLab::reportId,
            [](const SeededLab &own) {
                return json {{"patient_id", own.patientId}, {"test_name", "Other"}};
            }},
        {"report_results", &SeededLab::reportResultId,
            [](const SeededLab &own) {
                return json {{"report_id", own.reportId}, {"parameter_name", "P"}, {"result_value", "1"},
                    {"result_flag", "Normal"}};
            }},
        {"invoices", &SeededLab::invoiceId,
            [](const SeededLab &own) {
                // a new patient: a patient has only one invoice
                return json {{"patient_id",
                    insertRow(own.user, "patients", {{"full_name", "Q"}, {"age", 2}, {"gender", "Male"}})["id"]}};
            }},
        {"invoice_items", &SeededLab::invoiceItemId,
            [](const SeededLab &own) {
                return json {{"invoice_id", own.invoiceId}, {"test_name", "T"}, {"amount", 1}};
            }},
        {"payments", &SeededLab::paymentId,
            [](const SeededLab &own) {
                return json {{"invoice_id", own.invoiceId}, {"amount", 1}};
            }},
        {"expenses", &SeededLab::expenseId,
            [](const SeededLab &) {
                return json {{"amount", 1}, {"category", "C"}};
            }},
        {"notifications", &SeededLab::notificationId,
            [](const SeededLab &) {
                return json {{"channel", "sms"}, {"notification_type", "report_ready"}, {"recipient_phone", "1"}};
            }},
        {"audit_logs", &SeededLab::auditLogId,
            [](const SeededLab &) {
                return json {{"action", "a.b"}, {"entity_type", "x"}, {"description", "d"}};
            },
            false},
        {"support_requests", &SeededLab::supportRequestId,
            [](const SeededLab &) {
                return json {{"lab_name", "L"}, {"user_email", "e@x.io"}, {"message", "m"}};
            },
            false},
    };
    return cases;
}

std::string snapshot(const SeededLab &lab, const std::string &table, const std::string &id)
{
    return restGet(lab.user, table + "?select=*&id=eq." + id).body;
}

TEST(Isolation, EveryTableHidesAndProtectsAnotherLabsRows)
{
    const SeededLab victim = seedLab("Victim Lab");
    const SeededLab intruder = seedLab("Intruder Lab");
    for (const TableCase &c : tableCases()) {
        SCOPED_TRACE(c.table);
        const std::string id = victim.*(c.victimRow);
        const std::string before = snapshot(victim, c.table, id);
        ASSERT_NE(before, "[]");

        // Reading: by id, by the victim's owner id, and the whole table.
        EXPECT_EQ(restGet(intruder.user, c.table + "?id=eq." + id).body, "[]");
        EXPECT_EQ(restGet(intruder.user, c.table + "?owner_id=eq." + victim.user.id).body, "[]");
        for (const json &row : restGet(intruder.user, c.table + "?select=owner_id").json())
            EXPECT_EQ(row["owner_id"], intruder.user.id);

        // Inserting a row in the victim's name.
        json row = c.newRow(intruder);
        row["owner_id"] = victim.user.id;
        const HttpResult inserted = restPost(intruder.user, c.table, row);
        EXPECT_EQ(inserted.status, 403) << inserted.body;
        EXPECT_EQ(inserted.json()["code"], "42501");

        // Changing and deleting the victim's row (by id, and by moving the owner).
        const HttpResult updated = restPatch(intruder.user, c.table + "?id=eq." + id, {{"owner_id", intruder.user.id}});
        EXPECT_TRUE(updated.body == "[]" || updated.status == 403) << updated.status << " " << updated.body;
        const HttpResult deleted = restDelete(intruder.user, c.table + "?id=eq." + id);
        EXPECT_TRUE(deleted.body == "[]" || deleted.status == 403) << deleted.status << " " << deleted.body;
        EXPECT_EQ(snapshot(victim, c.table, id), before);

        // The owner's own rights.
        if (!c.writable) {
            EXPECT_EQ(
                restPatch(victim.user, c.table + "?id=eq." + id, {{"created_at", "2000-01-01T00:00:00Z"}}).status, 403);
            EXPECT_EQ(restDelete(victim.user, c.table + "?id=eq." + id).status, 403);
            EXPECT_EQ(snapshot(victim, c.table, id), before);
        }
    }
}

TEST(Isolation, ReferencesCannotReachIntoAnotherLab)
{
    const SeededLab victim = seedLab("Victim Lab");
    const SeededLab intruder = seedLab("Intruder Lab");
    // The intruder's own rows pointing at the victim's patient, report, test, invoice or doctor.
    const std::vector<std::pair<std::string, json>> attempts = {
        {"reports", {{"patient_id", victim.patientId}, {"test_name", "X"}}},
        {"report_results",
            {{"report_id", victim.reportId}, {"parameter_name", "P"}, {"result_value", "1"}, {"result_flag", "N"}}},
        {"test_parameters", {{"test_id", victim.testId}, {"parameter_name", "P"}}},
        {"payments", {{"invoice_id", victim.invoiceId}, {"amount", 1}}},
        {"patients", {{"full_name", "P"}, {"age", 1}, {"gender", "Male"}, {"doctor_id", victim.doctorId}}},
    };
    for (const auto &[table, row] : attempts) {
        SCOPED_TRACE(table);
        json own = row;
        own["owner_id"] = intruder.user.id;
        const HttpResult answer = restPost(intruder.user, table, own);
        EXPECT_EQ(answer.status, 409) << answer.body;
        EXPECT_EQ(answer.json()["code"], "23503");
        // The refusal does not echo the other lab's key values.
        EXPECT_EQ(answer.json()["details"].get<std::string>().find(victim.user.id), std::string::npos);
    }
    // And the victim's data is untouched by the intruder deleting its own lab's rows.
    EXPECT_EQ(restDelete(intruder.user, "patients?id=eq." + intruder.patientId).status, 200);
    EXPECT_EQ(restGet(victim.user, "reports?id=eq." + victim.reportId).json().size(), 1u);
}

TEST(Isolation, TheLabProfileIsOnlyTheOwnersAndTheSmsSwitchOnlyTheOperators)
{
    const SeededLab victim = seedLab("Victim Lab");
    const SeededLab intruder = seedLab("Intruder Lab");
    EXPECT_EQ(restGet(intruder.user, "labs?owner_id=eq." + victim.user.id).body, "[]");
    EXPECT_EQ(restPatch(intruder.user, "labs?owner_id=eq." + victim.user.id, {{"lab_name", "Mine"}}).body, "[]");
    const HttpResult created
        = restPost(intruder.user, "labs", {{"owner_id", intruder.user.id}, {"lab_name", "Second"}});
    EXPECT_EQ(created.status, 403);
    const HttpResult sms = restPatch(victim.user, "labs?owner_id=eq." + victim.user.id, {{"sms_enabled", false}});
    EXPECT_EQ(sms.status, 403);
    EXPECT_EQ(sms.json()["code"], "42501");
    EXPECT_EQ(restGet(victim.user, "labs?select=lab_name,sms_enabled").body,
        R"([{"lab_name":"Victim Lab","sms_enabled":true}])");
}

TEST(Isolation, WithoutASignedInUserNothingIsReadOrWritten)
{
    const SeededLab lab = seedLab();
    const HttpResult read = backend().request("GET", "/rest/v1/patients?select=id");
    EXPECT_EQ(read.status, 401);
    EXPECT_EQ(read.json()["code"], "42501");
    // The publishable key as bearer is the anonymous role too.
    const HttpResult asKey = backend().request("POST", "/rest/v1/expenses",
        json {{"amount", 1}, {"category", "C"}, {"owner_id", lab.user.id}}.dump(), backend().publishableKey());
    EXPECT_EQ(asKey.status, 401);
    EXPECT_EQ(restGet(lab.user, "expenses?select=id").json().size(), 1u);
}

} // namespace
} // namespace quorvel::backend::tests
