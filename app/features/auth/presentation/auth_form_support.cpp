#include "features/auth/presentation/auth_form_support.h"

#include "core/utils/validators.h"

#include "core/diagnostics/startup_diagnostics.h"
#include "core/storage/remember_me_local_storage.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/painting.h"
#include "core/widgets/text_label.h"
#include "features/auth/domain/auth_failure.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

QString authErrorMessage(std::exception_ptr error, const QString &fallback)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AuthFailure &failure) {
        return failure.message();
    } catch (...) { }
    return fallback;
}

void showAuthMessage(QWidget *origin, const QString &text)
{
    showFailureMessage(origin, text);
}

AppTextField::Validator fieldValidator(std::function<std::optional<QString>(const std::optional<QString> &)> rule)
{
    return [rule = std::move(rule)](const QString &text) { return rule(text); };
}

QScrollArea *makeAuthScrollPage(QWidget *screen, QWidget *&page)
{
    // The account screens sit on the white scaffold, like every page but the dashboard.
    setBackgroundFill(screen, AppTheme::white);
    auto *outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(screen);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    page = new QWidget;
    page->setAutoFillBackground(false);
    return scroll;
}

QCoro::Task<> storeRememberMe(AppContainer &container, bool enabled, QString who)
{
    try {
        const std::shared_ptr<RememberMeLocalStorage> storage = container.read(rememberMeLocalStorageProvider);
        co_await storage->setRememberMe(enabled);
    } catch (...) {
        StartupDiagnostics::log(who + QStringLiteral(": could not store the remember-me choice: ")
            + describeError(std::current_exception()));
    }
}

AppButton *makeLinkButton(const QString &label, QWidget *parent)
{
    auto *button = new AppButton(label, AppButton::Variant::Text, QString(), parent);
    button->setAccent(AppTheme::brandBlue);
    button->setLabelWeight(QFont::DemiBold);
    button->setPadding(QMargins(4, 4, 4, 4));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

CaptionCheckBox::CaptionCheckBox(const QString &caption, QWidget *parent)
    : QWidget(parent)
    , m_box(new QCheckBox(this))
    , m_caption(makeLabel(caption, AppTextStyles::caption(), this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_box);
    row->addWidget(m_caption, 1);
    connect(m_box, &QCheckBox::toggled, this, &CaptionCheckBox::toggled);
}

void CaptionCheckBox::mousePressEvent(QMouseEvent *event)
{
    if (isEnabled() && event->button() == Qt::LeftButton)
        m_box->toggle();
    QWidget::mousePressEvent(event);
}

AppTextField *makeSignInEmailField(QWidget *parent)
{
    auto *field = new AppTextField(QStringLiteral("Email"), parent);
    field->setHint(QStringLiteral("you@example.com"));
    field->setKeyboardType(InputKind::Email);
    field->setPrefixIcon(QStringLiteral("mail_outline"));
    field->setValidator(fieldValidator(&Validators::email));
    field->setTextInputAction(InputAction::Next);
    field->setAutofillHints({QStringLiteral("email")});
    // An address is invalid until it is typed whole: its message must not push the fields below
    // up and down on the way.
    field->setReservesMessageSpace(true);
    return field;
}

AppTextField *makeSignInPasswordField(QWidget *parent)
{
    auto *field = new AppTextField(QStringLiteral("Password"), parent);
    field->setHint(QStringLiteral("Enter your password"));
    field->setObscureText(true);
    field->setPrefixIcon(QStringLiteral("lock_outline"));
    field->setValidator(fieldValidator(&Validators::loginPassword));
    field->setTextInputAction(InputAction::Done);
    field->setAutofillHints({QStringLiteral("password")});
    field->setReservesMessageSpace(true);
    return field;
}

} // namespace quorvel
