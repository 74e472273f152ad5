// The doctors and technicians sections: the lists wide and narrow, a search, the empty and error
// states, the forms (adding, editing with a signature on file, with errors) and the details.

#include "render_registry.h"

#include "core/async/shared_task.h"
#include "core/di/app_container.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/navigator.h"
#include "core/widgets/search_field.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/doctors/presentation/doctor_form_dialog.h"
#include "features/doctors/presentation/doctors_screen.h"
#include "features/technicians/presentation/technician_form_dialog.h"
#include "features/technicians/presentation/technicians_screen.h"

#include <QPointer>

namespace quorvel::render {
namespace {

Doctor doctor(const char *id, const char *name, std::optional<QString> clinic, std::optional<QString> phone)
{
    Doctor d;
    d.id = QString::fromLatin1(id);
    d.name = QString::fromUtf8(name);
    d.clinicName = std::move(clinic);
    d.phoneNumber = std::move(phone);
    d.createdAt = QDateTime(QDate(2025, 3, 7), QTime(9, 30), Qt::UTC);
    return d;
}

QList<Doctor> sampleDoctors()
{
    Doctor signed_
        = doctor("1", "Dr. Ayesha Siddiqui", QStringLiteral("City Care Hospital"), QStringLiteral("0300-1234567"));
    signed_.designation = QStringLiteral("Consultant Pathologist");
    signed_.qualifications = QStringLiteral("M.B.B.S, FCPS");
    signed_.signaturePath = QStringLiteral("/branding/doctor_1.png");
    return {signed_,
        doctor("2", "Dr. Bilal Ahmed", QStringLiteral("Al-Shifa Clinic and Diagnostic Centre, Main Boulevard"),
            std::nullopt),
        doctor("3", "Dr. Hina Raza", std::nullopt, QStringLiteral("+92 321 7654321")),
        doctor("4", "Dr. Omar Farooq", QStringLiteral("Family Health Clinic"), QStringLiteral("042-35761234"))};
}

QList<Technician> sampleTechnicians()
{
    auto technician = [](const char *id, const char *name, const char *phone, std::optional<QString> email,
                          std::optional<QString> designation) {
        Technician t;
        t.id = QString::fromLatin1(id);
        t.name = QString::fromUtf8(name);
        t.phoneNumber = QString::fromLatin1(phone);
        t.email = std::move(email);
        t.designation = std::move(designation);
        t.createdAt = QDateTime(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC);
        return t;
    };
    return {technician("1", "Ahmed Raza", "0300-1112223", QStringLiteral("ahmed@sunrise.lab"),
                QStringLiteral("Senior Lab Technician")),
        technician("2", "Fatima Noor", "0321-4445556", std::nullopt, QStringLiteral("Lab Technician")),
        technician("3", "Usman Ali", "0333-7778889", QStringLiteral("usman.ali@sunrise.lab"), std::nullopt)};
}

// The registries in memory; `fails` makes loads fail; saves always fail, deletes succeed.
class SampleDoctors : public DoctorRepository
{
public:
    SampleDoctors(QList<Doctor> doctors, bool fails)
        : m_doctors(std::move(doctors))
        , m_fails(fails)
    { }
    QCoro::Task<QList<Doctor>> getDoctors() override
    {
        if (m_fails)
            throw DoctorFailure(kDoctorFailures.load);
        co_return m_doctors;
    }
    QCoro::Task<Doctor> addDoctor(DoctorFormData) override { throw DoctorFailure(kDoctorFailures.add); }
    QCoro::Task<Doctor> updateDoctor(QString, DoctorFormData) override { throw DoctorFailure(kDoctorFailures.update); }
    QCoro::Task<> deleteDoctor(QString) override { co_return; }

private:
    QList<Doctor> m_doctors;
    bool m_fails;
};

class SampleTechnicians : public TechnicianRepository
{
public:
    explicit SampleTechnicians(QList<Technician> technicians)
        : m_technicians(std::move(technicians))
    { }
    QCoro::Task<QList<Technician>> getTechnicians() override { co_return m_technicians; }
    QCoro::Task<Technician> addTechnician(TechnicianFormData) override
    {
        throw TechnicianFailure(kTechnicianFailures.add);
    }
    QCoro::Task<Technician> updateTechnician(QString, TechnicianFormData) override
    {
        throw TechnicianFailure(kTechnicianFailures.update);
    }
    QCoro::Task<> deleteTechnician(QString) override { co_return; }

private:
    QList<Technician> m_technicians;
};

// The dashboard on `section`; `then` runs on the section's screen once it shows.
void staffSection(RenderContext &ctx, DashboardSection section, QList<Doctor> doctors,
    std::function<void(StaffScreen *)> then = {}, bool fails = false)
{
    ctx.container.overrideWithValue<LabNameSource>(
        labNameSourceProvider, std::make_shared<SettableLabName>(QStringLiteral("Sunrise Diagnostics")));
    ctx.container.overrideWithValue<DoctorRepository>(
        doctorRepositoryProvider, std::make_shared<SampleDoctors>(std::move(doctors), fails));
    ctx.container.overrideWithValue<TechnicianRepository>(
        technicianRepositoryProvider, std::make_shared<SampleTechnicians>(sampleTechnicians()));
    auto *dashboard = new DashboardScreen(ctx.container);
    dashboard->selectSection(section);
    ctx.setScreen(dashboard);
    if (!then)
        return;
    QPointer<DashboardScreen> guard(dashboard);
    ctx.afterShow.push_back([guard, then] {
        if (auto *screen = guard ? guard->findChild<StaffScreen *>() : nullptr)
            then(screen);
    });
}

QCoro::Task<> openDoctorForm(AppContainer *container, QPointer<QWidget> context, std::optional<Doctor> doctor)
{
    QCoro::Task<std::optional<bool>> dialog = showDoctorFormDialog(*container, context, std::move(doctor));
    co_await std::move(dialog);
}

QCoro::Task<> openTechnicianForm(AppContainer *container, QPointer<QWidget> context)
{
    QCoro::Task<std::optional<bool>> dialog = showTechnicianFormDialog(*container, context);
    co_await std::move(dialog);
}

// The doctor form over the doctors screen; `then` runs on the form once it shows.
void doctorForm(RenderContext &ctx, std::optional<Doctor> existing, std::function<void(StaffFormDialog *)> then = {})
{
    AppContainer *container = &ctx.container;
    Navigator *navigator = &ctx.navigator;
    staffSection(ctx, DashboardSection::doctors, sampleDoctors(), [container, existing](StaffScreen *screen) {
        fireAndForget(openDoctorForm(container, screen, existing), QStringLiteral("render: doctor form"));
    });
    if (!then)
        return;
    ctx.afterShow.push_back([navigator, then] {
        if (auto *form = dynamic_cast<StaffFormDialog *>(navigator->topScreen()))
            then(form);
    });
}

} // namespace

QUORVEL_RENDERABLE("doctors.wide", "the doctors section, wide: four doctors in the table", QSize(1280, 800),
    [](RenderContext &ctx) { staffSection(ctx, DashboardSection::doctors, sampleDoctors()); });

QUORVEL_RENDERABLE("doctors.narrow", "the doctors section at 420 wide: the doctors as cards", QSize(420, 900),
    [](RenderContext &ctx) { staffSection(ctx, DashboardSection::doctors, sampleDoctors()); });

QUORVEL_RENDERABLE(
    "doctors.search", "the doctors section searching \"raza\"", QSize(1280, 800), [](RenderContext &ctx) {
        staffSection(ctx, DashboardSection::doctors, sampleDoctors(),
            [](StaffScreen *s) { s->searchField()->setQuery(QStringLiteral("raza")); });
    });

QUORVEL_RENDERABLE(
    "doctors.no_matches", "a doctor search that finds nothing", QSize(1280, 800), [](RenderContext &ctx) {
        staffSection(ctx, DashboardSection::doctors, sampleDoctors(),
            [](StaffScreen *s) { s->searchField()->setQuery(QStringLiteral(" zafar ")); });
    });

QUORVEL_RENDERABLE("doctors.empty", "the doctors section of a lab without doctors", QSize(1280, 800),
    [](RenderContext &ctx) { staffSection(ctx, DashboardSection::doctors, {}); });

QUORVEL_RENDERABLE("doctors.error", "the doctors section when the list fails to load", QSize(1280, 800),
    [](RenderContext &ctx) { staffSection(ctx, DashboardSection::doctors, {}, {}, true); });

QUORVEL_RENDERABLE(
    "doctors.details", "the details of a doctor without a phone number", QSize(1280, 800), [](RenderContext &ctx) {
        staffSection(ctx, DashboardSection::doctors, sampleDoctors(),
            [](StaffScreen *s) { showDoctorDetailsDialog(s, sampleDoctors().at(1)); });
    });

QUORVEL_RENDERABLE("doctors.form_add", "the doctor form, adding", QSize(1280, 900),
    [](RenderContext &ctx) { doctorForm(ctx, std::nullopt); });

QUORVEL_RENDERABLE("doctors.form_edit", "the doctor form, editing a doctor with a signature on file", QSize(1280, 900),
    [](RenderContext &ctx) { doctorForm(ctx, sampleDoctors().first()); });

QUORVEL_RENDERABLE("doctors.form_errors", "the doctor form after saving with a one-letter name and a bad phone",
    QSize(1280, 900), [](RenderContext &ctx) {
        doctorForm(ctx, std::nullopt, [](StaffFormDialog *form) {
            auto *doctorForm = static_cast<DoctorFormDialog *>(form);
            doctorForm->nameField()->setText(QStringLiteral("A"));
            doctorForm->phoneField()->setText(QStringLiteral("12-34"));
            fireAndForget(form->handleSave(), QStringLiteral("render: doctor save"));
        });
    });

QUORVEL_RENDERABLE(
    "doctors.form_failed", "the doctor form after a save that failed", QSize(1280, 900), [](RenderContext &ctx) {
        doctorForm(ctx, sampleDoctors().at(2),
            [](StaffFormDialog *form) { fireAndForget(form->handleSave(), QStringLiteral("render: doctor save")); });
    });

QUORVEL_RENDERABLE("technicians.wide", "the technicians section, wide: three technicians in the table",
    QSize(1280, 800), [](RenderContext &ctx) { staffSection(ctx, DashboardSection::technicians, {}); });

QUORVEL_RENDERABLE("technicians.narrow", "the technicians section at 420 wide: the technicians as cards",
    QSize(420, 900), [](RenderContext &ctx) { staffSection(ctx, DashboardSection::technicians, {}); });

QUORVEL_RENDERABLE("technicians.form_add", "the technician form, adding", QSize(1280, 900), [](RenderContext &ctx) {
    AppContainer *container = &ctx.container;
    staffSection(ctx, DashboardSection::technicians, {}, [container](StaffScreen *screen) {
        fireAndForget(openTechnicianForm(container, screen), QStringLiteral("render: technician form"));
    });
});

} // namespace quorvel::render
