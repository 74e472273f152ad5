#include "features/auth/presentation/forgot_password_dialog.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/validators.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/auth/presentation/auth_controllers.h"
#include "features/auth/presentation/auth_form_support.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kContentWidth = 360;
constexpr int kDialogPadding = 24;
} // namespace

ForgotPasswordDialog::ForgotPasswordDialog(AppContainer &container, QWidget *parent)
    : DialogCard(kContentWidth + 2 * kDialogPadding, parent)
    , m_controller(new ForgotPasswordController(container, this))
{
    setObjectName(QStringLiteral("forgotPasswordDialog"));
    buildFormContent();
}

void ForgotPasswordDialog::buildFormContent()
{
    m_form = new QWidget(this);
    auto *column = new QVBoxLayout(m_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeLabel(QStringLiteral("Reset your password"), AppTextStyles::heading(), m_form, true));
    column->addSpacing(8);
    column->addWidget(makeLabel(QStringLiteral("Enter the email associated with your account and we'll send a link to "
                                               "reset your password."),
        AppTextStyles::caption(), m_form, true));
    column->addSpacing(20);

    m_email = new AppTextField(QStringLiteral("Email"), m_form);
    m_email->setHint(QStringLiteral("you@example.com"));
    m_email->setKeyboardType(InputKind::Email);
    m_email->setPrefixIcon(QStringLiteral("mail_outline"));
    m_email->setTextInputAction(InputAction::Done);
    m_email->setValidator([this](const QString &) { return m_submittedEmailProblem; });
    m_email->setOnSubmitted(
        [this](const QString &) { fireAndForget(handleSubmit(), QStringLiteral("ForgotPasswordDialog: send link")); });
    column->addWidget(m_email);
    column->addSpacing(20);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_cancel = new AppButton(QStringLiteral("Cancel"), AppButton::Variant::Text, QString(), m_form);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { close(std::nullopt); });
    m_send = new PrimaryButton(
        QStringLiteral("Send link"),
        [this] { fireAndForget(handleSubmit(), QStringLiteral("ForgotPasswordDialog: send link")); }, m_form);
    // Two equal halves, whatever each label asks for.
    for (QWidget *half : {static_cast<QWidget *>(m_cancel), static_cast<QWidget *>(m_send)}) {
        half->setSizePolicy(QSizePolicy::Ignored, half->sizePolicy().verticalPolicy());
        row->addWidget(half, 1);
    }
    column->addLayout(row);
    body()->addWidget(m_form);
}

void ForgotPasswordDialog::buildSuccessContent()
{
    m_success = new QWidget(this);
    auto *column = new QVBoxLayout(m_success);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *icon = new IconView(QStringLiteral("mark_email_read_outlined"), 48, AppTheme::successGreen, m_success);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    QLabel *title = makeLabel(QStringLiteral("Check your email"), AppTextStyles::heading(), m_success, true);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(8);
    m_successText = makeLabel(QStringLiteral("If an account exists for %1, a password reset link is on its way.")
                                  .arg(m_email->text().trimmed()),
        AppTextStyles::caption(), m_success, true);
    m_successText->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_successText);
    column->addSpacing(20);
    column->addWidget(new PrimaryButton(
        QStringLiteral("Done"), [this] { close(std::nullopt); }, m_success));
    m_form->hide();
    body()->addWidget(m_success);
    updateGeometry();
}

QString ForgotPasswordDialog::successText() const
{
    return m_successText ? m_successText->text() : QString();
}

void ForgotPasswordDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_email->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_send->setLoading(busy);
}

QCoro::Task<> ForgotPasswordDialog::handleSubmit()
{
    if (m_busy || m_sent)
        co_return;
    // Judged only when sent: typing keeps the last verdict until the next try.
    m_submittedEmailProblem = Validators::email(m_email->text());
    if (!m_email->validate())
        co_return;

    QPointer<ForgotPasswordDialog> self(this);
    QPointer<ForgotPasswordController> controller(m_controller);
    const QString email = m_email->text();
    setBusy(true);
    co_await controller->submit(email);
    if (!self || !controller)
        co_return;
    setBusy(false);
    const auto &state = controller->state();
    if (state.hasError()) {
        showAuthMessage(
            this, authErrorMessage(state.error(), QStringLiteral("Unable to send the reset email. Please try again.")));
        co_return;
    }
    m_sent = true;
    buildSuccessContent();
}

QCoro::Task<> showForgotPasswordDialog(AppContainer &container, QWidget *context)
{
    DialogOptions options;
    options.name = QStringLiteral("forgotPassword");
    auto *dialog = new ForgotPasswordDialog(container);
    co_await showAppDialog(context, dialog, options);
}

} // namespace quorvel
