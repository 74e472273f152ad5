#include "core/backend/storage_client.h"

#include "core/backend/backend_client.h"

#include <stdexcept>

namespace quorvel {

namespace {

[[noreturn]] void throwStorageError(const HttpResponse &response)
{
    Json body;
    try {
        body = parseJson(response.body);
    } catch (const std::exception &) { }
    QString message = jsonString(body, "message");
    QString error = jsonString(body, "error");
    if (error.isEmpty())
        error = jsonString(body, "code");
    // The service may answer its own status inside the body ("statusCode": "409").
    int status = response.status;
    const QString inner = jsonString(body, "statusCode");
    if (!inner.isEmpty() && inner.toInt() > 0)
        status = inner.toInt();
    if (message.isEmpty())
        message = error;
    if (message.isEmpty()) {
        throw BackendProtocolError(
            QStringLiteral("The server answered with an unexpected response (HTTP %1).").arg(response.status),
            response.status);
    }
    throw StorageError(message, status, error);
}

} // namespace

QString encodeObjectPath(const QString &path)
{
    if (path.isEmpty())
        throw std::invalid_argument("a storage object path is empty");
    QStringList encoded;
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw std::invalid_argument("a storage object path has an empty, \".\" or \"..\" segment");
        for (const QChar c : segment) {
            if (c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
                throw std::invalid_argument("a storage object path has a backslash or a control character");
        }
        encoded.append(QString::fromLatin1(percentEncode(segment)));
    }
    return encoded.join(QLatin1Char('/'));
}

StorageBucket::StorageBucket(std::shared_ptr<BackendClient> client, QString bucket)
    : m_client(std::move(client))
    , m_bucket(std::move(bucket))
{
    if (!isSafeIdentifier(m_bucket, true))
        throw std::invalid_argument("a storage bucket name must be a plain identifier");
}

HttpRequest StorageBucket::buildUploadRequest(
    const QString &path, const QByteArray &bytes, const FileOptions &options) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = m_client->endpoint(
        QStringLiteral("/storage/v1/object/") + m_bucket + QLatin1Char('/') + encodeObjectPath(path));
    request.setHeader("Content-Type", options.contentType.toUtf8());
    request.setHeader("Cache-Control", QStringLiteral("max-age=%1").arg(options.cacheControl).toUtf8());
    request.setHeader("x-upsert", options.upsert ? "true" : "false");
    request.body = bytes;
    request.timeout = std::chrono::milliseconds(0);
    return request;
}

QCoro::Task<QString> StorageBucket::upload(const QString &path, QByteArray bytes, FileOptions options) const
{
    return [](std::shared_ptr<BackendClient> client, HttpRequest request) -> QCoro::Task<QString> {
        const HttpResponse response = co_await client->send(std::move(request));
        if (!response.isSuccess())
            throwStorageError(response);
        const Json body = parseAnswerBody(response);
        co_return jsonString(body, "Key");
    }(m_client, buildUploadRequest(path, bytes, options));
}

QCoro::Task<QByteArray> StorageBucket::download(const QString &path) const
{
    HttpRequest request;
    request.url = m_client->endpoint(
        QStringLiteral("/storage/v1/object/") + m_bucket + QLatin1Char('/') + encodeObjectPath(path));
    request.timeout = std::chrono::milliseconds(0);
    return [](std::shared_ptr<BackendClient> client, HttpRequest request) -> QCoro::Task<QByteArray> {
        const HttpResponse response = co_await client->send(std::move(request));
        if (!response.isSuccess())
            throwStorageError(response);
        co_return response.body;
    }(m_client, std::move(request));
}

QCoro::Task<> StorageBucket::remove(const QStringList &paths) const
{
    Json prefixes = Json::array();
    for (const QString &path : paths) {
        encodeObjectPath(path); // the same checks as every other path
        prefixes.push_back(path);
    }
    HttpRequest request;
    request.method = "DELETE";
    request.url = m_client->endpoint(QStringLiteral("/storage/v1/object/") + m_bucket);
    request.setHeader("Content-Type", "application/json");
    request.body = dumpJson(Json {{"prefixes", prefixes}}).toUtf8();
    request.timeout = std::chrono::milliseconds(0);
    return [](std::shared_ptr<BackendClient> client, HttpRequest request) -> QCoro::Task<> {
        const HttpResponse response = co_await client->send(std::move(request));
        if (!response.isSuccess())
            throwStorageError(response);
    }(m_client, std::move(request));
}

} // namespace quorvel
