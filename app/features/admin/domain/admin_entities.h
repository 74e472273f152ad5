#pragma once

#include "core/utils/errors.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorvel {

// One registered lab as the operator sees it.
struct AdminLabSummary
{
    QString ownerId;
    QString labName;
    QString ownerName;
    QString email;
    QString mobileNumber;
    bool smsEnabled = false;
    QDateTime createdAt;

    bool operator==(const AdminLabSummary &) const = default;
};

// One notification the backend sent for a lab.
struct AdminNotificationRecord
{
    QString channel; // "sms", or anything else for a chat message
    QString notificationType;
    QString status;
    QString recipientPhone;
    std::optional<QString> errorMessage;

    bool operator==(const AdminNotificationRecord &) const = default;
};

class AdminFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

} // namespace quorvel
