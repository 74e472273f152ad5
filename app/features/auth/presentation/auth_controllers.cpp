#include "features/auth/presentation/auth_controllers.h"

#include "core/config/supabase_bootstrap.h"
#include "core/config/supabase_config_values.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/auth/domain/auth_failure.h"
#include "features/auth/presentation/auth_providers.h"

#include <QPointer>

namespace quorvel {

namespace {

// The use case, once the backend client is set up. When the set-up at start-up timed out or
// failed, it is tried again here (or joined while it still runs), and a configuration that
// cannot be used is reported in its own words.
template<typename T>
QCoro::Task<std::shared_ptr<T>> readWhenBackendIsReady(AppContainer &container, const Provider<T> &provider)
{
    try {
        std::shared_ptr<T> value = container.read(provider);
        co_return value;
    } catch (const BackendNotInitializedError &) { }
    const std::shared_ptr<SupabaseBootstrap> bootstrap = container.read(supabaseBootstrapProvider);
    std::exception_ptr failure;
    try {
        co_await bootstrap->init();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ConfigError &e) {
            throw AuthFailure(e.message());
        }
    }
    std::shared_ptr<T> value = container.read(provider);
    co_return value;
}

void recordSignIn(AppContainer &container)
{
    try {
        AuditAction action;
        action.action = QStringLiteral("auth.login");
        action.entityType = QStringLiteral("session");
        action.description = QStringLiteral("Signed in (Online Mode)");
        action.metadata = Json {{"mode", "online"}};
        container.read(logAuditActionUseCaseProvider)->record(std::move(action));
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("LoginController: the sign-in audit entry failed (non-fatal): ")
            + describeError(std::current_exception()));
    }
}

} // namespace

void LoginController::setState(AsyncValue<std::monostate> state)
{
    m_state = std::move(state);
    Q_EMIT changed();
}

QCoro::Task<> LoginController::submit(QString email, QString password)
{
    QPointer<LoginController> self(this);
    AppContainer &container = m_container;
    setState(AsyncValue<std::monostate>::loading());
    std::exception_ptr failure;
    try {
        QCoro::Task<std::shared_ptr<LoginUseCase>> obtain = readWhenBackendIsReady(container, loginUseCaseProvider);
        const std::shared_ptr<LoginUseCase> login = co_await std::move(obtain);
        co_await (*login)(email.trimmed(), password);
    } catch (...) {
        failure = std::current_exception();
    }
    // The user is signed in whether or not the form is still open: the entry is recorded anyway.
    if (!failure)
        recordSignIn(container);
    if (!self)
        co_return;
    setState(failure ? AsyncValue<std::monostate>::error(failure) : AsyncValue<std::monostate>::data({}));
}

void SignUpController::setState(AsyncValue<std::optional<SignUpResult>> state)
{
    m_state = std::move(state);
    Q_EMIT changed();
}

QCoro::Task<> SignUpController::submit(QString email, QString labName, std::optional<QByteArray> logoBytes,
    QString mobileNumber, QString ownerName, QString password)
{
    QPointer<SignUpController> self(this);
    AppContainer &container = m_container;
    setState(AsyncValue<std::optional<SignUpResult>>::loading());
    std::exception_ptr failure;
    std::optional<SignUpResult> result;
    try {
        QCoro::Task<std::shared_ptr<SignUpUseCase>> obtain = readWhenBackendIsReady(container, signUpUseCaseProvider);
        const std::shared_ptr<SignUpUseCase> signUp = co_await std::move(obtain);
        QCoro::Task<SignUpResult> run = (*signUp)(email.trimmed(), labName.trimmed(), std::move(logoBytes),
            mobileNumber.trimmed(), ownerName.trimmed(), password);
        result = co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    setState(failure ? AsyncValue<std::optional<SignUpResult>>::error(failure)
                     : AsyncValue<std::optional<SignUpResult>>::data(result));
}

void ForgotPasswordController::setState(AsyncValue<std::monostate> state)
{
    m_state = std::move(state);
    Q_EMIT changed();
}

QCoro::Task<> ForgotPasswordController::submit(QString email)
{
    QPointer<ForgotPasswordController> self(this);
    AppContainer &container = m_container;
    setState(AsyncValue<std::monostate>::loading());
    std::exception_ptr failure;
    try {
        QCoro::Task<std::shared_ptr<ForgotPasswordUseCase>> obtain
            = readWhenBackendIsReady(container, forgotPasswordUseCaseProvider);
        const std::shared_ptr<ForgotPasswordUseCase> forgot = co_await std::move(obtain);
        co_await (*forgot)(email.trimmed());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    setState(failure ? AsyncValue<std::monostate>::error(failure) : AsyncValue<std::monostate>::data({}));
}

} // namespace quorvel
