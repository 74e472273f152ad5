#pragma once

#include "api_error.h"
#include "gateway_context.h"

#include <httplib.h>

namespace quorvel::backend {

class PgError;

// /storage/v1/object: upload (with and without overwrite) and download of bucket objects. The
// object catalogue is storage.objects, whose row-level rules decide who may read or write a name;
// the bytes are files in the storage folder named by object version, never by the client's path.
class StorageApi
{
public:
    explicit StorageApi(GatewayContext &context);

    // `route` is the path below /storage/v1/, e.g. "object/lab-branding/<uid>/logo.png".
    void handle(const httplib::Request &req, httplib::Response &res, const std::string &route);

    // Stores `data` as `bucket`/`name` for the lab `ownerId`, replacing what was there. For the
    // server's own writes on a lab's behalf (the offline migration), which no request rule governs.
    static void storeForOwner(GatewayContext &context, const std::string &bucket, const std::string &name,
        const std::string &ownerId, const std::string &data, const std::string &contentType);

private:
    void upload(const httplib::Request &req, httplib::Response &res, const Identity &identity,
        const std::string &bucket, const std::string &name, bool upsert, bool mustExist);
    void download(const httplib::Request &req, httplib::Response &res, const Identity &identity,
        const std::string &bucket, const std::string &name);

    GatewayContext &m_context;
};

// The storage service's error answer: HTTP 400 (500 for server faults) with the real status in the body.
ApiError storageError(int statusCode, const std::string &code, const std::string &error, const std::string &message);
ApiError storageErrorFromPg(const PgError &error);

} // namespace quorvel::backend
