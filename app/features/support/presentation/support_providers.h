#pragma once

#include "core/di/app_container.h"
#include "features/support/data/support_remote_data_source.h"
#include "features/support/domain/support_request.h"

namespace quorvel {

// Support exists only over the backend: none of these looks at the data mode.
extern const Provider<SupportRemoteDataSource> supportRemoteDataSourceProvider;
extern const Provider<SupportRepository> supportRepositoryProvider;
extern const Provider<SubmitSupportRequestUseCase> submitSupportRequestUseCaseProvider;

// The support contact and the sender used when nobody's address is known: build settings.
struct SupportContact
{
    QString email;
    QString whatsAppNumber; // as configured, e.g. "+1 555 0100"
    QString whatsAppChatBase; // the click-to-chat address the digits are appended to
    QString placeholderSender;

    static SupportContact fromBuild();
    QUrl mailUrl() const;
    QUrl whatsAppUrl() const;
};

} // namespace quorvel
