// The result entry screens: one test with normal, high and low and critical values, all tests
// with a test missing from the catalogue, narrow layouts, and the badges and range bars.

#include "render_registry.h"

#include "core/di/app_container.h"
#include "core/widgets/lab_name_source.h"
#include "features/notifications/presentation/notifications_providers.h"
#include "features/reports/presentation/multi_test_result_entry_screen.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/result_badges.h"
#include "features/reports/presentation/result_entry_screen.h"
#include "features/reports/presentation/result_parameter_row.h"
#include "features/technicians/presentation/technicians_providers.h"
#include "features/tests/presentation/tests_providers.h"

#include <QHBoxLayout>
#include <QLineEdit>

namespace quorvel::render {
namespace {

TestParameter parameter(
    const char *name, const char *unit, const char *normal, const char *male = nullptr, const char *female = nullptr)
{
    const auto text = [](const char *s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; };
    return TestParameter {QString::fromUtf8(name), text(unit), text(normal), text(male), text(female)};
}

LabTest test(const char *name, QList<TestParameter> parameters)
{
    LabTest t;
    t.id = QString::fromUtf8(name);
    t.name = QString::fromUtf8(name);
    t.parameters = std::move(parameters);
    return t;
}

QList<LabTest> sampleCatalogue()
{
    return {test("Complete Blood Count",
                {parameter("Hemoglobin", "g/dL", "12-16", "13-17", "12-15"),
                    parameter("Total Leukocyte Count", "10^3/uL", "4-11"),
                    parameter("Platelet Count", "10^3/uL", "150-400"),
                    parameter("Hematocrit (PCV)", "%", "36-46", "40-50", "36-46"), parameter("ESR", "mm/hr", "0-20")}),
        test("Lipid Profile",
            {parameter("Total Cholesterol", "mg/dL", "<200"), parameter("HDL Cholesterol", "mg/dL", ">40"),
                parameter("Triglycerides", "mg/dL", "50-150")}),
        test("Widal Test", {})};
}

Patient samplePatient(QStringList tests)
{
    Patient p;
    p.id = QStringLiteral("p-1");
    p.patientNumber = 42;
    p.fullName = QStringLiteral("Ayesha Khan");
    p.gender = QStringLiteral("Female");
    p.selectedTests = std::move(tests);
    return p;
}

class SampleTests : public TestRepository
{
public:
    QCoro::Task<QList<LabTest>> getTests() override { co_return sampleCatalogue(); }
    QCoro::Task<LabTest> addTest(TestFormData) override { throw TestFailure(test_failure::kAdd); }
    QCoro::Task<LabTest> updateTest(QString, TestFormData) override { throw TestFailure(test_failure::kUpdate); }
    QCoro::Task<> deleteTest(QString) override { co_return; }
};

// Saved entries by test name.
class SampleReports : public ReportRepository
{
public:
    explicit SampleReports(QHash<QString, ExistingResultEntry> saved)
        : m_saved(std::move(saved))
    { }
    QCoro::Task<QList<LabReport>> getReports() override { co_return QList<LabReport>(); }
    QCoro::Task<ReportDetail> getReportDetail(QString) override { throw ReportFailure(QStringLiteral("None.")); }
    QCoro::Task<std::optional<ExistingResultEntry>> getExistingResultEntry(QString, QString testName) override
    {
        std::optional<ExistingResultEntry> entry;
        if (m_saved.contains(testName))
            entry = m_saved.value(testName);
        co_return entry;
    }
    QCoro::Task<> submitResultEntry(ResultEntrySubmission) override { co_return; }

private:
    QHash<QString, ExistingResultEntry> m_saved;
};

class SampleTechnicians : public TechnicianRepository
{
public:
    QCoro::Task<QList<Technician>> getTechnicians() override
    {
        Technician t;
        t.id = QStringLiteral("t-1");
        t.name = QStringLiteral("Ahmed Raza");
        co_return QList<Technician> {t};
    }
    QCoro::Task<Technician> addTechnician(TechnicianFormData) override
    {
        throw TechnicianFailure(QStringLiteral("No."));
    }
    QCoro::Task<Technician> updateTechnician(QString, TechnicianFormData) override
    {
        throw TechnicianFailure(QStringLiteral("No."));
    }
    QCoro::Task<> deleteTechnician(QString) override { co_return; }
};

ExistingResultEntry entry(std::initializer_list<std::pair<const char *, const char *>> values, bool technician = true)
{
    ExistingResultEntry e;
    if (technician) {
        e.technicianId = QStringLiteral("t-1");
        e.technicianName = QStringLiteral("Ahmed Raza");
    }
    for (const auto &[name, value] : values)
        e.reportResults.append(
            {QString::fromUtf8(name), std::nullopt, std::nullopt, QString::fromUtf8(value), ResultFlag::unknown});
    return e;
}

void provide(RenderContext &ctx, QHash<QString, ExistingResultEntry> saved)
{
    ctx.container.overrideWithValue<TestRepository>(testRepositoryProvider, std::make_shared<SampleTests>());
    ctx.container.overrideWithValue<ReportRepository>(
        reportRepositoryProvider, std::make_shared<SampleReports>(std::move(saved)));
    ctx.container.overrideWithValue<TechnicianRepository>(
        technicianRepositoryProvider, std::make_shared<SampleTechnicians>());
}

void single(
    RenderContext &ctx, QHash<QString, ExistingResultEntry> saved, const char *testName = "Complete Blood Count")
{
    provide(ctx, std::move(saved));
    ctx.setScreen(new ResultEntryScreen(
        ctx.container, samplePatient({QString::fromUtf8(testName)}), QString::fromUtf8(testName)));
}

void multi(RenderContext &ctx, QHash<QString, ExistingResultEntry> saved, QStringList tests)
{
    provide(ctx, std::move(saved));
    ctx.setScreen(new MultiTestResultEntryScreen(ctx.container, samplePatient(std::move(tests))));
}

const QHash<QString, ExistingResultEntry> kNormal {
    {QStringLiteral("Complete Blood Count"),
        entry({{"Hemoglobin", "13.4"}, {"Total Leukocyte Count", "7.2"}, {"Platelet Count", "250"},
            {"Hematocrit (PCV)", "41"}, {"ESR", "12"}})},
};

const QHash<QString, ExistingResultEntry> kHighLow {
    {QStringLiteral("Complete Blood Count"),
        entry({{"Hemoglobin", "10.8"}, {"Total Leukocyte Count", "12.5"}, {"Platelet Count", "250"},
            {"Hematocrit (PCV)", ""}, {"ESR", "24"}})},
};

const QHash<QString, ExistingResultEntry> kCritical {
    {QStringLiteral("Complete Blood Count"),
        entry({{"Hemoglobin", "4.1"}, {"Total Leukocyte Count", "32"}, {"Platelet Count", "250"}})},
    {QStringLiteral("Lipid Profile"),
        entry({{"Total Cholesterol", "240"}, {"HDL Cholesterol", "35"}, {"Triglycerides", "520"}})},
};

// Saved before two parameters left the test: one renamed in the catalogue, one removed.
QHash<QString, ExistingResultEntry> withRetired()
{
    ExistingResultEntry e
        = entry({{"Hemoglobin", "13.4"}, {"Total Leukocyte Count", "7.2"}, {"Platelet Count", "250"}});
    e.reportResults.append({QStringLiteral("Haemoglobin (Hb)"), QStringLiteral("g/dL"), QStringLiteral("13-17"),
        QStringLiteral("13.1"), ResultFlag::normal});
    e.reportResults.append({QStringLiteral("Mean Corpuscular Volume (MCV)"), QStringLiteral("fL"),
        QStringLiteral("80-100"), QStringLiteral("104"), ResultFlag::high});
    return {{QStringLiteral("Complete Blood Count"), e}};
}

} // namespace

QUORVEL_RENDERABLE("results.entry_retired", "result entry with two saved results of parameters the test no longer has",
    QSize(1000, 1500), [](RenderContext &ctx) { single(ctx, withRetired()); });
QUORVEL_RENDERABLE("results.multi_retired", "all tests, the blood count with saved results of retired parameters",
    QSize(1000, 1700), [](RenderContext &ctx) {
        multi(ctx, withRetired(), {QStringLiteral("Complete Blood Count"), QStringLiteral("Widal Test")});
    });
QUORVEL_RENDERABLE("results.entry", "result entry of one test, values in range, technician chosen", QSize(1000, 1000),
    [](RenderContext &ctx) { single(ctx, kNormal); });
QUORVEL_RENDERABLE("results.entry_flags", "result entry with high and low values and one empty", QSize(1000, 1000),
    [](RenderContext &ctx) { single(ctx, kHighLow); });
QUORVEL_RENDERABLE("results.entry_critical", "result entry with two values far outside the range: the warning",
    QSize(1000, 1000), [](RenderContext &ctx) { single(ctx, kCritical); });
QUORVEL_RENDERABLE("results.entry_empty", "result entry of a test without parameters, nothing saved", QSize(1000, 700),
    [](RenderContext &ctx) { single(ctx, {}, "Widal Test"); });
QUORVEL_RENDERABLE("results.entry_narrow", "result entry at 420 wide with a critical value", QSize(420, 1000),
    [](RenderContext &ctx) { single(ctx, kCritical); });
QUORVEL_RENDERABLE("results.entry_not_found", "result entry of a test no longer in the catalogue", QSize(1000, 600),
    [](RenderContext &ctx) { single(ctx, {}, "Thyroid Panel"); });
QUORVEL_RENDERABLE(
    "results.multi", "all tests of a patient, values in range", QSize(1000, 1400), [](RenderContext &ctx) {
        multi(ctx, kNormal, {QStringLiteral("Complete Blood Count"), QStringLiteral("Widal Test")});
    });
QUORVEL_RENDERABLE("results.multi_not_found", "all tests with one missing from the catalogue and critical counts",
    QSize(1000, 1500), [](RenderContext &ctx) {
        multi(ctx, kCritical,
            {QStringLiteral("Complete Blood Count"), QStringLiteral("Thyroid Panel"), QStringLiteral("Lipid Profile")});
    });
QUORVEL_RENDERABLE("results.multi_narrow", "all tests at 420 wide", QSize(420, 1200), [](RenderContext &ctx) {
    multi(ctx, kCritical,
        {QStringLiteral("Lipid Profile"), QStringLiteral("Thyroid Panel"), QStringLiteral("Complete Blood Count")});
});
QUORVEL_RENDERABLE("results.multi_none_found", "all tests when none is in the catalogue", QSize(1000, 600),
    [](RenderContext &ctx) { multi(ctx, {}, {QStringLiteral("Thyroid Panel")}); });

QUORVEL_RENDERABLE("results.badges", "flag and status badges, and range bars 90 and 240 wide", QSize(640, 620),
    [](RenderContext &ctx) {
        auto *gallery = new Gallery(Gallery::Ground::White);
        auto *flags = new QWidget;
        auto *flagRow = new QHBoxLayout(flags);
        flagRow->setContentsMargins(0, 0, 0, 0);
        for (ResultFlag flag : {ResultFlag::normal, ResultFlag::high, ResultFlag::low, ResultFlag::unknown})
            flagRow->addWidget(new ResultFlagBadge(flag));
        flagRow->addStretch(1);
        gallery->add(QStringLiteral("ResultFlagBadge: normal, high, low, unknown"), flags);
        auto *statuses = new QWidget;
        auto *statusRow = new QHBoxLayout(statuses);
        statusRow->setContentsMargins(0, 0, 0, 0);
        for (ReportStatus status : {ReportStatus::pending, ReportStatus::inProgress, ReportStatus::completed})
            statusRow->addWidget(new ReportStatusBadge(status));
        statusRow->addStretch(1);
        gallery->add(QStringLiteral("ReportStatusBadge: pending, in progress, completed"), statuses);
        const std::pair<const char *, const char *> bars[]
            = {{"5", "10-20"}, {"15", "10-20"}, {"20", "10-20"}, {"1,000", "500-1500"}, {"900", "10-20"}};
        for (const auto &[value, range] : bars) {
            auto *holder = new QWidget;
            auto *line = new QHBoxLayout(holder);
            line->setContentsMargins(0, 0, 0, 0);
            auto *narrow = new RangeIndicatorBar(QString::fromUtf8(value), QString::fromUtf8(range));
            narrow->setFixedWidth(90);
            auto *wide = new RangeIndicatorBar(QString::fromUtf8(value), QString::fromUtf8(range));
            wide->setFixedWidth(240);
            line->addWidget(narrow);
            line->addSpacing(24);
            line->addWidget(wide);
            line->addStretch(1);
            gallery->add(QStringLiteral("RangeIndicatorBar: %1 against %2").arg(value, range), holder);
        }
        auto *row
            = new ResultParameterRow(QStringLiteral("Hemoglobin"), QStringLiteral("g/dL"), QStringLiteral("13-17"));
        row->editor()->setText(QStringLiteral("4.1"));
        row->setFlag(ResultFlag::low);
        row->setCritical(true);
        gallery->add(QStringLiteral("ResultParameterRow, critical"), row);
        ctx.setScreen(gallery);
    });

} // namespace quorvel::render
