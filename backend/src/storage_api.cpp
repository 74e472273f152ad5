/*
 * Serves uploads and downloads of bucket objects below /storage/v1/object: handle resolves the
 * bearer, splits the route into bucket and name, and passes GET and HEAD to download and POST and
 * PUT to upload. An upload writes its bytes to a file named by a fresh version in the bucket's
 * folder before it writes the catalogue row as the caller; if the row write throws, that file is
 * removed, and once the row is written the file of the version it replaced is removed. A download
 * reads the row's version as the caller and answers with that file. Bucket limits are loaded once
 * at construction for limitUpload's checks from a request head, while upload reads its bucket
 * again.
 */
#include "storage_api.h"

#include "storage_multipart.h"

#include "crypto.h"
#include "http_server.h"
#include "http_util.h"
#include "log_text.h"
#include "pg_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace quorvel::backend {

namespace {

// A bucket's size limit and media types, and where they are read from.
constexpr const char *kBucketColumns
    = "file_size_limit, coalesce(array_to_json(allowed_mime_types), '[]')::text from storage.buckets";

// Writes the bytes beside their final name, flushes them to disk and renames, so a reader never
// sees half a file.
void writeFileAtomically(const std::filesystem::path &path, std::string_view data)
{
    // The temporary lies in the same folder as the final name, so the rename stays within one
    // directory; a leftover ".part" of the same name is truncated, and mode 0600 leaves it to the
    // server's user.
    const std::filesystem::path temp = path.string() + ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + temp.string());
    std::size_t written = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped; a return of zero or less counts as failure and the partial file is removed.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n <= 0) {
            ::close(fd);
            std::filesystem::remove(temp);
            throw std::runtime_error("cannot write " + temp.string());
        }
        written += static_cast<std::size_t>(n);
    }
    // The fsync comes before the close so the bytes are on disk before the final name appears; if
    // either fails, the temporary is removed.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        std::filesystem::remove(temp);
        throw std::runtime_error("cannot flush " + temp.string());
    }
    std::filesystem::rename(temp, path);
}

// An object's bytes on the disk, named by a new version, and the metadata that describes them.
struct WrittenObject
{
    // The bucket's folder, kept so a caller can remove a replaced version beside the new one.
    std::filesystem::path folder;
    std::string version;
    std::filesystem::path file;
    OrderedJson metadata;
};

WrittenObject writeObject(const std::filesystem::path &folder, std::string_view data, const std::string &type,
    const std::string &cacheControl)
{
    std::filesystem::create_directories(folder);
    // Each write gets its own version, so two uploads of one name never write to the same file;
    // the row ends up naming whichever one was written last.
    WrittenObject written {folder, newUuid(), {}, {}};
    written.file = folder / written.version;
    writeFileAtomically(written.file, data);
    // The ETag is the first 32 characters of sha256Hex of the bytes, in double quotes; identical
    // bytes give identical ETags.
    const std::string etag = "\"" + sha256Hex(data).substr(0, 32) + "\"";
    written.metadata = {{"eTag", etag}, {"size", data.size()}, {"mimetype", type}, {"cacheControl", cacheControl},
        {"contentLength", data.size()}, {"httpStatusCode", 200}};
    return written;
}

// A stored object's bytes, read into one string of its size once room has been made for them
// (flow::reserveAnswer: a download that cannot have it is refused then, before the file is read).
std::optional<std::string> readObject(const std::filesystem::path &path)
{
    // Opened at its end so tellg gives the size, or -1 when the file cannot be opened; for a
    // 1,000-byte file, tellg is 1000, the seek returns to 0 and a string of 1000 bytes is filled.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff end = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (end < 0 || !in.seekg(0))
        return std::nullopt;
    const auto size = static_cast<std::size_t>(end);
    flow::reserveAnswer(size, size);
    std::string data(size, '\0');
    // A file that has shrunk since tellg cannot fill the string, and gives nullopt like a missing
    // file.
    if (!in.read(data.data(), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return data;
}

} // namespace

bool validObjectName(const std::string &name)
{
    // A name must be 1 to 1024 bytes of valid UTF-8 and must not begin or end with a slash.
    if (name.empty() || name.size() > 1024 || name.front() == '/' || name.back() == '/' || !isValidUtf8(name))
        return false;
    // Bytes below 0x20, DEL and the backslash refuse the whole name; bytes from 0x80 up are left
    // to the UTF-8 check.
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }))
        return false;
    // Each slash-separated segment is checked: "a//b" yields an empty segment and "a/../b" yields
    // "..", so both are refused, while "a/b.txt" passes; the last segment ends at npos and ends
    // the loop.
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::string segment = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

ObjectAddress objectAddress(const std::string &method, const std::string &route)
{
    std::string rest;
    // The longer prefix is tried first because it also begins with "object/"; 21 and 7 are the
    // lengths of the two prefixes. "object/lab-branding/u1/logo.png" gives bucket "lab-branding"
    // and name "u1/logo.png".
    if (route.rfind("object/authenticated/", 0) == 0)
        rest = route.substr(21);
    else if (route.rfind("object/", 0) == 0)
        rest = route.substr(7);
    else
        throw storageError(404, "NotFound", "Not Found", "Route " + method + ":/" + route + " not found");
    const std::size_t slash = rest.find('/');
    const std::string bucket = rest.substr(0, slash);
    // A route with no slash after the bucket gives an empty name, which validObjectName refuses
    // with 400 InvalidKey.
    const std::string name = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (bucket.empty())
        throw storageError(404, "NoSuchBucket", "Bucket not found", "Bucket not found");
    // Here the bucket is checked only for UTF-8; a bucket that no row holds is refused later, by
    // upload's lookup or by download's empty result.
    if (!isValidUtf8(bucket))
        throw storageError(400, "InvalidBucketName", "Invalid Input", "The bucket name is invalid");
    if (!validObjectName(name))
        throw storageError(400, "InvalidKey", "Invalid Input", "Invalid key: " + name);
    return {bucket, name};
}

std::string mediaType(std::string contentType)
{
    // "Image/PNG ; charset=x" loses everything from the semicolon, is trimmed, and becomes
    // "image/png".
    const std::size_t semicolon = contentType.find(';');
    if (semicolon != std::string::npos)
        contentType = contentType.substr(0, semicolon);
    return lowerCopy(trimCopy(contentType));
}

ApiError storageError(int statusCode, const std::string &code, const std::string &error, const std::string &message)
{
    // A failure of the service is answered with its own status (a client that waits on 503 then
    // retries); the client's mistakes are 400 with the status in the body, as the protocol has it.
    return ApiError(statusCode >= 500 ? statusCode : 400,
        OrderedJson {
            {"statusCode", std::to_string(statusCode)}, {"code", code}, {"error", error}, {"message", message}});
}

ApiError storageErrorFromPg(const PgError &error)
{
    // Postgres codes: 42501 (insufficient privilege, raised by row-level security) becomes 403,
    // 23505 (unique violation) becomes 409, and class 08 (connection exceptions) and 53300 (too
    // many connections) become 503; every other code becomes 500.
    if (error.sqlstate() == "42501")
        return storageError(403, "AccessDenied", "Unauthorized", "new row violates row-level security policy");
    if (error.sqlstate() == "23505")
        return storageError(409, "Duplicate", "Duplicate", "The resource already exists");
    if (error.sqlstate().rfind("08", 0) == 0 || error.sqlstate() == "53300")
        return storageError(503, "DatabaseError", "Service Unavailable", "The database is not available");
    return storageError(500, "InternalError", "Internal", "Internal Server Error");
}

StorageApi::StorageApi(GatewayContext &context)
    : m_context(context)
{
    std::filesystem::create_directories(m_context.config().storageDir);
    m_context.asService([&](PgConnection &conn) {
        // Column 0 is the bucket id, so the columns named by kBucketColumns start at column 1;
        // m_buckets is keyed by id.
        const PgResult rows = conn.exec(std::string("select id, ") + kBucketColumns);
        for (int row = 0; row < rows.rows(); ++row)
            m_buckets[rows.text(row, 0)] = bucketFrom(rows, row, 1);
    });
}

StorageApi::Bucket StorageApi::bucketFrom(const PgResult &rows, int row, int column)
{
    Bucket bucket;
    // A null limit leaves sizeLimit empty, so the bucket adds no limit of its own; a negative one
    // is clamped to 0, which lets only empty uploads through.
    if (!rows.isNull(row, column))
        bucket.sizeLimit = static_cast<std::size_t>(std::max<long long>(0, rows.integer(row, column)));
    // The coalesce turns a null type list into "[]", and an empty list takes any type.
    bucket.mimeTypes = nlohmann::json::parse(rows.text(row, column + 1)).get<std::vector<std::string>>();
    return bucket;
}

std::size_t StorageApi::uploadLimit(const Bucket &bucket, std::size_t most)
{
    // With a 5 MB bucket and a 50 MB most, the limit is 5 MB; with no bucket limit it is 50 MB.
    return bucket.sizeLimit ? std::min(most, *bucket.sizeLimit) : most;
}

void StorageApi::limitUpload(const httplib::Request &head, BodyAllowance &allowance) const
{
    limitUpload(m_buckets, m_context.config().maxUploadBytes, head, allowance);
}

void StorageApi::limitUpload(const std::map<std::string, Bucket> &buckets, std::size_t maxUploadBytes,
    const httplib::Request &head, BodyAllowance &allowance)
{
    // A multipart upload carries the file and a little framing.
    constexpr std::size_t kFraming = 64u << 10;
    // This default covers any request that is not an upload to a known bucket: the service's most
    // plus 64 KiB.
    allowance.limit = maxUploadBytes + kFraming;
    static const std::string prefix = "/storage/v1/object/";
    if ((head.method != "POST" && head.method != "PUT") || head.path.rfind(prefix, 0) != 0)
        return;
    const std::string rest = head.path.substr(prefix.size());
    // The bucket is the text up to the first slash after the prefix; an unknown bucket keeps the
    // default, and upload then answers 404.
    const auto bucket = buckets.find(rest.substr(0, rest.find('/')));
    if (bucket == buckets.end())
        return;
    const std::string contentType = head.get_header_value("Content-Type");
    const bool multipart = contentType.rfind("multipart/form-data", 0) == 0;
    // A multipart upload to a 5 MB bucket may send 5 MB plus 64 KiB; a plain PUT may send exactly
    // 5 MB.
    allowance.limit = uploadLimit(bucket->second, maxUploadBytes) + (multipart ? kFraming : 0);
    // A multipart upload's type is inside its body; a plain one's is its head's.
    const auto &types = bucket->second.mimeTypes;
    const std::string type = mediaType(contentType.empty() ? "application/octet-stream" : contentType);
    // A plain upload without Content-Type counts as application/octet-stream, as upload itself
    // treats it.
    if (!multipart && !types.empty() && std::find(types.begin(), types.end(), type) == types.end())
        allowance.refuse = 415;
}

void StorageApi::storeForOwner(GatewayContext &context, const std::string &bucket, const std::string &name,
    const std::string &ownerId, const std::string &data, const std::string &contentType)
{
    // No route parsing reaches this name, so it is checked here, and a bad one throws
    // invalid_argument instead of a storage error.
    if (!validObjectName(name))
        throw std::invalid_argument("invalid object name");
    const WrittenObject written = writeObject(context.config().storageDir / bucket, data, contentType, "max-age=3600");
    const std::filesystem::path &folder = written.folder;
    const std::string &version = written.version;
    const std::filesystem::path &file = written.file;
    const OrderedJson &metadata = written.metadata;
    std::optional<std::string> replaced;
    try {
        // The row is written as the service by private.store_object_for_owner, whose single,
        // possibly null, result is taken as the version it replaced.
        replaced = context.asService([&](PgConnection &conn) {
            return conn
                .exec("select private.store_object_for_owner($1::uuid, $2, $3, $4::jsonb, $5)",
                    {ownerId, bucket, name, metadata.dump(), version})
                .optionalText(0, 0);
        });
    } catch (...) {
        // When the row write fails, the new file is removed and the error rethrown, so no file is
        // left that no row names.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw;
    }
    // The old file goes only after the row names the new version, and only a value that isUuid
    // accepts is joined to the folder; failures to remove it are ignored.
    if (replaced && isUuid(*replaced)) {
        std::error_code ignored;
        std::filesystem::remove(folder / *replaced, ignored);
    }
}

void StorageApi::handle(const httplib::Request &req, httplib::Response &res, const std::string &route)
{
    const GatewayContext::BearerOutcome bearer = m_context.resolveBearer(req);
    if (bearer.state == GatewayContext::BearerOutcome::State::Expired)
        throw storageError(400, "InvalidJWT", "Unauthorized", "\"exp\" claim timestamp check failed");
    if (bearer.state == GatewayContext::BearerOutcome::State::Invalid)
        throw storageError(400, "InvalidJWT", "Unauthorized", "invalid signature");

    const ObjectAddress address = objectAddress(req.method, route);
    const std::string &bucket = address.bucket;
    const std::string &name = address.name;

    if (req.method == "GET" || req.method == "HEAD")
        return download(req, res, bearer.identity, bucket, name);
    if (req.method == "POST" || req.method == "PUT") {
        // "True" and "TRUE" count as well. PUT always overwrites and also requires the object to
        // exist; POST overwrites only with the header.
        const bool upsert = lowerCopy(req.get_header_value("x-upsert")) == "true";
        return upload(req, res, bearer.identity, bucket, name, upsert || req.method == "PUT", req.method == "PUT");
    }
    throw storageError(405, "MethodNotAllowed", "Method Not Allowed", "Method " + req.method + " is not allowed here");
}

void StorageApi::upload(const httplib::Request &req, httplib::Response &res, const Identity &identity,
    const std::string &bucket, const std::string &name, bool upsert, bool mustExist)
{
    // The bucket is read again as the service, so a limit changed since start applies here.
    const auto found = m_context.asService([&](PgConnection &conn) -> std::optional<Bucket> {
        const PgResult row = conn.exec(std::string("select ") + kBucketColumns + " where id = $1", {bucket});
        if (row.rows() == 0)
            return std::nullopt;
        return bucketFrom(row, 0, 0);
    });
    if (!found)
        throw storageError(404, "NoSuchBucket", "Bucket not found", "Bucket not found");

    // The file's bytes, where they lie in the request (not copied: an upload may be 50 MB).
    std::string_view data;
    std::string contentType;
    std::string cacheControl;
    const std::string requestType = req.get_header_value("Content-Type");
    if (requestType.rfind("multipart/form-data", 0) == 0) {
        // Split here, on the worker that stores the file: a body of tens of megabytes is scanned
        // once, and read in place. An upload is a file and a field or two: a body of more parts is
        // refused as soon as one more begins, whatever their size, so that it never holds more than
        // its own bytes (a part of a few bytes would otherwise cost an object of hundreds).
        std::vector<MultipartPart> parts;
        // TooManyParts is answered with 400, which names kMostUploadParts - 1 fields.
        const MultipartSplit split = splitMultipart(req.body, headerParameter(requestType, "boundary"), parts);
        if (split == MultipartSplit::TooManyParts)
            throw storageError(400, "InvalidRequest", "Invalid Input",
                "An upload carries one file and at most " + std::to_string(kMostUploadParts - 1) + " fields");
        // A malformed body keeps none of its parts, so it is answered as an upload that carries no
        // file.
        if (split == MultipartSplit::Malformed)
            parts.clear();
        // The file is the first part with a file name, or with no name at all; named parts without
        // a file name are fields such as cacheControl.
        const auto file = std::find_if(parts.begin(), parts.end(),
            [](const MultipartPart &part) { return !part.filename.empty() || part.name.empty(); });
        if (file == parts.end())
            throw storageError(400, "InvalidRequest", "Invalid Input", "The upload carries no file");
        data = file->content;
        contentType = std::string(file->contentType);
        const auto cache = std::find_if(
            parts.begin(), parts.end(), [](const MultipartPart &part) { return part.name == "cacheControl"; });
        if (cache != parts.end())
            cacheControl = "max-age=" + trimCopy(cache->content);
    } else {
        // In a plain upload the whole body is the file, and the head gives its type and cache
        // control.
        data = req.body;
        contentType = req.get_header_value("Content-Type");
        cacheControl = trimCopy(req.get_header_value("Cache-Control"));
    }
    if (contentType.empty())
        contentType = "application/octet-stream";
    // Both are kept in the object's metadata, a JSON document.
    if (!isValidUtf8(cacheControl) || !isValidUtf8(contentType))
        throw storageError(400, "InvalidRequest", "Invalid Input", "The cache control or content type is not UTF-8");
    // An empty value becomes "no-cache", digits alone such as "60" become "max-age=60", and
    // anything else is kept as sent.
    if (cacheControl.empty())
        cacheControl = "no-cache";
    else if (std::all_of(cacheControl.begin(), cacheControl.end(), [](unsigned char c) { return std::isdigit(c); }))
        cacheControl = "max-age=" + cacheControl;

    // Checked again even though the head's allowance limited the body: that allowance included up
    // to 64 KiB of multipart framing, and it came from the buckets as loaded at start.
    if (data.size() > uploadLimit(*found, m_context.config().maxUploadBytes))
        throw storageError(413, "EntityTooLarge", "Payload too large", "The object exceeded the maximum allowed size");
    // The stored mimetype is this lowered media type without parameters, not the type as sent.
    const std::string type = mediaType(contentType);
    if (!found->mimeTypes.empty()
        && std::find(found->mimeTypes.begin(), found->mimeTypes.end(), type) == found->mimeTypes.end())
        throw storageError(415, "InvalidMimeType", "invalid_mime_type", "mime type " + type + " is not supported");

    // The file exists before any row names it; if the row write fails, the catch below removes it.
    const WrittenObject written = writeObject(m_context.config().storageDir / bucket, data, type, cacheControl);
    const std::filesystem::path &folder = written.folder;
    const std::string &version = written.version;
    const std::filesystem::path &file = written.file;
    const OrderedJson &metadata = written.metadata;
    struct Stored
    {
        std::string id;
        std::optional<std::string> replacedVersion;
    };
    Stored stored;
    try {
        stored = m_context.asIdentity(identity, false, req.method, req.path, [&](PgConnection &conn) {
            Stored s;
            // An anonymous caller stores a null owner; $3 fills both owner (as uuid) and owner_id.
            const PgParam owner = identity.authenticated ? PgParam(identity.userId) : PgParam(std::nullopt);
            if (upsert) {
                // The row lock makes a second upsert of the same name wait, so it reads the
                // version this one writes and removes that file; without it both could read the
                // same old version, and the file written first would stay on disk with no row
                // naming it.
                const PgResult old
                    = conn.exec("select version from storage.objects where bucket_id = $1 and name = $2 for update",
                        {bucket, name});
                // A row with a null version leaves replacedVersion empty. A PUT of a missing name
                // throws 404 inside the transaction, and the catch removes the new file.
                if (old.rows() > 0)
                    s.replacedVersion = old.optionalText(0, 0);
                else if (mustExist)
                    throw storageError(404, "NoSuchKey", "not_found", "Object not found");
                // lastModified is added from the database clock in UTC, with milliseconds; on a
                // conflict the existing row keeps its id and takes the new owner, metadata and
                // version.
                const PgResult row = conn.exec(
                    "insert into storage.objects (bucket_id, name, owner, owner_id, metadata, version) "
                    "values ($1, $2, $3::uuid, $3, $4::jsonb || jsonb_build_object('lastModified', "
                    "to_char(now() at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')), $5) "
                    "on conflict (bucket_id, name) do update set owner = excluded.owner, owner_id = excluded.owner_id, "
                    "metadata = excluded.metadata, version = excluded.version, updated_at = now(), "
                    "last_accessed_at = now() returning id",
                    {bucket, name, owner, metadata.dump(), version});
                s.id = row.text(0, 0);
            } else {
                // Without upsert, an existing name raises a unique violation (23505), which
                // storageErrorFromPg maps to 409 Duplicate.
                const PgResult row = conn.exec(
                    "insert into storage.objects (bucket_id, name, owner, owner_id, metadata, version) "
                    "values ($1, $2, $3::uuid, $3, $4::jsonb || jsonb_build_object('lastModified', "
                    "to_char(now() at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')), $5) returning id",
                    {bucket, name, owner, metadata.dump(), version});
                s.id = row.text(0, 0);
            }
            return s;
        });
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw;
    }
    if (stored.replacedVersion && isUuid(*stored.replacedVersion)) {
        std::error_code ignored;
        std::filesystem::remove(folder / *stored.replacedVersion, ignored);
    }
    // Key is "bucket/name", and Id is the row's id, new or kept.
    sendJson(res, 200, OrderedJson {{"Key", bucket + "/" + name}, {"Id", stored.id}});
}

void StorageApi::download(const httplib::Request &req, httplib::Response &res, const Identity &identity,
    const std::string &bucket, const std::string &name)
{
    struct Found
    {
        std::string version;
        nlohmann::json metadata;
        std::string updatedAt;
    };
    const auto found
        = m_context.asIdentity(identity, true, req.method, req.path, [&](PgConnection &conn) -> std::optional<Found> {
              const PgResult row
                  = conn.exec("select version, coalesce(metadata, '{}')::text, "
                              "to_char(updated_at at time zone 'UTC', 'Dy, DD Mon YYYY HH24:MI:SS \"GMT\"') "
                              "from storage.objects where bucket_id = $1 and name = $2",
                      {bucket, name});
              if (row.rows() == 0 || row.isNull(0, 0))
                  return std::nullopt;
              return Found {row.text(0, 0), nlohmann::json::parse(row.text(0, 1)), row.text(0, 2)};
          });
    // The version must pass isUuid before it is joined to a path.
    if (!found || !isUuid(found->version))
        throw storageError(404, "NoSuchKey", "not_found", "Object not found");
    // A row whose file is gone is answered with the same 404.
    auto data = readObject(m_context.config().storageDir / bucket / found->version);
    if (!data)
        throw storageError(404, "NoSuchKey", "not_found", "Object not found");
    // A metadata value is used only when it is a string; otherwise the fallback is used.
    const auto text = [&](const char *key, const char *fallback) {
        const auto it = found->metadata.find(key);
        return it != found->metadata.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    res.status = 200;
    res.set_header("Cache-Control", text("cacheControl", "no-cache"));
    res.set_header("ETag", text("eTag", ""));
    // updated_at, written as an HTTP date in UTC by the query above.
    res.set_header("Last-Modified", found->updatedAt);
    res.set_header("Content-Type", text("mimetype", "application/octet-stream"));
    res.body = std::move(*data);
}

} // namespace quorvel::backend
