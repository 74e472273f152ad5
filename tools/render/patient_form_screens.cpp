// The patient form (adding, editing with a doctor and tests, after a save with errors, narrow)
// and the doctor and technician pickers (their lists, an empty registry, a query offering a new
// entry, a failed add and the technician's add form).

#include "render_registry.h"

#include "core/async/shared_task.h"
#include "core/di/app_container.h"
#include "core/theme/app_theme.h"
#include "core/widgets/navigator.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/doctors/presentation/doctor_select_field.h"
#include "features/patients/presentation/patient_form_dialog.h"
#include "features/technicians/presentation/technician_select_field.h"
#include "features/tests/presentation/tests_providers.h"

#include <QCoreApplication>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace quorvel::render {
namespace {

class SampleDoctors : public DoctorRepository
{
public:
    explicit SampleDoctors(QList<Doctor> doctors)
        : m_doctors(std::move(doctors))
    { }
    QCoro::Task<QList<Doctor>> getDoctors() override { co_return m_doctors; }
    QCoro::Task<Doctor> addDoctor(DoctorFormData) override { throw DoctorFailure(kDoctorFailures.add); }
    QCoro::Task<Doctor> updateDoctor(QString, DoctorFormData) override { throw DoctorFailure(kDoctorFailures.update); }
    QCoro::Task<> deleteDoctor(QString) override { co_return; }

private:
    QList<Doctor> m_doctors;
};

class SampleTechnicians : public TechnicianRepository
{
public:
    QCoro::Task<QList<Technician>> getTechnicians() override
    {
        QList<Technician> list;
        for (const auto &[name, phone] : {std::pair {"Ahmed Raza", "0300-1112223"}, std::pair {"Fatima Noor", ""},
                 std::pair {"Usman Ali", "0333-7778889"}}) {
            Technician t;
            t.id = QString::fromLatin1(name);
            t.name = QString::fromLatin1(name);
            if (*phone)
                t.phoneNumber = QString::fromLatin1(phone);
            list.append(t);
        }
        co_return list;
    }
    QCoro::Task<Technician> addTechnician(TechnicianFormData) override
    {
        throw TechnicianFailure(kTechnicianFailures.add);
    }
    QCoro::Task<Technician> updateTechnician(QString, TechnicianFormData) override
    {
        throw TechnicianFailure(kTechnicianFailures.update);
    }
    QCoro::Task<> deleteTechnician(QString) override { co_return; }
};

class SampleCatalogue : public TestRepository
{
public:
    QCoro::Task<QList<LabTest>> getTests() override
    {
        QList<LabTest> tests;
        for (const auto &[name, price] :
            {std::pair {"Complete Blood Count", 450.0}, std::pair {"Lipid Profile", 1200.0}, std::pair {"HbA1c", 899.5},
                std::pair {"Urine Routine Examination", 300.0}}) {
            LabTest test;
            test.id = QString::fromLatin1(name);
            test.name = QString::fromLatin1(name);
            test.price = price;
            tests.append(test);
        }
        co_return tests;
    }
    QCoro::Task<LabTest> addTest(TestFormData) override { co_return LabTest {}; }
    QCoro::Task<LabTest> updateTest(QString, TestFormData) override { co_return LabTest {}; }
    QCoro::Task<> deleteTest(QString) override { co_return; }
};

class SampleInvoices : public BillingRepository
{
public:
    QCoro::Task<QList<Invoice>> getInvoices() override
    {
        Invoice paid;
        paid.patientId = QStringLiteral("p-12");
        paid.invoiceItems = {InvoiceItem {QStringLiteral("Lipid Profile"), 1200}};
        paid.payments = {Payment {1200, QStringLiteral("Cash"), QDateTime(QDate(2026, 3, 7), QTime(9, 0)), {}}};
        co_return QList<Invoice> {paid};
    }
    QCoro::Task<Invoice> syncPatientBilling(QString, QList<InvoiceItemInput>, bool) override { co_return Invoice {}; }
    QCoro::Task<Invoice> setInvoicePaymentStatus(QString, bool) override { co_return Invoice {}; }
    QCoro::Task<Invoice> addPayment(QString, double, QString, std::optional<QString>) override { co_return Invoice {}; }
    QCoro::Task<> deleteInvoice(QString) override { co_return; }
};

QList<Doctor> sampleDoctors()
{
    QList<Doctor> doctors;
    for (const char *name :
        {"Dr. Ayesha Siddiqui", "Dr. Bilal Ahmed", "Dr. Hina Raza", "Dr. Omar Farooq", "Dr. Sara Malik"}) {
        Doctor d;
        d.id = QString::fromLatin1(name);
        d.name = QString::fromLatin1(name);
        doctors.append(d);
    }
    return doctors;
}

class Backdrop : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AppTheme::lightFill); }
};

void useSamples(RenderContext &ctx, QList<Doctor> doctors)
{
    ctx.container.overrideWithValue<DoctorRepository>(
        doctorRepositoryProvider, std::make_shared<SampleDoctors>(std::move(doctors)));
    ctx.container.overrideWithValue<TechnicianRepository>(
        technicianRepositoryProvider, std::make_shared<SampleTechnicians>());
    auto tests = std::make_shared<SampleCatalogue>();
    ctx.container.overrideWith(
        getTestsUseCaseProvider, [tests](AppContainer &) { return std::make_shared<GetTestsUseCase>(tests); });
    ctx.container.overrideWithValue<BillingRepository>(billingRepositoryProvider, std::make_shared<SampleInvoices>());
    ctx.setScreen(new Backdrop);
}

Patient asha()
{
    Patient p;
    p.id = QStringLiteral("p-12");
    p.patientNumber = 12;
    p.fullName = QStringLiteral("Asha Verma");
    p.guardianName = QStringLiteral("Rakesh Verma");
    p.age = 34;
    p.gender = QStringLiteral("Female");
    p.mobileNumber = QStringLiteral("+92 300 1234567");
    p.address = QStringLiteral("14 Canal View, Lahore");
    p.doctorId = QStringLiteral("d-9");
    p.doctorName = QStringLiteral("Dr. Sara Malik");
    p.selectedTests = {QStringLiteral("Lipid Profile"), QStringLiteral("HbA1c")};
    return p;
}

void patientForm(
    RenderContext &ctx, std::optional<Patient> existing, std::function<void(PatientFormDialog &)> then = {})
{
    useSamples(ctx, sampleDoctors());
    AppContainer *container = &ctx.container;
    Navigator *navigator = &ctx.navigator;
    ctx.afterShow.push_back([container, navigator, existing, then] {
        auto *dialog = new PatientFormDialog(*container, existing);
        RouteOptions options;
        options.kind = RouteKind::Dialog;
        options.transition = Transition::none();
        navigator->push(dialog, options);
        if (then)
            then(*dialog);
    });
}

template<typename Sheet>
void picker(RenderContext &ctx, QList<Doctor> doctors, std::function<void(Sheet &)> then = {})
{
    useSamples(ctx, std::move(doctors));
    AppContainer *container = &ctx.container;
    Navigator *navigator = &ctx.navigator;
    ctx.afterShow.push_back([container, navigator, then] {
        auto *sheet = new Sheet(*container);
        RouteOptions options;
        options.kind = RouteKind::BottomSheet;
        options.fullHeightSheet = true;
        options.transition = Transition::none();
        navigator->push(new SheetCard(sheet), options);
        if (then)
            then(*sheet);
    });
}

} // namespace

QUORVEL_RENDERABLE("patient_form.add", "the patient form, adding: empty", QSize(1280, 900),
    [](RenderContext &ctx) { patientForm(ctx, std::nullopt); });

QUORVEL_RENDERABLE("patient_form.edit",
    "the patient form editing a patient with a doctor, two tests (total 2099.50) and a paid invoice", QSize(1280, 900),
    [](RenderContext &ctx) { patientForm(ctx, asha()); });

QUORVEL_RENDERABLE("patient_form.errors",
    "the patient form after saving with a one-letter name, a bad age and mobile and no gender", QSize(1280, 900),
    [](RenderContext &ctx) {
        patientForm(ctx, std::nullopt, [](PatientFormDialog &form) {
            form.nameField()->setText(QStringLiteral("A"));
            form.ageField()->setText(QStringLiteral("34.5"));
            form.mobileField()->setText(QStringLiteral("12-34"));
            fireAndForget(form.handleSave(), QStringLiteral("render: patient save"));
        });
    });

QUORVEL_RENDERABLE("patient_form.billing",
    "the patient form editing a patient, scrolled to the tests and the billing section (paid invoice)",
    QSize(1280, 900), [](RenderContext &ctx) {
        patientForm(ctx, asha(), [](PatientFormDialog &form) {
            QCoreApplication::processEvents();
            QScrollBar *bar = form.findChild<QScrollArea *>()->verticalScrollBar();
            bar->setValue(bar->maximum());
        });
    });

QUORVEL_RENDERABLE("patient_form.narrow", "the patient form editing a patient at 400 wide", QSize(400, 800),
    [](RenderContext &ctx) { patientForm(ctx, asha()); });

QUORVEL_RENDERABLE("doctor_picker.list", "the doctor picker with five doctors", QSize(1280, 800),
    [](RenderContext &ctx) { picker<DoctorPickerSheet>(ctx, sampleDoctors()); });

QUORVEL_RENDERABLE("doctor_picker.empty", "the doctor picker of a lab without doctors", QSize(1280, 800),
    [](RenderContext &ctx) { picker<DoctorPickerSheet>(ctx, {}); });

QUORVEL_RENDERABLE("doctor_picker.add_row", "the doctor picker searching \" raza \": a match and the add row",
    QSize(1280, 800), [](RenderContext &ctx) {
        picker<DoctorPickerSheet>(
            ctx, sampleDoctors(), [](DoctorPickerSheet &sheet) { sheet.setQuery(QStringLiteral(" raza ")); });
    });

QUORVEL_RENDERABLE("doctor_picker.add_failed", "the doctor picker after adding \"Dr. Zafar\" failed", QSize(1280, 800),
    [](RenderContext &ctx) {
        picker<DoctorPickerSheet>(ctx, sampleDoctors(), [](DoctorPickerSheet &sheet) {
            sheet.setQuery(QStringLiteral("Dr. Zafar"));
            sheet.tapAddRow();
        });
    });

QUORVEL_RENDERABLE("technician_picker.list", "the technician picker: names with their phones", QSize(1280, 800),
    [](RenderContext &ctx) { picker<TechnicianPickerSheet>(ctx, {}); });

QUORVEL_RENDERABLE("technician_picker.add_row", "the technician picker searching \"Bushra\": only the add row",
    QSize(1280, 800), [](RenderContext &ctx) {
        picker<TechnicianPickerSheet>(
            ctx, {}, [](TechnicianPickerSheet &sheet) { sheet.setQuery(QStringLiteral("Bushra")); });
    });

QUORVEL_RENDERABLE("technician_picker.add_form", "the technician picker's add form after saving a five-digit phone",
    QSize(1280, 800), [](RenderContext &ctx) {
        picker<TechnicianPickerSheet>(ctx, {}, [](TechnicianPickerSheet &sheet) {
            sheet.setQuery(QStringLiteral("Bushra Khan"));
            sheet.tapAddRow();
            sheet.phoneField()->setText(QStringLiteral("12345"));
            fireAndForget(sheet.handleSaveNewTechnician(), QStringLiteral("render: technician save"));
        });
    });

QUORVEL_RENDERABLE("technician_picker.add_failed", "the technician picker's add form after a failed save",
    QSize(1280, 800), [](RenderContext &ctx) {
        picker<TechnicianPickerSheet>(ctx, {}, [](TechnicianPickerSheet &sheet) {
            sheet.setQuery(QStringLiteral("Bushra Khan"));
            sheet.tapAddRow();
            sheet.phoneField()->setText(QStringLiteral("0301-2223334"));
            fireAndForget(sheet.handleSaveNewTechnician(), QStringLiteral("render: technician save"));
        });
    });

QUORVEL_RENDERABLE("staff_select_fields", "the doctor and technician fields: empty, chosen, disabled", QSize(520, 520),
    [](RenderContext &ctx) {
        useSamples(ctx, sampleDoctors());
        auto *gallery = new Gallery;
        gallery->add(QStringLiteral("doctor, nothing chosen"), new DoctorSelectField(ctx.container, {}));
        auto *chosen = new DoctorSelectField(ctx.container, {});
        chosen->setSelected(sampleDoctors().first());
        gallery->add(QStringLiteral("doctor chosen"), chosen);
        auto *technician = new TechnicianSelectField(ctx.container, {});
        Technician t;
        t.name = QStringLiteral("Ahmed Raza");
        technician->setSelected(t);
        technician->setEnabled(false);
        gallery->add(QStringLiteral("technician chosen, disabled"), technician);
        ctx.setScreen(gallery);
    });

} // namespace quorvel::render
