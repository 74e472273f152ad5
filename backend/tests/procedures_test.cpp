// The remote procedures: stock deduction for a report, and the operator's procedures, which the
// server refuses to anyone but an operator.

#include "test_support.h"

namespace quorvel::backend::tests {
namespace {

json quantity(const SeededLab &lab)
{
    return restGet(lab.user, "lab_stock_items?select=quantity&id=eq." + lab.stockItemId).json()[0]["quantity"];
}

TEST(Procedures, DeductStockTakesTheLinkedQuantityOnceAndNeverBelowZero)
{
    const SeededLab lab = seedLab(); // stock 10, CBC uses 2 per report
    ASSERT_EQ(rpc(lab.user, "deduct_stock_for_report", {{"p_report_id", lab.reportId}}).status, 204);
    EXPECT_EQ(quantity(lab), 8);
    // Saving the same report again does not use the stock twice.
    ASSERT_EQ(rpc(lab.user, "deduct_stock_for_report", {{"p_report_id", lab.reportId}}).status, 204);
    EXPECT_EQ(quantity(lab), 8);

    const json pending = insertRow(lab.user, "reports", {{"patient_id", lab.patientId}, {"test_name", "CBC 2"}});
    insertRow(lab.user, "tests", {{"name", "CBC 2"}});
    ASSERT_EQ(rpc(lab.user, "deduct_stock_for_report", {{"p_report_id", pending["id"]}}).status, 204);
    EXPECT_EQ(quantity(lab), 8) << "a report that is not completed uses nothing";

    restPatch(lab.user, "lab_stock_items?id=eq." + lab.stockItemId, {{"quantity", 1}});
    const json another = insertRow(lab.user, "patients", {{"full_name", "P"}, {"age", 3}, {"gender", "Male"}});
    const json report = insertRow(
        lab.user, "reports", {{"patient_id", another["id"]}, {"test_name", "CBC"}, {"status", "Completed"}});
    ASSERT_EQ(rpc(lab.user, "deduct_stock_for_report", {{"p_report_id", report["id"]}}).status, 204);
    EXPECT_EQ(quantity(lab), 0);
}

TEST(Procedures, DeductStockDoesNotReachAnotherLabsReport)
{
    const SeededLab victim = seedLab();
    const SeededLab intruder = seedLab();
    const HttpResult answer = rpc(intruder.user, "deduct_stock_for_report", {{"p_report_id", victim.reportId}});
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.json()["message"], "Report not found.");
    EXPECT_EQ(quantity(victim), 10);
}

TEST(Procedures, OperatorProceduresRefuseLabAccounts)
{
    const SeededLab lab = seedLab();
    EXPECT_EQ(rpc(lab.user, "is_admin").body, "false");
    const std::vector<std::pair<std::string, json>> calls = {
        {"admin_list_labs", json::object()},
        {"admin_get_lab_audit_logs", {{"p_owner_id", lab.user.id}}},
        {"admin_get_lab_notifications", {{"p_owner_id", lab.user.id}}},
        {"admin_set_sms_enabled", {{"p_owner_id", lab.user.id}, {"p_enabled", false}}},
    };
    for (const auto &[function, args] : calls) {
        SCOPED_TRACE(function);
        const HttpResult answer = rpc(lab.user, function, args);
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.json()["code"], "42501");
        EXPECT_EQ(answer.json()["message"], "Only an operator account can do this.");
    }
    // Without a session the procedures are not even callable.
    const HttpResult anonymous = backend().request("POST", "/rest/v1/rpc/admin_list_labs", "{}");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(restGet(lab.user, "labs?select=sms_enabled").body, R"([{"sms_enabled":true}])");
}

TEST(Procedures, OperatorsSeeEveryLabWithItsHistory)
{
    const SeededLab lab = seedLab("Listed Lab");
    const TestUser &op = backend().operatorUser();
    EXPECT_EQ(rpc(op, "is_admin").body, "true");

    const HttpResult labs = rpc(op, "admin_list_labs");
    ASSERT_EQ(labs.status, 200) << labs.body;
    const json all = labs.json();
    const auto mine
        = std::find_if(all.begin(), all.end(), [&](const json &row) { return row["owner_id"] == lab.user.id; });
    ASSERT_NE(mine, all.end());
    EXPECT_EQ((*mine)["lab_name"], "Listed Lab");
    EXPECT_EQ((*mine)["mobile_number"], "+15550123");
    EXPECT_EQ((*mine)["sms_enabled"], true);
    for (const json &row : all) {
        EXPECT_NE(row["owner_id"], op.id) << "the operator's own account is not a lab";
        for (const char *key : {"owner_id", "lab_name", "owner_name", "email", "mobile_number", "created_at"})
            EXPECT_TRUE(row[key].is_string()) << key;
        EXPECT_TRUE(row["sms_enabled"].is_boolean());
    }

    const json audit = rpc(op, "admin_get_lab_audit_logs", {{"p_owner_id", lab.user.id}}).json();
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0]["action"], "patient.created");
    EXPECT_EQ(audit[0]["entity_id"], lab.patientId);
    EXPECT_EQ(audit[0].size(), 7u);

    const json notifications = rpc(op, "admin_get_lab_notifications", {{"p_owner_id", lab.user.id}}).json();
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0]["channel"], "sms");
    EXPECT_TRUE(notifications[0]["sent_at"].is_null());
    EXPECT_TRUE(notifications[0]["error_message"].is_null());

    ASSERT_EQ(rpc(op, "admin_set_sms_enabled", {{"p_owner_id", lab.user.id}, {"p_enabled", false}}).status, 204);
    EXPECT_EQ(restGet(lab.user, "labs?select=sms_enabled").body, R"([{"sms_enabled":false}])");
    const HttpResult nobody = rpc(
        op, "admin_set_sms_enabled", {{"p_owner_id", "00000000-0000-4000-8000-000000000000"}, {"p_enabled", true}});
    EXPECT_EQ(nobody.status, 404);
    // The operator's own REST access is still owner-scoped: no other lab's rows.
    EXPECT_EQ(restGet(op, "patients?select=id").body, "[]");
}

} // namespace
} // namespace quorvel::backend::tests
