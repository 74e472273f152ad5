#include "features/auth/presentation/sync_sign_in_dialog.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/auth_providers.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kContentWidth = 400;
constexpr int kDialogPadding = 24;
const QString kIncorrectCredentials = QStringLiteral("Incorrect email or password. Please try again.");
} // namespace

const QString SyncSignInDialog::kExplanation = QStringLiteral(
    "Sign in with the lab's account so this PC can renew its sync access and send what is waiting. Quorvel signs out "
    "again right away: this PC stays in Offline Mode and nothing else changes.");

SyncSignInDialog::SyncSignInDialog(
    AppContainer &container, std::optional<QString> email, QString afterwards, QWidget *parent)
    : DialogCard(kContentWidth + 2 * kDialogPadding, parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("SyncSignInDialog"));
    body()->addWidget(makeLabel(QStringLiteral("Sign in to sync"), AppTextStyles::heading().withSize(18), this, true));
    body()->addSpacing(8);
    QString explanation = kExplanation;
    if (!afterwards.isEmpty())
        explanation += QLatin1Char(' ') + afterwards;
    body()->addWidget(makeLabel(explanation, AppTextStyles::body().withColor(AppTheme::muted), this, true));
    body()->addSpacing(18);

    // The room of the message a mistyped address or password brings is kept, so that the fields
    // and "Sign in" stay where they are while the user tries again (a rarer, longer message adds
    // its second line).
    m_error = new InlineErrorBanner(this);
    body()->addWidget(new InlineErrorBannerSlot(m_error, {kIncorrectCredentials}, this));
    m_email = makeSignInEmailField(this);
    if (email)
        m_email->setText(email->trimmed());
    body()->addWidget(m_email);
    body()->addSpacing(14);
    m_password = makeSignInPasswordField(this);
    m_password->setOnSubmitted(
        [this](const QString &) { fireAndForget(handleSubmit(), QStringLiteral("SyncSignInDialog: sign in")); });
    body()->addWidget(m_password);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_cancel = new AppButton(QStringLiteral("Cancel"), AppButton::Variant::Text, QString(), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { close(QVariant(false)); });
    m_signIn = new PrimaryButton(
        QStringLiteral("Sign in"),
        [this] { fireAndForget(handleSubmit(), QStringLiteral("SyncSignInDialog: sign in")); }, this);
    m_signIn->setObjectName(QStringLiteral("signIn"));
    // Two equal halves, whatever each label asks for.
    for (QWidget *half : {static_cast<QWidget *>(m_cancel), static_cast<QWidget *>(m_signIn)}) {
        half->setSizePolicy(QSizePolicy::Ignored, half->sizePolicy().verticalPolicy());
        row->addWidget(half, 1);
    }
    footer()->addLayout(row);
}

void SyncSignInDialog::showEvent(QShowEvent *event)
{
    DialogCard::showEvent(event);
    // Only the password is left to type when the address is known.
    AppTextField *first = m_email->text().isEmpty() ? m_email : m_password;
    first->editor()->setFocus();
}

void SyncSignInDialog::keyPressEvent(QKeyEvent *event)
{
    // A sign-in under way finishes (and signs out) before the dialog can go.
    if (m_busy && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    DialogCard::keyPressEvent(event);
}

void SyncSignInDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_email->setEnabled(!busy);
    m_password->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_signIn->setLoading(busy);
}

QCoro::Task<> SyncSignInDialog::handleSubmit()
{
    if (m_busy)
        co_return;
    const bool emailOk = m_email->validate();
    if (!m_password->validate() || !emailOk)
        co_return;
    m_error->clear();
    QPointer<SyncSignInDialog> self(this);
    std::shared_ptr<SyncSignInService> service = m_container.read(syncSignInServiceProvider);
    const QString email = m_email->text();
    const QString password = m_password->text();
    setBusy(true);
    std::optional<QString> failure;
    try {
        QCoro::Task<> renewing = service->renewSyncAccess(email, password);
        co_await std::move(renewing);
    } catch (...) {
        failure = failureMessageOr<SyncSignInFailure>(std::current_exception(),
            QStringLiteral("Unable to sign in right now. Please check your connection and try again."));
    }
    if (!self)
        co_return;
    setBusy(false);
    if (failure) {
        m_error->setMessage(*failure);
        co_return;
    }
    close(QVariant(true));
}

QCoro::Task<bool> showSyncSignInDialog(
    QWidget *context, AppContainer &container, std::optional<QString> email, QString afterwards)
{
    DialogOptions options;
    options.name = QStringLiteral("SyncSignInDialog");
    options.barrierDismissible = false;
    auto *dialog = new SyncSignInDialog(container, std::move(email), std::move(afterwards));
    QCoro::Task<RouteResult> showing = showAppDialog(context, dialog, options);
    const RouteResult answer = co_await std::move(showing);
    co_return answer && answer->canConvert<bool>() && answer->toBool();
}

} // namespace quorvel
