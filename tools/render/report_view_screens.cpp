// The report views and the patient history: one report wide and narrow, a patient's reports on
// one page, the history with its combined button, and a history without reports.

#include "render_registry.h"

#include "core/di/app_container.h"
#include "features/reports/presentation/multi_test_report_view_screen.h"
#include "features/reports/presentation/patient_history_screen.h"
#include "features/reports/presentation/report_view_parts.h"
#include "features/reports/presentation/report_view_screen.h"
#include "features/reports/presentation/reports_providers.h"

#include <QVBoxLayout>

namespace quorvel::render {
namespace {

ReportParameterResult result(const char *name, const char *unit, const char *range, const char *value, ResultFlag flag)
{
    const auto text = [](const char *s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; };
    return ReportParameterResult {QString::fromUtf8(name), text(unit), text(range), QString::fromUtf8(value), flag};
}

QList<ReportDetail> sampleDetails()
{
    ReportDetail cbc;
    cbc.id = QStringLiteral("r-cbc");
    cbc.fullName = QStringLiteral("Ayesha Khan");
    cbc.patientDisplayId = QStringLiteral("PT-00042");
    cbc.age = 34;
    cbc.gender = QStringLiteral("Female");
    cbc.mobileNumber = QStringLiteral("+91 98765 43210");
    cbc.doctorName = QStringLiteral("Kavita Sen");
    cbc.testName = QStringLiteral("Complete Blood Count");
    cbc.testPrice = 450;
    cbc.status = ReportStatus::completed;
    cbc.createdAt = QDateTime(QDate(2026, 3, 7), QTime(9, 5));
    cbc.resultEnteredAt = QDateTime(QDate(2026, 3, 7), QTime(14, 40));
    cbc.technicianName = QStringLiteral("Ahmed Raza");
    cbc.technicianPhone = QStringLiteral("+91 90000 11111");
    cbc.reportResults = {result("Hemoglobin", "g/dL", "12-15", "13.2", ResultFlag::normal),
        result("Total Leukocyte Count", "10^3/uL", "4-11", "12.8", ResultFlag::high),
        result("Platelet Count", "10^3/uL", "150-400", "40", ResultFlag::low),
        result("Blood Group", nullptr, nullptr, "B+", ResultFlag::unknown)};
    ReportDetail lipid = cbc;
    lipid.id = QStringLiteral("r-lipid");
    lipid.testName = QStringLiteral("Lipid Profile");
    lipid.testPrice = 99.5;
    lipid.status = ReportStatus::pending;
    lipid.resultEnteredAt.reset();
    lipid.reportResults.clear();
    ReportDetail tsh = cbc;
    tsh.id = QStringLiteral("r-tsh");
    tsh.testName = QStringLiteral("TSH");
    tsh.testPrice.reset();
    tsh.reportResults = {result("TSH", "uIU/mL", "0.4-4.0", "3.1", ResultFlag::normal)};
    return {cbc, lipid, tsh};
}

LabReport listed(const ReportDetail &d)
{
    LabReport r;
    r.id = d.id;
    r.patientId = QStringLiteral("p-42");
    r.patientNumber = 42;
    r.fullName = d.fullName;
    r.doctorName = d.doctorName;
    r.testName = d.testName;
    r.status = d.status;
    r.createdAt = d.createdAt;
    r.resultEnteredAt = d.resultEnteredAt;
    return r;
}

class SampleReportDetails : public ReportRepository
{
public:
    explicit SampleReportDetails(QList<ReportDetail> details)
        : m_details(std::move(details))
    { }
    QCoro::Task<QList<LabReport>> getReports() override
    {
        QList<LabReport> list;
        for (const ReportDetail &d : m_details)
            list.append(listed(d));
        co_return list;
    }
    QCoro::Task<ReportDetail> getReportDetail(QString id) override
    {
        for (const ReportDetail &d : m_details)
            if (d.id == id) {
                ReportDetail found = d;
                co_return found;
            }
        throw ReportFailure(QStringLiteral("Unable to load this report right now. Please try again."));
    }
    QCoro::Task<std::optional<ExistingResultEntry>> getExistingResultEntry(QString, QString) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<> submitResultEntry(ResultEntrySubmission) override { co_return; }

private:
    QList<ReportDetail> m_details;
};

void provide(RenderContext &ctx, QList<ReportDetail> details = sampleDetails())
{
    ctx.container.overrideWithValue<ReportRepository>(
        reportRepositoryProvider, std::make_shared<SampleReportDetails>(std::move(details)));
}

// A lab with its logo on file, loaded at once.
void provideSampleLab(RenderContext &ctx)
{
    LabProfile lab;
    lab.labName = QStringLiteral("Sunrise Diagnostics");
    lab.email = QStringLiteral("reports@sunrise-diagnostics.example");
    lab.address = QStringLiteral("12 Lake Road, Kochi");
    lab.phoneNumber = QStringLiteral("+91 98765 43210");
    lab.logoPath = QStringLiteral("owner/logo.png");
    provideSampleLabProfile(ctx.container, lab);
    provideSampleLabLogo(ctx.container);
}

Patient samplePatient()
{
    Patient p;
    p.id = QStringLiteral("p-42");
    p.patientNumber = 42;
    p.fullName = QStringLiteral("Ayesha Khan");
    p.selectedTests = {QStringLiteral("TSH"), QStringLiteral("Complete Blood Count"), QStringLiteral("Lipid Profile")};
    return p;
}

} // namespace

QUORVEL_RENDERABLE(
    "report_view.wide", "one report: header in a row, results with flags", QSize(1100, 1500), [](RenderContext &ctx) {
        provide(ctx);
        ctx.setScreen(new ReportViewScreen(ctx.container, QStringLiteral("r-cbc")));
    });

QUORVEL_RENDERABLE(
    "report_view.narrow", "one report below 560: the header as a column", QSize(420, 1900), [](RenderContext &ctx) {
        provide(ctx);
        ctx.setScreen(new ReportViewScreen(ctx.container, QStringLiteral("r-cbc")));
    });

QUORVEL_RENDERABLE(
    "report_view.no_results", "a report without results: pending", QSize(900, 1200), [](RenderContext &ctx) {
        provide(ctx);
        ctx.setScreen(new ReportViewScreen(ctx.container, QStringLiteral("r-lipid")));
    });

QUORVEL_RENDERABLE(
    "report_view.multi_test", "three reports of one patient on one page", QSize(1100, 1800), [](RenderContext &ctx) {
        provide(ctx);
        ctx.setScreen(new MultiTestReportViewScreen(
            ctx.container, {QStringLiteral("r-cbc"), QStringLiteral("r-lipid"), QStringLiteral("r-tsh")}));
    });

QUORVEL_RENDERABLE("report_view.lab_branded", "one report of a lab with its name, address, phone and logo",
    QSize(1100, 1500), [](RenderContext &ctx) {
        provide(ctx);
        provideSampleLab(ctx);
        ctx.setScreen(new ReportViewScreen(ctx.container, QStringLiteral("r-cbc")));
    });

QUORVEL_RENDERABLE("report_view.multi_test_lab_branded", "a patient's reports under the lab's name and logo",
    QSize(1100, 1800), [](RenderContext &ctx) {
        provide(ctx);
        provideSampleLab(ctx);
        ctx.setScreen(new MultiTestReportViewScreen(
            ctx.container, {QStringLiteral("r-cbc"), QStringLiteral("r-lipid"), QStringLiteral("r-tsh")}));
    });

QUORVEL_RENDERABLE(
    "patient_history.wide", "a patient's reports and the combined button", QSize(1100, 800), [](RenderContext &ctx) {
        provide(ctx);
        ctx.setScreen(new PatientHistoryScreen(ctx.container, samplePatient()));
    });

QUORVEL_RENDERABLE("patient_history.narrow", "the history at 400 wide", QSize(400, 800), [](RenderContext &ctx) {
    provide(ctx);
    ctx.setScreen(new PatientHistoryScreen(ctx.container, samplePatient()));
});

QUORVEL_RENDERABLE("patient_history.empty", "a patient without reports", QSize(900, 600), [](RenderContext &ctx) {
    provide(ctx, {});
    ctx.setScreen(new PatientHistoryScreen(ctx.container, samplePatient()));
});

QUORVEL_RENDERABLE(
    "report_view.qr_tile", "the views' verification tile with a link", QSize(240, 200), [](RenderContext &ctx) {
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *tile = new VerificationQrTile(page);
        tile->setLink(QStringLiteral("https://verify.example/r/8f3c2a7e-1b4d-4c55-9d0e-2f6a7b8c9d01"));
        column->addWidget(tile, 0, Qt::AlignCenter);
        ctx.setScreen(page);
    });

QUORVEL_RENDERABLE("report_view.buttons_busy", "the release buttons while Print and WhatsApp run", QSize(420, 260),
    [](RenderContext &ctx) {
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        auto *buttons = new ReleaseButtons([](ReleaseAction) {}, page);
        buttons->setBusy(ReleaseAction::print, true);
        buttons->setBusy(ReleaseAction::whatsApp, true);
        column->addWidget(buttons);
        column->addStretch(1);
        ctx.setScreen(page);
    });

} // namespace quorvel::render
