// The registries' providers in a container: the implementation follows the data mode and the
// offline owner, and a controller read through them stores, lists and records in the local
// database of that owner.

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/backend/backend_test_support.h"
#include "core/database/database_test_support.h"
#include "features/doctors/presentation/doctors_providers.h"
#include "features/technicians/presentation/technicians_providers.h"
#include "support/recording_audit.h"

using namespace quorvel;

namespace {

// Fixture over a local database: each test gets its own container, with both remote data sources
// overridden and the audit entries sent to a recording repository.
class StaffProvidersTest : public test::LocalDatabaseTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs before the container's providers are overridden.
        LocalDatabaseTest::SetUp();
        // Online reads go to a backend that is never reached.
        auto client = BackendClient::create(
            BackendClientOptions {QStringLiteral("https://backend.test"), QStringLiteral("key")},
            std::make_shared<test::FakeHttpTransport>(), nullptr);
        // Both online data sources share the one client, whose transport is a fake, so reading the
        // online repositories sends nothing out.
        container.overrideWithValue<DoctorRemoteDataSource>(
            doctorRemoteDataSourceProvider, std::make_shared<DoctorRemoteDataSource>(client));
        container.overrideWithValue<TechnicianRemoteDataSource>(
            technicianRemoteDataSourceProvider, std::make_shared<TechnicianRemoteDataSource>(client));
        // Every audit action the controllers write lands in `audit`, so tests can check the action
        // names in order.
        test::recordAuditInto(container, audit);
    }

    // Sets the owner record, with device name "pc" and the current UTC time, before switching the
    // mode to offline. Calling it again with another owner moves the local providers to that
    // owner's rows, as the second test shows.
    void workOffline(const QString &owner)
    {
        container.read(offlineOwnerProvider)
            ->set(OfflineOwnerRecord {owner, QStringLiteral("pc"), QDateTime::currentDateTimeUtc()});
        container.read(activeDataModeProvider)->setMode(DataMode::offline);
    }

    // Takes the watched controller and pumps events until its state stops loading. If the wait
    // times out, the failure is recorded but the controller is still returned, so the test goes on
    // to its own checks.
    template<typename Controller>
    std::shared_ptr<Controller> loaded(ProviderWatch<Controller> &watch)
    {
        auto controller = watch.get();
        EXPECT_TRUE(test::processEventsUntil([&] { return !controller->state().isLoading(); }));
        return controller;
    }

    AppContainer container;
    std::shared_ptr<test::RecordingAuditRepository> audit = std::make_shared<test::RecordingAuditRepository>();
};

} // namespace

// The same repository provider gives an online implementation in online mode and a local one in
// offline mode. The dynamic_cast checks the concrete type.
TEST_F(StaffProvidersTest, TheRepositoriesFollowTheDataMode)
{
    container.read(activeDataModeProvider)->setMode(DataMode::online);
    EXPECT_NE(dynamic_cast<DoctorRepositoryImpl *>(container.read(doctorRepositoryProvider).get()), nullptr);
    EXPECT_NE(dynamic_cast<TechnicianRepositoryImpl *>(container.read(technicianRepositoryProvider).get()), nullptr);

    workOffline(QStringLiteral("owner-1"));
    EXPECT_NE(dynamic_cast<DoctorLocalRepositoryImpl *>(container.read(doctorRepositoryProvider).get()), nullptr);
    EXPECT_NE(
        dynamic_cast<TechnicianLocalRepositoryImpl *>(container.read(technicianRepositoryProvider).get()), nullptr);
    // The local data source is scoped to the owner passed to workOffline.
    EXPECT_EQ(container.read(doctorLocalDataSourceProvider)->ownerId(), QStringLiteral("owner-1"));

    // Without an owner no local source is built, so nothing is read or written unscoped.
    container.read(offlineOwnerProvider)->set(std::nullopt);
    // Clearing the owner while offline makes both the repository provider and the local data
    // source provider throw, rather than build a source with no owner.
    EXPECT_THROW(container.read(doctorRepositoryProvider), NoOfflineOwnerError);
    EXPECT_THROW(container.read(technicianLocalDataSourceProvider), NoOfflineOwnerError);
}

TEST_F(StaffProvidersTest, ControllersStoreInTheOwnersRowsAndANewOwnerSeesOnlyTheirs)
{
    workOffline(QStringLiteral("owner-1"));
    {
        // These watches live only inside this block, so the watch further down is made after the
        // owner is cleared.
        ProviderWatch<DoctorsController> doctors(container, doctorsControllerProvider);
        ProviderWatch<TechniciansController> technicians(container, techniciansControllerProvider);
        DoctorFormData doctor;
        doctor.name = QStringLiteral("Dr. Ada");
        // addDoctor returns a task; runTask waits for it and yields the stored Doctor, whose id is
        // used for the raw query below.
        const Doctor ada = test::runTask(loaded(doctors)->addDoctor(doctor));
        TechnicianFormData technician;
        technician.name = QStringLiteral("Tom");
        technician.phoneNumber = QStringLiteral("0300 1234567");
        test::runTask(loaded(technicians)->addTechnician(technician));

        // Reads the raw row to check that the owner_id column holds the owner that was set, not
        // just that the doctor can be listed.
        const auto row
            = openShared()->queryFirst(QStringLiteral("select owner_id from local_doctors where id = ?"), {ada.id});
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text(QStringLiteral("owner_id")), QStringLiteral("owner-1"));
        // Audit entries can arrive after the add tasks finish, so events are pumped until both are
        // in. Their order matches the order of the two adds.
        ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 2; }));
        EXPECT_EQ(audit->actions[0].action, QStringLiteral("doctor.created"));
        EXPECT_EQ(audit->actions[1].action, QStringLiteral("technician.created"));

        // Another lab on this PC: the controllers are rebuilt and load that lab's rows.
        workOffline(QStringLiteral("owner-2"));
        // After the owner changes, the same watches hand back rebuilt controllers whose lists hold
        // nothing of owner-1.
        EXPECT_TRUE(loaded(doctors)->state().value().isEmpty());
        EXPECT_TRUE(loaded(technicians)->state().value().isEmpty());
    }

    // No owner at all: the controllers fail with their own sentences.
    container.read(offlineOwnerProvider)->set(std::nullopt);
    ProviderWatch<DoctorsController> doctors(container, doctorsControllerProvider);
    // Loading without an owner ends in an error state that carries the doctors' fixed load
    // sentence.
    auto controller = loaded(doctors);
    ASSERT_TRUE(controller->state().hasError());
    EXPECT_EQ(controller->state().errorMessage(), kDoctorFailures.load);
    DoctorFormData doctor;
    doctor.name = QStringLiteral("Dr. Nobody");
    // The add must throw a DoctorFailure with the add sentence. If it returns instead, ADD_FAILURE
    // marks the test as failed.
    try {
        test::runTask(controller->addDoctor(doctor));
        ADD_FAILURE() << "added without an owner";
    } catch (const DoctorFailure &failure) {
        EXPECT_EQ(failure.message(), kDoctorFailures.add);
    }
}
