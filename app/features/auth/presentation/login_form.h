#pragma once

#include "core/di/app_container.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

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

    AppContainer &m_container;
    LoginController *m_controller;
    AppTextField *m_email;
    AppTextField *m_password;
    CaptionCheckBox *m_rememberMe;
    AppButton *m_forgot;
    PrimaryButton *m_login;
    bool m_busy = false;
};

} // namespace quorvel
