// Feeds arbitrary request bodies to the message functions (send-sms, send-whatsapp-report,
// send-support-notification) as the functions service reads them, on a thread with the server's
// stack: the body as JSON, then each function's reading of it, up to where it would ask the
// database or hand the message to its provider, and the JSON a configured provider would be sent.
//
// A body is refused only with the service's own answers (413 past its bound, 400 otherwise, each
// with success false and an error), and is refused one byte under its bound. What a function
// accepts is what it promised: a recipient and texts within their lengths, a document that is
// exactly the standard base64 it was sent (written back, it is the same text), a support request's
// id; and the provider's JSON writes out and reads back the same.

#include "fuzz_require.h"
#include "fuzz_server_thread.h"

#include "crypto.h"
#include "functions_api.h"
#include "http_util.h"
#include "message_provider.h"
#include "outside_json.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace quorvel::backend;
using quorvel::fuzz::require;

namespace {

const GatewayConfig &config()
{
    static const GatewayConfig defaults;
    return defaults;
}

bool isRefusal(const ApiError &error)
{
    const OrderedJson &body = error.body();
    return (error.status() == 400 || error.status() == 413) && body.value("success", true) == false
        && body.contains("error") && body["error"].is_string();
}

// A text the function requires: present, not blank, within `maxLength`, without a NUL.
bool fits(const std::string &text, std::size_t maxLength)
{
    return !trimCopy(text).empty() && text.size() <= maxLength && text.find('\0') == std::string::npos;
}

// The message as a provider is sent it, written out and read back.
void checkProviderBody(const OutgoingMessage &message)
{
    const OrderedJson body = providerRequestBody(message);
    require(parseOutsideJson(body.dump()) == body);
}

void checkAccepted(const MessageRequest &request, const OrderedJson &body)
{
    require(!request.refusal || request.refusal->status == 400);
    if (request.refusal) {
        require(request.refusal->body["success"] == false && request.refusal->body["error"].is_string());
        return;
    }
    const OutgoingMessage &message = request.message;
    require(message.ownerId.empty());
    checkProviderBody(message);
    if (message.channel == "support") {
        require(isUuid(request.requestId) && body["requestId"] == request.requestId);
        require(fits(message.message, 20000) && message.payload == body);
        return;
    }
    require(fits(message.recipient, 32) && message.recipient == trimCopy(body["to"].get<std::string>()));
    if (message.channel == "sms") {
        require(fits(message.message, 1600) && body["message"] == message.message);
        return;
    }
    require(message.channel == "whatsapp");
    require(fits(message.fileName, 255) && body["fileName"] == message.fileName);
    require(!message.document.empty() && base64Encode(message.document) == body["documentBase64"]);
    require(message.message == message.caption.value_or(""));
    if (message.caption)
        require(message.caption->size() <= 1024 && message.caption->find('\0') == std::string::npos);
    else
        require(!body.contains("caption") || body["caption"].is_null());
}

void check(std::string_view text)
{
    OrderedJson body;
    try {
        body = readFunctionBody(text, config().maxFunctionBodyBytes);
    } catch (const ApiError &error) {
        require(isRefusal(error));
        return;
    }
    require(body.is_object());
    // At its bound the same body is refused as too large, before it is read.
    if (!text.empty()) {
        try {
            (void)readFunctionBody(text, text.size() - 1);
            require(false);
        } catch (const ApiError &error) {
            require(error.status() == 413 && isRefusal(error));
        }
    }
    checkAccepted(readSmsRequest(body), body);
    checkAccepted(readWhatsAppReport(body, config().maxFunctionBodyBytes), body);
    checkAccepted(readSupportNotification(body), body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    quorvel::fuzz::ServerThread::run([input] { check(input); });
    return 0;
}
