#pragma once

#include "api_error.h"
#include "gateway_context.h"
#include "message_provider.h"

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::backend {

// The functions service's one answer for a request it cannot take now (too busy, or its database
// out of reach): 503 with the reason in `code`, and in `message` and `error`, which the callers of
// the functions read, and when to try again in `retryAfter` and the Retry-After header.
ApiError functionUnavailable(const std::string &code, const std::string &message, int retryAfterSeconds);

// /functions/v1/<name>: the server functions, each a handler registered by name.
class FunctionsApi
{
public:
    struct Answer
    {
        int status = 200;
        OrderedJson body;
    };
    struct Call
    {
        const httplib::Request &request;
        const Identity &identity; // a signed-in user unless the function was registered as public
        const OrderedJson &body;
    };
    using Handler = std::function<Answer(const Call &)>;

    explicit FunctionsApi(GatewayContext &context);

    // A function that needs a signed-in user's token (the hosted default) unless `isPublic`.
    void registerFunction(const std::string &name, Handler handler, bool isPublic = false);
    void handle(const httplib::Request &req, httplib::Response &res, const std::string &name);
    // From any thread, when the service stops: a message waiting for its service is given up.
    void interrupt() { m_provider->interrupt(); }

private:
    Answer sendSms(const Call &call);
    Answer sendWhatsAppReport(const Call &call);
    Answer sendSupportNotification(const Call &call);

    struct Entry
    {
        Handler handler;
        bool isPublic = false;
    };

    GatewayContext &m_context;
    std::unique_ptr<MessageProvider> m_provider;
    std::map<std::string, Entry> m_functions;
};

// A function's request body as the service reads it: a JSON object (an empty body is {}), or the
// answer it is refused with (ApiError): 413 for a body past `maxBytes` or one too large to hold
// parsed, 400 for one that is not a JSON object.
OrderedJson readFunctionBody(std::string_view body, std::size_t maxBytes);

// What a message function's body asks to send, read and checked before the database or the
// provider is asked anything: the message (all but its owner), or the answer it is refused with.
struct MessageRequest
{
    std::optional<FunctionsApi::Answer> refusal;
    OutgoingMessage message;
    std::string requestId; // send-support-notification: the stored support request it announces
};
MessageRequest readSmsRequest(const OrderedJson &body);
// The document may take up to `maxEncodedBytes` of base64.
MessageRequest readWhatsAppReport(const OrderedJson &body, std::size_t maxEncodedBytes);
MessageRequest readSupportNotification(const OrderedJson &body);

} // namespace quorvel::backend
