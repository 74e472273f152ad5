// The build's support settings (see QUORVEL_SUPPORT_* in app/CMakeLists.txt).
#include "features/support/presentation/support_providers.h"

#include <QUrl>

namespace quorvel {

SupportContact SupportContact::fromBuild()
{
    return {QStringLiteral(QUORVEL_SUPPORT_EMAIL), QStringLiteral(QUORVEL_SUPPORT_WHATSAPP),
        QStringLiteral(QUORVEL_WHATSAPP_CHAT_BASE), QStringLiteral(QUORVEL_SUPPORT_PLACEHOLDER_SENDER)};
}

QUrl SupportContact::mailUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(email);
    return url;
}

QUrl SupportContact::whatsAppUrl() const
{
    QString digits;
    for (const QChar c : whatsAppNumber) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    return QUrl(whatsAppChatBase + digits);
}

} // namespace quorvel
