#include "features/auth/presentation/login_form.h"

#include "core/async/shared_task.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/navigation/screen_routes.h"
#include "core/storage/remember_me_local_storage.h"
#include "core/utils/errors.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/navigator.h"
#include "core/widgets/primary_button.h"
#include "features/auth/presentation/auth_controllers.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/forgot_password_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorvel {

LoginForm::LoginForm(AppContainer &container, const QString &initialEmail, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_controller(new LoginController(container, this))
{
    setObjectName(QStringLiteral("loginForm"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_email = makeSignInEmailField(this);
    if (const QString trimmed = initialEmail.trimmed(); !trimmed.isEmpty())
        m_email->setText(trimmed);
    column->addWidget(m_email);
    // The room kept for each field's message stands in for most of the gap below it.
    column->addSpacing(4);

    m_password = makeSignInPasswordField(this);
    m_password->setOnSubmitted(
        [this](const QString &) { fireAndForget(handleSubmit(), QStringLiteral("LoginForm: sign-in")); });
    column->addWidget(m_password);
    column->addSpacing(4);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_rememberMe = new CaptionCheckBox(QStringLiteral("Remember me"), this);
    connect(m_rememberMe, &CaptionCheckBox::toggled, this, [this](bool on) {
        if (on)
            fireAndForget(refuseRememberMeWhereImpossible(), QStringLiteral("LoginForm: remember me"));
    });
    row->addWidget(m_rememberMe);
    row->addStretch(1);
    m_forgot = makeLinkButton(QStringLiteral("Forgot password?"), this);
    connect(m_forgot, &QAbstractButton::clicked, this, [this] {
        fireAndForget(showForgotPasswordDialog(m_container, this), QStringLiteral("LoginForm: reset dialog"));
    });
    row->addWidget(m_forgot);
    column->addLayout(row);

    m_login = new PrimaryButton(
        QStringLiteral("Login"), [this] { fireAndForget(handleSubmit(), QStringLiteral("LoginForm: sign-in")); }, this);
    column->addSpacing(20);
    column->addWidget(m_login);
}

void LoginForm::setBusy(bool busy)
{
    m_busy = busy;
    m_email->setEnabled(!busy);
    m_password->setEnabled(!busy);
    m_rememberMe->setEnabled(!busy);
    m_forgot->setEnabled(!busy);
    m_login->setLoading(busy);
}

QCoro::Task<> LoginForm::handleSubmit()
{
    if (m_busy)
        co_return;
    const bool emailValid = m_email->validate();
    const bool passwordValid = m_password->validate();
    if (!emailValid || !passwordValid)
        co_return;

    QPointer<LoginForm> self(this);
    QPointer<LoginController> controller(m_controller);
    const QString email = m_email->text();
    const QString password = m_password->text();
    setBusy(true);
    if (m_rememberMe->isChecked()) {
        QCoro::Task<> checking = refuseRememberMeWhereImpossible();
        co_await std::move(checking);
        if (!self)
            co_return;
    }
    const bool rememberMe = m_rememberMe->isChecked();

    // The choice is stored first, whatever the sign-in's outcome: the session store reads it
    // when the new session arrives.
    {
        QCoro::Task<> storing = storeRememberMe(m_container, rememberMe, QStringLiteral("LoginForm"));
        co_await std::move(storing);
    }
    if (!self || !controller)
        co_return;

    co_await controller->submit(email, password);
    if (!self || !controller)
        co_return;
    const auto &state = controller->state();
    setBusy(false);
    if (state.hasError()) {
        showAuthMessage(this,
            authErrorMessage(
                state.error(), QStringLiteral("Login failed. Please check your connection and try again.")));
        co_return;
    }
    navigateToDashboard();
}

QCoro::Task<bool> LoginForm::rememberingWorks()
{
    if (!m_canRemember) {
        QPointer<LoginForm> self(this);
        bool works = true;
        try {
            std::shared_ptr<RememberMeLocalStorage> storage = m_container.read(rememberMeLocalStorageProvider);
            QCoro::Task<bool> checking = storage->canRemember();
            works = co_await std::move(checking);
        } catch (...) {
            StartupDiagnostics::log(QStringLiteral("LoginForm: could not check the secure store: ")
                + describeError(std::current_exception()));
        }
        if (!self)
            co_return works;
        m_canRemember = works;
    }
    co_return *m_canRemember;
}

QCoro::Task<> LoginForm::refuseRememberMeWhereImpossible()
{
    QPointer<LoginForm> self(this);
    QCoro::Task<bool> checking = rememberingWorks();
    const bool works = co_await std::move(checking);
    if (!self || works || !m_rememberMe->isChecked())
        co_return;
    m_rememberMe->setChecked(false);
    showFailureMessage(this, RememberMeLocalStorage::cannotRememberMessage(), std::chrono::milliseconds(8000));
}

void LoginForm::navigateToDashboard()
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->pushAndRemoveAll(createDashboardScreen(m_container));
}

} // namespace quorvel
