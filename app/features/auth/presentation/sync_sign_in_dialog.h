#pragma once

// The sign-in an offline PC asks for when its sync access has to be renewed: the lab's e-mail
// filled in, the password to type. It renews the access and signs out again at once; the PC stays
// in offline mode. Closes with true once the access is renewed.

#include "core/di/app_container.h"
#include "core/widgets/dialogs.h"

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class AppButton;
class AppTextField;
class InlineErrorBanner;
class PrimaryButton;

class SyncSignInDialog : public DialogCard
{
    Q_OBJECT
public:
    static const QString kExplanation;

    // `email`: the lab's address, filled in; `afterwards`: one sentence on what follows a
    // renewal, added to the explanation when given.
    SyncSignInDialog(
        AppContainer &container, std::optional<QString> email, QString afterwards = {}, QWidget *parent = nullptr);

    // "Sign in" and the password's Enter key; does nothing while a sign-in runs.
    QCoro::Task<> handleSubmit();

    bool isBusy() const { return m_busy; }
    AppTextField *emailField() const { return m_email; }
    AppTextField *passwordField() const { return m_password; }
    AppButton *cancelButton() const { return m_cancel; }
    PrimaryButton *signInButton() const { return m_signIn; }
    InlineErrorBanner *errorBanner() const { return m_error; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setBusy(bool busy);

    AppContainer &m_container;
    InlineErrorBanner *m_error;
    AppTextField *m_email;
    AppTextField *m_password;
    AppButton *m_cancel;
    PrimaryButton *m_signIn;
    bool m_busy = false;
};

// Shows the dialog over `context`'s screen; true when the access was renewed.
QCoro::Task<bool> showSyncSignInDialog(
    QWidget *context, AppContainer &container, std::optional<QString> email, QString afterwards = {});

} // namespace quorvel
