#include "body_allowance.h"

#include "admission.h"
#include "log_text.h"
#include "offline_sync.h"
#include "outside_json.h"
#include "rest_query.h"
#include "storage_api.h"

#include <iostream>

namespace quorvel::backend {

namespace {

// A function that takes a short text (an SMS, a support request): 20,000 characters escaped.
constexpr std::size_t kShortFunctionBodyBytes = 256u << 10;

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

BodyAllowance gatewayBodyAllowance(
    const GatewayContext &context, const httplib::Request &head, const AllowanceChecks &checks)
{
    const GatewayConfig &config = context.config();
    // A token this service signed that has expired still gets the signed-in allowance: the request
    // is then answered 401 "JWT expired", which sends the client to refresh its session, rather
    // than 413 for a body it may send once signed in again.
    const GatewayContext::BearerOutcome bearer = context.resolveBearer(head);
    const bool signedIn = bearer.state == GatewayContext::BearerOutcome::State::User
        || bearer.state == GatewayContext::BearerOutcome::State::Expired;
    BodyAllowance allowance {config.maxAnonymousBodyBytes};
    if (bearer.state == GatewayContext::BearerOutcome::State::User)
        allowance.account = bearer.identity.userId;
    // What a JSON body costs while it is worked on: itself and its parsed form.
    allowance.heldPerByte = 1 + kJsonBytesPerTextByte;
    if (startsWith(head.path, "/rest/v1/") || startsWith(head.path, "/auth/v1/")) {
        // A change that answers rows (return=representation, a procedure's result) may answer up to
        // the answer bound; any other change answers nothing, and keeps the small default. Its
        // preferences are read as the REST service reads them (every Prefer header, any case).
        // A read makes room for its answer as it builds it.
        if (startsWith(head.path, "/rest/v1/") && !Admission::isRead(head.method)
            && (startsWith(head.path, "/rest/v1/rpc/")
                || parsePreferences(head).returning == Preferences::Return::Representation))
            allowance.answerReserve = config.maxAnswerBytes;
        if (signedIn)
            allowance.limit = config.maxRestBodyBytes;
    } else if (startsWith(head.path, "/storage/v1/")) {
        allowance.heldPerByte = StorageApi::kHeldPerBodyByte;
        if (signedIn)
            checks.limitUpload(head, allowance);
    } else if (startsWith(head.path, "/functions/v1/")) {
        const std::string name = head.path.substr(14);
        if (name == OfflineSyncFunction::kName) {
            // Only a PC's own requests, which prove themselves with its device token, carry more
            // than an enrolment; the token is checked before the body is read.
            if (head.has_header("x-device-token")) {
                allowance.provenLimit = config.maxFunctionBodyBytes;
                allowance.prove = [&context, knownDevice = checks.knownDevice](const httplib::Request &proving) {
                    // A check costs a database connection: an address's checks wait for its share.
                    flow::holdShare("address:" + proving.remote_addr, context.poolShare());
                    flow::awaitDatabase(context.pool());
                    try {
                        return knownDevice(proving.get_header_value("x-device-token"));
                    } catch (const std::exception &error) {
                        // Answered 503 by the server, which knows no more than that the check failed.
                        std::cerr << "quorvel-backend: " << logText(proving.method) << " " << logText(proving.path)
                                  << ": the device token could not be checked: " << logText(error.what()) << "\n";
                        throw;
                    }
                };
            }
        } else if (signedIn) {
            // A report sent by WhatsApp carries its document; the other functions a short text.
            allowance.limit = name == "send-whatsapp-report" ? config.maxFunctionBodyBytes : kShortFunctionBodyBytes;
            // A short text's body is kept whole as its message's payload and written again into the
            // provider's request: its text, its parsed form and two more forms of it at once.
            if (name != "send-whatsapp-report")
                allowance.heldPerByte = 1 + 3 * kJsonBytesPerTextByte;
        }
    }
    return allowance;
}

} // namespace quorvel::backend
