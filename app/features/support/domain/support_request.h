#pragma once

#include "core/utils/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// One stored support request, read back from the backend's row.
struct SupportRequest
{
    QString id;
    QString labName;
    QString userEmail;
    QString message;
    std::optional<QString> screenshotPath;
    QDateTime createdAt;
};

class SupportFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

class SupportRepository
{
public:
    virtual ~SupportRepository() = default;
    // Stores the request (and its screenshot, when both bytes and name are given) and tells the
    // operator without waiting for that. Fails only with SupportFailure.
    virtual QCoro::Task<SupportRequest> submitSupportRequest(QString labName, QString message,
        std::optional<QByteArray> screenshotBytes, std::optional<QString> screenshotFileName, QString userEmail)
        = 0;
};

class SubmitSupportRequestUseCase
{
public:
    explicit SubmitSupportRequestUseCase(std::shared_ptr<SupportRepository> repository)
        : m_repository(std::move(repository))
    { }

    QCoro::Task<SupportRequest> operator()(QString labName, QString userEmail, QString message,
        std::optional<QByteArray> screenshotBytes = std::nullopt,
        std::optional<QString> screenshotFileName = std::nullopt);

private:
    std::shared_ptr<SupportRepository> m_repository;
};

} // namespace quorvel
