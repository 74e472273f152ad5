#include "functions_api.h"

#include "crypto.h"
#include "http_util.h"
#include "log_text.h"
#include "offline_sync.h"
#include "pg_pool.h"

namespace quorvel::backend {

namespace {

constexpr std::size_t kMaxPhoneLength = 32;
constexpr std::size_t kMaxSmsLength = 1600;
constexpr std::size_t kMaxCaptionLength = 1024;
constexpr std::size_t kMaxFileNameLength = 255;
constexpr std::size_t kMaxSupportMessageLength = 20000;

FunctionsApi::Answer reply(const ProviderResult &result)
{
    return {200,
        OrderedJson {{"success", result.success},
            {"providerMessageId",
                result.providerMessageId ? OrderedJson(*result.providerMessageId) : OrderedJson(nullptr)},
            {"error", result.error ? OrderedJson(*result.error) : OrderedJson(nullptr)}}};
}

FunctionsApi::Answer refuse(int status, const std::string &error)
{
    return {status, OrderedJson {{"success", false}, {"providerMessageId", nullptr}, {"error", error}}};
}

// A required text field; nullopt when it is missing, not text, blank, longer than `maxLength` or holds a NUL.
std::optional<std::string> requiredText(const OrderedJson &body, const char *key, std::size_t maxLength)
{
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    std::string value = it->get<std::string>();
    if (trimCopy(value).empty() || value.size() > maxLength || value.find('\0') != std::string::npos)
        return std::nullopt;
    return value;
}

} // namespace

ApiError functionUnavailable(const std::string &code, const std::string &message, int retryAfterSeconds)
{
    return ApiError(503,
        OrderedJson {{"success", false}, {"code", code}, {"message", message}, {"error", message},
            {"retryAfter", retryAfterSeconds}},
        {{"Retry-After", std::to_string(retryAfterSeconds)}});
}

FunctionsApi::FunctionsApi(GatewayContext &context)
    : m_context(context)
    , m_provider(makeMessageProvider(context))
{
    registerFunction("send-sms", [this](const Call &call) { return sendSms(call); });
    registerFunction("send-whatsapp-report", [this](const Call &call) { return sendWhatsAppReport(call); });
    registerFunction("send-support-notification", [this](const Call &call) { return sendSupportNotification(call); });
    // Public: push and directive prove themselves with the device's sync token, not a user's.
    auto offlineSync = std::make_shared<OfflineSyncFunction>(context);
    registerFunction(
        OfflineSyncFunction::kName, [offlineSync](const Call &call) { return offlineSync->handle(call); }, true);
}

void FunctionsApi::registerFunction(const std::string &name, Handler handler, bool isPublic)
{
    m_functions[name] = Entry {std::move(handler), isPublic};
}

void FunctionsApi::handle(const httplib::Request &req, httplib::Response &res, const std::string &name)
{
    if (!isValidUtf8(name))
        throw ApiError(400, OrderedJson {{"success", false}, {"error", "The function name is not valid UTF-8."}});
    if (const auto canned = m_context.functionOverrides().find(name)) {
        sendJson(res, canned->status, canned->body);
        return;
    }
    const auto entry = m_functions.find(name);
    if (entry == m_functions.end())
        throw ApiError(404, OrderedJson {{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}});

    const GatewayContext::BearerOutcome bearer = m_context.resolveBearer(req);
    if (!entry->second.isPublic) {
        if (!bearerToken(req))
            throw ApiError(401, OrderedJson {{"code", 401}, {"message", "Missing authorization header"}});
        if (bearer.state != GatewayContext::BearerOutcome::State::User)
            throw ApiError(401, OrderedJson {{"code", 401}, {"message", "Invalid JWT"}});
    }
    if (req.method != "POST")
        throw ApiError(405, OrderedJson {{"success", false}, {"error", "Method not allowed"}});
    OrderedJson body = readFunctionBody(req.body, m_context.config().maxFunctionBodyBytes);
    const OutsideJsonRelease release(body);
    const Answer answer = entry->second.handler(Call {req, bearer.identity, body});
    sendJson(res, answer.status, answer.body);
}

OrderedJson readFunctionBody(std::string_view text, std::size_t maxBytes)
{
    if (text.size() > maxBytes)
        throw ApiError(413, OrderedJson {{"success", false}, {"error", "The request body is too large."}});
    OrderedJson body;
    try {
        body = parseOutsideJson(text.empty() ? std::string_view("{}") : text);
    } catch (const JsonTooLarge &) {
        throw ApiError(413, OrderedJson {{"success", false}, {"error", "The request body is too large."}});
    } catch (const JsonTooDeep &error) {
        throw ApiError(400,
            OrderedJson {
                {"success", false}, {"error", std::string("The request body is not valid JSON: ") + error.what()}});
    } catch (const std::exception &) {
        throw ApiError(400, OrderedJson {{"success", false}, {"error", "The request body is not valid JSON."}});
    }
    if (!body.is_object()) {
        releaseOutsideJson(body);
        throw ApiError(400, OrderedJson {{"success", false}, {"error", "The request body must be a JSON object."}});
    }
    // Taken apart by the caller once worked on (OutsideJsonRelease): a guard here would take apart
    // the value returned.
    return body;
}

MessageRequest readSmsRequest(const OrderedJson &body)
{
    const auto to = requiredText(body, "to", kMaxPhoneLength);
    const auto message = requiredText(body, "message", kMaxSmsLength);
    if (!to)
        return {refuse(400, "A recipient phone number (\"to\") is required."), {}, {}};
    if (!message)
        return {refuse(400, "A message of 1 to 1600 characters is required."), {}, {}};
    MessageRequest request;
    request.message.channel = "sms";
    request.message.recipient = trimCopy(*to);
    request.message.message = *message;
    return request;
}

MessageRequest readWhatsAppReport(const OrderedJson &body, std::size_t maxEncodedBytes)
{
    const auto to = requiredText(body, "to", kMaxPhoneLength);
    const auto fileName = requiredText(body, "fileName", kMaxFileNameLength);
    const auto encoded = requiredText(body, "documentBase64", maxEncodedBytes);
    if (!to)
        return {refuse(400, "A recipient phone number (\"to\") is required."), {}, {}};
    if (!fileName)
        return {refuse(400, "A file name is required."), {}, {}};
    std::optional<std::string> caption;
    if (const auto it = body.find("caption"); it != body.end() && !it->is_null()) {
        if (!it->is_string() || it->get<std::string>().size() > kMaxCaptionLength
            || it->get<std::string>().find('\0') != std::string::npos)
            return {refuse(400, "The caption must be text of at most 1024 characters."), {}, {}};
        caption = it->get<std::string>();
    }
    const auto document = encoded ? base64Decode(*encoded) : std::nullopt;
    if (!document || document->empty())
        return {refuse(400, "The document must be given as standard base64 (\"documentBase64\")."), {}, {}};
    MessageRequest request;
    request.message.channel = "whatsapp";
    request.message.recipient = trimCopy(*to);
    request.message.message = caption.value_or("");
    request.message.caption = caption;
    request.message.fileName = *fileName;
    request.message.document = *document;
    return request;
}

MessageRequest readSupportNotification(const OrderedJson &body)
{
    const auto requestId = requiredText(body, "requestId", 64);
    const auto message = requiredText(body, "message", kMaxSupportMessageLength);
    if (!requestId || !isUuid(*requestId))
        return {refuse(400, "A support request id (\"requestId\") is required."), {}, {}};
    if (!message)
        return {refuse(400, "A message is required."), {}, {}};
    MessageRequest request;
    request.message.channel = "support";
    request.message.recipient = "support";
    request.message.message = *message;
    request.message.payload = body;
    request.requestId = *requestId;
    return request;
}

FunctionsApi::Answer FunctionsApi::sendSms(const Call &call)
{
    MessageRequest request = readSmsRequest(call.body);
    if (request.refusal)
        return *request.refusal;
    // The operator can switch SMS off for a lab.
    const bool enabled = m_context.asIdentity(call.identity, true, "POST", call.request.path, [&](PgConnection &conn) {
        const PgResult row
            = conn.exec("select sms_enabled from public.labs where owner_id = $1", {call.identity.userId});
        return row.rows() == 0 || row.boolean(0, 0);
    });
    if (!enabled)
        return reply({false, std::nullopt, "SMS sending is turned off for this lab. Please contact Quorvel support."});
    request.message.ownerId = call.identity.userId;
    return reply(m_provider->send(request.message));
}

FunctionsApi::Answer FunctionsApi::sendWhatsAppReport(const Call &call)
{
    MessageRequest request = readWhatsAppReport(call.body, m_context.config().maxFunctionBodyBytes);
    if (request.refusal)
        return *request.refusal;
    request.message.ownerId = call.identity.userId;
    return reply(m_provider->send(request.message));
}

FunctionsApi::Answer FunctionsApi::sendSupportNotification(const Call &call)
{
    MessageRequest request = readSupportNotification(call.body);
    if (request.refusal)
        return *request.refusal;
    // Only a request the caller has stored can be announced.
    const bool known = m_context.asIdentity(call.identity, true, "POST", call.request.path, [&](PgConnection &conn) {
        return conn.exec("select 1 from public.support_requests where id = $1", {request.requestId}).rows() > 0;
    });
    if (!known)
        return refuse(404, "Support request not found.");
    request.message.ownerId = call.identity.userId;
    return reply(m_provider->send(request.message));
}

} // namespace quorvel::backend
