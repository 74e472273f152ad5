#pragma once

// Readable test output for notification values.

#include "features/notifications/domain/notification.h"

#include <ostream>

namespace quorvel {

inline void PrintTo(const NotificationRecord &record, std::ostream *out)
{
    *out << '{' << notificationStatusText(record.status).toStdString() << ", "
         << (record.errorMessage ? '"' + record.errorMessage->toStdString() + '"' : std::string("none")) << '}';
}

inline void PrintTo(const ProviderSendResult &result, std::ostream *out)
{
    const auto text
        = [](const std::optional<QString> &v) { return v ? '"' + v->toStdString() + '"' : std::string("none"); };
    *out << '{' << (result.success ? "success" : "failure") << ", id " << text(result.providerMessageId) << ", error "
         << text(result.error) << '}';
}

} // namespace quorvel
