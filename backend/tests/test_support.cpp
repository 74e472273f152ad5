/*
 * Implements the shared test helpers, all of which reach the one BackendFixture through backend().
 * sendTogether releases many requests at once, and insertRow adds rows over REST as a given user.
 * seedLab calls insertRow in a fixed order, so each row can take ids from rows made before it.
 * requestFrom writes a raw HTTP/1.1 request on a socket bound to a chosen loopback address and
 * parses the answer by hand. spanFigures merges the results of two RPCs.
 */
#include "test_support.h"

#include "crypto.h"
#include "gateway.h"
#include "http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <latch>
#include <sstream>
#include <thread>

namespace quorvel::backend::tests {

namespace {
// The tests are hundreds of clients at once, and the services they start are their servers, all in
// this process: it takes every descriptor the system allows, as the service itself does at start.
const std::string kDescriptors = HttpServer::raiseDescriptorLimit();
} // namespace

std::vector<HttpResult> sendTogether(const std::vector<std::function<HttpResult()>> &requests)
{
    // Sized up front so each thread writes only its own slot: no lock is needed, and the answers
    // keep the order of the requests.
    std::vector<HttpResult> answers(requests.size());
    // Counted to the number of requests, so the last thread to start releases them all; with no
    // requests no thread starts and the result is empty.
    std::latch start(static_cast<std::ptrdiff_t>(requests.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < requests.size(); ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            answers[i] = requests[i]();
        });
    // Joining before returning keeps `answers` and `start` alive while the lambdas still hold
    // references to them.
    for (std::thread &thread : threads)
        thread.join();
    return answers;
}

json insertRow(const TestUser &user, const std::string &table, json row)
{
    // Any owner_id the caller passed is replaced, so the row always belongs to `user`.
    row["owner_id"] = user.id;
    // The representation preference with the single-object Accept makes the body the stored row as
    // one object rather than an array, so callers can index it by "id".
    const HttpResult answer = restPost(user, table, row, "return=representation", {{"Accept", kSingleObject}});
    if (answer.status != 201)
        throw std::runtime_error(
            "insert into " + table + " failed: " + std::to_string(answer.status) + " " + answer.body);
    return answer.json();
}

SeededLab seedLab(const std::string &labName)
{
    SeededLab lab;
    // The labs row is not inserted here but read back by owner after the user is made; at(0)
    // throws if that query returns no row.
    lab.user = backend().createUser(labName, "Owner of " + labName, "+15550123");
    const TestUser &u = lab.user;
    lab.labId = restGet(u, "labs?select=id&owner_id=eq." + u.id).json().at(0).at("id");
    // The order below matters: patients need doctorId, parameters and stock links need testId,
    // reports need patientId and technicianId, and invoice items and payments need invoiceId.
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

std::string freshEmail(const std::string &tag)
{
    // Eight characters of a new UUID keep two calls with the same tag apart.
    return tag + "-" + newUuid().substr(0, 8) + "@quorvel.test";
}

int connectFrom(const std::string &localAddress, int port, int receiveWindow)
{
    // A port of 0 picks the shared gateway's port.
    return testing::connectFrom(localAddress, port ? port : backend().gateway().port(), receiveWindow);
}

HttpResult requestFrom(const std::string &localAddress, const std::string &method, const std::string &path,
    const std::string &body, const std::optional<std::string> &bearer, int port, std::chrono::milliseconds timeout,
    const HttpHeaders &headers)
{
    HttpResult result;
    const int fd = connectFrom(localAddress, port);
    // A failed connect returns the default result, so the status stays 0.
    if (fd < 0)
        return result;
    // Connection: close makes the server end the stream, and the read loop below treats end of
    // stream as a whole answer.
    std::string request = method + " " + path
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\napikey: " + backend().publishableKey()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (bearer)
        request += "Authorization: Bearer " + *bearer + "\r\n";
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n" + body;
    // One deadline covers the whole answer, not each read.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    sendAll(fd, request);
    std::string answer;
    char buffer[8192];
    while (true) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd {fd, POLLIN, 0};
        // A timeout or poll error closes the socket and drops any part already read.
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            ::close(fd);
            return result; // no (whole) answer in time
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the server closed the connection; a negative value also stops reading.
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos)
        return result;
    // In "HTTP/1.1 200 OK", the three characters from offset 9 are "200".
    result.status = std::stoi(answer.substr(9, 3));
    std::istringstream head(answer.substr(0, headEnd));
    std::string line;
    // Skips the status line, which is already parsed.
    std::getline(head, line);
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(':');
        // Names are lowercased and values trimmed, so lookups need not match the server's
        // spelling; lines without a colon are ignored.
        if (colon != std::string::npos)
            result.headers.emplace(lowerCopy(line.substr(0, colon)), trimCopy(line.substr(colon + 1)));
    }
    // The body is everything after the four-byte blank line, kept as received.
    result.body = answer.substr(headEnd + 4);
    return result;
}

json spanFigures(const TestUser &user, const std::string &from, const std::string &to)
{
    const json span {{"p_from", from}, {"p_to", to}};
    const HttpResult sums = rpc(user, "invoice_span_figures", span);
    const HttpResult received = rpc(user, "invoice_span_received", span);
    // EXPECT records a failure but lets the test go on.
    EXPECT_EQ(sums.status, 200) << sums.body;
    EXPECT_EQ(received.status, 200) << received.body;
    json figures = sums.json();
    // The received total from the second RPC is added to the first RPC's object.
    figures["total_received"] = received.json().at("total_received");
    return figures;
}

} // namespace quorvel::backend::tests
