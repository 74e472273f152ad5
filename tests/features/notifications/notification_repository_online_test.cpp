// The online notifications against a real quorvel-backend with its recording message provider:
// the Pending row, the server function, then Sent or Failed. A fake transport in front of the
// network answers for the backend where a test needs a failure the backend would not give.

#ifdef QUORVEL_WITH_BACKEND

#include "features/notifications/data/notification_repository_impl.h"

#include "notification_printers.h"
#include "support/fake_http_transport.h"
#include "core/backend/qt_http_transport.h"
#include "support/test_backend.h"
#include "support/test_support.h"
#include "support/qt_printers.h"

using namespace quorvel;
using quorvel::backend::testing::BackendFixture;
using quorvel::backend::testing::RecordedMessage;
using quorvel::backend::testing::TestUser;
using quorvel::test::FakeHttpTransport;
using Reply = FakeHttpTransport::Reply;

namespace {

const QString kPhone = QStringLiteral(" +91 98765-43210 ");
const QString kLab = QStringLiteral("Sunrise Diagnostics");
const QString kRegistrationText
    = QStringLiteral("Hello Asha Rao,\n"
                     "Your registration at Sunrise Diagnostics has been completed successfully.\n"
                     "Patient ID: PT-00012\n"
                     "Tests: Complete Blood Count, ESR\n"
                     "Thank you for choosing Sunrise Diagnostics.");
const QString kReportReadyText = QStringLiteral("Hello Asha Rao,\n"
                                                "Your laboratory report is ready.\n"
                                                "Please visit Sunrise Diagnostics to collect your report.\n"
                                                "Patient ID: PT-00012");

class OnlineNotificationsTest : public test::AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        backend = &BackendFixture::instance();
        user = backend->createUser("Sunrise Diagnostics");
        transport = std::make_shared<FakeHttpTransport>();
        transport->setPassThrough(std::make_shared<QtHttpTransport>());
        repository = repositoryFor(&user);
    }

    std::shared_ptr<NotificationRepository> repositoryFor(const TestUser *who)
    {
        auto client = test::onlineClient(who, transport, clock);
        return std::make_shared<NotificationRepositoryImpl>(std::make_shared<NotificationRemoteDataSource>(client),
            std::make_shared<EdgeFunctionSmsProvider>(client), std::make_shared<EdgeFunctionWhatsAppProvider>(client));
    }

    // A row through the table interface, as the signed-in lab; its id.
    std::string insertRow(const std::string &table, const nlohmann::json &values)
    {
        const auto answer = backend->request(
            "POST", "/rest/v1/" + table, values.dump(), user.accessToken, {{"Prefer", "return=representation"}});
        EXPECT_EQ(answer.status, 201) << answer.body;
        return answer.json().at(0).at("id").get<std::string>();
    }
    std::string addPatient()
    {
        return insertRow("patients", {{"full_name", "Asha Rao"}, {"age", 34}, {"gender", "Female"}});
    }
    std::string addReport(const std::string &patientId)
    {
        return insertRow("reports", {{"patient_id", patientId}, {"test_name", "CBC"}, {"status", "Completed"}});
    }

    // The lab's notification rows, oldest first, every value as text.
    nlohmann::json rows(const TestUser &owner)
    {
        return backend->adminQuery(
            "select id, owner_id, patient_id, report_id, channel, notification_type, status, recipient_phone, message, "
            "provider_message_id, error_message, extract(epoch from sent_at)::bigint as sent_epoch "
            "from public.notifications where owner_id = $1::uuid order by created_at, id",
            {owner.id});
    }
    nlohmann::json rows() { return rows(user); }
    std::vector<RecordedMessage> delivered() { return backend->recordedMessages(user.id); }

    PatientRegistrationSms registration(std::optional<QString> patientId = std::nullopt)
    {
        return {kLab, QStringLiteral("PT-00012"), std::move(patientId), QStringLiteral("Asha Rao"), kPhone,
            {QStringLiteral("Complete Blood Count"), QStringLiteral("ESR")}};
    }
    ReportReadySms reportReady(
        std::optional<QString> patientId = std::nullopt, std::optional<QString> reportId = std::nullopt)
    {
        return {kLab, QStringLiteral("PT-00012"), std::move(patientId), QStringLiteral("Asha Rao"), kPhone,
            std::move(reportId)};
    }
    WhatsAppReport whatsAppReport(std::optional<QString> reportId = std::nullopt,
        std::optional<QString> caption = QStringLiteral("Your laboratory report from Sunrise Diagnostics is attached."))
    {
        return {std::move(caption), QStringLiteral("PT-00012_CBC_report.pdf"), std::nullopt,
            QByteArray("%PDF-1.7\n") + QByteArray::fromHex("00fffb10") + QByteArray("%%EOF"), kPhone,
            std::move(reportId)};
    }

    template<typename T>
    QString failureOf(QCoro::Task<T> task)
    {
        try {
            test::runTask(std::move(task));
        } catch (const NotificationFailure &failure) {
            return failure.message();
        }
        return QStringLiteral("(no failure)");
    }

    test::FakeClock clock; // the client's clock: sent_at
    BackendFixture *backend = nullptr;
    TestUser user;
    std::shared_ptr<FakeHttpTransport> transport;
    std::shared_ptr<NotificationRepository> repository;
};

const NotificationRecord kSent {NotificationStatus::sent, std::nullopt};

} // namespace

TEST_F(OnlineNotificationsTest, RegistrationSmsIsRecordedPendingThenSentWithTheProvidersId)
{
    const std::string patientId = addPatient();
    EXPECT_EQ(
        test::runTask(repository->sendPatientRegistrationSms(registration(QString::fromStdString(patientId)))), kSent);

    const auto messages = delivered();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].channel, "sms");
    EXPECT_EQ(QString::fromStdString(messages[0].message), kRegistrationText);

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    const auto &row = stored[0];
    EXPECT_EQ(row["owner_id"], user.id);
    EXPECT_EQ(row["patient_id"], patientId);
    EXPECT_TRUE(row["report_id"].is_null());
    EXPECT_EQ(row["channel"], "sms");
    EXPECT_EQ(row["notification_type"], "patient_registration");
    EXPECT_EQ(row["status"], "Sent");
    EXPECT_EQ(QString::fromStdString(row["recipient_phone"]), kPhone) << "stored as given";
    EXPECT_EQ(QString::fromStdString(row["message"]), kRegistrationText);
    EXPECT_EQ(row["provider_message_id"], messages[0].providerMessageId);
    EXPECT_TRUE(row["error_message"].is_null());
    EXPECT_EQ(row["sent_epoch"], std::to_string(clock.now().toSecsSinceEpoch()));

    // The same message again is another attempt, with its own row.
    EXPECT_EQ(
        test::runTask(repository->sendPatientRegistrationSms(registration(QString::fromStdString(patientId)))), kSent);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(delivered().size(), 2u);
}

TEST_F(OnlineNotificationsTest, ReportReadySmsNamesThePatientButNoReport)
{
    const std::string patientId = addPatient();
    const std::string reportId = addReport(patientId);
    EXPECT_EQ(test::runTask(repository->sendReportReadySms(
                  reportReady(QString::fromStdString(patientId), QString::fromStdString(reportId)))),
        kSent);
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(QString::fromStdString(delivered()[0].message), kReportReadyText);
    const auto row = rows().at(0);
    EXPECT_EQ(row["notification_type"], "report_ready");
    EXPECT_EQ(row["patient_id"], patientId);
    EXPECT_TRUE(row["report_id"].is_null());
    EXPECT_EQ(QString::fromStdString(row["message"]), kReportReadyText);
    EXPECT_EQ(row["status"], "Sent");
}

TEST_F(OnlineNotificationsTest, WhatsAppReportDeliversTheDocumentAndRecordsTheReport)
{
    const std::string reportId = addReport(addPatient());
    const WhatsAppReport message = whatsAppReport(QString::fromStdString(reportId));
    EXPECT_EQ(test::runTask(repository->sendWhatsAppReport(message)), kSent);
    // Without a caption the row has no message.
    EXPECT_EQ(
        test::runTask(repository->sendWhatsAppReport(whatsAppReport(QString::fromStdString(reportId), std::nullopt))),
        kSent);

    const auto messages = delivered();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].channel, "whatsapp");
    EXPECT_EQ(QByteArray::fromStdString(messages[0].document), message.pdfBytes);
    EXPECT_EQ(messages[0].fileName, "PT-00012_CBC_report.pdf");
    EXPECT_EQ(messages[0].caption, "Your laboratory report from Sunrise Diagnostics is attached.");
    EXPECT_FALSE(messages[1].caption.has_value());

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["channel"], "whatsapp");
    EXPECT_EQ(stored[0]["notification_type"], "whatsapp_report");
    EXPECT_TRUE(stored[0]["patient_id"].is_null());
    EXPECT_EQ(stored[0]["report_id"], reportId);
    EXPECT_EQ(stored[0]["message"], "Your laboratory report from Sunrise Diagnostics is attached.");
    EXPECT_EQ(stored[0]["provider_message_id"], messages[0].providerMessageId);
    EXPECT_TRUE(stored[1]["message"].is_null());
}

TEST_F(OnlineNotificationsTest, UndeliveredMessagesMarkTheRowFailedWithTheReason)
{
    struct Case
    {
        const char *function;
        Reply reply;
        QString error;
    };
    const QString smsUnreachable
        = QStringLiteral("Unable to reach the SMS service. It may not be deployed or configured yet.");
    const QString whatsAppUnreachable
        = QStringLiteral("Unable to reach the WhatsApp service. It may not be deployed or configured yet.");
    const std::vector<Case> cases = {
        {"send-sms", Reply::json(200, Json {{"success", false}}),
            QStringLiteral("SMS provider is not configured yet.")},
        {"send-sms", Reply::json(200, Json {{"success", false}, {"error", "Quota used up"}}),
            QStringLiteral("Quota used up")},
        {"send-sms", Reply::json(404, Json {{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}}),
            smsUnreachable},
        {"send-sms", Reply::json(500, Json {{"error", "boom"}}), smsUnreachable},
        {"send-whatsapp-report", Reply::json(200, Json {{"success", false}, {"providerMessageId", nullptr}}),
            QStringLiteral("WhatsApp provider is not configured yet.")},
        {"send-whatsapp-report", Reply::json(404, Json {{"code", "NOT_FOUND"}}), whatsAppUnreachable},
        {"send-whatsapp-report", Reply::json(500, Json {{"error", "boom"}}), whatsAppUnreachable},
    };
    const std::string reportId = addReport(addPatient());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.reply.response.status) + " "
            + c.reply.response.body.toStdString());
        transport->on("POST", QStringLiteral("/functions/v1/") + QString::fromLatin1(c.function), c.reply);
        const bool sms = std::string(c.function) == "send-sms";
        const NotificationRecord record = sms
            ? test::runTask(repository->sendReportReadySms(reportReady()))
            : test::runTask(repository->sendWhatsAppReport(whatsAppReport(QString::fromStdString(reportId))));
        EXPECT_EQ(record, (NotificationRecord {NotificationStatus::failed, c.error}));
        const auto row = rows().back();
        EXPECT_EQ(row["channel"], sms ? "sms" : "whatsapp");
        EXPECT_EQ(row["status"], "Failed");
        EXPECT_EQ(QString::fromStdString(row["error_message"]), c.error);
        EXPECT_TRUE(row["provider_message_id"].is_null());
        EXPECT_TRUE(row["sent_epoch"].is_null());
    }
    EXPECT_EQ(rows().size(), cases.size());
    EXPECT_TRUE(delivered().empty());
}

TEST_F(OnlineNotificationsTest, ALabThatMayNotSendSmsGetsTheBackendsReason)
{
    const auto &operatorUser = backend->operatorUser();
    const auto off = backend->request("POST", "/rest/v1/rpc/admin_set_sms_enabled",
        nlohmann::json {{"p_owner_id", user.id}, {"p_enabled", false}}.dump(), operatorUser.accessToken);
    ASSERT_EQ(off.status, 204) << off.body;
    const QString reason = QStringLiteral("SMS sending is turned off for this lab. Please contact Quorvel support.");
    EXPECT_EQ(test::runTask(repository->sendPatientRegistrationSms(registration())),
        (NotificationRecord {NotificationStatus::failed, reason}));
    EXPECT_EQ(QString::fromStdString(rows().at(0)["error_message"]), reason);
}

TEST_F(OnlineNotificationsTest, WithoutASessionNothingIsRecordedOrSent)
{
    transport->clearRequests();
    const auto signedOut = repositoryFor(nullptr);
    const QString noSession = QStringLiteral("No active session. Please log in again.");
    EXPECT_EQ(failureOf(signedOut->sendPatientRegistrationSms(registration())), noSession);
    EXPECT_EQ(failureOf(signedOut->sendReportReadySms(reportReady())), noSession);
    EXPECT_EQ(failureOf(signedOut->sendWhatsAppReport(whatsAppReport())), noSession);
    EXPECT_TRUE(transport->requests().isEmpty());
}

TEST_F(OnlineNotificationsTest, WhenRecordingFailsNothingIsSent)
{
    // The backend refuses the row: a patient of another lab.
    const TestUser other = backend->createUser("Other Lab");
    const auto answer = backend->request("POST", "/rest/v1/patients",
        nlohmann::json {{"full_name", "B"}, {"age", 3}, {"gender", "Male"}}.dump(), other.accessToken,
        {{"Prefer", "return=representation"}});
    const QString theirPatient = QString::fromStdString(answer.json().at(0).at("id").get<std::string>());
    const QString refused = failureOf(repository->sendPatientRegistrationSms(registration(theirPatient)));
    EXPECT_TRUE(refused.contains(QStringLiteral("foreign key")))
        << "the backend's own message: " << qPrintable(refused);

    // No answer, and an answer without a row id.
    transport->on(
        "POST", QStringLiteral("/rest/v1/notifications"), Reply::failure(TransportErrorKind::connectionClosed));
    EXPECT_EQ(failureOf(repository->sendReportReadySms(reportReady())), notification_failure::kRecord);
    transport->on("POST", QStringLiteral("/rest/v1/notifications"), Reply::json(201, Json {{"status", "Pending"}}));
    EXPECT_EQ(failureOf(repository->sendWhatsAppReport(whatsAppReport())), notification_failure::kRecord);

    EXPECT_TRUE(transport->requestsTo(QStringLiteral("/functions/v1/")).isEmpty());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(delivered().empty());
}

TEST_F(OnlineNotificationsTest, AFailedStatusUpdateFallsBackToTheProvidersResult)
{
    struct Case
    {
        const char *name;
        Reply update;
    };
    const std::vector<Case> updates = {
        {"refused", Reply::json(500, Json {{"code", "XX000"}, {"message", "update failed"}})},
        {"no answer", Reply::failure(TransportErrorKind::connectionClosed)},
        {"an unreadable row", Reply::json(200, Json {{"id", "x"}, {"status", "Sent"}})}, // no created_at
        {"no row", Reply::json(406, Json {{"code", "PGRST116"}, {"message", "0 rows"}})},
    };
    for (const Case &c : updates) {
        SCOPED_TRACE(c.name);
        // A fresh transport: the message goes to the backend's own provider.
        transport = std::make_shared<FakeHttpTransport>();
        transport->setPassThrough(std::make_shared<QtHttpTransport>());
        repository = repositoryFor(&user);
        transport->on("PATCH", QStringLiteral("/rest/v1/notifications"), c.update);

        const std::size_t deliveredBefore = delivered().size();
        EXPECT_EQ(test::runTask(repository->sendPatientRegistrationSms(registration())), kSent);
        EXPECT_EQ(delivered().size(), deliveredBefore + 1);
        EXPECT_EQ(rows().back()["status"], "Pending");

        transport->on("POST", QStringLiteral("/functions/v1/send-sms"),
            Reply::json(200, Json {{"success", false}, {"error", "Quota used up"}}));
        EXPECT_EQ(test::runTask(repository->sendPatientRegistrationSms(registration())),
            (NotificationRecord {NotificationStatus::failed, QStringLiteral("Quota used up")}));
        EXPECT_EQ(rows().back()["status"], "Pending");
        EXPECT_TRUE(rows().back()["error_message"].is_null());
    }
    const QString log = logContent();
    EXPECT_TRUE(log.contains(QStringLiteral("stays Pending: marking it Sent failed (PostgrestException, HTTP 500)")))
        << qPrintable(log);
    EXPECT_FALSE(log.contains(QStringLiteral("98765")));
    EXPECT_FALSE(log.contains(QStringLiteral("Asha")));
}

#endif
