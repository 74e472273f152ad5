#include "features/support/presentation/support_screen.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/config/supabase_bootstrap.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/url_opener.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/file_picker.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/page_scroll_area.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/support/domain/support_screenshot.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kCardRadius = 16;
constexpr int kPreviewHeight = 160;

RoundedBox *card(QWidget *parent)
{
    auto *box = new RoundedBox(AppTheme::white, AppTheme::border, kCardRadius, parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    return box;
}

} // namespace

// ---- ScreenshotField ------------------------------------------------------------------------

ScreenshotField::ScreenshotField(std::function<void()> onPick, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent)
{
    // One of the two shows at a time; the hidden one takes no room.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_attachHost = new QWidget(this);
    auto *attachHost = m_attachHost;
    auto *attachRow = new QHBoxLayout(attachHost);
    attachRow->setContentsMargins(0, 0, 0, 0);
    m_attach = new AppButton(
        QStringLiteral("Attach Screenshot"), AppButton::Variant::Outlined, QStringLiteral("attach_file"), attachHost);
    attachRow->addWidget(m_attach);
    attachRow->addStretch(1);
    column->addWidget(attachHost);

    m_box = new RoundedBox(AppTheme::lightFill, AppTheme::border, 12, this);
    auto *boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(12, 12, 12, 8);
    boxLayout->setSpacing(8);
    m_preview = new QLabel(m_box);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setFixedHeight(kPreviewHeight);
    boxLayout->addWidget(m_preview);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    m_name = makeLabel(QString(), AppTextStyles::caption().withColor(AppTheme::ink), m_box);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_name, 1);
    m_replace = new AppButton(QStringLiteral("Replace"), AppButton::Variant::Text, QString(), m_box);
    row->addWidget(m_replace);
    m_remove = new AppButton(QStringLiteral("Remove"), AppButton::Variant::Text, QString(), m_box);
    m_remove->setAccent(AppTheme::dangerRed);
    row->addWidget(m_remove);
    boxLayout->addLayout(row);
    column->addWidget(m_box);

    connect(m_attach, &AppButton::clicked, this, [onPick] { onPick(); });
    connect(m_replace, &AppButton::clicked, this, [onPick] { onPick(); });
    connect(m_remove, &AppButton::clicked, this, [onRemove] { onRemove(); });
}

void ScreenshotField::show(const std::optional<QByteArray> &bytes, const std::optional<QString> &fileName, bool enabled)
{
    m_attach->setEnabled(enabled);
    m_replace->setEnabled(enabled);
    m_remove->setEnabled(enabled);
    m_attachHost->setVisible(!bytes);
    m_box->setVisible(bytes.has_value());
    if (!bytes) {
        m_preview->clear();
        return;
    }
    QPixmap picture;
    picture.loadFromData(*bytes);
    m_preview->setPixmap(picture.isNull() ? QPixmap()
                                          : picture.scaled(QSize(560, kPreviewHeight) * devicePixelRatioF(),
                                              Qt::KeepAspectRatio, Qt::SmoothTransformation));
    const QString name = fileName && !fileName->isEmpty() ? *fileName : QStringLiteral("Screenshot attached");
    m_name->setText(elideStyledText(name, AppTextStyles::caption(), qMax(80, m_box->width() - 200)));
    m_name->setToolTip(name);
}

bool ScreenshotField::showsPicture() const
{
    return !m_box->isHidden();
}

QString ScreenshotField::nameText() const
{
    return m_name->toolTip();
}

// ---- ContactRow -----------------------------------------------------------------------------

ContactRow::ContactRow(
    const QString &icon, const QString &label, const QString &value, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent)
    , m_value(value)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setText(label);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(new IconView(icon, 22, AppTheme::brandBlue, this));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(makeLabel(label, AppTextStyles::caption().withSize(12), this));
    lines->addWidget(makeLabel(value, AppTextStyles::body().withWeight(600).withColor(AppTheme::brandBlue), this));
    row->addLayout(lines, 1);
    row->addWidget(new IconView(QStringLiteral("chevron_right"), 22, AppTheme::faint, this));
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void ContactRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = underMouse() ? AppTheme::blueTint : AppTheme::white;
    paintRoundedBox(painter, rect(), 12, fill, AppTheme::border);
}

// ---- SupportScreen --------------------------------------------------------------------------

SupportScreen::SupportScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_contact(SupportContact::fromBuild())
{
    setObjectName(QStringLiteral("SupportScreen"));
    setBackgroundFill(this, AppTheme::lightFill);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_appBar = new AppBar(QStringLiteral("Customer Support"), this);
    root->addWidget(m_appBar);

    auto *page = new RoundedBox(AppTheme::lightFill, QColor(), 0);
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(20, 24, 20, 24);
    auto *columnHost = new QWidget(page);
    columnHost->setMaximumWidth(kMaxWidth);
    columnHost->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pageLayout->addStretch(1);
    pageLayout->addWidget(columnHost, 1000, Qt::AlignTop);
    pageLayout->addStretch(1);
    auto *column = new QVBoxLayout(columnHost);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(makeLabel(QStringLiteral("How can we help?"), AppTextStyles::heading(), columnHost));
    column->addSpacing(8);
    column->addWidget(
        makeLabel(QStringLiteral("Facing an issue with Quorvel? Describe what happened below \u2014 in any "
                                 "language you're comfortable with \u2014 and our team will get back to you."),
            AppTextStyles::subtitle(), columnHost, true));
    column->addSpacing(20);

    RoundedBox *messageCard = card(columnHost);
    auto *form = static_cast<QVBoxLayout *>(messageCard->layout());
    m_banner = new InlineErrorBanner(messageCard);
    form->addWidget(m_banner);
    if (m_container.read(activeDataModeProvider)->mode() == DataMode::offline) {
        m_offlineNote = makeLabel(QStringLiteral("Sending a message needs an internet connection. If you are offline, "
                                                 "use the email or WhatsApp details below instead."),
            AppTextStyles::caption().withColor(AppTheme::warningAmber.darker(160)), messageCard, true);
        form->addWidget(m_offlineNote);
        form->addSpacing(16);
    }
    m_message = new AppTextArea(QStringLiteral("Describe the issue *"), 7, messageCard);
    m_message->setMinLines(5);
    m_message->setHint(QStringLiteral("What went wrong? What were you trying to do?"));
    form->addWidget(m_message);
    form->addSpacing(18);
    form->addWidget(makeLabel(QStringLiteral("Screenshot (optional)"), AppTextStyles::fieldLabel(), messageCard));
    form->addSpacing(8);
    m_screenshot
        = new ScreenshotField([this] { fireAndForget(pickScreenshot(), QStringLiteral("support screenshot pick")); },
            [this] { removeScreenshot(); }, messageCard);
    form->addWidget(m_screenshot);
    form->addSpacing(22);
    m_send = new PrimaryButton(
        QStringLiteral("Send Message"), [this] { send(); }, messageCard);
    form->addWidget(m_send);
    column->addWidget(messageCard);
    column->addSpacing(20);

    RoundedBox *contactCard = card(columnHost);
    auto *contacts = static_cast<QVBoxLayout *>(contactCard->layout());
    auto *heading = new QHBoxLayout;
    heading->setSpacing(10);
    heading->addWidget(new IconView(QStringLiteral("support_agent_rounded"), 24, AppTheme::brandBlue, contactCard));
    heading->addWidget(
        makeLabel(QStringLiteral("Quorvel Support"), AppTextStyles::body().withSize(16).withWeight(600), contactCard),
        1);
    contacts->addLayout(heading);
    contacts->addSpacing(14);
    m_emailRow = new ContactRow(
        QStringLiteral("email_outlined"), QStringLiteral("Email"), m_contact.email,
        [this] { openContact(m_contact.mailUrl(), QStringLiteral("your email app")); }, contactCard);
    contacts->addWidget(m_emailRow);
    contacts->addSpacing(10);
    m_whatsAppRow = new ContactRow(
        QStringLiteral("chat_outlined"), QStringLiteral("WhatsApp"), m_contact.whatsAppNumber,
        [this] { openContact(m_contact.whatsAppUrl(), QStringLiteral("WhatsApp")); }, contactCard);
    contacts->addWidget(m_whatsAppRow);
    column->addWidget(contactCard);
    column->addStretch(1);

    auto *scroll = makeTransparentScrollArea(page, Qt::ScrollBarAlwaysOff, this);
    root->addWidget(scroll, 1);
    showScreenshot();
}

QString SupportScreen::offlineMessage()
{
    return QStringLiteral("Support requests need an internet connection and an online sign-in. Please use the email "
                          "or WhatsApp details below instead.");
}

bool SupportScreen::showsOfflineNote() const
{
    return m_offlineNote != nullptr;
}

void SupportScreen::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_banner->setMessage(m_error);
}

void SupportScreen::setSending(bool sending)
{
    m_sending = sending;
    m_send->setLoading(sending);
    m_message->setEnabled(!sending);
    showScreenshot();
}

void SupportScreen::showScreenshot()
{
    m_screenshot->show(m_screenshotBytes, m_screenshotName, !m_sending);
}

QString SupportScreen::labName() const
{
    if (m_container.isBuilt(labProfileProvider)) {
        const AsyncValue<LabProfile> &profile = m_container.read(labProfileProvider)->value();
        if (profile.hasValue() && !profile.isLoading() && !profile.hasError() && !profile.value().labName.isEmpty())
            return profile.value().labName;
    }
    return QStringLiteral("Quorvel User");
}

QString SupportScreen::userEmail() const
{
    if (m_container.isBuilt(labProfileProvider)) {
        const AsyncValue<LabProfile> &profile = m_container.read(labProfileProvider)->value();
        if (profile.hasValue() && !profile.isLoading() && !profile.hasError() && !profile.value().email.isEmpty())
            return profile.value().email;
    }
    if (m_container.read(activeDataModeProvider)->mode() == DataMode::online) {
        try {
            const std::optional<AuthUser> user = m_container.read(supabaseClientProvider)->currentUser();
            if (user && !user->email.isEmpty())
                return user->email;
        } catch (...) {
            // No client: nobody's address is known.
        }
    }
    return m_contact.placeholderSender;
}

void SupportScreen::send()
{
    if (m_sending)
        return;
    const QString message = m_message->text().trimmed();
    if (message.isEmpty()) {
        setError(QStringLiteral("Please describe the issue before sending."));
        return;
    }
    // An offline PC has no backend session to send with: say so instead of trying.
    if (m_container.read(activeDataModeProvider)->mode() == DataMode::offline) {
        setError(offlineMessage());
        return;
    }
    setSending(true);
    setError(std::nullopt);
    fireAndForget(runSend(QPointer<SupportScreen>(this), &m_container, message), QStringLiteral("support send"));
}

QCoro::Task<> SupportScreen::runSend(QPointer<SupportScreen> self, AppContainer *container, QString message)
{
    const QString labName = self->labName();
    const QString userEmail = self->userEmail();
    const std::optional<QByteArray> bytes = self->m_screenshotBytes;
    const std::optional<QString> fileName = self->m_screenshotBytes ? self->m_screenshotName : std::nullopt;
    std::exception_ptr failure;
    try {
        auto submit = container->read(submitSupportRequestUseCaseProvider);
        QCoro::Task<SupportRequest> call = (*submit)(labName, userEmail, message, bytes, fileName);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->setSending(false);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const SupportFailure &error) {
            self->setError(error.message());
        } catch (...) {
            self->setError(QStringLiteral("Unable to send your message. Please try again."));
        }
        co_return;
    }
    self->m_message->setText(QString());
    self->m_screenshotBytes.reset();
    self->m_screenshotName.reset();
    self->showScreenshot();
    showSuccessMessage(self, QStringLiteral("Your message has been sent to Quorvel support."));
}

QCoro::Task<> SupportScreen::pickScreenshot()
{
    setError(std::nullopt);
    QPointer<SupportScreen> self(this);
    std::optional<QString> path;
    try {
        QCoro::Task<std::optional<QString>> pick = FilePicker::current().pickImage(this);
        path = co_await std::move(pick);
    } catch (...) {
        if (self)
            self->setError(QStringLiteral("Unable to open the file picker. Please try again."));
        co_return;
    }
    if (!self || !path)
        co_return;
    const QString fileName = screenshotFileName(*path);
    if (const std::optional<QString> problem = screenshotNameProblem(fileName)) {
        setError(*problem);
        co_return;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(QStringLiteral("Unable to read that file. Please choose another picture."));
        co_return;
    }
    // One byte past the limit is enough to know it is too large.
    const QByteArray bytes = file.read(kMaxScreenshotBytes + 1);
    if (const std::optional<QString> problem = screenshotContentProblem(bytes)) {
        setError(*problem);
        co_return;
    }
    m_screenshotBytes = bytes;
    m_screenshotName = fileName;
    showScreenshot();
}

void SupportScreen::removeScreenshot()
{
    m_screenshotBytes.reset();
    m_screenshotName.reset();
    showScreenshot();
}

void SupportScreen::openContact(const QUrl &url, const QString &target)
{
    if (!UrlOpener::current().open(url))
        showFailureMessage(this, QStringLiteral("Could not open ") + target + QLatin1Char('.'));
}

} // namespace quorvel
