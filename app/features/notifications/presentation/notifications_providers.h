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

// The lab name patient messages sign with: the loaded lab profile's name, else "Quorvel". A
// profile still loading is not waited for.
QString labNameForMessages(AppContainer &container);

} // namespace quorvel
