#pragma once

#include "api_error.h"
#include "gateway_context.h"
#include "message_provider.h"

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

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

} // namespace quorvel::backend
