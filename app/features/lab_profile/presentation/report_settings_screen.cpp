#include "features/lab_profile/presentation/report_settings_screen.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/errors.h"
#include "core/utils/validators.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/file_picker.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/signature_picker_field.h"
#include "core/widgets/text_label.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/lab_profile/presentation/lab_logo_reader.h"
#include "features/lab_profile/presentation/logo_manager.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kPagePadding = 24;
constexpr int kCardPadding = 20;

const QString kLoadFailed = QStringLiteral("Unable to load your settings right now.");
const QString kSaveFailed = QStringLiteral("Unable to save your settings right now.");
const QString kUploadFailed = QStringLiteral("Unable to upload your logo right now.");
const QString kRemoveFailed = QStringLiteral("Unable to remove your logo right now.");

QLabel *sectionHeading(const QString &text, QWidget *parent)
{
    return makeLabel(text, AppTextStyles::body().withSize(16).withWeight(700), parent);
}

// A white card with the border colour and radius 16, its children padded inside.
QVBoxLayout *cardColumn(QWidget *card)
{
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(0);
    return column;
}

// The file name of a path as picked: either separator ends a folder name ("\" on Windows).
// Every screen showing the profile reads it again; the value in hand stays while it loads.
void reloadLabProfile(AppContainer &container)
{
    if (container.isBuilt(labProfileProvider))
        container.read(labProfileProvider)->reload();
}

QString fileNameOf(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}
} // namespace

ReportSettingsScreen::ReportSettingsScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("ReportSettingsScreen"));
    setBackgroundFill(this, AppTheme::lightFill);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The way back (its arrow, and Escape) is the app bar's.
    m_appBar = new AppBar(QStringLiteral("Report Settings"), this);
    root->addWidget(m_appBar);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_page = new QWidget;
    setBackgroundFill(m_page, AppTheme::lightFill);
    auto *centring = new QHBoxLayout(m_page);
    centring->setContentsMargins(kPagePadding, kPagePadding, kPagePadding, kPagePadding);
    centring->setSpacing(0);
    centring->addStretch(1);

    m_body = new QWidget(m_page);
    m_body->setObjectName(QStringLiteral("ReportSettingsPage"));
    m_body->setMaximumWidth(kMaxContentWidth);
    m_body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeLabel(QStringLiteral("Report Branding"), AppTextStyles::heading(), m_body));
    column->addSpacing(6);
    column->addWidget(makeLabel(
        QStringLiteral("Personalize what appears on your lab's generated reports — logo, contact details, footer text, "
                       "and disclaimer. Anything left blank falls back to the standard Quorvel defaults."),
        AppTextStyles::caption().withSize(14), m_body, true));
    column->addSpacing(20);

    auto *logoCard = new BorderedPanel(m_body);
    logoCard->setObjectName(QStringLiteral("LogoCard"));
    QVBoxLayout *logoColumn = cardColumn(logoCard);
    logoColumn->addWidget(sectionHeading(QStringLiteral("Lab Logo"), logoCard));
    logoColumn->addSpacing(4);
    logoColumn->addWidget(makeLabel(QStringLiteral("Shown on generated reports instead of the Quorvel mark."),
        AppTextStyles::caption(), logoCard, true));
    logoColumn->addSpacing(14);
    m_logo = new LogoManager([this] { fireAndForget(pickLogo(), QStringLiteral("ReportSettingsScreen: pick logo")); },
        [this] { fireAndForget(handleRemoveLogo(), QStringLiteral("ReportSettingsScreen: remove logo")); }, logoCard);
    logoColumn->addWidget(m_logo);
    // The logo on file is shown as the picture it is.
    m_storedLogo = new LabLogoPicture(container, this);
    connect(m_storedLogo, &LabLogoPicture::changed, this, &ReportSettingsScreen::refreshLogo);
    column->addWidget(logoCard);
    column->addSpacing(16);

    auto *formCard = new BorderedPanel(m_body);
    formCard->setObjectName(QStringLiteral("ContactCard"));
    QVBoxLayout *form = cardColumn(formCard);
    form->addWidget(sectionHeading(QStringLiteral("Contact Details"), formCard));
    form->addSpacing(14);
    m_address = new AppTextField(QStringLiteral("Address"), formCard);
    m_address->setHint(QStringLiteral("Optional"));
    m_address->setPrefixIcon(QStringLiteral("location_on_outlined"));
    form->addWidget(m_address);
    form->addSpacing(14);
    m_phone = new AppTextField(QStringLiteral("Phone"), formCard);
    m_phone->setHint(QStringLiteral("Optional"));
    m_phone->setKeyboardType(InputKind::Phone);
    m_phone->setPrefixIcon(QStringLiteral("phone_outlined"));
    m_phone->setValidator([](const QString &text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return std::nullopt;
        return Validators::mobile(text);
    });
    form->addWidget(m_phone);
    form->addSpacing(14);
    m_email = new AppTextField(QStringLiteral("Email *"), formCard);
    m_email->setHint(QStringLiteral("lab@example.com"));
    m_email->setKeyboardType(InputKind::Email);
    m_email->setPrefixIcon(QStringLiteral("email_outlined"));
    m_email->setValidator([](const QString &text) { return Validators::email(text); });
    form->addWidget(m_email);
    form->addSpacing(22);
    form->addWidget(sectionHeading(QStringLiteral("Report Footer"), formCard));
    form->addSpacing(14);
    // The footer shows its two lines and the disclaimer its three even while short or empty, so
    // the room each has on the report is plain before anything is typed.
    m_footer = new AppTextArea(QStringLiteral("Footer Text"), 2, formCard);
    m_footer->setMinLines(2);
    m_footer->setHint(QStringLiteral("Leave blank to show the page number here instead"));
    form->addWidget(m_footer);
    form->addSpacing(14);
    m_disclaimer = new AppTextArea(QStringLiteral("Disclaimer"), 3, formCard);
    m_disclaimer->setMinLines(3);
    m_disclaimer->setHint(QStringLiteral("Leave blank to use the standard Quorvel disclaimer"));
    form->addWidget(m_disclaimer);
    form->addSpacing(16);

    auto *pricePanel = new RoundedBox(AppTheme::blueTint, QColor(), 12, formCard);
    pricePanel->setObjectName(QStringLiteral("TestPricePanel"));
    auto *priceColumn = new QVBoxLayout(pricePanel);
    priceColumn->setContentsMargins(14, 12, 14, 12);
    priceColumn->setSpacing(2);
    // The caption takes the panel's full width under the title and the switch, so it wraps
    // within the panel on narrow pages.
    auto *priceRow = new QHBoxLayout;
    priceRow->setSpacing(12);
    priceRow->addWidget(
        makeLabel(QStringLiteral("Show Test Price on Reports"), AppTextStyles::fieldLabel(), pricePanel), 1);
    m_showTestPrice = new AppSwitch(true, pricePanel);
    m_showTestPrice->setObjectName(QStringLiteral("ShowTestPriceSwitch"));
    priceRow->addWidget(m_showTestPrice, 0, Qt::AlignVCenter);
    priceColumn->addLayout(priceRow);
    priceColumn->addWidget(makeLabel(QStringLiteral("When off, the test's price is left off every generated report — "
                                                    "for every test, automatically, going forward."),
        AppTextStyles::caption().withSize(12), pricePanel, true));
    form->addWidget(pricePanel);
    form->addSpacing(20);
    m_save = new PrimaryButton(
        QStringLiteral("Save Report Settings"),
        [this] { fireAndForget(handleSave(), QStringLiteral("ReportSettingsScreen: save")); }, formCard);
    form->addWidget(m_save);
    column->addWidget(formCard);
    column->addStretch(1);
    m_body->hide();

    centring->addWidget(m_body, 100);
    centring->addStretch(1);
    scroll->setWidget(m_page);
    root->addWidget(scroll, 1);

    m_watch = std::make_unique<ProviderWatch<LabProfileState>>(container, labProfileProvider, [this] { attach(); });
    attach();
}

ReportSettingsScreen::~ReportSettingsScreen()
{
    disconnect(m_profileConnection);
}

void ReportSettingsScreen::attach()
{
    disconnect(m_profileConnection);
    m_profile = m_watch->get();
    m_profileConnection = connect(m_profile.get(), &StateNotifier::changed, this, &ReportSettingsScreen::showState);
    showState();
}

std::optional<LabProfile> ReportSettingsScreen::currentProfile() const
{
    const AsyncValue<LabProfile> &state = m_profile->value();
    return state.hasValue() ? std::optional<LabProfile>(state.value()) : std::nullopt;
}

void ReportSettingsScreen::showState()
{
    const AsyncValue<LabProfile> &state = m_profile->value();
    // Once filled, the page stays: later reads only tell whether a logo is on file, and never
    // touch what the user typed.
    if (!m_initialized && state.hasValue() && !state.hasError()) {
        if (m_status) {
            m_status->hide();
            m_status->deleteLater();
        }
        initializeFrom(state.value());
        m_body->show();
    }
    if (m_initialized) {
        refreshLogo();
        return;
    }
    QWidget *status = nullptr;
    if (state.hasError()) {
        QLabel *message = makeLabel(
            failureMessageOr<LabProfileFailure>(state.error(), kLoadFailed), AppTextStyles::body(), nullptr, true);
        message->setAlignment(Qt::AlignCenter);
        status = message;
    } else {
        status = new CenteredProgress;
    }
    status->setObjectName(QStringLiteral("ReportSettingsStatus"));
    if (m_status) {
        m_status->hide();
        m_status->deleteLater();
    }
    m_status = status;
    static_cast<QBoxLayout *>(m_page->layout())->insertWidget(1, status, 100);
}

void ReportSettingsScreen::initializeFrom(const LabProfile &profile)
{
    if (m_initialized)
        return;
    m_initialized = true;
    m_address->setText(profile.address.value_or(QString()));
    m_phone->setText(profile.phoneNumber.value_or(QString()));
    m_email->setText(profile.email);
    m_footer->setText(profile.reportFooterText.value_or(QString()));
    m_disclaimer->setText(profile.reportDisclaimer.value_or(QString()));
    m_showTestPrice->setOn(profile.showTestPrice);
}

ReportSettingsInput ReportSettingsScreen::input() const
{
    return ReportSettingsInput {m_address->text(), m_phone->text(), m_email->text(), m_footer->text(),
        m_disclaimer->text(), m_showTestPrice->isOn()};
}

void ReportSettingsScreen::setSaving(bool saving)
{
    m_saving = saving;
    m_save->setLoading(saving);
    for (QWidget *input :
        std::initializer_list<QWidget *> {m_address, m_phone, m_email, m_footer, m_disclaimer, m_showTestPrice})
        input->setEnabled(!saving);
}

void ReportSettingsScreen::refreshLogo()
{
    const std::optional<LabProfile> profile = currentProfile();
    const bool onFile = !m_logoRemoved && profile && profile->logoPath.has_value();
    m_storedLogo->follow(onFile ? profile->logoPath : std::nullopt);
    m_logo->setState(m_pickedLogo, onFile, m_logoBusy, m_storedLogo->bytes());
}

QCoro::Task<> ReportSettingsScreen::handleSave()
{
    if (m_saving)
        co_return;
    bool valid = m_phone->validate();
    valid = m_email->validate() && valid;
    if (!valid)
        co_return;
    QPointer<ReportSettingsScreen> self(this);
    AppContainer &container = m_container;
    setSaving(true);
    const std::optional<LabProfile> earlier = currentProfile();
    const ReportSettingsInput typed = input();
    std::exception_ptr failure;
    try {
        std::shared_ptr<LabProfileRepository> repository = container.read(labProfileRepositoryProvider);
        QCoro::Task<LabProfile> saving = repository->updateReportSettings(
            typed.address, typed.email, typed.phone, typed.disclaimer, typed.footer, typed.showTestPrice);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        recordAudit(container, reportSettingsSavedAudit(earlier, typed));
        reloadLabProfile(container);
    }
    if (!self)
        co_return;
    if (failure)
        showFailureMessage(this, failureMessageOr<LabProfileFailure>(failure, kSaveFailed));
    else
        showSuccessMessage(this, QStringLiteral("Report settings saved."));
    setSaving(false);
}

QCoro::Task<> ReportSettingsScreen::pickLogo()
{
    if (m_logoBusy)
        co_return;
    QPointer<ReportSettingsScreen> self(this);
    std::optional<QString> path;
    try {
        QCoro::Task<std::optional<QString>> picking = FilePicker::current().pickImage(this);
        path = co_await std::move(picking);
    } catch (...) {
        if (self)
            showFailureMessage(self, QStringLiteral("Unable to open the file picker. Please try again."));
        co_return;
    }
    if (!self || !path || m_logoBusy)
        co_return;
    if (!SignaturePickerField::isAcceptedKind(SignaturePickerField::fileKind(fileNameOf(*path)))) {
        showFailureMessage(this, QStringLiteral("Please choose a PNG, JPG, JPEG, or WEBP image."));
        co_return;
    }
    // The size is checked before reading, so a huge file is never loaded whole.
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        showFailureMessage(this, QStringLiteral("Unable to read the selected image. Please try again."));
        co_return;
    }
    const QByteArray bytes = file.size() > kMaxLogoBytes ? QByteArray() : file.read(kMaxLogoBytes + 1);
    if (file.size() > kMaxLogoBytes || bytes.size() > kMaxLogoBytes) {
        showFailureMessage(this, QStringLiteral("Logo image must be smaller than 5 MB."));
        co_return;
    }
    QCoro::Task<> uploading = uploadLogoNow(bytes);
    co_await std::move(uploading);
}

QCoro::Task<> ReportSettingsScreen::uploadLogoNow(QByteArray bytes)
{
    QCoro::Task<> changing = changeLogo(std::move(bytes));
    co_await std::move(changing);
}

QCoro::Task<> ReportSettingsScreen::handleRemoveLogo()
{
    if (m_logoBusy)
        co_return;
    QCoro::Task<> changing = changeLogo(std::nullopt);
    co_await std::move(changing);
}

QCoro::Task<> ReportSettingsScreen::changeLogo(std::optional<QByteArray> picked)
{
    QPointer<ReportSettingsScreen> self(this);
    AppContainer &container = m_container;
    const bool adding = picked.has_value();
    // What the panel showed before: after a failure the lab's logo is as it was (still on file
    // after a failed removal), and the panel shows it so.
    const std::optional<QByteArray> previousPicked = m_pickedLogo;
    const bool previousRemoved = m_logoRemoved;
    m_pickedLogo = picked;
    m_logoRemoved = !adding;
    m_logoBusy = true;
    refreshLogo();
    std::exception_ptr failure;
    try {
        std::shared_ptr<LabProfileRepository> repository = container.read(labProfileRepositoryProvider);
        QCoro::Task<LabProfile> storing = adding ? repository->uploadLogo(*picked) : repository->removeLogo();
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        recordAudit(container, labLogoChangedAudit(adding));
        reloadLabProfile(container);
    }
    if (!self)
        co_return;
    if (failure) {
        m_pickedLogo = previousPicked;
        m_logoRemoved = previousRemoved;
        showFailureMessage(this, failureMessageOr<LabProfileFailure>(failure, adding ? kUploadFailed : kRemoveFailed));
    } else {
        showSuccessMessage(this,
            adding ? QStringLiteral("Logo updated.")
                   : QStringLiteral("Logo removed. Reports will use the standard Quorvel mark."));
    }
    m_logoBusy = false;
    refreshLogo();
}

} // namespace quorvel
