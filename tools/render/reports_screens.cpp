// The reports section: the grouped list wide (table) and narrow (cards), filters with and without
// matches, and the empty, loading and error states.

#include "render_registry.h"

#include "core/async/completion.h"
#include "core/di/app_container.h"
#include "core/widgets/lab_name_source.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/reports_screen.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

namespace quorvel::render {
namespace {

LabReport report(const char *id, qint64 number, const char *name, const char *test, ReportStatus status,
    const char *doctor, const char *technician, int minutesAgo, int resultMinutesAgo)
{
    LabReport r;
    r.id = QString::fromUtf8(id);
    r.patientId = QStringLiteral("p%1").arg(number);
    r.patientNumber = number;
    r.fullName = QString::fromUtf8(name);
    r.testName = QString::fromUtf8(test);
    r.status = status;
    if (*doctor)
        r.doctorName = QString::fromUtf8(doctor);
    if (*technician)
        r.technicianName = QString::fromUtf8(technician);
    const QDateTime base(QDate(2026, 3, 7), QTime(18, 30));
    r.createdAt = base.addSecs(-60 * minutesAgo);
    if (resultMinutesAgo >= 0)
        r.resultEnteredAt = base.addSecs(-60 * resultMinutesAgo);
    return r;
}

QList<LabReport> sampleReports()
{
    return {
        report("r1", 48, "Asha Verma", "CBC", ReportStatus::completed, "Dr. Kavita Sen", "Nisha Rao", 120, 10),
        report("r2", 48, "Asha Verma", "ESR", ReportStatus::pending, "Dr. Kavita Sen", "", 120, -1),
        report("r3", 47, "Ravi Kumar", "HbA1c", ReportStatus::completed, "", "Imran Khan", 240, 60),
        report("r4", 46, "Meenakshi Sundaram Iyer-Ramachandran", "Lipid Profile", ReportStatus::pending,
            "Dr. Arjun Pillai", "", 300, -1),
        report("r5", 46, "Meenakshi Sundaram Iyer-Ramachandran", "Liver Function Test", ReportStatus::pending,
            "Dr. Arjun Pillai", "", 300, -1),
        report("r6", 46, "Meenakshi Sundaram Iyer-Ramachandran", "Thyroid Profile", ReportStatus::pending,
            "Dr. Arjun Pillai", "", 300, -1),
        report("r7", 45, "Joseph D'Souza", "Urine Routine", ReportStatus::pending, "Dr. Kavita Sen", "", 600, -1),
    };
}

class SampleReports : public ReportRepository
{
public:
    enum class Load { reports, fails, never };

    SampleReports(QList<LabReport> reports, Load load)
        : m_reports(std::move(reports))
        , m_load(load)
    { }
    QCoro::Task<QList<LabReport>> getReports() override
    {
        if (m_load == Load::fails)
            throw ReportFailure(QStringLiteral("Unable to load reports right now."));
        if (m_load == Load::never) {
            Completion<void> never = m_never;
            co_await never;
        }
        QList<LabReport> copy = m_reports;
        co_return copy;
    }
    QCoro::Task<ReportDetail> getReportDetail(QString) override { throw ReportFailure(QStringLiteral("none")); }
    QCoro::Task<std::optional<ExistingResultEntry>> getExistingResultEntry(QString, QString) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<> submitResultEntry(ResultEntrySubmission) override { co_return; }

private:
    QList<LabReport> m_reports;
    Load m_load;
    Completion<void> m_never;
};

void reportsSection(RenderContext &ctx, QList<LabReport> reports, std::function<void(ReportsScreen *)> then = {},
    SampleReports::Load load = SampleReports::Load::reports)
{
    ctx.container.overrideWithValue<LabNameSource>(
        labNameSourceProvider, std::make_shared<SettableLabName>(QStringLiteral("Sunrise Diagnostics")));
    ctx.container.overrideWithValue<ReportRepository>(
        reportRepositoryProvider, std::make_shared<SampleReports>(std::move(reports), load));
    auto *dashboard = new DashboardScreen(ctx.container);
    dashboard->selectSection(DashboardSection::reports);
    ctx.setScreen(dashboard);
    if (!then)
        return;
    QPointer<DashboardScreen> guard(dashboard);
    ctx.afterShow.push_back([guard, then] {
        if (auto *screen = guard ? guard->findChild<ReportsScreen *>() : nullptr)
            then(screen);
    });
}

// Forty patients, some with several tests, long names or no doctor, for a list longer than the
// window.
QList<LabReport> manyReports()
{
    static const char *const names[] = {"Asha Verma", "Ravi Kumar", "Meenakshi Sundaram Iyer-Ramachandran",
        "Joseph D'Souza", "Li Wei", "Fatima Noor", "Oluwaseun Adeyemi-Okonkwo", "Priya Nair"};
    static const char *const doctors[] = {"Dr. Kavita Sen", "", "Dr. Arjun Pillai", "Dr. Rosalind Featherstonehaugh"};
    static const char *const technicians[] = {"Nisha Rao", "", "Imran Khan"};
    static const char *const tests[] = {"CBC", "ESR", "Lipid Profile", "Liver Function Test", "HbA1c"};
    QList<LabReport> reports;
    for (int i = 0; i < 40; ++i) {
        const QByteArray id = QByteArray("m") + QByteArray::number(i);
        const int count = 1 + i % 3;
        for (int t = 0; t < count; ++t) {
            const QByteArray reportId = id + "-" + QByteArray::number(t);
            const ReportStatus status = (i + t) % 4 == 0 ? ReportStatus::pending : ReportStatus::completed;
            reports.append(report(reportId.constData(), 200 - i, names[i % 8], tests[(i + t) % 5], status,
                doctors[i % 4], technicians[i % 3], 90 * i + 7, status == ReportStatus::completed ? 90 * i : -1));
        }
    }
    return reports;
}

} // namespace

QUORVEL_RENDERABLE("reports.many", "forty patients, the top of the list", QSize(1440, 900),
    [](RenderContext &ctx) { reportsSection(ctx, manyReports()); });

QUORVEL_RENDERABLE("reports.many_scrolled", "forty patients, the page scrolled by 420 pixels", QSize(1440, 900),
    [](RenderContext &ctx) {
        reportsSection(ctx, manyReports(), [](ReportsScreen *s) { scrollSectionPage(s, 420); });
    });

QUORVEL_RENDERABLE("reports.many_end", "forty patients, the page scrolled to its end", QSize(1440, 900),
    [](RenderContext &ctx) { reportsSection(ctx, manyReports(), [](ReportsScreen *s) { scrollSectionPage(s, -1); }); });

QUORVEL_RENDERABLE("reports.wide", "the reports section, wide: four patients in the table", QSize(1440, 860),
    [](RenderContext &ctx) { reportsSection(ctx, sampleReports()); });

QUORVEL_RENDERABLE("reports.medium", "the reports section below 1000 pixels of table: cards", QSize(1100, 860),
    [](RenderContext &ctx) { reportsSection(ctx, sampleReports()); });

QUORVEL_RENDERABLE("reports.narrow", "the reports section at 420 wide", QSize(420, 900),
    [](RenderContext &ctx) { reportsSection(ctx, sampleReports()); });

QUORVEL_RENDERABLE("reports.filtered", "filters by doctor, date and status", QSize(1440, 860), [](RenderContext &ctx) {
    reportsSection(ctx, sampleReports(), [](ReportsScreen *s) {
        s->filterBar()->doctorField()->setText(QStringLiteral("sen"));
        s->filterBar()->dateChip()->setDate(QDate(2026, 3, 7));
        s->filterBar()->statusDropdown()->setStatus(ReportStatus::inProgress);
    });
});

QUORVEL_RENDERABLE("reports.no_matches", "filters that leave no report", QSize(1440, 860), [](RenderContext &ctx) {
    reportsSection(
        ctx, sampleReports(), [](ReportsScreen *s) {
            s->filterBar()->nameField()->setText(QStringLiteral("nobody"));
            // "No results" once the lab's list has been searched, after the pause.
            const QDeadlineTimer deadline(5000);
            while (s->content() == ReportsScreen::Content::searching && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        });
});

QUORVEL_RENDERABLE("reports.empty", "the reports section of a lab without reports", QSize(1280, 800),
    [](RenderContext &ctx) { reportsSection(ctx, {}); });

QUORVEL_RENDERABLE("reports.loading", "the reports section while the list loads", QSize(1280, 800),
    [](RenderContext &ctx) { reportsSection(ctx, {}, {}, SampleReports::Load::never); });

QUORVEL_RENDERABLE("reports.error", "the reports section after the list failed to load", QSize(1280, 800),
    [](RenderContext &ctx) { reportsSection(ctx, {}, {}, SampleReports::Load::fails); });

} // namespace quorvel::render
