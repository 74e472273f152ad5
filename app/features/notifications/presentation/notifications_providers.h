#pragma once

#include "core/di/app_container.h"
#include "features/notifications/data/notification_repository_impl.h"

namespace quorvel {

// Rebuilt when the signed-in user changes.
extern const Provider<NotificationRemoteDataSource> notificationRemoteDataSourceProvider;
extern const Provider<SmsProvider> smsProviderProvider;
extern const Provider<WhatsAppProvider> whatsAppProviderProvider;
// Follows the data mode; offline it never touches the backend client.
extern const Provider<NotificationRepository> notificationRepositoryProvider;
extern const Provider<SendPatientRegistrationSmsUseCase> sendPatientRegistrationSmsUseCaseProvider;
extern const Provider<SendReportReadySmsUseCase> sendReportReadySmsUseCaseProvider;
extern const Provider<SendWhatsAppReportUseCase> sendWhatsAppReportUseCaseProvider;

// The lab name patient messages sign with: the lab profile's name, waited for while it loads (and
// loaded again when it was dropped or its last load failed); "Quorvel" for a lab without a name or
// a profile that cannot be read. Never fails.
QCoro::Task<QString> labNameForMessages(AppContainer &container);

} // namespace quorvel
