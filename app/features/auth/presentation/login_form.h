#pragma once

#include "core/di/app_container.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvel {

class AppButton;
class AppTextField;
class CaptionCheckBox;
class LoginController;
class PrimaryButton;

// The Login tab: e-mail, password, "Remember me", "Forgot password?" and "Login". A sign-in
// replaces every screen with the dashboard; a failure shows its message in red and keeps the
// fields as typed.
class LoginForm : public QWidget
{
    Q_OBJECT
public:
    explicit LoginForm(AppContainer &container, const QString &initialEmail = QString(), QWidget *parent = nullptr);

    // The Login button and the password field's Enter key. Does nothing while a sign-in runs.
    QCoro::Task<> handleSubmit();

    AppTextField *emailField() const { return m_email; }
    AppTextField *passwordField() const { return m_password; }
    CaptionCheckBox *rememberMeBox() const { return m_rememberMe; }
    AppButton *forgotPasswordLink() const { return m_forgot; }
    PrimaryButton *loginButton() const { return m_login; }
    bool isBusy() const { return m_busy; }

private:
    void setBusy(bool busy);
    void navigateToDashboard();
    // Whether this PC can remember a sign-in, asked of the secure store once per form.
    QCoro::Task<bool> rememberingWorks();
    // Unticks "Remember me" and says why, when this PC cannot remember a sign-in.
    QCoro::Task<> refuseRememberMeWhereImpossible();

    AppContainer &m_container;
    LoginController *m_controller;
    AppTextField *m_email;
    AppTextField *m_password;
    CaptionCheckBox *m_rememberMe;
    AppButton *m_forgot;
    PrimaryButton *m_login;
    bool m_busy = false;
    std::optional<bool> m_canRemember;
};

} // namespace quorvel
