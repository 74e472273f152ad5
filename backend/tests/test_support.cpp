#include "test_support.h"

namespace quorvel::backend::tests {

json insertRow(const TestUser &user, const std::string &table, json row)
{
    row["owner_id"] = user.id;
    const HttpResult answer = restPost(user, table, row, "return=representation", {{"Accept", kSingleObject}});
    if (answer.status != 201)
        throw std::runtime_error(
            "insert into " + table + " failed: " + std::to_string(answer.status) + " " + answer.body);
    return answer.json();
}

SeededLab seedLab(const std::string &labName)
{
    SeededLab lab;
    lab.user = backend().createUser(labName, "Owner of " + labName, "+15550123");
    const TestUser &u = lab.user;
    lab.labId = restGet(u, "labs?select=id&owner_id=eq." + u.id).json().at(0).at("id");
    lab.doctorId = insertRow(u, "doctors", {{"name", "Dr. Rao"}, {"designation", "MD"}})["id"];
    lab.technicianId = insertRow(u, "technicians", {{"name", "Tech Tom"}, {"phone_number", "555"}})["id"];
    lab.patientId = insertRow(u, "patients",
        {{"full_name", "Pat One"}, {"age", 40}, {"gender", "Female"}, {"doctor_id", lab.doctorId},
            {"selected_tests", {"CBC"}}})["id"];
    lab.stockItemId
        = insertRow(u, "lab_stock_items", {{"item_name", "Reagent"}, {"quantity", 10}, {"unit", "ml"}})["id"];
    lab.testId = insertRow(u, "tests", {{"name", "CBC"}, {"price", 250}, {"is_active", true}})["id"];
    lab.testParameterId
        = insertRow(u, "test_parameters", {{"test_id", lab.testId}, {"parameter_name", "Hb"}, {"unit", "g/dL"}})["id"];
    lab.stockLinkId = insertRow(u, "test_stock_links",
        {{"test_id", lab.testId}, {"stock_item_id", lab.stockItemId}, {"required_quantity", 2}})["id"];
    lab.fullBodyTemplateId
        = insertRow(u, "full_body_templates", {{"name", "Full body"}, {"test_names", {"CBC", "ESR"}}})["id"];
    lab.reportTemplateId = insertRow(u, "report_templates", {{"name", "Default"}, {"show_signature_area", true}})["id"];
    lab.reportId = insertRow(u, "reports",
        {{"patient_id", lab.patientId}, {"test_name", "CBC"}, {"status", "Completed"},
            {"technician_id", lab.technicianId}})["id"];
    lab.reportResultId = insertRow(u, "report_results",
        {{"report_id", lab.reportId}, {"parameter_name", "Hb"}, {"result_value", "13"},
            {"result_flag", "Normal"}})["id"];
    lab.invoiceId = insertRow(u, "invoices", {{"patient_id", lab.patientId}, {"discount_amount", 0.0}})["id"];
    lab.invoiceItemId
        = insertRow(u, "invoice_items", {{"invoice_id", lab.invoiceId}, {"test_name", "CBC"}, {"amount", 250}})["id"];
    lab.paymentId
        = insertRow(u, "payments", {{"invoice_id", lab.invoiceId}, {"amount", 100}, {"payment_method", "Cash"}})["id"];
    lab.expenseId = insertRow(u, "expenses", {{"amount", 1500}, {"category", "Rent"}})["id"];
    lab.notificationId = insertRow(u, "notifications",
        {{"patient_id", lab.patientId}, {"channel", "sms"}, {"notification_type", "patient_registration"},
            {"status", "Pending"}, {"recipient_phone", "+15550999"}, {"message", "Hello"}})["id"];
    lab.auditLogId = insertRow(u, "audit_logs",
        {{"action", "patient.created"}, {"entity_type", "patient"}, {"entity_id", lab.patientId},
            {"description", "Added patient PT-00001"}, {"performed_by_email", u.email}})["id"];
    lab.supportRequestId = insertRow(u, "support_requests",
        {{"lab_name", labName}, {"user_email", u.email}, {"message", "Help"}, {"screenshot_path", nullptr}})["id"];
    return lab;
}

} // namespace quorvel::backend::tests
