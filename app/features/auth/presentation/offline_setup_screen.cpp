#include "features/auth/presentation/offline_setup_screen.h"

#include "core/async/shared_task.h"
#include "core/navigation/screen_routes.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/auth/data/offline_setup_service.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/auth_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kCardWidth = 480;

const QString kFallbackFailure
    = QStringLiteral("Unable to set up offline mode right now. Please check your connection and try again.");

} // namespace

OfflineSetupController::OfflineSetupController(AppContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(container)
{ }

void OfflineSetupController::setStep(const QString &step)
{
    m_step = step;
    Q_EMIT changed();
}

QCoro::Task<> OfflineSetupController::start(QString email, QString password)
{
    if (m_phase == Phase::running)
        co_return;
    m_phase = Phase::running;
    m_failure.clear();
    m_warnings.clear();
    m_step = QStringLiteral("Signing in…");
    Q_EMIT changed();

    QPointer<OfflineSetupController> self(this);
    std::shared_ptr<OfflineSetupService> service = m_container.read(offlineSetupServiceProvider);
    OfflineSetupService::Progress progress = [self](const QString &text) {
        if (self)
            self->setStep(text);
    };
    std::optional<OfflineSetupOutcome> outcome;
    QString failure;
    try {
        QCoro::Task<OfflineSetupOutcome> running = service->setUp(email, password, progress);
        outcome = co_await std::move(running);
    } catch (const UserFacingError &e) {
        failure = e.message();
    } catch (...) {
        failure = kFallbackFailure;
    }
    if (!self)
        co_return;
    if (outcome) {
        m_phase = Phase::finished;
        m_warnings = outcome->warnings;
    } else {
        m_phase = Phase::failed;
        m_failure = failure;
    }
    Q_EMIT changed();
}

OfflineSetupScreen::OfflineSetupScreen(AppContainer &container, std::optional<QString> email, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_controller(new OfflineSetupController(container, this))
    , m_appBar(new AppBar(QStringLiteral("Set Up Offline Mode"), this))
{
    setObjectName(QStringLiteral("offlineSetupScreen"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("offlineSetupPage"));
    scroll->setWidget(page);
    column->addWidget(scroll, 1);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(24, 32, 24, 32);

    auto *card = new RoundedBox(AppTheme::white, AppTheme::border, 16, page);
    card->setMaximumWidth(kCardWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Centred by stretches rather than an alignment, so the card's height follows its wrapped
    // texts at the width it is given.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(card, 100);
    row->addStretch(1);
    pageLayout->addLayout(row);
    pageLayout->addStretch(1);
    auto *body = new QVBoxLayout(card);
    body->setContentsMargins(24, 24, 24, 24);
    body->setSpacing(0);

    body->addWidget(
        new IconTile(QStringLiteral("cloud_download"), 28, AppTheme::brandBlue, AppTheme::blueTint, 52, 14, card), 0,
        Qt::AlignLeft);
    body->addSpacing(16);
    body->addWidget(makeLabel(QStringLiteral("Use this PC offline"), AppTextStyles::heading(), card, true));
    body->addSpacing(6);
    body->addWidget(makeLabel(QStringLiteral("Sign in with your lab owner account. Your lab's records are copied to "
                                             "this PC once; after that it works without an internet connection."),
        AppTextStyles::body().withColor(AppTheme::muted), card, true));
    body->addSpacing(20);

    m_error = new InlineErrorBanner(card);
    body->addWidget(m_error);

    m_email = makeSignInEmailField(card);
    if (email)
        m_email->setText(*email);
    body->addWidget(m_email);
    // The room kept for the e-mail's message stands in for most of the gap.
    body->addSpacing(4);

    m_password = makeSignInPasswordField(card);
    m_password->setOnSubmitted([this](const QString &) { submit(); });
    body->addWidget(m_password);
    body->addSpacing(8);

    m_progressRow = new QWidget(card);
    auto *progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 16);
    progressLayout->setSpacing(12);
    m_spinner = new ProgressSpinner(20, 2.5, AppTheme::brandBlue, m_progressRow);
    progressLayout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_stepLabel = makeLabel(QString(), AppTextStyles::body(), m_progressRow, true);
    m_stepLabel->setObjectName(QStringLiteral("offlineSetupStep"));
    progressLayout->addWidget(m_stepLabel, 1);
    body->addWidget(m_progressRow);

    // The notes keep 16 from the button below them, and take no room while hidden.
    auto *notesHolder = new QWidget(card);
    auto *notesLayout = new QVBoxLayout(notesHolder);
    notesLayout->setContentsMargins(0, 0, 0, 16);
    m_warningsPanel = new RoundedBox(AppTheme::withOpacity(AppTheme::warningAmber, 0.1),
        AppTheme::withOpacity(AppTheme::warningAmber, 0.5), 10, notesHolder);
    m_warningsPanel->setObjectName(QStringLiteral("offlineSetupWarnings"));
    auto *warningsLayout = new QVBoxLayout(m_warningsPanel);
    warningsLayout->setContentsMargins(14, 12, 14, 12);
    warningsLayout->setSpacing(6);
    warningsLayout->addWidget(makeLabel(QStringLiteral("This PC is set up for offline mode, with these notes:"),
        AppTextStyles::fieldLabel(), m_warningsPanel, true));
    m_warningsText = makeLabel(QString(), AppTextStyles::body(), m_warningsPanel, true);
    warningsLayout->addWidget(m_warningsText);
    notesLayout->addWidget(m_warningsPanel);
    body->addWidget(notesHolder);

    m_setUp = new PrimaryButton(
        QStringLiteral("Set Up Offline Mode"), [this] { submit(); }, card);
    m_setUp->setObjectName(QStringLiteral("offlineSetupButton"));
    body->addWidget(m_setUp);
    m_continue = new PrimaryButton(
        QStringLiteral("Continue"), [this] { openDashboard(); }, card);
    m_continue->setObjectName(QStringLiteral("offlineSetupContinue"));
    body->addWidget(m_continue);

    connect(m_controller, &OfflineSetupController::changed, this, &OfflineSetupScreen::refresh);
    refresh();
}

void OfflineSetupScreen::submit()
{
    if (m_controller->phase() == OfflineSetupController::Phase::running)
        return;
    const bool emailOk = m_email->validate();
    const bool passwordOk = m_password->validate();
    if (!emailOk || !passwordOk)
        return;
    m_error->clear();
    QCoro::Task<> running = m_controller->start(m_email->text(), m_password->text());
    fireAndForget(std::move(running), QStringLiteral("OfflineSetupScreen"));
}

void OfflineSetupScreen::refresh()
{
    using Phase = OfflineSetupController::Phase;
    const Phase phase = m_controller->phase();
    const bool running = phase == Phase::running;
    m_email->setEnabled(!running && phase != Phase::finished);
    m_password->setEnabled(!running && phase != Phase::finished);
    m_progressRow->setVisible(running);
    m_stepLabel->setText(m_controller->step());
    m_setUp->setLoading(running);
    m_setUp->setVisible(phase != Phase::finished);
    m_error->setMessage(phase == Phase::failed ? std::optional<QString>(m_controller->failure()) : std::nullopt);
    const bool notes = phase == Phase::finished && !m_controller->warnings().isEmpty();
    m_warningsPanel->parentWidget()->setVisible(notes);
    m_warningsText->setText(QStringLiteral("• ") + m_controller->warnings().join(QStringLiteral("\n• ")));
    m_continue->setVisible(notes);
    if (QAbstractButton *back = m_appBar->backButton())
        back->setEnabled(!running);
    if (phase == Phase::finished && !notes)
        openDashboard();
}

void OfflineSetupScreen::openDashboard()
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->pushAndRemoveAll(createDashboardScreen(m_container));
}

} // namespace quorvel
