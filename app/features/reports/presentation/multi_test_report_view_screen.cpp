#include "features/reports/presentation/multi_test_report_view_screen.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/date_time.h"
#include "core/utils/errors.h"
#include "core/utils/numbers.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/lab_profile/presentation/lab_logo_reader.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/reports/presentation/pdf/report_pdf_builder.h"
#include "features/reports/presentation/report_view_parts.h"
#include "features/reports/presentation/report_view_screen.h"
#include "features/reports/presentation/result_badges.h"

#include <QBoxLayout>
#include <QLabel>

namespace quorvel {

void openMultiTestReportView(QWidget *context, AppContainer &container, const QStringList &reportIds)
{
    if (Navigator *navigator = Navigator::of(context))
        navigator->push(new MultiTestReportViewScreen(container, reportIds));
}

ReportStatus MultiTestReportViewScreen::combinedStatus(const QList<ReportDetail> &reports)
{
    return ReportPdfBuilder::combinedStatus(reports);
}

MultiTestReportViewScreen::MultiTestReportViewScreen(AppContainer &container, QStringList reportIds, QWidget *parent)
    : ReportPageFrame(QStringLiteral("Report"), 720, parent)
    , m_container(container)
    , m_logo(new LabLogoPicture(container, this))
    , m_release(new ReportRelease(container, ReleaseCaller::multiTestView, this))
{
    setObjectName(QStringLiteral("MultiTestReportViewScreen"));
    connect(m_logo, &LabLogoPicture::changed, this, [this] {
        if (m_content == Content::reports)
            rebuild();
    });

    connect(m_release, &ReportRelease::busyChanged, this, [this](ReleaseAction action, const QString &, bool busy) {
        if (m_buttons)
            m_buttons->setBusy(action, busy);
    });
    m_profile = std::make_unique<FollowedState<LabProfileState>>(container, labProfileProvider, this, [this] {
        if (m_content == Content::reports)
            rebuild();
    });
    m_profile->follow();
    fireAndForget(load(QPointer<MultiTestReportViewScreen>(this), container, std::move(reportIds)),
        QStringLiteral("MultiTestReportViewScreen: load"));
}

MultiTestReportViewScreen::~MultiTestReportViewScreen() = default;

QCoro::Task<> MultiTestReportViewScreen::load(
    QPointer<MultiTestReportViewScreen> self, AppContainer &container, QStringList ids)
{
    try {
        QCoro::Task<QList<ReportDetail>> loading = ReportRelease::fetchDetails(container, ids);
        QList<ReportDetail> details = co_await std::move(loading);
        if (details.isEmpty())
            throw ReportFailure(report_view::kLoadFailed);
        if (!self)
            co_return;
        self->m_reports = std::move(details);
        self->m_content = Content::reports;
        self->rebuild();
    } catch (...) {
        if (!self)
            co_return;
        self->m_content = Content::error;
        self->showLoadError(failureMessageOr<ReportFailure>(std::current_exception(), report_view::kLoadFailed));
    }
}

void MultiTestReportViewScreen::rebuild()
{
    const std::optional<LabProfile> profile = loadedProfile(*m_profile->value());
    m_logo->follow(profile ? profile->logoPath : std::nullopt);
    const bool showPrice = !profile || profile->showTestPrice;
    const ReportDetail &first = m_reports.first();
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *headerCard = new ReportCardBox(page);
    auto *brand = new QHBoxLayout;
    brand->setSpacing(12);
    brand->addWidget(labLogoMark(m_logo->bytes(), 40, headerCard));
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(
        makeLabel(lab_profile::displayName(profile), AppTextStyles::body().withSize(16).withWeight(700), headerCard));
    names->addWidget(makeLabel(QStringLiteral("%1 Tests Included").arg(m_reports.size()),
        AppTextStyles::caption().withWeight(600), headerCard));
    brand->addLayout(names, 1);
    brand->addWidget(new ReportStatusBadge(combinedStatus(m_reports), headerCard), 0, Qt::AlignVCenter);
    headerCard->content()->addLayout(brand);
    headerCard->content()->addWidget(makeBorderDivider(headerCard));
    headerCard->content()->addWidget(new DetailGrid(
        {{QStringLiteral("Patient Name"), first.fullName}, {QStringLiteral("Patient ID"), first.patientDisplayId},
            {QStringLiteral("Age / Gender"), ageGenderText(first)},
            {QStringLiteral("Mobile"), orMissing(first.mobileNumber)},
            {QStringLiteral("Registration Date"), formatDisplayDateTime(first.createdAt)},
            {QStringLiteral("Consultant"), orMissing(first.doctorName, QStringLiteral("Not specified"))}},
        headerCard));
    column->addWidget(headerCard);

    for (const ReportDetail &report : m_reports) {
        auto *card = new ReportCardBox(page);
        card->setObjectName(QStringLiteral("ReportTestSection"));
        auto *heading = new QHBoxLayout;
        heading->addWidget(makeLabel(report.testName, AppTextStyles::body().withSize(17).withWeight(700), card), 1);
        if (report.testPrice && showPrice)
            heading->addWidget(makeLabel(formatAmount(*report.testPrice), AppTextStyles::body().withWeight(600), card));
        card->content()->addLayout(heading);
        card->content()->addWidget(makeLabel(QStringLiteral("Reported ")
                + (report.resultEnteredAt ? formatDisplayDateTime(*report.resultEnteredAt) : QStringLiteral("Pending")),
            AppTextStyles::caption(), card));
        card->content()->addWidget(new ResultsTable(report.reportResults, card));
        column->addWidget(card);
    }

    m_buttons = new ReleaseButtons([this](ReleaseAction action) { startRelease(action); }, page);
    for (ReleaseAction action : {ReleaseAction::pdf, ReleaseAction::print, ReleaseAction::whatsApp})
        m_buttons->setBusy(action, m_release->isBusy(action));
    column->addWidget(m_buttons);
    column->addWidget(creditLine(page));
    setBody(page);
}

void MultiTestReportViewScreen::startRelease(ReleaseAction action)
{
    if (!m_reports.isEmpty())
        m_release->startWithDetails(action, m_reports, true);
}

void MultiTestReportViewScreen::handleGeneratePdf()
{
    startRelease(ReleaseAction::pdf);
}

void MultiTestReportViewScreen::handleDirectPrint()
{
    startRelease(ReleaseAction::print);
}

void MultiTestReportViewScreen::handleSendWhatsApp()
{
    startRelease(ReleaseAction::whatsApp);
}

} // namespace quorvel
