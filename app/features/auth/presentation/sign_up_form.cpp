#include "features/auth/presentation/sign_up_form.h"

#include "core/async/shared_task.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/storage/remember_me_local_storage.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/errors.h"
#include "core/utils/image_processor.h"
#include "core/utils/validators.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/file_picker.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/auth/presentation/auth_controllers.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/choose_mode_screen.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kLogoPreviewSize = 44;
const QString kTermsError = QStringLiteral("You must accept the Terms of Service and Privacy Policy to continue.");

QString linkHtml(const QString &name)
{
    return QStringLiteral("<a href=\"%1\" style=\"color:%2; font-weight:600; text-decoration:none;\">%1</a>")
        .arg(name, AppTheme::brandBlue.name());
}

} // namespace

// ---- terms -------------------------------------------------------------------------------------

TermsAndPrivacyCheckbox::TermsAndPrivacyCheckbox(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("termsAndPrivacy"));
    auto *grid = new QHBoxLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    m_box = new QCheckBox(this);
    grid->addWidget(m_box, 0, Qt::AlignTop);
    auto *text = new QWidget(this);
    auto *column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_sentence
        = makeLabel(QStringLiteral("I agree to the %1 and %2")
                        .arg(linkHtml(QStringLiteral("Terms of Service")), linkHtml(QStringLiteral("Privacy Policy"))),
            AppTextStyles::caption(), text, true);
    m_sentence->setTextFormat(Qt::RichText);
    m_sentence->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_sentence->installEventFilter(this);
    column->addWidget(m_sentence);
    m_error = makeLabel(QString(), AppTextStyles::errorText(), text, true);
    m_error->hide();
    column->addWidget(m_error);
    grid->addWidget(text, 1);

    connect(m_sentence, &QLabel::linkActivated, this, [this](const QString &name) {
        m_linkActivated = true;
        fireAndForget(showPlaceholderDocument(name), QStringLiteral("Terms: placeholder document"));
    });
    connect(m_box, &QCheckBox::clicked, this, [this](bool on) { Q_EMIT changed(on); });
}

void TermsAndPrivacyCheckbox::setValue(bool value)
{
    const QSignalBlocker blocker(m_box);
    m_box->setChecked(value);
}

void TermsAndPrivacyCheckbox::setErrorText(const std::optional<QString> &text)
{
    m_error->setText(text.value_or(QString()));
    m_error->setVisible(text.has_value());
}

std::optional<QString> TermsAndPrivacyCheckbox::errorText() const
{
    if (m_error->isHidden())
        return std::nullopt;
    return m_error->text();
}

void TermsAndPrivacyCheckbox::setInteractive(bool enabled)
{
    m_interactive = enabled;
    m_box->setEnabled(enabled);
}

bool TermsAndPrivacyCheckbox::eventFilter(QObject *watched, QEvent *event)
{
    // A click on the sentence outside the links toggles the box. The label reports a link only
    // after this filter has run, so the decision waits for the event loop's next turn.
    if (watched == m_sentence && event->type() == QEvent::MouseButtonRelease && m_interactive) {
        m_linkActivated = false;
        QTimer::singleShot(0, this, [this] {
            if (!m_linkActivated && m_interactive) {
                setValue(!value());
                Q_EMIT changed(value());
            }
        });
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> TermsAndPrivacyCheckbox::showPlaceholderDocument(QString name)
{
    ConfirmDialogSpec spec;
    auto *card = new DialogCard(480);
    card->setObjectName(name);
    card->body()->addWidget(makeLabel(name, AppTextStyles::heading(), card, true));
    card->body()->addSpacing(12);
    card->body()->addWidget(makeLabel(QStringLiteral("This is placeholder %1 content for Quorvel. Replace this dialog "
                                                     "with a link to your published legal document before launch.")
                                          .arg(name),
        AppTextStyles::body().withColor(AppTheme::muted), card, true));
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *close = new AppButton(QStringLiteral("Close"), AppButton::Variant::Text, QString(), card);
    QObject::connect(close, &QAbstractButton::clicked, card, [card] { card->close(std::nullopt); });
    actions->addWidget(close);
    card->footer()->addLayout(actions);
    DialogOptions options;
    options.name = name;
    co_await showAppDialog(this, card, options);
}

// ---- form --------------------------------------------------------------------------------------

SignUpForm::SignUpForm(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_controller(new SignUpController(container, this))
{
    setObjectName(QStringLiteral("signUpForm"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Each field keeps the room of its message, so nothing moves as messages come and go while
    // the user types; that room stands in for most of the gap between fields.
    auto *fields = new QVBoxLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(4);
    column->addLayout(fields);
    const auto field = [this, fields](const QString &label, const QString &hint, const QString &icon,
                           AppTextField::Validator validator) {
        auto *f = new AppTextField(label, this);
        f->setHint(hint);
        f->setPrefixIcon(icon);
        f->setValidator(std::move(validator));
        f->setTextInputAction(InputAction::Next);
        f->setReservesMessageSpace(true);
        fields->addWidget(f);
        return f;
    };
    m_labName = field(QStringLiteral("Lab Name"), QStringLiteral("e.g. City Diagnostics Lab"),
        QStringLiteral("biotech_outlined"),
        [](const QString &t) { return Validators::name(t, QStringLiteral("Lab name")); });
    m_ownerName
        = field(QStringLiteral("Owner Name"), QStringLiteral("e.g. Dr. Alex Morgan"), QStringLiteral("person_outline"),
            [](const QString &t) { return Validators::name(t, QStringLiteral("Owner name")); });
    m_mobile = field(QStringLiteral("Mobile Number"), QStringLiteral("+1 555 010 0199"),
        QStringLiteral("phone_outlined"), fieldValidator(&Validators::mobile));
    m_mobile->setKeyboardType(InputKind::Phone);
    m_mobile->setAutofillHints({QStringLiteral("telephoneNumber")});
    m_email = field(QStringLiteral("Email"), QStringLiteral("you@example.com"), QStringLiteral("mail_outline"),
        fieldValidator(&Validators::email));
    m_email->setKeyboardType(InputKind::Email);
    m_email->setAutofillHints({QStringLiteral("email")});
    m_password = field(QStringLiteral("Password"), QStringLiteral("Create a strong password"),
        QStringLiteral("lock_outline"), fieldValidator(&Validators::password));
    m_password->setObscureText(true);
    m_password->setTextInputAction(InputAction::Done);
    m_password->setAutofillHints({QStringLiteral("newPassword")});
    m_password->setOnSubmitted(
        [this](const QString &) { fireAndForget(handleSubmit(), QStringLiteral("SignUpForm: create account")); });

    auto *rules = makeLabel(
        QStringLiteral("At least 8 characters, with upper & lower case letters, a number and a special character."),
        AppTextStyles::caption(), this, true);
    column->addWidget(rules);

    auto *logoBlock = new QWidget(this);
    auto *logoColumn = new QVBoxLayout(logoBlock);
    logoColumn->setContentsMargins(0, 0, 0, 0);
    logoColumn->setSpacing(6);
    logoColumn->addWidget(makeLabel(QStringLiteral("Lab Logo (Optional)"), AppTextStyles::fieldLabel(), logoBlock));
    logoColumn->addWidget(makeLabel(QStringLiteral("Shown on your lab's generated reports instead of the Quorvel mark. "
                                                   "You can add or change this anytime from Report Settings."),
        AppTextStyles::caption(), logoBlock, true));
    m_logoErrorLabel = makeLabel(QString(), AppTextStyles::errorText(), logoBlock, true);
    m_logoErrorLabel->hide();
    logoColumn->addWidget(m_logoErrorLabel);

    m_logoHolder = new QWidget(logoBlock);
    auto *holderLayout = new QVBoxLayout(m_logoHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_addLogo = new AppButton(
        QStringLiteral("Add Lab Logo"), AppButton::Variant::Outlined, QStringLiteral("image_outlined"), m_logoHolder);
    m_addLogo->setObjectName(QStringLiteral("addLogo"));
    m_addLogo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_addLogo, &QAbstractButton::clicked, this,
        [this] { fireAndForget(pickLogo(), QStringLiteral("SignUpForm: pick logo")); });
    holderLayout->addWidget(m_addLogo);
    m_logoRow = new QWidget(m_logoHolder);
    m_logoRow->setObjectName(QStringLiteral("logoRow"));
    m_logoRow->setStyleSheet(
        QStringLiteral("#logoRow { border: 1px solid %1; border-radius: 12px; }").arg(AppTheme::border.name()));
    m_logoRow->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(m_logoRow);
    row->setContentsMargins(10, 8, 8, 8);
    row->setSpacing(12);
    m_logoPreview = new QLabel(m_logoRow);
    m_logoPreview->setFixedSize(kLogoPreviewSize, kLogoPreviewSize);
    m_logoPreview->setAlignment(Qt::AlignCenter);
    row->addWidget(m_logoPreview);
    m_logoName = makeLabel(QString(), AppTextStyles::body(), m_logoRow);
    m_logoName->setMinimumWidth(20);
    m_logoName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_logoName, 1);
    m_removeLogo = new AppButton(QStringLiteral("Remove"), AppButton::Variant::Text, QString(), m_logoRow);
    m_removeLogo->setAccent(AppTheme::dangerRed);
    connect(m_removeLogo, &QAbstractButton::clicked, this, [this] { removeLogo(); });
    row->addWidget(m_removeLogo);
    holderLayout->addWidget(m_logoRow);
    logoColumn->addWidget(m_logoHolder);
    column->addWidget(logoBlock);

    m_terms = new TermsAndPrivacyCheckbox(this);
    connect(m_terms, &TermsAndPrivacyCheckbox::changed, this, [this](bool value) {
        m_termsAccepted = value;
        if (value)
            m_termsErrorShown = false;
        refreshTermsError();
    });
    column->addWidget(m_terms);

    m_create = new PrimaryButton(
        QStringLiteral("Create Account"),
        [this] { fireAndForget(handleSubmit(), QStringLiteral("SignUpForm: create account")); }, this);
    column->addWidget(m_create);

    refreshLogo();
}

void SignUpForm::refreshLogo()
{
    m_logoErrorLabel->setText(m_logoError.value_or(QString()));
    m_logoErrorLabel->setVisible(m_logoError.has_value());
    const bool hasLogo = m_logoBytes.has_value();
    m_addLogo->setVisible(!hasLogo);
    m_logoRow->setVisible(hasLogo);
    if (hasLogo) {
        // Read at twice the preview's size at most: a large photo is never decoded whole.
        QPixmap picture;
        try {
            picture = QPixmap::fromImage(ImageProcessor::decodeScaled(*m_logoBytes, 2 * kLogoPreviewSize));
        } catch (const ImageProcessingError &) {
            // Not a picture the decoder reads: the sign-up skips it too; the frame stays empty.
        }
        m_logoPreview->setPixmap(picture.isNull()
                ? QPixmap()
                : picture.scaled(kLogoPreviewSize, kLogoPreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        const QString name = m_logoFileName.value_or(QStringLiteral("Logo selected"));
        m_logoName->setText(m_logoName->fontMetrics().elidedText(name, Qt::ElideRight, qMax(40, m_logoName->width())));
        m_logoName->setToolTip(name);
    }
}

void SignUpForm::refreshTermsError()
{
    m_terms->setValue(m_termsAccepted);
    m_terms->setErrorText(m_termsErrorShown ? std::optional<QString>(kTermsError) : std::nullopt);
}

void SignUpForm::setBusy(bool busy)
{
    m_busy = busy;
    for (AppTextField *f : {m_labName, m_ownerName, m_mobile, m_email, m_password})
        f->setEnabled(!busy);
    m_addLogo->setEnabled(!busy);
    m_removeLogo->setEnabled(!busy);
    m_terms->setInteractive(!busy);
    m_create->setLoading(busy);
}

QCoro::Task<> SignUpForm::pickLogo()
{
    if (m_busy)
        co_return;
    QPointer<SignUpForm> self(this);
    m_logoError.reset();
    refreshLogo();
    std::optional<QString> path;
    try {
        QCoro::Task<std::optional<QString>> picking = FilePicker::current().pickImage(this);
        path = co_await std::move(picking);
    } catch (...) {
        if (self) {
            m_logoError = QStringLiteral("Unable to open the file picker. Please try again.");
            refreshLogo();
        }
        co_return;
    }
    if (!self || !path)
        co_return;

    // Either separator ends a folder name: paths come with "/" here and "\" on Windows.
    const qsizetype cut = std::max(path->lastIndexOf(QLatin1Char('/')), path->lastIndexOf(QLatin1Char('\\')));
    const QString name = path->mid(cut + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QStringList kAccepted
        = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")};
    if (!kAccepted.contains(extension)) {
        m_logoError = QStringLiteral("Please choose a PNG, JPG, JPEG, or WEBP image.");
        refreshLogo();
        co_return;
    }
    QFile file(*path);
    // The size is checked before reading, so a huge file is never loaded whole.
    if (!file.open(QIODevice::ReadOnly)) {
        m_logoError = QStringLiteral("Unable to read the selected image. Please try again.");
    } else if (file.size() > kMaxLogoBytes) {
        m_logoError = QStringLiteral("Logo image must be smaller than 5 MB.");
    } else {
        m_logoBytes = file.readAll();
        m_logoFileName = name;
    }
    refreshLogo();
}

void SignUpForm::removeLogo()
{
    m_logoBytes.reset();
    m_logoFileName.reset();
    refreshLogo();
}

QCoro::Task<> SignUpForm::handleSubmit()
{
    if (m_busy || m_signedUp)
        co_return;
    bool valid = true;
    for (AppTextField *f : {m_labName, m_ownerName, m_mobile, m_email, m_password})
        valid = f->validate() && valid;
    const bool accepted = m_termsAccepted;
    m_termsErrorShown = !accepted;
    refreshTermsError();
    if (!valid || !accepted) {
        showAuthMessage(this,
            !valid ? QStringLiteral("Please fix the highlighted fields before continuing.")
                   : QStringLiteral("Please accept the Terms of Service and Privacy Policy to continue."));
        co_return;
    }

    QPointer<SignUpForm> self(this);
    QPointer<SignUpController> controller(m_controller);
    const QString email = m_email->text();
    const QString labName = m_labName->text();
    const QString mobile = m_mobile->text();
    const QString ownerName = m_ownerName->text();
    const QString password = m_password->text();
    const std::optional<QByteArray> logo = m_logoBytes;
    setBusy(true);

    {
        QCoro::Task<> storing = storeRememberMe(m_container, true, QStringLiteral("SignUpForm"));
        co_await std::move(storing);
    }
    if (!self || !controller)
        co_return;

    co_await controller->submit(email, labName, logo, mobile, ownerName, password);
    if (!self || !controller)
        co_return;
    // Busy ends with the controller's outcome; after a success the modal dialog and the
    // mode choice follow, and no second sign-up can start.
    setBusy(false);
    const auto &state = controller->state();
    if (state.hasError() || !state.hasValue() || !state.value()) {
        showAuthMessage(this,
            authErrorMessage(
                state.error(), QStringLiteral("Sign up failed. Please check your connection and try again.")));
        co_return;
    }
    m_signedUp = true;
    const SignUpResult result = *state.value();
    co_await showSuccessDialog(result);
}

QCoro::Task<> SignUpForm::showSuccessDialog(SignUpResult result)
{
    QPointer<SignUpForm> self(this);
    auto *card = new DialogCard(420);
    card->setObjectName(QStringLiteral("signUpSuccess"));
    card->body()->addWidget(
        new IconView(QStringLiteral("check_circle"), 56, AppTheme::successGreen, card), 0, Qt::AlignHCenter);
    card->body()->addSpacing(12);
    QLabel *title = makeLabel(
        result.needsEmailVerification ? QStringLiteral("Verify your email") : QStringLiteral("Account created!"),
        AppTextStyles::heading(), card, true);
    title->setAlignment(Qt::AlignHCenter);
    card->body()->addWidget(title);
    card->body()->addSpacing(8);
    QLabel *text
        = makeLabel(result.needsEmailVerification ? QStringLiteral(
                        "We've sent a verification link to %1. Please confirm your email to activate your account.")
                                                        .arg(m_email->text().trimmed())
                                                  : QStringLiteral("Welcome to Quorvel!"),
            AppTextStyles::body().withColor(AppTheme::muted), card, true);
    text->setAlignment(Qt::AlignHCenter);
    card->body()->addWidget(text);
    auto *proceed = new PrimaryButton(
        QStringLiteral("Continue"), [card] { card->close(std::nullopt); }, card);
    card->footer()->addWidget(proceed);

    DialogOptions options;
    options.barrierDismissible = false;
    options.name = QStringLiteral("signUpSuccess");
    co_await showAppDialog(this, card, options);
    if (!self)
        co_return;
    co_await continueToModeChoice(result);
}

QCoro::Task<> SignUpForm::continueToModeChoice(SignUpResult result)
{
    QPointer<SignUpForm> self(this);
    AppContainer &container = m_container;
    const QString email = m_email->text().trimmed();
    if (!result.needsEmailVerification) {
        // The new account is not left signed in: the user signs in from the mode they choose.
        try {
            const auto repository = container.read(authRepositoryProvider);
            co_await repository->logout();
        } catch (...) {
            StartupDiagnostics::log(QStringLiteral("SignUpForm: sign-out after sign-up failed (ignored): ")
                + describeError(std::current_exception()));
        }
    }
    if (!self)
        co_return;
    if (Navigator *navigator = Navigator::of(this))
        navigator->pushAndRemoveAll(new ChooseModeScreen(container, email, result.needsEmailVerification));
}

} // namespace quorvel
