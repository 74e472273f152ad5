// The SMS and WhatsApp providers over the backend's server functions, answered by a fake
// transport: what they send, and what they make of every kind of answer.

#include "features/notifications/data/message_providers.h"

#include "core/backend/backend_test_support.h"
#include "notification_printers.h"

using namespace quorvel;
using quorvel::test::FakeHttpTransport;
using Reply = FakeHttpTransport::Reply;

namespace {

class MessageProvidersTest : public test::BackendClientTest
{
protected:
    // The base SetUp runs first, so the fake transport and the client factory exist before both
    // providers are built on the same client.
    void SetUp() override
    {
        BackendClientTest::SetUp();
        client = makeClient();
        sms = std::make_shared<EdgeFunctionSmsProvider>(client);
        whatsApp = std::make_shared<EdgeFunctionWhatsAppProvider>(client);
    }

    // Defaults let the outcome table call it with no arguments; runTask waits on the provider's
    // asynchronous send and hands back its ProviderSendResult.
    ProviderSendResult sendSms(
        const QString &phone = QStringLiteral("+15550100"), const QString &message = QStringLiteral("Hello"))
    {
        return test::runTask(sms->sendSms(phone, message));
    }
    // Only the bytes and the caption vary between calls; passing std::nullopt as the caption
    // exercises the no-caption body.
    ProviderSendResult sendDocument(
        const QByteArray &pdf = QByteArray("%PDF-1.7"), std::optional<QString> caption = QStringLiteral("Your report"))
    {
        return test::runTask(whatsApp->sendDocument(
            QStringLiteral("+15550100"), pdf, QStringLiteral("PT-00012_CBC_report.pdf"), caption));
    }

    // One client serves both providers, so requests from either are recorded by the same fake
    // transport.
    std::shared_ptr<BackendClient> client;
    std::shared_ptr<EdgeFunctionSmsProvider> sms;
    std::shared_ptr<EdgeFunctionWhatsAppProvider> whatsApp;
};

} // namespace

TEST_F(MessageProvidersTest, SmsGoesToSendSmsWithRecipientAndText)
{
    // The reply carries "error": null, and the expected result has no error, so a null error
    // beside success true reads as std::nullopt.
    transport->on("POST", QStringLiteral("/functions/v1/send-sms"),
        Reply::json(200, Json {{"success", true}, {"providerMessageId", "SM-1"}, {"error", nullptr}}));
    // The recipient keeps its surrounding and inner spaces in the request body, so the provider
    // passes the number through untouched.
    EXPECT_EQ(sendSms(QStringLiteral(" +91 98765 43210 "), QStringLiteral("Hello Asha,\nPatient ID: PT-00012")),
        (ProviderSendResult {true, QStringLiteral("SM-1"), std::nullopt}));
    // Exactly one request, so a successful answer is not followed by any further call.
    ASSERT_EQ(transport->requests().size(), 1);
    EXPECT_EQ(parseJson(transport->requests()[0].body),
        (Json {{"to", " +91 98765 43210 "}, {"message", "Hello Asha,\nPatient ID: PT-00012"}}));
}

TEST_F(MessageProvidersTest, WhatsAppSendsTheDocumentAsStandardBase64)
{
    transport->on("POST", QStringLiteral("/functions/v1/send-whatsapp-report"),
        Reply::json(200, Json {{"success", true}, {"providerMessageId", "WA-1"}}));
    // Bytes whose standard base64 holds "+" and "/" (base64url would write "-" and "_").
    const QByteArray pdf = QByteArray("%PDF-\n") + QByteArray::fromHex("fbffbf00fe");
    EXPECT_EQ(sendDocument(pdf), (ProviderSendResult {true, QStringLiteral("WA-1"), std::nullopt}));
    // Second send without a caption; its body is checked last through sent[1].
    EXPECT_EQ(sendDocument(pdf, std::nullopt).success, true);

    // requestsTo filters by path, so only the two document sends are counted here.
    const QList<HttpRequest> sent = transport->requestsTo(QStringLiteral("/functions/v1/send-whatsapp-report"));
    ASSERT_EQ(sent.size(), 2);
    const Json body = parseJson(sent[0].body);
    EXPECT_EQ(body["to"], "+15550100");
    EXPECT_EQ(body["fileName"], "PT-00012_CBC_report.pdf");
    EXPECT_EQ(body["caption"], "Your report");
    const QString encoded = QString::fromStdString(body["documentBase64"].get<std::string>());
    EXPECT_TRUE(encoded.contains(QLatin1Char('+')) && encoded.contains(QLatin1Char('/'))) << qPrintable(encoded);
    // AbortOnBase64DecodingErrors rejects any character outside the standard alphabet instead of
    // skipping it, so an exact round trip proves the whole field is standard base64.
    EXPECT_EQ(QByteArray::fromBase64(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors), pdf);
    EXPECT_TRUE(parseJson(sent[1].body).at("caption").is_null()) << "no caption is sent as null";
}

TEST_F(MessageProvidersTest, EveryAnswerBecomesAResultAndNothingThrows)
{
    // The notConfigured and unreachable texts differ per provider, so a case names only the kind
    // and the text is filled in per call.
    enum class Expect { delivered, notConfigured, theirError, unreachable };
    struct Case
    {
        const char *name;
        Reply reply;
        Expect expect;
        // Only the string id case sets this; a numeric providerMessageId still counts as delivered
        // but yields no id.
        std::optional<QString> messageId = std::nullopt;
    };
    // Read together: boolean success true delivers; success false with a string error passes that
    // error on; other 2xx answers that parse, including the string "true", an array, plain text
    // and an empty 204, mean not configured; non-2xx statuses, a JSON-typed body that fails to
    // parse and transport failures mean unreachable.
    const std::vector<Case> cases = {
        {"success with an id", Reply::json(200, Json {{"success", true}, {"providerMessageId", "id-7"}}),
            Expect::delivered, QStringLiteral("id-7")},
        {"success without an id", Reply::json(200, Json {{"success", true}}), Expect::delivered},
        {"success with a numeric id", Reply::json(200, Json {{"success", true}, {"providerMessageId", 7}}),
            Expect::delivered},
        {"false without error", Reply::json(200, Json {{"success", false}}), Expect::notConfigured},
        {"false with a null error", Reply::json(200, Json {{"success", false}, {"error", nullptr}}),
            Expect::notConfigured},
        {"false with an error", Reply::json(200, Json {{"success", false}, {"error", "Quota used up"}}),
            Expect::theirError},
        {"success as text", Reply::json(200, Json {{"success", "true"}}), Expect::notConfigured},
        {"a list", Reply::json(200, Json::array({Json {{"success", true}}})), Expect::notConfigured},
        {"plain text", Reply::raw(200, "OK", "text/plain"), Expect::notConfigured},
        {"an empty answer", Reply::raw(204, QByteArray(), QByteArray()), Expect::notConfigured},
        {"not deployed",
            Reply::json(404, Json {{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}}),
            Expect::unreachable},
        {"a crash", Reply::json(500, Json {{"error", "boom"}}), Expect::unreachable},
        {"a gateway page", Reply::raw(502, "<html>Bad Gateway</html>"), Expect::unreachable},
        {"broken JSON", Reply::raw(200, "{\"success\":", "application/json"), Expect::unreachable},
        {"no connection", Reply::failure(TransportErrorKind::connectionRefused), Expect::unreachable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The test relies on this bare "/functions/v1/" route answering both send-sms and
        // send-whatsapp-report with the case's reply.
        transport->on("POST", QStringLiteral("/functions/v1/"), c.reply);
        // Builds one provider's expected result from that provider's own two messages; theirError
        // expects the service's error text verbatim for both providers.
        const auto expected = [&](const QString &notConfigured, const QString &unreachable) {
            switch (c.expect) {
            case Expect::delivered:
                return ProviderSendResult {true, c.messageId, std::nullopt};
            case Expect::notConfigured:
                return ProviderSendResult {false, std::nullopt, notConfigured};
            case Expect::theirError:
                return ProviderSendResult {false, std::nullopt, QStringLiteral("Quota used up")};
            case Expect::unreachable:
                break;
            }
            return ProviderSendResult {false, std::nullopt, unreachable};
        };
        EXPECT_EQ(sendSms(), expected(EdgeFunctionSmsProvider::kNotConfigured, EdgeFunctionSmsProvider::kUnreachable));
        EXPECT_EQ(sendDocument(),
            expected(EdgeFunctionWhatsAppProvider::kNotConfigured, EdgeFunctionWhatsAppProvider::kUnreachable));
    }
    // Pins the exact user-facing texts, since the table above compares against the constants and
    // would pass even if they changed.
    EXPECT_EQ(EdgeFunctionSmsProvider::kNotConfigured, QStringLiteral("SMS provider is not configured yet."));
    EXPECT_EQ(EdgeFunctionSmsProvider::kUnreachable,
        QStringLiteral("Unable to reach the SMS service. It may not be deployed or configured yet."));
    EXPECT_EQ(EdgeFunctionWhatsAppProvider::kNotConfigured, QStringLiteral("WhatsApp provider is not configured yet."));
    EXPECT_EQ(EdgeFunctionWhatsAppProvider::kUnreachable,
        QStringLiteral("Unable to reach the WhatsApp service. It may not be deployed or configured yet."));
}

TEST_F(MessageProvidersTest, FailuresAreLoggedWithoutTheRecipientOrTheText)
{
    // A service that quotes the request back in its error.
    transport->on("POST", QStringLiteral("/functions/v1/send-sms"),
        Reply::json(500, Json {{"error", "cannot deliver \"Hello Asha\" to +919876543210"}}));
    // The recipient and text are the very strings the service echoes, so any quoting of the answer
    // into the log would show them.
    EXPECT_FALSE(sendSms(QStringLiteral("+919876543210"), QStringLiteral("Hello Asha")).success);
    const QString log = logContent();
    // The log line keeps only the function name, the exception kind and the HTTP status.
    EXPECT_TRUE(log.contains(QStringLiteral("send-sms: no usable answer (FunctionException, HTTP 500)")))
        << qPrintable(log);
    // Searching for the digits without the country code still catches the number if it were logged
    // in another format.
    EXPECT_FALSE(log.contains(QStringLiteral("9876543210")));
    EXPECT_FALSE(log.contains(QStringLiteral("Hello Asha")));
}
