#include "features/auth/domain/auth_use_cases.h"

#include "features/audit/presentation/audit_providers.h"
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

// Records through the audit log of the current data mode.
class ContainerAuditRecorder final : public AuthAuditRecorder
{
public:
    explicit ContainerAuditRecorder(AppContainer &container) : m_container(container) {}
    void record(AuditAction action) override { recordAudit(m_container, std::move(action)); }

private:
    AppContainer &m_container;
};

} // namespace

const Provider<AuthAuditRecorder> authAuditRecorderProvider(
    "authAuditRecorderProvider", [](AppContainer &c) { return std::make_shared<ContainerAuditRecorder>(c); });

} // namespace quorvel
