#include "features/reports/presentation/result_entry_page.h"

#include "core/async/shared_task.h"
#include "core/di/clock_provider.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/audit/domain/audit_use_cases.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/notifications/presentation/notifications_providers.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/technicians/presentation/technicians_providers.h"
#include "features/tests/presentation/tests_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <vector>

namespace quorvel {

namespace {
constexpr int kPageMargin = 24;
constexpr int kCardPadding = 20;

} // namespace

CenteredMessage::CenteredMessage(QWidget *parent)
    : QWidget(parent)
    , m_label(makeLabel(QString(), AppTextStyles::body(), this, true))
{
    m_label->setAlignment(Qt::AlignCenter);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    column->addStretch(1);
    column->addWidget(m_label);
    column->addStretch(1);
}

QString CenteredMessage::text() const
{
    return m_label->text();
}

void CenteredMessage::setText(const QString &text)
{
    m_label->setText(text);
}

std::optional<Technician> technicianFromSaved(
    const std::optional<QString> &id, const std::optional<QString> &name, const QDateTime &now)
{
    if (!id)
        return std::nullopt;
    Technician technician;
    technician.id = *id;
    technician.name = name ? *name : QStringLiteral("Technician");
    technician.createdAt = now;
    return technician;
}

QCoro::Task<> sendReportReadySmsBestEffort(AppContainer &container, Patient patient)
{
    if (!patient.mobileNumber || patient.mobileNumber->trimmed().isEmpty())
        co_return;
    try {
        QCoro::Task<QString> naming = labNameForMessages(container);
        QString labName = co_await std::move(naming);
        ReportReadySms message {
            std::move(labName), patient.displayId(), patient.id, patient.fullName, *patient.mobileNumber, std::nullopt};
        std::shared_ptr<SendReportReadySmsUseCase> send = container.read(sendReportReadySmsUseCaseProvider);
        QCoro::Task<NotificationRecord> sending = (*send)(std::move(message));
        const NotificationRecord record = co_await std::move(sending);
        if (record.status != NotificationStatus::sent)
            co_return;
        std::shared_ptr<LogAuditActionUseCase> audit = container.read(logAuditActionUseCaseProvider);
        logSmsSent(*audit, patient.displayId(), patient.id, patient.fullName, QStringLiteral("report-ready"));
    } catch (...) {
        // The results are saved either way; the message is a courtesy.
    }
}

ResultEntryPage::ResultEntryPage(AppContainer &container, Patient patient, const QString &title,
    const QString &saveLabel, int maxFormWidth, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_patient(std::move(patient))
    , m_appBar(new AppBar(title, this))
    , m_spinner(new CenteredProgress(this))
    , m_message(new CenteredMessage(this))
    , m_scroll(new QScrollArea(this))
{
    setBackgroundFill(this, AppTheme::lightFill);
    m_appBar->setTitleStyle(AppTextStyles::heading().withSize(18).withWeight(700));

    auto *column = new QWidget;
    m_formColumn = new QVBoxLayout(column);
    m_formColumn->setContentsMargins(0, 0, 0, 0);
    m_formColumn->setSpacing(0);
    // Centred, at most `maxFormWidth` wide: the side stretches take what the column cannot.
    column->setMaximumWidth(maxFormWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *page = new QWidget;
    auto *centring = new QHBoxLayout(page);
    centring->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    centring->setSpacing(0);
    centring->addStretch(0);
    centring->addWidget(column, 1, Qt::AlignTop);
    centring->addStretch(0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(page);
    setBackgroundFill(page, AppTheme::lightFill);

    m_technicianField = new TechnicianSelectField(
        m_container, [this](const std::optional<Technician> &chosen) { chooseTechnician(chosen); }, column);
    m_errorBanner = new InlineErrorBanner(column, 14);
    m_saveButton = new PrimaryButton(
        saveLabel, [this] { handleSave(); }, column);

    m_stack = new QStackedLayout;
    m_stack->addWidget(m_spinner);
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_scroll);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_appBar);
    outer->addLayout(m_stack, 1);

    m_catalogueWatch = std::make_unique<ProviderWatch<TestsController>>(m_container, testsControllerProvider, [this] {
        attachCatalogue();
        refresh();
    });
    attachCatalogue();
}

ResultEntryPage::~ResultEntryPage() = default;

void ResultEntryPage::attachCatalogue()
{
    if (m_catalogueController)
        disconnect(m_catalogueController.get(), nullptr, this, nullptr);
    try {
        m_catalogueController = m_catalogueWatch->get();
    } catch (...) {
        m_catalogueController.reset();
        return;
    }
    connect(m_catalogueController.get(), &TestsController::changed, this, [this] { refresh(); });
}

AsyncValue<QList<LabTest>> ResultEntryPage::catalogue() const
{
    if (!m_catalogueController)
        return AsyncValue<QList<LabTest>>::error(std::make_exception_ptr(TestFailure(test_failure::kLoad)));
    return m_catalogueController->state();
}

void ResultEntryPage::lookUpSavedEntries(QStringList testNames, QString failureMessage)
{
    fireAndForget(runLookups(QPointer<ResultEntryPage>(this), m_container, m_patient.id, std::move(testNames),
                      std::move(failureMessage)),
        QStringLiteral("ResultEntry: saved entries"));
}

QCoro::Task<> ResultEntryPage::runLookups(QPointer<ResultEntryPage> page, AppContainer &container, QString patientId,
    QStringList testNames, QString failureMessage)
{
    QList<std::optional<ExistingResultEntry>> saved;
    std::exception_ptr failure;
    try {
        std::shared_ptr<GetExistingResultEntryUseCase> lookUp = container.read(getExistingResultEntryUseCaseProvider);
        std::vector<QCoro::Task<std::optional<ExistingResultEntry>>> lookups;
        lookups.reserve(testNames.size());
        for (const QString &name : std::as_const(testNames))
            lookups.push_back((*lookUp)(patientId, name));
        for (QCoro::Task<std::optional<ExistingResultEntry>> &lookup : lookups) {
            try {
                saved.append(co_await std::move(lookup));
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
                saved.append(std::nullopt);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!page)
        co_return;
    if (failure) {
        page->m_lookup = Lookup::failed;
        page->m_lookupFailure = failureMessageOr<ReportFailure>(failure, failureMessage);
    } else {
        page->m_lookup = Lookup::done;
        page->m_saved = std::move(saved);
    }
    page->refresh();
}

void ResultEntryPage::refresh()
{
    // Once made, the form stays: later reloads of the catalogue do not reset what was typed.
    if (m_prepared)
        return;
    const AsyncValue<QList<LabTest>> tests = catalogue();
    if (tests.hasError())
        return showMessage(QStringLiteral("Unable to load tests right now."));
    if (!tests.hasValue())
        return showLoading();
    if (const std::optional<QString> unavailable = unavailableMessage(tests.value()))
        return showMessage(*unavailable);
    if (m_lookup == Lookup::pending)
        return showLoading();
    if (m_lookup == Lookup::failed)
        return showMessage(m_lookupFailure);
    m_prepared = true;
    // The technician of the last saved entry that names one.
    std::optional<Technician> technician;
    const QDateTime now = m_container.read(clockProvider)->now();
    for (const std::optional<ExistingResultEntry> &saved : std::as_const(m_saved)) {
        if (saved && saved->technicianId)
            technician = technicianFromSaved(saved->technicianId, saved->technicianName, now);
    }
    setSelectedTechnician(technician);
    prepare(tests.value());
    showForm();
}

QString ResultEntryPage::message() const
{
    return m_body == Body::message ? m_message->text() : QString();
}

std::optional<QString> ResultEntryPage::errorMessage() const
{
    return m_errorBanner->message();
}

void ResultEntryPage::chooseTechnician(const std::optional<Technician> &technician)
{
    setSelectedTechnician(technician);
}

void ResultEntryPage::setSelectedTechnician(const std::optional<Technician> &technician)
{
    m_technician = technician;
    m_technicianField->setSelected(technician);
}

void ResultEntryPage::showLoading()
{
    m_body = Body::loading;
    m_stack->setCurrentWidget(m_spinner);
}

void ResultEntryPage::showMessage(const QString &text)
{
    m_body = Body::message;
    m_message->setText(text);
    m_stack->setCurrentWidget(m_message);
}

void ResultEntryPage::showForm()
{
    m_body = Body::form;
    m_stack->setCurrentWidget(m_scroll);
}

QWidget *ResultEntryPage::headerCard(const QString &title, QVBoxLayout **column)
{
    auto *card = new BorderedPanel;
    auto *lines = new QVBoxLayout(card);
    lines->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    lines->setSpacing(4);
    lines->addWidget(makeLabel(title, AppTextStyles::heading(), card, true));
    lines->addWidget(makeLabel(
        m_patient.fullName + QStringLiteral(" \u00b7 ") + m_patient.displayId(), AppTextStyles::caption(), card, true));
    if (column)
        *column = lines;
    return card;
}

void ResultEntryPage::handleSave()
{
    // The button is disabled while saving; a press that slips through (a queued click, a direct
    // call) must not start a second save.
    if (m_saving)
        return;
    setSaving(true);
    m_errorBanner->clear();
    fireAndForget(runSave(QPointer<ResultEntryPage>(this), m_container, m_patient, submissions(), auditAction()),
        QStringLiteral("ResultEntry: save"));
}

QCoro::Task<> ResultEntryPage::runSave(QPointer<ResultEntryPage> page, AppContainer &container, Patient patient,
    QList<ResultEntrySubmission> submissions, AuditAction audit)
{
    std::exception_ptr failure;
    try {
        std::shared_ptr<SubmitResultEntryUseCase> submit = container.read(submitResultEntryUseCaseProvider);
        // One after another, stopping at the first failure: the later tests are not submitted.
        for (ResultEntrySubmission &submission : submissions) {
            QCoro::Task<> submitting = (*submit)(std::move(submission));
            co_await std::move(submitting);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (page)
            page->saveFailed(failureMessageOr<ReportFailure>(failure, kSaveResultsFailure));
        co_return;
    }
    // These run to their end whether or not the screen is still open.
    reportsChanged(container);
    fireAndForget(sendReportReadySmsBestEffort(container, patient), QStringLiteral("ResultEntry: report-ready SMS"));
    recordAudit(container, std::move(audit));
    if (page) {
        if (Navigator *navigator = Navigator::of(page))
            navigator->popRoute(page, QVariant(true));
    }
}

void ResultEntryPage::saveFailed(const QString &message)
{
    setSaving(false);
    m_errorBanner->setMessage(message);
}

void ResultEntryPage::setSaving(bool saving)
{
    m_saving = saving;
    m_saveButton->setLoading(saving);
    m_technicianField->setEnabled(!saving);
    setValuesEnabled(!saving);
}

} // namespace quorvel
