#include "features/auth/domain/auth_use_cases.h"

#include "core/diagnostics/startup_diagnostics.h"
#include "features/auth/domain/auth_audit_recorder.h"

namespace quorvel {

const Provider<LoginUseCase> loginUseCaseProvider("loginUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<LoginUseCase>(c.read(authRepositoryProvider)); });

const Provider<SignUpUseCase> signUpUseCaseProvider("signUpUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<SignUpUseCase>(c.read(authRepositoryProvider)); });

const Provider<ForgotPasswordUseCase> forgotPasswordUseCaseProvider("forgotPasswordUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<ForgotPasswordUseCase>(c.read(authRepositoryProvider)); });

const Provider<LogoutUseCase> logoutUseCaseProvider("logoutUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<LogoutUseCase>(c.read(authRepositoryProvider)); });

namespace {

class UnavailableAuditRecorder final : public AuthAuditRecorder
{
public:
    void record(AuditAction action) override
    {
        StartupDiagnostics::log(QStringLiteral("AuthAuditRecorder: ") + action.action
            + QStringLiteral(" not recorded - the audit log is not available in this build"));
    }
};

} // namespace

const Provider<AuthAuditRecorder> authAuditRecorderProvider(
    "authAuditRecorderProvider", [](AppContainer &) { return std::make_shared<UnavailableAuditRecorder>(); });

} // namespace quorvel
