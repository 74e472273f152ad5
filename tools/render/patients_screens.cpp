// The patients section: the registry wide and narrow, a search with and without matches, the
// empty, loading and error states, and the delete confirmation.

#include "render_registry.h"

#include "core/async/completion.h"
#include "core/async/shared_task.h"
#include "core/di/app_container.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/search_field.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/patients/presentation/patients_screen.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

namespace quorvel::render {
namespace {

Patient patient(
    qint64 number, const char *name, const char *doctor, QStringList tests, const char *mobile, int minutesAgo)
{
    Patient p;
    p.id = QStringLiteral("p%1").arg(number);
    p.patientNumber = number;
    p.fullName = QString::fromUtf8(name);
    p.gender = QStringLiteral("Female");
    p.age = 30;
    if (*doctor)
        p.doctorName = QString::fromUtf8(doctor);
    if (*mobile)
        p.mobileNumber = QString::fromUtf8(mobile);
    p.selectedTests = std::move(tests);
    p.createdAt = QDateTime(QDate(2026, 3, 7), QTime(18, 30)).addSecs(-60 * minutesAgo);
    return p;
}

QList<Patient> samplePatients()
{
    return {
        patient(48, "Asha Verma", "Dr. Kavita Sen", {"CBC", "ESR"}, "98450 11223", 0),
        patient(47, "Ravi Kumar", "", {}, "", 45),
        patient(46, "Meenakshi Sundaram Iyer-Ramachandran", "Dr. Arjun Pillai",
            {"Lipid Profile", "Liver Function Test", "Kidney Function Test", "Thyroid Profile", "HbA1c"},
            "+91 70000 11223", 130),
        patient(45, "Joseph D'Souza", "Dr. Kavita Sen", {"Urine Routine"}, "90000 22334", 600),
        patient(44, "Fatima Shaikh", "", {"Blood Sugar Fasting", "Blood Sugar PP"}, "", 1085),
    };
}

// The patients in memory. `load` decides how the list loads: given, failing, or never.
class SamplePatients : public PatientRepository
{
public:
    enum class Load { patients, fails, never };

    SamplePatients(QList<Patient> patients, Load load)
        : m_patients(std::move(patients))
        , m_load(load)
    { }

    QCoro::Task<QList<Patient>> getPatients() override
    {
        if (m_load == Load::fails)
            throw PatientFailure(patient_failure::kLoad);
        if (m_load == Load::never) {
            Completion<void> never = m_never;
            co_await never;
        }
        co_return m_patients;
    }
    QCoro::Task<Patient> addPatient(CreatePatientRequest) override { throw PatientFailure(patient_failure::kAdd); }
    QCoro::Task<Patient> updatePatient(QString, CreatePatientRequest) override
    {
        throw PatientFailure(patient_failure::kUpdate);
    }
    QCoro::Task<> deletePatient(QString) override { co_return; }

private:
    QList<Patient> m_patients;
    Load m_load;
    Completion<void> m_never;
};

// The dashboard on the patients section; `then` runs on the patients screen once it shows.
void patientsSection(RenderContext &ctx, QList<Patient> patients, std::function<void(PatientsScreen *)> then = {},
    SamplePatients::Load load = SamplePatients::Load::patients)
{
    ctx.container.overrideWithValue<LabNameSource>(
        labNameSourceProvider, std::make_shared<SettableLabName>(QStringLiteral("Sunrise Diagnostics")));
    ctx.container.overrideWithValue<PatientRepository>(
        patientRepositoryProvider, std::make_shared<SamplePatients>(std::move(patients), load));
    auto *dashboard = new DashboardScreen(ctx.container);
    dashboard->selectSection(DashboardSection::patients);
    ctx.setScreen(dashboard);
    if (!then)
        return;
    QPointer<DashboardScreen> guard(dashboard);
    ctx.afterShow.push_back([guard, then] {
        if (auto *screen = guard ? guard->findChild<PatientsScreen *>() : nullptr)
            then(screen);
    });
}

} // namespace

QUORVEL_RENDERABLE("patients.wide", "the patients section, wide: five patients in the table", QSize(1280, 800),
    [](RenderContext &ctx) { patientsSection(ctx, samplePatients()); });

QUORVEL_RENDERABLE("patients.narrow", "the patients section at 420 wide: the patients as cards", QSize(420, 900),
    [](RenderContext &ctx) { patientsSection(ctx, samplePatients()); });

QUORVEL_RENDERABLE(
    "patients.search", "the patients section searching \"pt-0004\"", QSize(1280, 800), [](RenderContext &ctx) {
        patientsSection(
            ctx, samplePatients(), [](PatientsScreen *s) { s->searchField()->setQuery(QStringLiteral("pt-0004")); });
    });

QUORVEL_RENDERABLE("patients.no_matches", "a search that matches no patient", QSize(1280, 800), [](RenderContext &ctx) {
    patientsSection(ctx, samplePatients(), [](PatientsScreen *s) {
        s->searchField()->setQuery(QStringLiteral(" zzz "));
        // "No results" once the lab's list has been searched, after the pause in typing.
        const QDeadlineTimer deadline(5000);
        while (s->content() == PatientsScreen::Content::searching && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });
});

QUORVEL_RENDERABLE("patients.empty", "the patients section of a lab without patients", QSize(1280, 800),
    [](RenderContext &ctx) { patientsSection(ctx, {}); });

QUORVEL_RENDERABLE("patients.loading", "the patients section while the list loads", QSize(1280, 800),
    [](RenderContext &ctx) { patientsSection(ctx, {}, {}, SamplePatients::Load::never); });

QUORVEL_RENDERABLE("patients.error", "the patients section after the list failed to load", QSize(1280, 800),
    [](RenderContext &ctx) { patientsSection(ctx, {}, {}, SamplePatients::Load::fails); });

QUORVEL_RENDERABLE("patients.delete_confirm", "the confirmation before a patient is deleted", QSize(1280, 800),
    [](RenderContext &ctx) {
        patientsSection(ctx, samplePatients(), [](PatientsScreen *s) {
            fireAndForget(s->handleDeletePatient(samplePatients().first()), QStringLiteral("render: delete"));
        });
    });

} // namespace quorvel::render
