#pragma once

#include "gateway_context.h"
#include "http_server.h"

#include <httplib.h>

#include <functional>
#include <string>

namespace quorvel::backend {

// What the gateway's body allowance asks of the parts of the service that know more than a head
// says: the storage buckets, and the database's table of enrolled PCs.
struct AllowanceChecks
{
    // Sets a signed-in upload's limit from its bucket, and refuses a type the bucket does not take.
    std::function<void(const httplib::Request &head, BodyAllowance &allowance)> limitUpload;
    // Whether the database knows a PC's device token; throws when it cannot be asked. Runs on a
    // worker, never on the event loop.
    std::function<bool(const std::string &token)> knownDevice;
};

// What a request may send, from its head, and what it holds while it is worked on: a signed-in
// user's requests the service's own limits, a sync push whose device token is known the
// functions' limit, any other request what an anonymous one needs; a change that answers rows
// reserves the answer bound before it runs. Called on the event loop: must not block.
BodyAllowance gatewayBodyAllowance(
    const GatewayContext &context, const httplib::Request &head, const AllowanceChecks &checks);

} // namespace quorvel::backend
