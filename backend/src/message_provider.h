#pragma once

#include "api_error.h"
#include "gateway_context.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvel::backend {

// A message a server function hands to the SMS/WhatsApp service.
struct OutgoingMessage
{
    std::string channel; // "sms", "whatsapp" or "support"
    std::string ownerId;
    std::string recipient;
    std::string message;
    std::string fileName;
    std::optional<std::string> caption;
    std::string document; // raw bytes (WhatsApp report)
    OrderedJson payload = OrderedJson::object();
};

struct ProviderResult
{
    bool success = false;
    std::optional<std::string> providerMessageId;
    std::optional<std::string> error;
};

class MessageProvider
{
public:
    virtual ~MessageProvider() = default;
    // Never throws for a delivery problem: it becomes an unsuccessful result.
    virtual ProviderResult send(const OutgoingMessage &message) = 0;
    // From any thread, when the service stops: a send waiting for an outside service ends at once,
    // unsuccessful, as does every send from then on. A provider that waits for nobody but the
    // database (cut off with it) has nothing to do.
    virtual void interrupt() { }
};

std::unique_ptr<MessageProvider> makeMessageProvider(GatewayContext &context);

// The JSON a configured message service is sent for `message` (its document as standard base64).
OrderedJson providerRequestBody(const OutgoingMessage &message);

} // namespace quorvel::backend
