#include "features/reports/presentation/report_view_screen.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/date_time.h"
#include "core/utils/errors.h"
#include "core/utils/numbers.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/lab_profile/presentation/lab_logo_reader.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/reports/presentation/report_view_parts.h"
#include "features/reports/presentation/report_whatsapp.h"
#include "features/reports/presentation/reports_providers.h"

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>

namespace quorvel {

std::optional<LabProfile> loadedProfile(const LabProfileState &state)
{
    const AsyncValue<LabProfile> &value = state.value();
    if (value.hasValue() && !value.hasError())
        return value.value();
    return std::nullopt;
}

void openReportView(QWidget *context, AppContainer &container, const QString &reportId)
{
    if (Navigator *navigator = Navigator::of(context))
        navigator->push(new ReportViewScreen(container, reportId));
}

namespace {

// A small bold upper-case label with wide spacing above a semi-bold value.
QWidget *fieldGroup(const QString &label, const QString &value, bool centred, QWidget *parent)
{
    auto *group = new QWidget(parent);
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel *caption
        = makeLabel(label, AppTextStyles::caption().withSize(10).withWeight(700).withLetterSpacing(1.2), group);
    QLabel *text = makeLabel(value, AppTextStyles::body().withWeight(600), group, true);
    if (centred) {
        caption->setAlignment(Qt::AlignHCenter);
        text->setAlignment(Qt::AlignHCenter);
    }
    column->addWidget(caption);
    column->addWidget(text);
    return group;
}

QWidget *labIdentity(const std::optional<LabProfile> &profile, const std::optional<QByteArray> &logo, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(labLogoMark(logo, 38, box));
    column->addWidget(
        makeLabel(lab_profile::displayName(profile), AppTextStyles::body().withSize(15).withWeight(700), box, true));
    column->addWidget(
        makeLabel(QStringLiteral("Laboratory Management System"), AppTextStyles::caption().withSize(11), box, true));
    if (profile) {
        if (profile->address && !profile->address->isEmpty())
            column->addWidget(makeLabel(*profile->address, AppTextStyles::caption().withSize(12), box, true));
        if (profile->phoneNumber && !profile->phoneNumber->isEmpty())
            column->addWidget(makeLabel(*profile->phoneNumber, AppTextStyles::caption().withSize(12), box));
    }
    return box;
}

QWidget *patientDetails(const ReportDetail &report, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(makeLabel(QStringLiteral("PATIENT DETAILS"),
        AppTextStyles::caption().withSize(10).withWeight(700).withLetterSpacing(1.2), box));
    column->addWidget(makeLabel(report.fullName, AppTextStyles::body().withSize(16).withWeight(700), box, true));
    column->addWidget(makeLabel(ageGenderText(report), AppTextStyles::caption(), box));
    column->addSpacing(4);
    column->addWidget(fieldGroup(QStringLiteral("MOBILE"), orMissing(report.mobileNumber), false, box));
    return box;
}

QWidget *registrationMeta(const ReportDetail &report, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(
        fieldGroup(QStringLiteral("REGISTRATION DATE"), formatDisplayDateTime(report.createdAt), false, box));
    column->addWidget(fieldGroup(
        QStringLiteral("CONSULTANT"), orMissing(report.doctorName, QStringLiteral("Not specified")), false, box));
    return box;
}

} // namespace

// ---- ReportViewHeader ---------------------------------------------------------------------------

ReportViewHeader::ReportViewHeader(AppContainer &container, ReportDetail report, std::optional<LabProfile> profile,
    std::optional<QByteArray> logo, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_report(std::move(report))
    , m_profile(std::move(profile))
    , m_logo(std::move(logo))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
}

void ReportViewHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool row = event->size().width() >= kRowFrom;
    if (!m_arrangement || row != m_row)
        arrange(row);
}

void ReportViewHeader::arrange(bool row)
{
    m_row = row;
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_arrangement = new QWidget(this);
    m_tile = new VerificationQrTile(m_arrangement);
    QWidget *patientId = fieldGroup(QStringLiteral("PATIENT ID"), m_report.patientDisplayId, row, m_arrangement);
    if (row) {
        auto *line = new QHBoxLayout(m_arrangement);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(16);
        QWidget *identity = labIdentity(m_profile, m_logo, m_arrangement);
        identity->setFixedWidth(170);
        line->addWidget(identity, 0, Qt::AlignTop);
        line->addWidget(patientDetails(m_report, m_arrangement), 3, Qt::AlignTop);
        line->addWidget(registrationMeta(m_report, m_arrangement), 2, Qt::AlignTop);
        auto *side = new QVBoxLayout;
        side->setSpacing(8);
        side->addWidget(m_tile, 0, Qt::AlignHCenter);
        side->addWidget(patientId, 0, Qt::AlignHCenter);
        side->addStretch(1);
        line->addLayout(side);
    } else {
        auto *column = new QVBoxLayout(m_arrangement);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        column->addWidget(labIdentity(m_profile, m_logo, m_arrangement));
        column->addWidget(patientDetails(m_report, m_arrangement));
        column->addWidget(registrationMeta(m_report, m_arrangement));
        column->addWidget(m_tile, 0, Qt::AlignHCenter);
        column->addWidget(patientId, 0, Qt::AlignHCenter);
    }
    layout->addWidget(m_arrangement);
    layout->addWidget(makeBorderDivider(this));
    updateGeometry();
    // The link is resolved once for each tile; a link that cannot be had leaves the tile out.
    QPointer<VerificationQrTile> tile = m_tile;
    auto resolving = [](QPointer<VerificationQrTile> tile, AppContainer *container, QString id) -> QCoro::Task<> {
        std::optional<QString> resolved;
        try {
            QCoro::Task<std::optional<QString>> link = resolveReportLink(container, id);
            resolved = co_await std::move(link);
        } catch (...) { }
        if (tile)
            tile->setLink(resolved);
    };
    fireAndForget(resolving(tile, &m_container, m_report.id), QStringLiteral("ReportViewHeader: link"));
}

// ---- ReportViewScreen ---------------------------------------------------------------------------

ReportViewScreen::ReportViewScreen(AppContainer &container, QString reportId, QWidget *parent)
    : ReportPageFrame(QStringLiteral("Report"), 720, parent)
    , m_container(container)
    , m_logo(new LabLogoPicture(container, this))
    , m_release(new ReportRelease(container, ReleaseCaller::reportView, this))
{
    setObjectName(QStringLiteral("ReportViewScreen"));
    connect(m_logo, &LabLogoPicture::changed, this, [this] {
        if (m_report)
            rebuild();
    });

    connect(m_release, &ReportRelease::busyChanged, this, [this](ReleaseAction action, const QString &, bool busy) {
        if (m_buttons)
            m_buttons->setBusy(action, busy);
    });
    m_profile = std::make_unique<FollowedState<LabProfileState>>(container, labProfileProvider, this, [this] {
        if (m_report)
            rebuild();
    });
    m_profile->follow();
    fireAndForget(load(QPointer<ReportViewScreen>(this), container, std::move(reportId)),
        QStringLiteral("ReportViewScreen: load"));
}

ReportViewScreen::~ReportViewScreen() = default;

QCoro::Task<> ReportViewScreen::load(QPointer<ReportViewScreen> self, AppContainer &container, QString reportId)
{
    try {
        std::shared_ptr<GetReportDetailUseCase> getDetail = container.read(getReportDetailUseCaseProvider);
        QCoro::Task<ReportDetail> loading = (*getDetail)(reportId);
        ReportDetail detail = co_await std::move(loading);
        if (!self)
            co_return;
        self->m_report = std::move(detail);
        self->m_content = Content::report;
        self->rebuild();
    } catch (...) {
        if (!self)
            co_return;
        self->m_content = Content::error;
        self->showLoadError(failureMessageOr<ReportFailure>(std::current_exception(), report_view::kLoadFailed));
    }
}

void ReportViewScreen::rebuild()
{
    const ReportDetail &report = *m_report;
    const std::optional<LabProfile> profile = loadedProfile(*m_profile->value());
    m_logo->follow(profile ? profile->logoPath : std::nullopt);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *headerCard = new ReportCardBox(page);
    m_header = new ReportViewHeader(m_container, report, profile, m_logo->bytes(), headerCard);
    headerCard->content()->addWidget(m_header);
    column->addWidget(headerCard);

    QList<std::pair<QString, QString>> details {{QStringLiteral("Test Name"), report.testName}};
    if (report.testPrice && (!profile || profile->showTestPrice))
        details.append({QStringLiteral("Price"), formatAmount(*report.testPrice)});
    details.append({QStringLiteral("Reporting Time"),
        report.resultEnteredAt ? formatDisplayDateTime(*report.resultEnteredAt) : QStringLiteral("Pending")});
    auto *testCard = new ReportCardBox(page);
    testCard->addSection(QStringLiteral("Test Details"), new DetailGrid(details));
    column->addWidget(testCard);

    auto *resultsCard = new ReportCardBox(page);
    resultsCard->addSection(QStringLiteral("Results"), new ResultsTable(report.reportResults));
    column->addWidget(resultsCard);

    auto *staffCard = new ReportCardBox(page);
    auto *staffRow = new QHBoxLayout;
    staffRow->setSpacing(16);
    auto *technician = new QWidget(staffCard);
    auto *technicianColumn = new QVBoxLayout(technician);
    technicianColumn->setContentsMargins(0, 0, 0, 0);
    technicianColumn->setSpacing(4);
    technicianColumn->addWidget(
        makeLabel(QStringLiteral("Technician"), AppTextStyles::body().withSize(15).withWeight(600), technician));
    technicianColumn->addWidget(makeLabel(
        orMissing(report.technicianName, QStringLiteral("Not specified")), AppTextStyles::body(), technician, true));
    if (report.technicianName && !report.technicianName->isEmpty() && report.technicianPhone
        && !report.technicianPhone->isEmpty())
        technicianColumn->addWidget(makeLabel(*report.technicianPhone, AppTextStyles::caption(), technician));
    staffRow->addWidget(technician, 1, Qt::AlignTop);
    auto *status = new QWidget(staffCard);
    auto *statusColumn = new QVBoxLayout(status);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    statusColumn->setSpacing(4);
    statusColumn->addWidget(
        makeLabel(QStringLiteral("Report Status"), AppTextStyles::body().withSize(15).withWeight(600), status));
    statusColumn->addWidget(makeLabel(reportStatusText(report.status),
        AppTextStyles::body().withWeight(700).withColor(
            report.resultEnteredAt ? AppTheme::successGreen : AppTheme::muted),
        status));
    staffRow->addWidget(status, 0, Qt::AlignTop);
    staffCard->content()->addLayout(staffRow);
    column->addWidget(staffCard);

    m_buttons = new ReleaseButtons([this](ReleaseAction action) { startRelease(action); }, page);
    for (ReleaseAction action : {ReleaseAction::pdf, ReleaseAction::print, ReleaseAction::whatsApp})
        m_buttons->setBusy(action, m_release->isBusy(action));
    column->addWidget(m_buttons);
    column->addWidget(creditLine(page));
    setBody(page);
}

void ReportViewScreen::startRelease(ReleaseAction action)
{
    if (m_report)
        m_release->startWithDetails(action, {*m_report}, false);
}

void ReportViewScreen::handleGeneratePdf()
{
    startRelease(ReleaseAction::pdf);
}

void ReportViewScreen::handleDirectPrint()
{
    startRelease(ReleaseAction::print);
}

void ReportViewScreen::handleSendWhatsApp()
{
    startRelease(ReleaseAction::whatsApp);
}

} // namespace quorvel
