#pragma once

#include "core/di/app_container.h"
#include "features/auth/domain/sign_up_request.h"

#include <QByteArray>
#include <QCheckBox>
#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quorvel {

class AppButton;
class AppTextField;
class PrimaryButton;
class SignUpController;

// The terms box: "I agree to the Terms of Service and Privacy Policy", the two names as links
// that open a placeholder text (also while the form is busy), and an optional error under it.
class TermsAndPrivacyCheckbox : public QWidget
{
    Q_OBJECT
public:
    explicit TermsAndPrivacyCheckbox(QWidget *parent = nullptr);

    bool value() const { return m_box->isChecked(); }
    void setValue(bool value);
    void setErrorText(const std::optional<QString> &text);
    std::optional<QString> errorText() const;
    // Only the box and the sentence follow this; the links stay live.
    void setInteractive(bool enabled);
    QCheckBox *box() const { return m_box; }
    QLabel *sentence() const { return m_sentence; }

    QCoro::Task<> showPlaceholderDocument(QString name);

Q_SIGNALS:
    void changed(bool value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCheckBox *m_box;
    QLabel *m_sentence;
    QLabel *m_error;
    bool m_interactive = true;
    bool m_linkActivated = false;
};

// The Sign Up tab: a new lab's account with an optional logo; afterwards the user chooses how
// this PC works.
class SignUpForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxLogoBytes = 5 * 1024 * 1024;

    explicit SignUpForm(AppContainer &container, QWidget *parent = nullptr);

    QCoro::Task<> handleSubmit();
    QCoro::Task<> pickLogo();
    void removeLogo();

    AppTextField *labNameField() const { return m_labName; }
    AppTextField *ownerNameField() const { return m_ownerName; }
    AppTextField *mobileField() const { return m_mobile; }
    AppTextField *emailField() const { return m_email; }
    AppTextField *passwordField() const { return m_password; }
    TermsAndPrivacyCheckbox *terms() const { return m_terms; }
    PrimaryButton *createButton() const { return m_create; }
    std::optional<QByteArray> logoBytes() const { return m_logoBytes; }
    std::optional<QString> logoFileName() const { return m_logoFileName; }
    std::optional<QString> logoError() const { return m_logoError; }
    bool isBusy() const { return m_busy; }

private:
    QCoro::Task<> showSuccessDialog(SignUpResult result);
    QCoro::Task<> continueToModeChoice(SignUpResult result);
    void setBusy(bool busy);
    void refreshLogo();
    void refreshTermsError();

    AppContainer &m_container;
    SignUpController *m_controller;
    AppTextField *m_labName;
    AppTextField *m_ownerName;
    AppTextField *m_mobile;
    AppTextField *m_email;
    AppTextField *m_password;
    QLabel *m_logoErrorLabel;
    QWidget *m_logoHolder;
    AppButton *m_addLogo;
    QWidget *m_logoRow;
    QLabel *m_logoPreview;
    QLabel *m_logoName;
    AppButton *m_removeLogo;
    TermsAndPrivacyCheckbox *m_terms;
    PrimaryButton *m_create;

    std::optional<QByteArray> m_logoBytes;
    std::optional<QString> m_logoFileName;
    std::optional<QString> m_logoError;
    bool m_termsAccepted = false;
    bool m_termsErrorShown = false;
    bool m_busy = false;
    // The account exists: the form only moves on to the mode choice from here.
    bool m_signedUp = false;
};

} // namespace quorvel
