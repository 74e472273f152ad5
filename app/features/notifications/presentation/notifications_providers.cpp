/*
 * Registers the notification feature in the app container: a remote data source and SMS and
 * WhatsApp providers over the backend client, a repository chosen by the data mode, and one use
 * case per message kind, each given the repository the container holds. labNameForMessages waits
 * for the lab profile and turns it, or its absence, into the name messages sign with.
 */
#include "features/notifications/presentation/notifications_providers.h"

#include "features/lab_profile/presentation/lab_profile_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"

namespace quorvel {

const Provider<NotificationRemoteDataSource> notificationRemoteDataSourceProvider(
    "notificationRemoteDataSourceProvider", [](AppContainer &c) {
        // Called only for the dependency it records; its value is unused, since the data source
        // takes only the backend client.
        watchSignedInUser(c);
        return std::make_shared<NotificationRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<SmsProvider> smsProviderProvider(
    "smsProviderProvider", [](AppContainer &c) -> std::shared_ptr<SmsProvider> {
        return std::make_shared<EdgeFunctionSmsProvider>(c.read(supabaseClientProvider));
    });

const Provider<WhatsAppProvider> whatsAppProviderProvider(
    "whatsAppProviderProvider", [](AppContainer &c) -> std::shared_ptr<WhatsAppProvider> {
        return std::make_shared<EdgeFunctionWhatsAppProvider>(c.read(supabaseClientProvider));
    });

const Provider<NotificationRepository> notificationRepositoryProvider(
    "notificationRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<NotificationRepository> {
        // The mode is watched rather than read, so a change of mode builds the repository again;
        // the offline branch reads no other provider.
        if (watchDataMode(c) == DataMode::offline)
            return std::make_shared<NoopNotificationRepository>();
        return std::make_shared<NotificationRepositoryImpl>(c.read(notificationRemoteDataSourceProvider),
            c.read(smsProviderProvider), c.read(whatsAppProviderProvider));
    });

// Each use case keeps a shared pointer to the repository it was built with.
const Provider<SendPatientRegistrationSmsUseCase> sendPatientRegistrationSmsUseCaseProvider(
    "sendPatientRegistrationSmsUseCaseProvider", [](AppContainer &c) {
        return std::make_shared<SendPatientRegistrationSmsUseCase>(c.read(notificationRepositoryProvider));
    });
const Provider<SendReportReadySmsUseCase> sendReportReadySmsUseCaseProvider(
    "sendReportReadySmsUseCaseProvider", [](AppContainer &c) {
        return std::make_shared<SendReportReadySmsUseCase>(c.read(notificationRepositoryProvider));
    });
const Provider<SendWhatsAppReportUseCase> sendWhatsAppReportUseCaseProvider(
    "sendWhatsAppReportUseCaseProvider", [](AppContainer &c) {
        return std::make_shared<SendWhatsAppReportUseCase>(c.read(notificationRepositoryProvider));
    });

QCoro::Task<QString> labNameForMessages(AppContainer &container)
{
    // The profile is waited for, not peeked at: whichever screens were opened before, it may be
    // dropped or still loading when a message goes out.
    std::optional<LabProfile> profile;
    try {
        // The task is made and awaited inside the try, so a failure while the profile loads is
        // caught here and never reaches the sender.
        QCoro::Task<LabProfile> loading = awaitLabProfile(container);
        profile = co_await std::move(loading);
    } catch (...) {
        // A profile that cannot be read leaves the message signed "Quorvel".
    }
    // After a failed load the profile stays empty, and displayName chooses the fallback name.
    co_return lab_profile::displayName(profile);
}

} // namespace quorvel
