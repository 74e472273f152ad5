#pragma once

#include "core/di/app_container.h"
#include "core/widgets/dialogs.h"

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quorvel {

class AppButton;
class AppTextField;
class ForgotPasswordController;
class PrimaryButton;

// Asks the backend to mail a reset link, then says that one is on its way if an account exists,
// never whether one does.
class ForgotPasswordDialog : public DialogCard
{
    Q_OBJECT
public:
    explicit ForgotPasswordDialog(AppContainer &container, QWidget *parent = nullptr);

    // "Send link" and the field's Enter key; does nothing while a request runs.
    QCoro::Task<> handleSubmit();

    bool isSent() const { return m_sent; }
    bool isBusy() const { return m_busy; }
    AppTextField *emailField() const { return m_email; }
    AppButton *cancelButton() const { return m_cancel; }
    PrimaryButton *sendButton() const { return m_send; }
    QString successText() const;

private:
    void buildFormContent();
    void buildSuccessContent();
    void setBusy(bool busy);

    ForgotPasswordController *m_controller;
    QWidget *m_form = nullptr;
    QWidget *m_success = nullptr;
    AppTextField *m_email = nullptr;
    AppButton *m_cancel = nullptr;
    PrimaryButton *m_send = nullptr;
    QLabel *m_successText = nullptr;
    std::optional<QString> m_submittedEmailProblem;
    bool m_sent = false;
    bool m_busy = false;
};

// Shows the dialog over `context`'s screen; completes when it closes.
QCoro::Task<> showForgotPasswordDialog(AppContainer &container, QWidget *context);

} // namespace quorvel
