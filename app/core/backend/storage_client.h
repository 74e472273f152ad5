#pragma once

// File storage (/storage/v1/object/<bucket>/<path>). Object paths are checked segment by
// segment (no empty, "." or ".." segments, no backslashes or control characters) and each
// segment is percent-encoded, so a path taken from a row cannot reach another object.

#include "core/backend/http_transport.h"

#include <QByteArray>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

class BackendClient;

struct FileOptions
{
    QString cacheControl = QStringLiteral("3600"); // seconds
    QString contentType = QStringLiteral("application/octet-stream");
    bool upsert = false; // replace an existing object; without it an existing object is refused
};

class StorageBucket
{
public:
    StorageBucket(std::shared_ptr<BackendClient> client, QString bucket);

    // Stores the bytes at the path; gives the object's key as the service reports it
    // ("<bucket>/<path>"). An existing object is refused (StorageError, status 409) unless
    // options.upsert is set.
    QCoro::Task<QString> upload(const QString &path, QByteArray bytes, FileOptions options = {}) const;
    QCoro::Task<QByteArray> download(const QString &path) const;
    QCoro::Task<> remove(const QStringList &paths) const;

    // The request of an upload, for tests (without the key and token headers).
    HttpRequest buildUploadRequest(const QString &path, const QByteArray &bytes, const FileOptions &options) const;

private:
    std::shared_ptr<BackendClient> m_client;
    QString m_bucket;
};

class StorageClient
{
public:
    explicit StorageClient(std::shared_ptr<BackendClient> client)
        : m_client(std::move(client))
    { }
    StorageBucket from(const QString &bucket) const { return StorageBucket(m_client, bucket); }

private:
    std::shared_ptr<BackendClient> m_client;
};

// "seg1/seg2" with every segment checked and percent-encoded; throws std::invalid_argument for
// a path that could leave its folder.
QString encodeObjectPath(const QString &path);

} // namespace quorvel
