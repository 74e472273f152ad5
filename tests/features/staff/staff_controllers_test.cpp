// The doctors and technicians list controllers over registries in memory: the order of their
// lists after each change, the audit entries they write, and what a failure leaves behind.

#include "core/async/completion.h"
#include "features/doctors/presentation/doctors_providers.h"
#include "features/technicians/presentation/technicians_providers.h"
#include "support/fake_staff_repositories.h"
#include "support/qt_printers.h"
#include "support/recording_audit.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

using test::FakeDoctors;
using test::FakeTechnicians;

struct Doctors
{
    using Controller = DoctorsController;
    using Repository = DoctorRepository;
    using Fake = FakeDoctors;
    using Record = Doctor;
    using FormData = DoctorFormData;
    using Failure = DoctorFailure;
    static constexpr const char *kWord = "doctor";
    static const Provider<DoctorRepository> &repository() { return doctorRepositoryProvider; }
    static const Provider<DoctorsController> &controller() { return doctorsControllerProvider; }
    static const StaffFailureSentences &failures() { return kDoctorFailures; }
    static QCoro::Task<Doctor> add(Controller &c, FormData data) { return c.addDoctor(std::move(data)); }
    static QCoro::Task<> update(Controller &c, QString id, FormData data)
    {
        return c.updateDoctor(id, std::move(data));
    }
    static QCoro::Task<> remove(Controller &c, QString id) { return c.deleteDoctor(id); }
};

struct Technicians
{
    using Controller = TechniciansController;
    using Repository = TechnicianRepository;
    using Fake = FakeTechnicians;
    using Record = Technician;
    using FormData = TechnicianFormData;
    using Failure = TechnicianFailure;
    static constexpr const char *kWord = "technician";
    static const Provider<TechnicianRepository> &repository() { return technicianRepositoryProvider; }
    static const Provider<TechniciansController> &controller() { return techniciansControllerProvider; }
    static const StaffFailureSentences &failures() { return kTechnicianFailures; }
    static QCoro::Task<Technician> add(Controller &c, FormData data) { return c.addTechnician(std::move(data)); }
    static QCoro::Task<> update(Controller &c, QString id, FormData data)
    {
        return c.updateTechnician(id, std::move(data));
    }
    static QCoro::Task<> remove(Controller &c, QString id) { return c.deleteTechnician(id); }
};

class RegistryNames
{
public:
    template<typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, Doctors> ? "Doctors" : "Technicians";
    }
};

template<typename Registry>
class StaffControllersTest : public ::testing::Test
{
protected:
    using Controller = typename Registry::Controller;
    using Record = typename Registry::Record;
    using FormData = typename Registry::FormData;

    void SetUp() override
    {
        container.template overrideWithValue<typename Registry::Repository>(Registry::repository(), fake);
        test::recordAuditInto(container, audit);
    }

    // The controller of a watcher, once its first load has ended.
    std::shared_ptr<Controller> loaded()
    {
        if (!watch)
            watch.emplace(container, Registry::controller());
        auto controller = watch->get();
        EXPECT_TRUE(test::processEventsUntil([&] { return !controller->state().isLoading(); }));
        return controller;
    }

    static Record record(const char *id, const char *name)
    {
        Record r;
        r.id = QString::fromUtf8(id);
        r.name = QString::fromUtf8(name);
        r.createdAt = QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC);
        return r;
    }

    static FormData named(const char *name)
    {
        FormData data;
        data.name = QString::fromUtf8(name);
        return data;
    }

    static QStringList namesOf(const Controller &controller)
    {
        QStringList names;
        for (const Record &r : controller.state().value())
            names << r.name;
        return names;
    }

    // "<action> <record type> <record id>: <description>" of each entry; "%1" is the registry's word.
    QStringList auditLines() const
    {
        QStringList lines;
        for (const AuditAction &a : audit->actions) {
            lines << QStringLiteral("%1 %2 %3: %4")
                         .arg(a.action, a.entityType, a.entityId.value_or("(none)"), a.description);
            EXPECT_FALSE(a.metadata.has_value());
            EXPECT_FALSE(a.syncSummary.has_value());
        }
        return lines;
    }
    static QString worded(const char *line) { return QString::fromUtf8(line).arg(QLatin1String(Registry::kWord)); }

    AppContainer container;
    std::shared_ptr<typename Registry::Fake> fake = std::make_shared<typename Registry::Fake>();
    std::shared_ptr<test::RecordingAuditRepository> audit = std::make_shared<test::RecordingAuditRepository>();
    std::optional<ProviderWatch<Controller>> watch;
};

} // namespace

using Registries = ::testing::Types<Doctors, Technicians>;
TYPED_TEST_SUITE(StaffControllersTest, Registries, RegistryNames);

TYPED_TEST(StaffControllersTest, TheFirstLoadKeepsTheStoreOrderAndOnlyAddsAndUpdatesSortByLowerCaseName)
{
    using R = TypeParam;
    this->fake->stored = {this->record("z", "Zed"), this->record("a", "alice"), this->record("b", "Bob")};
    auto controller = this->loaded();
    EXPECT_EQ(this->namesOf(*controller), (QStringList {"Zed", "alice", "Bob"})) << "as the store sorted them";

    test::runTask(R::remove(*controller, QStringLiteral("a")));
    EXPECT_EQ(this->namesOf(*controller), (QStringList {"Zed", "Bob"})) << "a delete keeps the order";
    test::runTask(R::remove(*controller, QStringLiteral("never-listed")));
    EXPECT_EQ(this->namesOf(*controller), (QStringList {"Zed", "Bob"}));

    const auto added = test::runTask(R::add(*controller, this->named("bob")));
    EXPECT_EQ(added.id, QStringLiteral("new-1")) << "the stored record comes back, for the pickers";
    EXPECT_EQ(this->namesOf(*controller), (QStringList {"Bob", "bob", "Zed"}))
        << "names differing in case side by side";

    test::runTask(R::update(*controller, QStringLiteral("z"), this->named("aaron")));
    EXPECT_EQ(this->namesOf(*controller), (QStringList {"aaron", "Bob", "bob"}));
    // A record the registry holds but the loaded list does not (added on another PC).
    this->fake->stored.append(this->record("ghost", "Ghost"));
    test::runTask(R::update(*controller, QStringLiteral("ghost"), this->named("Ghost")));
    EXPECT_EQ(this->namesOf(*controller), (QStringList {"aaron", "Bob", "bob"})) << "an unknown id adds nothing";

    EXPECT_EQ(this->fake->deletedIds, (QStringList {"a", "never-listed"})) << "the store is asked either way";
    ASSERT_TRUE(test::processEventsUntil([&] { return this->audit->actions.size() == 5; }));
    EXPECT_EQ(this->auditLines(),
        (QStringList {this->worded("%1.deleted %1 a: Deleted %1 alice"),
            this->worded("%1.deleted %1 never-listed: Deleted a %1"), this->worded("%1.created %1 new-1: Added %1 bob"),
            this->worded("%1.updated %1 z: Updated %1 aaron"), this->worded("%1.updated %1 ghost: Updated %1 Ghost")}));
}

TYPED_TEST(StaffControllersTest, AFailedChangeLeavesTheListAndTheLogAlone)
{
    using R = TypeParam;
    this->fake->stored = {this->record("b", "Bob"), this->record("a", "alice")};
    auto controller = this->loaded();
    this->fake->fail = true;
    const auto &sentences = R::failures();
    const struct
    {
        const char *what;
        std::function<QCoro::Task<>()> change;
        QString sentence;
    } cases[] = {
        {"add", [&]() -> QCoro::Task<> { co_await R::add(*controller, this->named("Ann")); }, sentences.add},
        {"update", [&] { return R::update(*controller, QStringLiteral("b"), this->named("Zoe")); }, sentences.update},
        {"delete", [&] { return R::remove(*controller, QStringLiteral("a")); }, sentences.remove},
    };
    for (const auto &c : cases) {
        try {
            test::runTask(c.change());
            ADD_FAILURE() << c.what << " did not fail";
        } catch (const typename R::Failure &failure) {
            EXPECT_EQ(failure.message(), c.sentence) << c.what;
        }
        EXPECT_EQ(this->namesOf(*controller), (QStringList {"Bob", "alice"})) << c.what;
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(this->audit->actions.isEmpty());
    EXPECT_TRUE(this->fake->deletedIds.isEmpty());

    // A failing audit log never reaches the caller and never undoes the change.
    this->fake->fail = false;
    this->audit->fail = true;
    EXPECT_NO_THROW(test::runTask(R::add(*controller, this->named("Ann"))));
    EXPECT_EQ(this->namesOf(*controller), (QStringList {"alice", "Ann", "Bob"}));
}

TYPED_TEST(StaffControllersTest, AddingWhileTheListLoadsShowsJustTheNewRecord)
{
    using R = TypeParam;
    this->fake->stored = {this->record("b", "Bob")};
    this->fake->loadGate = Completion<void>();
    this->watch.emplace(this->container, R::controller());
    auto controller = this->watch->get();
    ASSERT_TRUE(controller->state().isLoading());
    test::runTask(R::add(*controller, this->named("Ann")));
    EXPECT_EQ(this->namesOf(*controller), QStringList {"Ann"});

    // The load that ends later no longer decides the list.
    this->fake->loadGate->setValue();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->state().isLoading());
    EXPECT_EQ(this->namesOf(*controller), QStringList {"Ann"});
}

TYPED_TEST(StaffControllersTest, AddingAfterAFailedLoadShowsJustTheNewRecord)
{
    using R = TypeParam;
    this->fake->failLoad = true;
    auto controller = this->loaded();
    ASSERT_TRUE(controller->state().hasError());
    try {
        std::rethrow_exception(controller->state().error());
    } catch (const typename R::Failure &failure) {
        EXPECT_EQ(failure.message(), R::failures().load);
    }
    test::runTask(R::add(*controller, this->named("Ann")));
    EXPECT_EQ(this->namesOf(*controller), QStringList {"Ann"});
}

TYPED_TEST(StaffControllersTest, TheListLivesWhileWatchedAndLoadsAfreshForTheNextWatcher)
{
    using R = TypeParam;
    this->fake->stored = {this->record("b", "Bob")};
    std::weak_ptr<typename R::Controller> first = this->loaded();
    test::runTask(R::add(*first.lock(), this->named("Ann")));
    EXPECT_EQ(this->container.read(R::controller()), first.lock()) << "one list for every watcher";

    this->watch.reset();
    ASSERT_TRUE(test::processEventsUntil([&] { return first.expired(); }));
    this->fake->stored = {this->record("b", "Bob")}; // another PC took Ann out meanwhile
    auto next = this->loaded();
    EXPECT_EQ(this->fake->loads, 2);
    EXPECT_EQ(this->namesOf(*next), QStringList {"Bob"}) << "what the store has, not what the last list showed";
}
