#pragma once

#include "core/backend/backend_client.h"
#include "features/support/domain/support_request.h"

#include <memory>

namespace quorvel {

// Support requests over the backend: the screenshot in the bucket `support-screenshots`, the row
// in `support_requests`, and the `send-support-notification` function told about it.
class SupportRemoteDataSource
{
public:
    explicit SupportRemoteDataSource(std::shared_ptr<BackendClient> client)
        : m_client(std::move(client))
    { }
    virtual ~SupportRemoteDataSource() = default;

    // The session user's id; SupportFailure without a session.
    virtual QString requireUserId() const;
    // "<user id>/<upload time in ms>.<extension>"; the path it was stored at.
    virtual QCoro::Task<QString> uploadScreenshot(QByteArray bytes, QString fileName);
    // The stored row as the backend returns it.
    virtual QCoro::Task<Json> insertSupportRequest(
        QString labName, QString message, std::optional<QString> screenshotPath, QString userEmail);
    // Never fails: the request is stored whether or not anyone is told.
    virtual QCoro::Task<> notifySupportBestEffort(
        QString labName, QString message, QString requestId, std::optional<QString> screenshotPath, QString userEmail);

protected:
    SupportRemoteDataSource() = default; // for fakes

private:
    std::shared_ptr<BackendClient> m_client;
};

// Reads a stored row strictly; throws std::runtime_error for a missing or mistyped column.
SupportRequest supportRequestFromRow(const Json &row);

class SupportRepositoryImpl final : public SupportRepository
{
public:
    explicit SupportRepositoryImpl(std::shared_ptr<SupportRemoteDataSource> source)
        : m_source(std::move(source))
    { }

    QCoro::Task<SupportRequest> submitSupportRequest(QString labName, QString message,
        std::optional<QByteArray> screenshotBytes, std::optional<QString> screenshotFileName,
        QString userEmail) override;

private:
    std::shared_ptr<SupportRemoteDataSource> m_source;
};

} // namespace quorvel
