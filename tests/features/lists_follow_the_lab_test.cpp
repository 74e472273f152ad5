// The lists a PC holds tell the truth: two clients of one lab (online two PCs signed in to the lab
// on quorvel-backend, offline two sessions over the lab's one database file), where the second
// registers a patient, enters results and takes a payment, and the first sees each on its next
// visit of Patients, Reports, Billing and the patient history; doctors and technicians renamed and
// deleted show in every list; a patient whose doctor is gone is saved without one.

#ifdef QUORVEL_WITH_BACKEND

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/backend/qt_http_transport.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/database_test_support.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/doctors/presentation/doctors_providers.h"
#include "features/patients/data/patient_remote_data_source.h"
#include "features/patients/presentation/patient_details_dialog.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/patients/presentation/patients_screen.h"
#include "features/reports/presentation/patient_history_screen.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/reports_screen.h"
#include "features/technicians/presentation/technicians_providers.h"
#include "features/tests/presentation/tests_providers.h"
#include "support/contract_modes.h"
#include "support/test_backend.h"
#include "support/ui_test.h"

#include "backend_fixture.h"

#include <QLabel>
#include <QUuid>

namespace quorvel::test {
namespace {

const QString kOwner = QStringLiteral("owner-lists");
const QString kTest = QStringLiteral("Complete Blood Count");

// The network, with a look at each request before it goes.
class WatchedTransport : public HttpTransport
{
public:
    explicit WatchedTransport(std::function<void(const HttpRequest &)> beforeEach)
        : m_beforeEach(std::move(beforeEach))
    { }
    HttpCall start(const HttpRequest &request) override
    {
        m_beforeEach(request);
        return m_network.start(request);
    }

private:
    std::function<void(const HttpRequest &)> m_beforeEach;
    QtHttpTransport m_network;
};

class ListsFollowTheLabTest : public UiFixture<LocalDatabaseTest>, public ::testing::WithParamInterface<ContractMode>
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        if (online()) {
            m_user = backend::testing::BackendFixture::instance().createUser("Two Desks Lab");
        } else {
            openShared();
        }
        reception = client();
        bench = client();
    }

    void TearDown() override
    {
        reception.reset();
        bench.reset();
        settle();
        UiFixture::TearDown();
        // The process-wide mirror of the mode goes back to its start.
        AppContainer().read(activeDataModeProvider)->setMode(DataMode::online);
    }

    bool online() const { return GetParam() == ContractMode::online; }

    // A client of the lab: online a PC signed in to it, offline a session over its database file.
    std::unique_ptr<AppContainer> client()
    {
        auto container = std::make_unique<AppContainer>();
        if (online()) {
            container->overrideWithValue(supabaseClientProvider, onlineClient(&m_user));
            container->read(activeDataModeProvider)->setMode(DataMode::online);
        } else {
            container->read(offlineOwnerProvider)
                ->set(OfflineOwnerRecord {kOwner, QStringLiteral("pc"), QDateTime::currentDateTimeUtc()});
            container->read(activeDataModeProvider)->setMode(DataMode::offline);
        }
        return container;
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    template<typename State>
    static ::testing::AssertionResult settled(const std::shared_ptr<State> &state)
    {
        if (processEventsUntil([&] { return !state->state().isLoading(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "still loading";
    }

    // Opens a screen of `container` in a window and, once the list it shows has been read, runs
    // `check` and closes the screen again, as leaving the section does.
    template<typename List>
    void visit(AppContainer &container, const Provider<List> &list, const std::function<QWidget *()> &open,
        const std::function<void(const List &)> &check)
    {
        NavigatorWindow window(QSize(1280, 800));
        window.navigator()->push(open(), RouteOptions {RouteKind::Page, Transition::none()});
        std::shared_ptr<List> shown = container.read(list);
        ASSERT_TRUE(settled(shown));
        ASSERT_TRUE(shown->state().hasValue()) << shown->state().errorMessage().toStdString();
        check(*shown);
        window.close();
        settle();
    }

    // Opens a patient's history in a window and, once it has read the patient's reports, runs
    // `check` and closes it again.
    void visitHistory(
        AppContainer &container, const Patient &patient, const std::function<void(const PatientHistoryScreen &)> &check)
    {
        NavigatorWindow window(QSize(1280, 800));
        auto *history = new PatientHistoryScreen(container, patient);
        window.navigator()->push(history, RouteOptions {RouteKind::Page, Transition::none()});
        ASSERT_TRUE(processEventsUntil([&] { return history->content() != PatientHistoryScreen::Content::loading; }));
        ASSERT_EQ(history->content(), PatientHistoryScreen::Content::history);
        check(*history);
        window.close();
        settle();
    }

    // The catalogue's one test, at a price.
    void addCatalogueTest(AppContainer &container)
    {
        ProviderWatch<TestsController> tests(container, testsControllerProvider);
        ASSERT_TRUE(settled(tests.get()));
        TestFormData data;
        data.name = kTest;
        data.price = 300;
        runTask(tests.get()->addTest(data));
    }

    Doctor addDoctor(AppContainer &container, const QString &name)
    {
        ProviderWatch<DoctorsController> doctors(container, doctorsControllerProvider);
        return runTask(doctors.get()->addDoctor(DoctorFormData {name}));
    }

    Technician addTechnician(AppContainer &container, const QString &name)
    {
        ProviderWatch<TechniciansController> technicians(container, techniciansControllerProvider);
        TechnicianFormData data;
        data.name = name;
        data.phoneNumber = QStringLiteral("+15550100");
        return runTask(technicians.get()->addTechnician(data));
    }

    Patient addPatient(AppContainer &container, const QString &name, std::optional<QString> doctorId = std::nullopt)
    {
        CreatePatientRequest request;
        request.fullName = name;
        request.age = 40;
        request.gender = QStringLiteral("Female");
        request.doctorId = std::move(doctorId);
        request.selectedTests = {kTest};
        return runTask(container.read(patientsControllerProvider)->addPatient(request, false)).patient;
    }

    void enterResults(AppContainer &container, const Patient &patient, std::optional<QString> technicianId)
    {
        ReportParameterResult result;
        result.parameterName = QStringLiteral("Result");
        result.resultValue = QStringLiteral("14.2");
        auto submit = container.read(submitResultEntryUseCaseProvider);
        runTask((*submit)(ResultEntrySubmission {patient.id, kTest, std::move(technicianId), {result}}));
        reportsChanged(container);
    }

    static std::optional<Patient> patientNamed(const PatientsController &list, const QString &name)
    {
        for (const Patient &patient : list.state().value())
            if (patient.fullName == name)
                return patient;
        return std::nullopt;
    }

    static std::optional<PatientReportGroup> groupOf(const ReportGroupsController &list, const QString &name)
    {
        for (const PatientReportGroup &group : list.state().value())
            if (group.fullName == name)
                return group;
        return std::nullopt;
    }

    std::unique_ptr<AppContainer> reception;
    std::unique_ptr<AppContainer> bench;
    backend::testing::TestUser m_user;
};

TEST_P(ListsFollowTheLabTest, AnotherClientsWorkShowsOnTheNextVisitOfEachList)
{
    ASSERT_NO_FATAL_FAILURE(addCatalogueTest(*bench));
    AppContainer &first = *reception;
    const auto openPatients = [&] { return new PatientsScreen(first); };
    const auto openReports = [&] { return new ReportsScreen(first); };
    const auto openBilling = [&] { return new BillingScreen(first); };

    // The first desk has read every list once: the lists are held between visits.
    ASSERT_NO_FATAL_FAILURE(visit<PatientsController>(first, patientsControllerProvider, openPatients,
        [](const PatientsController &list) { EXPECT_TRUE(list.state().value().isEmpty()); }));
    ASSERT_NO_FATAL_FAILURE(visit<ReportGroupsController>(first, reportGroupsProvider, openReports,
        [](const ReportGroupsController &list) { EXPECT_TRUE(list.state().value().isEmpty()); }));
    ASSERT_NO_FATAL_FAILURE(visit<BillingController>(first, billingControllerProvider, openBilling,
        [](const BillingController &list) { EXPECT_TRUE(list.state().value().isEmpty()); }));

    // The bench registers a patient: the next visit of Patients and Billing shows the patient and
    // the bill.
    const Patient patient = addPatient(*bench, QStringLiteral("Asha Verma"));
    ASSERT_NO_FATAL_FAILURE(visit<PatientsController>(first, patientsControllerProvider, openPatients,
        [&](const PatientsController &list) { EXPECT_TRUE(patientNamed(list, patient.fullName)); }));
    QString invoiceId;
    ASSERT_NO_FATAL_FAILURE(
        visit<BillingController>(first, billingControllerProvider, openBilling, [&](const BillingController &list) {
            ASSERT_EQ(list.state().value().size(), 1);
            const Invoice &invoice = list.state().value().first();
            EXPECT_EQ(invoice.patientId, patient.id);
            EXPECT_EQ(invoice.status(), InvoiceStatus::unpaid);
            invoiceId = invoice.id;
        }));

    // Results entered at the bench: the next visit of Reports and of the patient's history shows
    // the completed report.
    ASSERT_NO_FATAL_FAILURE(enterResults(*bench, patient, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(visit<ReportGroupsController>(
        first, reportGroupsProvider, openReports, [&](const ReportGroupsController &list) {
            const std::optional<PatientReportGroup> group = groupOf(list, patient.fullName);
            ASSERT_TRUE(group);
            EXPECT_EQ(group->status(), ReportStatus::completed);
        }));
    // A patient's history reads that patient's reports on each visit: results entered at the
    // bench meanwhile, for this patient or a new one, show on the next visit.
    ASSERT_NO_FATAL_FAILURE(visitHistory(first, patient, [&](const PatientHistoryScreen &history) {
        ASSERT_EQ(history.patientReports().size(), 1);
        EXPECT_EQ(history.patientReports().first().status, ReportStatus::completed);
    }));
    ASSERT_NO_FATAL_FAILURE(enterResults(*bench, patient, std::nullopt));
    const Patient second = addPatient(*bench, QStringLiteral("Chen Li"));
    ASSERT_NO_FATAL_FAILURE(enterResults(*bench, second, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(visitHistory(first, second, [&](const PatientHistoryScreen &history) {
        ASSERT_EQ(history.patientReports().size(), 1);
        EXPECT_EQ(history.patientReports().first().patientId, second.id);
        EXPECT_EQ(history.patientReports().first().status, ReportStatus::completed);
    }));

    // Paid at the bench: the first desk's next visit of Billing shows the bill paid, so nobody
    // takes the payment twice.
    {
        auto billing = bench->read(billingControllerProvider);
        ASSERT_TRUE(settled(billing));
        runTask(billing->addPayment(invoiceId, QStringLiteral("INV"), QStringLiteral("Cash"), std::nullopt, 300));
    }
    ASSERT_NO_FATAL_FAILURE(
        visit<BillingController>(first, billingControllerProvider, openBilling, [&](const BillingController &list) {
            const auto found = std::find_if(list.state().value().begin(), list.state().value().end(),
                [&](const Invoice &invoice) { return invoice.id == invoiceId; });
            ASSERT_NE(found, list.state().value().end());
            EXPECT_EQ(found->status(), InvoiceStatus::paid);
        }));
}

TEST_P(ListsFollowTheLabTest, AVisitShowsWhatIsHeldAtOnceAndReplacesItWhenTheFreshPageComes)
{
    AppContainer &first = *reception;
    addPatient(first, QStringLiteral("Asha Verma"));
    auto held = first.read(patientsControllerProvider);
    ASSERT_TRUE(settled(held));
    addPatient(*bench, QStringLiteral("Chen Li"));

    // What the list holds at each of its changes from the visit on: loading or not, and how many
    // patients are on show (-1: none, which would show the spinner or an empty list).
    QList<std::pair<bool, qsizetype>> shown;
    QObject listening; // goes before `shown`
    QObject::connect(held.get(), &StateNotifier::changed, &listening, [&] {
        shown.append({held->state().isLoading(), held->state().hasValue() ? held->state().value().size() : -1});
    });
    NavigatorWindow window(QSize(1280, 800));
    auto *screen = new PatientsScreen(first);
    window.navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
    ASSERT_TRUE(processEventsUntil([&] { return !shown.isEmpty() && !shown.last().first; }));
    // At once the held list, on show while it is read afresh; then the fresh page in its place.
    EXPECT_EQ(shown, (QList<std::pair<bool, qsizetype>> {{true, 1}, {false, 2}}));
    EXPECT_EQ(held->state().value().first().fullName, QStringLiteral("Chen Li")) << "newest first";
    EXPECT_EQ(screen->content(), PatientsScreen::Content::list);
}

TEST_P(ListsFollowTheLabTest, RenamedAndDeletedStaffShowInEveryList)
{
    ASSERT_NO_FATAL_FAILURE(addCatalogueTest(*bench));
    AppContainer &first = *reception;
    const Doctor doctor = addDoctor(*bench, QStringLiteral("Dr Rao"));
    const Technician technician = addTechnician(*bench, QStringLiteral("Kiran Das"));
    const Patient patient = addPatient(*bench, QStringLiteral("Asha Verma"), doctor.id);
    ASSERT_NO_FATAL_FAILURE(enterResults(*bench, patient, technician.id));

    // The first desk shows the names; its Patients screen stays open.
    NavigatorWindow window(QSize(1280, 800));
    window.navigator()->push(new PatientsScreen(first), RouteOptions {RouteKind::Page, Transition::none()});
    auto patients = first.read(patientsControllerProvider);
    ASSERT_TRUE(settled(patients));
    ASSERT_EQ(patientNamed(*patients, patient.fullName)->doctorName, QStringLiteral("Dr Rao"));
    const auto openReports = [&] { return new ReportsScreen(first); };
    ASSERT_NO_FATAL_FAILURE(visit<ReportGroupsController>(
        first, reportGroupsProvider, openReports, [&](const ReportGroupsController &list) {
            ASSERT_TRUE(groupOf(list, patient.fullName));
            EXPECT_EQ(groupOf(list, patient.fullName)->representativeTechnicianName(), QStringLiteral("Kiran Das"));
        }));

    // Renamed here: the list on show reads the name again at once.
    {
        ProviderWatch<DoctorsController> doctors(first, doctorsControllerProvider);
        runTask(doctors.get()->updateDoctor(doctor.id, DoctorFormData {QStringLiteral("Dr Meera Rao")}));
    }
    ASSERT_TRUE(processEventsUntil([&] {
        return !patients->state().isLoading()
            && patientNamed(*patients, patient.fullName)->doctorName == QStringLiteral("Dr Meera Rao");
    })) << patientNamed(*patients, patient.fullName)->doctorName.value_or(QString()).toStdString();
    // The held report list read the rename again too; the desk's user moves on once it has, so
    // that what the bench does next is later than that read (a read on its way when the screen is
    // opened is not asked for again, and it began before the bench's change).
    ASSERT_TRUE(settled(first.read(reportGroupsProvider)));
    {
        // The details opened from the list show it too.
        PatientDetailsDialog details(first, nullptr, *patientNamed(*patients, patient.fullName));
        QStringList texts;
        for (QLabel *label : details.findChildren<QLabel *>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("Dr Meera Rao"))) << texts.join(", ").toStdString();
    }
    // Renamed at the bench: the next visit shows it.
    {
        ProviderWatch<TechniciansController> technicians(*bench, techniciansControllerProvider);
        TechnicianFormData data;
        data.name = QStringLiteral("Kiran Das Rao");
        data.phoneNumber = QStringLiteral("+15550100");
        runTask(technicians.get()->updateTechnician(technician.id, data));
    }
    ASSERT_NO_FATAL_FAILURE(visit<ReportGroupsController>(
        first, reportGroupsProvider, openReports, [&](const ReportGroupsController &list) {
            EXPECT_EQ(groupOf(list, patient.fullName)->representativeTechnicianName(), QStringLiteral("Kiran Das Rao"));
            EXPECT_EQ(groupOf(list, patient.fullName)->doctorName, QStringLiteral("Dr Meera Rao"));
        }));

    // Deleted here and at the bench: the patient and the report stay, without the names.
    {
        ProviderWatch<DoctorsController> doctors(first, doctorsControllerProvider);
        runTask(doctors.get()->deleteDoctor(doctor.id));
    }
    ASSERT_TRUE(processEventsUntil(
        [&] { return !patients->state().isLoading() && !patientNamed(*patients, patient.fullName)->doctorName; }));
    ASSERT_TRUE(settled(first.read(reportGroupsProvider)));
    EXPECT_FALSE(patientNamed(*patients, patient.fullName)->doctorId) << "the details follow the list's record";
    {
        ProviderWatch<TechniciansController> technicians(*bench, techniciansControllerProvider);
        runTask(technicians.get()->deleteTechnician(technician.id));
    }
    ASSERT_NO_FATAL_FAILURE(visit<ReportGroupsController>(
        first, reportGroupsProvider, openReports, [&](const ReportGroupsController &list) {
            ASSERT_TRUE(groupOf(list, patient.fullName));
            EXPECT_FALSE(groupOf(list, patient.fullName)->representativeTechnicianName());
            EXPECT_FALSE(groupOf(list, patient.fullName)->doctorName);
        }));
}

TEST_P(ListsFollowTheLabTest, APatientWhoseDoctorWasDeletedIsSavedWithoutOne)
{
    AppContainer &first = *reception;
    const Doctor doctor = addDoctor(first, QStringLiteral("Dr Rao"));
    const Technician technician = addTechnician(first, QStringLiteral("Kiran Das"));
    const Patient patient = addPatient(first, QStringLiteral("Asha Verma"), doctor.id);
    ASSERT_EQ(patient.doctorId, doctor.id);
    {
        // Deleted at the bench, after the first desk read the patient with the doctor.
        ProviderWatch<DoctorsController> doctors(*bench, doctorsControllerProvider);
        runTask(doctors.get()->deleteDoctor(doctor.id));
        ProviderWatch<TechniciansController> technicians(*bench, techniciansControllerProvider);
        runTask(technicians.get()->deleteTechnician(technician.id));
    }

    // The edit as the form sends it: the doctor of the record it was opened with.
    CreatePatientRequest request;
    request.fullName = QStringLiteral("Asha Verma Rao");
    request.age = 41;
    request.gender = QStringLiteral("Female");
    request.doctorId = doctor.id;
    const PatientSaveResult saved
        = runTask(first.read(patientsControllerProvider)->updatePatient(patient.id, request, false, patient));
    EXPECT_EQ(saved.patient.fullName, QStringLiteral("Asha Verma Rao"));
    EXPECT_FALSE(saved.patient.doctorId);
    EXPECT_FALSE(saved.patient.doctorName);
    // A new patient with that doctor too, and results with the deleted technician.
    const Patient added = addPatient(first, QStringLiteral("Chen Li"), doctor.id);
    EXPECT_FALSE(added.doctorId);
    ASSERT_NO_FATAL_FAILURE(enterResults(first, added, technician.id));
    auto detail = first.read(getExistingResultEntryUseCaseProvider);
    const std::optional<ExistingResultEntry> entry = runTask((*detail)(added.id, kTest));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->technicianName);

    if (online()) {
        // Another foreign key's refusal is not taken for the doctor's. Moving a patient who has a
        // report and a bill to another id is refused by their keys, while the patient's doctor is
        // there: the refusal reaches the caller after one write. Written again without the doctor,
        // it would pass once the bench had deleted both meanwhile, and the doctor be lost.
        const Doctor kept = addDoctor(first, QStringLiteral("Dr Mehta"));
        auto &server = backend::testing::BackendFixture::instance();
        int writes = 0;
        auto transport = std::make_shared<WatchedTransport>([&](const HttpRequest &request) {
            if (request.method != "PATCH" || !request.url.path().endsWith(QStringLiteral("/patients")))
                return;
            if (++writes == 2) {
                for (const char *table : {"reports", "invoices"})
                    server.adminQuery(std::string("delete from public.") + table + " where patient_id = $1::uuid",
                        {added.id.toStdString()});
            }
        });
        PatientRemoteDataSource patients(onlineClient(&m_user, transport));
        Json columns {{"full_name", "Chen Li"}, {"doctor_id", kept.id},
            {"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        try {
            runTask(patients.updatePatient(added.id, columns));
            ADD_FAILURE() << "moved";
        } catch (const PostgrestError &error) {
            EXPECT_EQ(error.code(), QStringLiteral("23503")) << error.message().toStdString();
        }
        EXPECT_EQ(writes, 1);
        const auto stored
            = server.adminQuery("select doctor_id from public.patients where id = $1::uuid", {added.id.toStdString()});
        EXPECT_EQ(stored.size(), 1u) << "the patient keeps its id";
    }

    // An update of a patient that is gone fails.
    auto remove = first.read(deletePatientUseCaseProvider);
    runTask((*remove)(added.id));
    request.doctorId = std::nullopt;
    EXPECT_THROW(
        runTask(first.read(patientsControllerProvider)->updatePatient(added.id, request, false)), PatientFailure);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ListsFollowTheLabTest, ::testing::Values(ContractMode::offline, ContractMode::online), ContractModeName());

} // namespace
} // namespace quorvel::test

#endif
