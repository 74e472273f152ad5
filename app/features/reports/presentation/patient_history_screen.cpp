#include "features/reports/presentation/patient_history_screen.h"

#include "core/di/lab_changes.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/date_time.h"
#include "core/utils/errors.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/ink_ripple.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/reports/domain/report_release_rules.h"
#include "features/reports/presentation/report_view_parts.h"
#include "features/reports/presentation/report_view_screen.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/result_badges.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quorvel {

namespace {
const QString kLoadFailed = QStringLiteral("Unable to load this patient's history right now.");
} // namespace

void openPatientHistory(QWidget *context, AppContainer &container, const Patient &patient)
{
    if (Navigator *navigator = Navigator::of(context))
        navigator->push(new PatientHistoryScreen(container, patient));
}

// ---- HistoryEntryCard ---------------------------------------------------------------------------

HistoryEntryCard::HistoryEntryCard(const LabReport &report, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("HistoryEntryCard"));
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 12, 14);
    row->setSpacing(10);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(makeLabel(report.testName, AppTextStyles::body().withSize(15).withWeight(600), this, true));
    texts->addWidget(makeLabel(formatDisplayDate(report.createdAt), AppTextStyles::caption(), this));
    if (report.doctorName && !report.doctorName->isEmpty())
        texts->addWidget(makeLabel(QStringLiteral("Dr. ") + *report.doctorName, AppTextStyles::caption(), this));
    row->addLayout(texts, 1);
    row->addWidget(new ReportStatusBadge(report.status, this), 0, Qt::AlignVCenter);
    row->addWidget(
        new IconView(QStringLiteral("chevron_right_rounded"), 22, AppTheme::faint, this), 0, Qt::AlignVCenter);
}

void HistoryEntryCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(path, underMouse() ? AppTheme::lightFill : AppTheme::white);
    painter.setPen(AppTheme::border);
    painter.drawPath(path);
}

void HistoryEntryCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
    QWidget::mouseReleaseEvent(event);
}

// ---- PatientHistoryScreen -----------------------------------------------------------------------

QList<LabReport> PatientHistoryScreen::reportsOf(const QList<LabReport> &all, const QString &patientId)
{
    QList<LabReport> mine;
    for (const LabReport &report : all)
        if (report.patientId == patientId)
            mine.append(report);
    std::stable_sort(
        mine.begin(), mine.end(), [](const LabReport &a, const LabReport &b) { return a.createdAt > b.createdAt; });
    return mine;
}

PatientHistoryScreen::PatientHistoryScreen(AppContainer &container, Patient patient, QWidget *parent)
    : ReportPageFrame(QStringLiteral("Patient History"), 640, parent)
    , m_container(container)
    , m_patient(std::move(patient))
    , m_release(new ReportRelease(container, ReleaseCaller::patientHistory, this))
{
    setObjectName(QStringLiteral("PatientHistoryScreen"));
    connect(m_release, &ReportRelease::busyChanged, this,
        [this](ReleaseAction, const QString &, bool busy) { setBusy(busy); });
    connect(&m_list, &StateNotifier::changed, this, &PatientHistoryScreen::refresh);
    // Read afresh on each visit, and again at each change here that its cards show: a patient's
    // details, results saved, a doctor or technician renamed or deleted (and a restore).
    followLabChanges(
        this, container, LabChange::patient | LabChange::results | LabChange::staff, [this] { reload(); });
    reload();
}

void PatientHistoryScreen::reload()
{
    std::shared_ptr<GetReportsOfPatientUseCase> read;
    try {
        read = m_container.read(getReportsOfPatientUseCaseProvider);
    } catch (...) {
        m_list.setState(m_list.state().toError(std::current_exception()));
        return;
    }
    m_list.load([read, patientId = m_patient.id] { return (*read)(patientId); });
}

PatientHistoryScreen::~PatientHistoryScreen() = default;

QString PatientHistoryScreen::summaryText() const
{
    return m_summary ? m_summary->text() : QString();
}

QList<HistoryEntryCard *> PatientHistoryScreen::cards() const
{
    return body() ? body()->findChildren<HistoryEntryCard *>() : QList<HistoryEntryCard *>();
}

bool PatientHistoryScreen::showsEmptyPanel() const
{
    return m_empty != nullptr;
}

void PatientHistoryScreen::refresh()
{
    const AsyncValue<QList<LabReport>> &state = m_list.state();
    if (state.isLoading() && state.hasValue())
        return; // what is on show stays until the fresh list comes
    if (state.hasError()) {
        m_content = Content::error;
        showLoadError(failureMessageOr<ReportFailure>(state.error(), kLoadFailed));
        return;
    }
    if (!state.hasValue()) {
        m_content = Content::loading;
        return;
    }
    m_content = Content::history;
    m_reports = reportsOf(state.value(), m_patient.id);
    m_combinedList = orderedForCombined(m_reports, m_patient.selectedTests);

    m_combined = nullptr;
    m_combinedSpinner = nullptr;
    m_empty = nullptr;
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *summary = new ReportCardBox(page);
    summary->content()->setSpacing(6);
    summary->content()->addWidget(makeLabel(m_patient.fullName, AppTextStyles::heading(), summary, true));
    const qsizetype n = m_reports.size();
    m_summary = makeLabel(m_patient.displayId() + QStringLiteral(" \u00B7 ") + QString::number(n)
            + (n == 1 ? QStringLiteral(" report") : QStringLiteral(" reports")) + QStringLiteral(" on file"),
        AppTextStyles::caption(), summary);
    summary->content()->addWidget(m_summary);
    column->addWidget(summary);

    if (m_combinedList.size() >= 2) {
        m_combined = new AppButton(QStringLiteral("Generate Combined Report (%1 Tests)").arg(m_combinedList.size()),
            AppButton::Variant::Filled, QStringLiteral("picture_as_pdf_outlined"), page);
        m_combined->setAccent(AppTheme::brandBlue);
        m_combined->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_combinedSpinner = new ProgressSpinner(16, 2, AppTheme::white, m_combined);
        m_combinedSpinner->hide();
        connect(m_combined, &QAbstractButton::clicked, this, [this] { handleGenerateCombined(); });
        column->addWidget(m_combined);
        setBusy(m_release->isBusy(ReleaseAction::pdf));
    }

    if (m_reports.isEmpty()) {
        auto *panel = new ReportCardBox(page);
        auto *line = new QVBoxLayout;
        line->setContentsMargins(0, 24, 0, 24);
        line->setSpacing(10);
        line->addWidget(
            new IconView(QStringLiteral("history_rounded"), 40, AppTheme::faint, panel), 0, Qt::AlignHCenter);
        QLabel *text = makeLabel(QStringLiteral("No reports yet for ") + m_patient.fullName,
            AppTextStyles::body().withColor(AppTheme::muted), panel, true);
        text->setAlignment(Qt::AlignCenter);
        line->addWidget(text);
        panel->content()->addLayout(line);
        m_empty = panel;
        column->addWidget(panel);
    }
    for (const LabReport &report : m_reports) {
        auto *card = new HistoryEntryCard(report, page);
        const QString id = report.id;
        connect(card, &HistoryEntryCard::tapped, this, [this, id] { openReportView(this, m_container, id); });
        column->addWidget(card);
    }
    setBody(page);
}

void PatientHistoryScreen::setBusy(bool busy)
{
    if (!m_combined)
        return;
    m_combined->setEnabled(!busy);
    m_combined->setIconName(busy ? QString() : QStringLiteral("picture_as_pdf_outlined"));
    if (busy)
        m_combinedSpinner->move(16, (m_combined->height() - 16) / 2);
    m_combinedSpinner->setVisible(busy);
}

void PatientHistoryScreen::handleGenerateCombined()
{
    if (m_combinedList.size() < 2)
        return;
    QStringList ids;
    for (const LabReport &report : m_combinedList)
        ids.append(report.id);
    ReportRelease::Request request;
    request.action = ReleaseAction::pdf;
    request.patientDisplayId = m_patient.displayId();
    request.combined = true;
    AppContainer *container = &m_container;
    request.details = [container, ids] { return ReportRelease::fetchDetails(*container, ids); };
    m_release->start(std::move(request));
}

} // namespace quorvel
