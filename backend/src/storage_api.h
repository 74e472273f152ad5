#pragma once

#include "api_error.h"
#include "gateway_context.h"
#include "http_server.h"

#include <httplib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::backend {

class PgError;
class PgResult;

// /storage/v1/object: upload (with and without overwrite) and download of bucket objects. The
// object catalogue is storage.objects, whose row-level rules decide who may read or write a name;
// the bytes are files in the storage folder named by object version, never by the client's path.
class StorageApi
{
public:
    explicit StorageApi(GatewayContext &context);

    // `route` is the path below /storage/v1/, e.g. "object/lab-branding/<uid>/logo.png".
    void handle(const httplib::Request &req, httplib::Response &res, const std::string &route);

    // A bucket's limits, as storage.buckets holds them.
    struct Bucket
    {
        std::optional<std::size_t> sizeLimit;
        std::vector<std::string> mimeTypes;
    };
    // What an upload holds for each byte of its body while it is read and stored: the body alone.
    // A multipart body is split in place, into a few parts at most (kMostUploadParts), and the file
    // is written, and its hash taken, from where it lies in the body.
    static constexpr std::size_t kHeldPerBodyByte = 1;

    // What a signed-in upload may send, from its head: its bucket's size limit (and a little
    // multipart framing), and a refusal (415) of a declared type the bucket does not take.
    void limitUpload(const httplib::Request &head, BodyAllowance &allowance) const;
    // The same against the buckets given, with uploads of at most `maxUploadBytes`.
    static void limitUpload(const std::map<std::string, Bucket> &buckets, std::size_t maxUploadBytes,
        const httplib::Request &head, BodyAllowance &allowance);

    // Stores `data` as `bucket`/`name` for the lab `ownerId`, replacing what was there. For the
    // server's own writes on a lab's behalf (the offline migration), which no request rule governs.
    static void storeForOwner(GatewayContext &context, const std::string &bucket, const std::string &name,
        const std::string &ownerId, const std::string &data, const std::string &contentType);

private:
    // A bucket's limits from a row of the columns kBucketColumns names, starting at `column`.
    static Bucket bucketFrom(const PgResult &rows, int row, int column);
    // The most an upload to `bucket` may hold, when no upload may hold more than `most`.
    static std::size_t uploadLimit(const Bucket &bucket, std::size_t most);

    void upload(const httplib::Request &req, httplib::Response &res, const Identity &identity,
        const std::string &bucket, const std::string &name, bool upsert, bool mustExist);
    void download(const httplib::Request &req, httplib::Response &res, const Identity &identity,
        const std::string &bucket, const std::string &name);

    GatewayContext &m_context;
    // The buckets as they were at start (the schema makes them), for checks made from a head; an
    // upload itself reads its bucket afresh.
    std::map<std::string, Bucket> m_buckets;
};

// Object names as the storage service accepts them, and never a path that climbs or doubles up.
bool validObjectName(const std::string &name);

// The object a route below /storage/v1/ names ("object/<bucket>/<name>", or with "authenticated/"
// after "object/"); throws the storage service's error (ApiError) for another route, an empty or
// unreadable bucket, or a name validObjectName refuses.
struct ObjectAddress
{
    std::string bucket;
    std::string name;
};
ObjectAddress objectAddress(const std::string &method, const std::string &route);

// The media type of a Content-Type value ("image/png; q=1" is "image/png"), lower case.
std::string mediaType(std::string contentType);

// The storage service's error answer: HTTP 400 (500 for server faults) with the real status in the body.
ApiError storageError(int statusCode, const std::string &code, const std::string &error, const std::string &message);
ApiError storageErrorFromPg(const PgError &error);

} // namespace quorvel::backend
