// The tests chooser (a blank search, a search with catalogue and library matches, only library
// matches with one being added, a package chip pressed, a failed library add) and the patient
// details dialog (wide, narrow, a patient with few fields, several tests).

#include "render_registry.h"

#include "core/async/completion.h"
#include "core/async/shared_task.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_chip.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/navigator.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/full_body/presentation/full_body_providers.h"
#include "features/full_body/presentation/tests_multi_select_field.h"
#include "features/patients/presentation/patient_details_dialog.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/patients/presentation/patients_screen.h"
#include "features/tests/presentation/tests_providers.h"

#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel::render {
namespace {

// ---- the chooser ---------------------------------------------------------------------------------

class ChooserTests : public TestRepository
{
public:
    enum class Add { succeeds, fails, hangs };
    explicit ChooserTests(Add add)
        : m_add(add)
    { }

    QCoro::Task<QList<LabTest>> getTests() override
    {
        QList<LabTest> tests;
        const std::pair<const char *, const char *> rows[] {{"Complete Blood Count", "CBC"}, {"Lipid Profile", "LIPID"},
            {"Liver Function Test", "LFT"}, {"Kidney Function Test", "KFT"}, {"HbA1c", ""}, {"Thyroid Profile", "TFT"},
            {"Urine Routine Examination", "URE"}, {"Blood Sugar Fasting", "FBS"}};
        for (const auto &[name, shortName] : rows) {
            LabTest test;
            test.id = QString::fromLatin1(name);
            test.name = QString::fromLatin1(name);
            if (*shortName)
                test.shortName = QString::fromLatin1(shortName);
            tests.append(test);
        }
        LabTest retired;
        retired.id = retired.name = QStringLiteral("Vitamin D (25-OH)");
        retired.isActive = false;
        tests.append(retired);
        co_return tests;
    }
    QCoro::Task<LabTest> addTest(TestFormData data) override
    {
        if (m_add == Add::fails)
            throw TestFailure(test_failure::kAdd);
        if (m_add == Add::hangs) {
            Completion<void> never = m_never;
            co_await never;
        }
        LabTest stored;
        stored.id = stored.name = data.name;
        stored.shortName = data.shortName;
        co_return stored;
    }
    QCoro::Task<LabTest> updateTest(QString, TestFormData) override { co_return LabTest {}; }
    QCoro::Task<> deleteTest(QString) override { co_return; }

private:
    Add m_add;
    Completion<void> m_never;
};

class ChooserBundles : public FullBodyTemplateRepository
{
public:
    QCoro::Task<QList<FullBodyTemplate>> getTemplates() override
    {
        co_return QList<FullBodyTemplate> {
            {QStringLiteral("b1"), QStringLiteral("Basic Checkup"),
                {"Complete Blood Count", "Lipid Profile", "HbA1c", "Blood Sugar Fasting"}},
            {QStringLiteral("b2"), QStringLiteral("Executive Health Package"),
                {"Complete Blood Count", "Liver Function Test", "Kidney Function Test", "Lipid Profile",
                    "Thyroid Profile", "HbA1c", "Urine Routine Examination", "Vitamin D (25-OH)"}},
            {QStringLiteral("b3"), QStringLiteral("Fever Panel"), {"Widal Test", "Malaria Antigen"}},
        };
    }
    QCoro::Task<FullBodyTemplate> createTemplate(FullBodyTemplateFormData) override { co_return FullBodyTemplate {}; }
    QCoro::Task<FullBodyTemplate> updateTemplate(QString, FullBodyTemplateFormData) override
    {
        co_return FullBodyTemplate {};
    }
    QCoro::Task<> deleteTemplate(QString) override { co_return; }
};

// A form-coloured page with the field on it, as a form would hold it.
class FieldPage : public QWidget
{
public:
    FieldPage(AppContainer &container, const QStringList &selected)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(32, 32, 32, 32);
        m_field = new TestsMultiSelectField(container, {}, this);
        m_field->setMaximumWidth(520);
        m_field->setSelected(selected);
        layout->addWidget(m_field);
        layout->addStretch(1);
    }
    TestsMultiSelectField *field() const { return m_field; }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AppTheme::lightFill); }

private:
    TestsMultiSelectField *m_field;
};

// Shows the field and opens its picker; `then` runs on the open sheet.
void chooser(
    RenderContext &ctx, ChooserTests::Add add, QStringList selected, std::function<void(TestsPickerSheet *)> then = {})
{
    auto tests = std::make_shared<ChooserTests>(add);
    ctx.container.overrideWithValue<TestRepository>(testRepositoryProvider, tests);
    ctx.container.overrideWithValue<FullBodyTemplateRepository>(
        fullBodyTemplateRepositoryProvider, std::make_shared<ChooserBundles>());
    auto *page = new FieldPage(ctx.container, selected);
    ctx.setScreen(page);
    QPointer<FieldPage> guard(page);
    Navigator *navigator = &ctx.navigator;
    ctx.afterShow.push_back([guard] {
        if (guard)
            fireAndForget(guard->field()->openPicker(), QStringLiteral("render: picker"));
    });
    if (!then)
        return;
    ctx.afterShow.push_back([navigator, then] {
        if (auto *sheet = navigator->topScreen()->findChild<TestsPickerSheet *>())
            then(sheet);
    });
}

void searchFor(TestsPickerSheet *sheet, const QString &text)
{
    sheet->searchEditor()->setText(text);
}

// ---- the details dialog --------------------------------------------------------------------------

class DetailsPatients : public PatientRepository
{
public:
    QCoro::Task<QList<Patient>> getPatients() override { co_return QList<Patient> {}; }
    QCoro::Task<Patient> addPatient(CreatePatientRequest) override { throw PatientFailure(patient_failure::kAdd); }
    QCoro::Task<Patient> updatePatient(QString, CreatePatientRequest) override
    {
        throw PatientFailure(patient_failure::kUpdate);
    }
    QCoro::Task<> deletePatient(QString) override { co_return; }
};

Patient fullPatient(QStringList tests)
{
    Patient p;
    p.id = QStringLiteral("p42");
    p.patientNumber = 42;
    p.fullName = QStringLiteral("Meenakshi Sundaram Iyer");
    p.guardianName = QStringLiteral("Sundaram Iyer");
    p.age = 46;
    p.gender = QStringLiteral("Female");
    p.mobileNumber = QStringLiteral("+91 70000 11223");
    p.address = QStringLiteral("Flat 12B, Lakeview Apartments, 4th Cross Road, Indiranagar, Bengaluru 560038");
    p.doctorName = QStringLiteral("Dr. Arjun Pillai");
    p.dateOfBirth = QDateTime(QDate(1979, 8, 14), QTime(0, 0), Qt::UTC);
    p.createdAt = QDateTime(QDate(2026, 3, 7), QTime(0, 30), Qt::LocalTime);
    p.selectedTests = std::move(tests);
    return p;
}

void details(RenderContext &ctx, Patient patient)
{
    ctx.container.overrideWithValue<LabNameSource>(
        labNameSourceProvider, std::make_shared<SettableLabName>(QStringLiteral("Sunrise Diagnostics")));
    ctx.container.overrideWithValue<PatientRepository>(patientRepositoryProvider, std::make_shared<DetailsPatients>());
    auto *dashboard = new DashboardScreen(ctx.container);
    dashboard->selectSection(DashboardSection::patients);
    ctx.setScreen(dashboard);
    QPointer<DashboardScreen> guard(dashboard);
    ctx.afterShow.push_back([guard, patient] {
        if (auto *screen = guard ? guard->findChild<PatientsScreen *>() : nullptr)
            openPatientDetails(screen, patient);
    });
}

} // namespace

QUORVEL_RENDERABLE("chooser.empty_search", "the tests picker over a form: a blank search, two tests selected",
    QSize(1100, 800), [](RenderContext &ctx) {
        chooser(ctx, ChooserTests::Add::succeeds, {QStringLiteral("Lipid Profile"), QStringLiteral("HbA1c")});
    });

QUORVEL_RENDERABLE("chooser.results", "the tests picker searching \"profile\": catalogue rows, then the library",
    QSize(1100, 800), [](RenderContext &ctx) {
        chooser(ctx, ChooserTests::Add::succeeds, {QStringLiteral("Lipid Profile")},
            [](TestsPickerSheet *sheet) { searchFor(sheet, QStringLiteral("profile")); });
    });

QUORVEL_RENDERABLE("chooser.suggestions",
    "the tests picker searching \"vitamin\": library entries only, one being added", QSize(1100, 800),
    [](RenderContext &ctx) {
        chooser(ctx, ChooserTests::Add::hangs, {}, [](TestsPickerSheet *sheet) {
            searchFor(sheet, QStringLiteral("vitamin"));
            const QList<PickerSuggestionRow *> rows = sheet->list()->suggestions();
            if (!rows.isEmpty())
                rows.first()->tap();
        });
    });

QUORVEL_RENDERABLE("chooser.bundle_chips", "the tests picker after the \"Executive Health Package\" chip was pressed",
    QSize(1100, 800), [](RenderContext &ctx) {
        chooser(ctx, ChooserTests::Add::succeeds, {QStringLiteral("Widal Test")}, [](TestsPickerSheet *sheet) {
            const QList<AppChip *> chips = sheet->packageRow()->chips();
            if (chips.size() > 1)
                chips[1]->click();
        });
    });

QUORVEL_RENDERABLE("chooser.failure", "the tests picker after a library entry could not be added", QSize(1100, 800),
    [](RenderContext &ctx) {
        chooser(ctx, ChooserTests::Add::fails, {}, [](TestsPickerSheet *sheet) {
            searchFor(sheet, QStringLiteral("glucose"));
            const QList<PickerSuggestionRow *> rows = sheet->list()->suggestions();
            if (!rows.isEmpty())
                rows.first()->tap();
        });
    });

QUORVEL_RENDERABLE("chooser.no_matches", "the tests picker when neither catalogue nor library match", QSize(1100, 800),
    [](RenderContext &ctx) {
        chooser(ctx, ChooserTests::Add::succeeds, {},
            [](TestsPickerSheet *sheet) { searchFor(sheet, QStringLiteral("zzz")); });
    });

QUORVEL_RENDERABLE(
    "chooser.narrow", "the tests picker at 400 wide searching \"sugar\"", QSize(400, 760), [](RenderContext &ctx) {
        chooser(ctx, ChooserTests::Add::succeeds, {QStringLiteral("Complete Blood Count")},
            [](TestsPickerSheet *sheet) { searchFor(sheet, QStringLiteral("sugar")); });
    });

QUORVEL_RENDERABLE("chooser.field", "the tests field: empty, two tests, and more tests than two lines hold",
    QSize(640, 420), [](RenderContext &ctx) {
        auto *gallery = new Gallery(Gallery::Ground::Page);
        const QStringList many {"Complete Blood Count", "Liver Function Test", "Kidney Function Test", "Lipid Profile",
            "Thyroid Profile", "HbA1c", "Urine Routine Examination", "Vitamin D (25-OH)", "Vitamin B12",
            "Serum Ferritin"};
        for (const QStringList &names : {QStringList(), QStringList {"Lipid Profile", "HbA1c"}, many}) {
            auto *field = new TestsMultiSelectField(ctx.container, {});
            field->setSelected(names);
            gallery->add(QString::number(names.size()) + QStringLiteral(" selected"), field);
        }
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE("patient_details.wide", "the details of a patient with one test, over the patients section",
    QSize(1280, 800), [](RenderContext &ctx) { details(ctx, fullPatient({QStringLiteral("Lipid Profile")})); });

QUORVEL_RENDERABLE("patient_details.narrow", "the details of a patient with three tests at 460 wide", QSize(460, 820),
    [](RenderContext &ctx) {
        details(ctx,
            fullPatient({QStringLiteral("Complete Blood Count"), QStringLiteral("Liver Function Test"),
                QStringLiteral("Vitamin D (25-Hydroxy) Total, Serum by Chemiluminescence")}));
    });

QUORVEL_RENDERABLE("patient_details.few_fields", "the details of a patient with only the required fields",
    QSize(1280, 800), [](RenderContext &ctx) {
        Patient p;
        p.id = QStringLiteral("p7");
        p.patientNumber = 7;
        p.fullName = QStringLiteral("Ravi Kumar");
        p.age = 5;
        p.gender = QString();
        p.mobileNumber = QString();
        p.createdAt = QDateTime(QDate(2026, 1, 2), QTime(23, 5), Qt::LocalTime);
        details(ctx, p);
    });

} // namespace quorvel::render
