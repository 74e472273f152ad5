// One contract for the doctors and the technicians registries in both data modes: offline
// against a temporary local database and branding folder, online against a real quorvel-backend.
// The screens' in-memory fakes answer to the cases an in-memory store can honour.

#include "core/backend/backend_test_support.h"
#include "core/backend/qt_http_transport.h"
#include "core/database/database_test_support.h"
#include "core/utils/image_processor.h"
#include "features/doctors/data/doctor_data.h"
#include "features/technicians/data/technician_data.h"
#include "support/contract_modes.h"
#include "support/fake_staff_repositories.h"
#include "support/test_backend.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

namespace staff_repository_contract_test {

using namespace quorvel;
using namespace std::chrono_literals;
using Reply = test::FakeHttpTransport::Reply;

namespace {

using Mode = test::ContractMode;
// Which of the two registries a contract case runs over.
enum class Kind { doctors, technicians };
using Param = std::tuple<Mode, Kind>;

// Lets googletest print a Kind by name in parameter descriptions and failure output.
void PrintTo(Kind kind, std::ostream *out)
{
    *out << (kind == Kind::doctors ? "doctors" : "technicians");
}

// Returned by failureOf when the work completes without throwing the registry's own failure type.
const QString kNoFailure = QStringLiteral("(no failure)");
// The sentence every online operation must fail with when the client has no session.
const QString kNoSession = QStringLiteral("No active session. Please log in again.");

// Encodes a solid dark-blue image of the given size in the given format into memory. The result
// serves as a signature upload with known dimensions, or in a format other than PNG.
QByteArray picture(QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// What the contract asks of either registry: the fields the two records share.
struct Person
{
    // The defaulted == compares every field, createdAt and signaturePath included. So
    // `listed.contains(alice)` holds only if the list returns exactly what the insert read back.
    QString id;
    QString name;
    std::optional<QString> phoneNumber;
    std::optional<QString> designation;
    std::optional<QString> signaturePath;
    QDateTime createdAt;

    bool operator==(const Person &) const = default;
};

// Field order lets tests brace-initialise with name, then designation, then signature. The default
// phone number is what the first contract case expects back unchanged.
struct PersonForm
{
    QString name;
    std::optional<QString> designation;
    std::optional<QByteArray> signature;
    bool removeSignature = false;
    QString phoneNumber = QStringLiteral("+1 555 0100");
};

// Works for both Doctor and Technician, since it touches only members the two records share.
template<typename Record>
Person personOf(const Record &record)
{
    return Person {
        record.id, record.name, record.phoneNumber, record.designation, record.signaturePath, record.createdAt};
}

// Builds the registry's own form data from the shared form. The signature bytes and the removal
// flag pass through as they are.
template<typename FormData>
FormData formOf(const PersonForm &form)
{
    FormData data;
    data.name = form.name;
    data.phoneNumber = form.phoneNumber;
    data.designation = form.designation;
    data.signatureBytes = form.signature;
    data.removeSignature = form.removeSignature;
    return data;
}

// One interface, so each contract case runs unchanged over either repository kind and any data
// mode.
class Registry
{
public:
    virtual ~Registry() = default;
    virtual QList<Person> list() = 0;
    virtual Person add(const PersonForm &form) = 0;
    virtual Person update(const QString &id, const PersonForm &form) = 0;
    virtual void remove(const QString &id) = 0;
    // The message of the registry's own failure; any other error fails the test.
    virtual QString failureOf(const std::function<void()> &work) const = 0;
    virtual const StaffFailureSentences &failures() const = 0;

    // Keeps the order in which list() returned the records, so comparing names checks the sort.
    QStringList names()
    {
        QStringList out;
        for (const Person &person : list())
            out << person.name;
        return out;
    }
};

// Adapts a repository to Registry through four member-function pointers. Rows supplies the form
// data type, the failure type and the failure sentences.
template<typename Rows, typename Repository, auto List, auto Add, auto Update, auto Remove>
class RegistryOver final : public Registry
{
public:
    explicit RegistryOver(std::shared_ptr<Repository> repository)
        : m_repository(std::move(repository))
    { }

    QList<Person> list() override
    {
        QList<Person> out;
        // Calls the repository through the pointer to member and waits for the task's result
        // before converting each record.
        for (const auto &record : test::runTask(((*m_repository).*List)()))
            out << personOf(record);
        return out;
    }
    Person add(const PersonForm &form) override
    {
        return personOf(test::runTask(((*m_repository).*Add)(formOf<typename Rows::FormData>(form))));
    }
    Person update(const QString &id, const PersonForm &form) override
    {
        return personOf(test::runTask(((*m_repository).*Update)(id, formOf<typename Rows::FormData>(form))));
    }
    void remove(const QString &id) override { test::runTask(((*m_repository).*Remove)(id)); }
    // Only Rows::Failure is caught and turned into its message. Any other exception propagates and
    // fails the test.
    QString failureOf(const std::function<void()> &work) const override
    {
        try {
            work();
        } catch (const typename Rows::Failure &failure) {
            return failure.message();
        }
        return kNoFailure;
    }
    const StaffFailureSentences &failures() const override { return Rows::failures(); }

private:
    std::shared_ptr<Repository> m_repository;
};

using Doctors = RegistryOver<DoctorRows, DoctorRepository, &DoctorRepository::getDoctors, &DoctorRepository::addDoctor,
    &DoctorRepository::updateDoctor, &DoctorRepository::deleteDoctor>;
using Technicians = RegistryOver<TechnicianRows, TechnicianRepository, &TechnicianRepository::getTechnicians,
    &TechnicianRepository::addTechnician, &TechnicianRepository::updateTechnician,
    &TechnicianRepository::deleteTechnician>;

// The registry of `kind` over the offline owner's rows.
std::unique_ptr<Registry> localRegistry(Kind kind, const QString &owner, std::shared_ptr<LocalDatabaseAccess> database,
    std::shared_ptr<LocalFileStorage> files, Clock &clock)
{
    // The fixture passes the same database and file storage for both owners. Keeping the two labs
    // apart then rests on the owner id alone.
    if (kind == Kind::doctors) {
        return std::make_unique<Doctors>(std::make_shared<DoctorLocalRepositoryImpl>(
            std::make_shared<DoctorLocalDataSource>(owner, std::move(database), std::move(files), clock)));
    }
    return std::make_unique<Technicians>(std::make_shared<TechnicianLocalRepositoryImpl>(
        std::make_shared<TechnicianLocalDataSource>(owner, std::move(database), std::move(files), clock)));
}

// The registry of `kind` over the client's lab.
std::unique_ptr<Registry> remoteRegistry(Kind kind, std::shared_ptr<BackendClient> client)
{
    // Each call builds a separate repository over the given client, so the client's session
    // decides which lab's rows it reaches.
    if (kind == Kind::doctors)
        return std::make_unique<Doctors>(
            std::make_shared<DoctorRepositoryImpl>(std::make_shared<DoctorRemoteDataSource>(std::move(client))));
    return std::make_unique<Technicians>(
        std::make_shared<TechnicianRepositoryImpl>(std::make_shared<TechnicianRemoteDataSource>(std::move(client))));
}

// The registry of `kind` over the screens' in-memory fake.
template<typename Fake, typename Over>
std::unique_ptr<Registry> fakeRegistry(const Clock &clock)
{
    // The fake keeps a pointer to the clock, so the clock must outlive the registry. The fixture
    // owns both, and the clock is declared first.
    auto fake = std::make_shared<Fake>();
    fake->clock = &clock;
    return std::make_unique<Over>(fake);
}

// Joins the mode's name and the kind, for example the offline mode's name followed by "Doctors".
std::string paramName(const ::testing::TestParamInfo<Param> &info)
{
    const auto [mode, kind] = info.param;
    return test::contractModeName(mode) + (kind == Kind::doctors ? "Doctors" : "Technicians");
}

// Contract cases the in-memory fakes skip, each with the reason shown in the skip message.
const test::FakeExclusions kFakeCannot {
    {"ASignatureIsKeptReplacedAndRemovedAndNoPictureIsEverDeleted",
        "pictures are files of the branding folder or objects of the backend's storage; the fake keeps none"},
    {"DeletingLeavesThePatientsAndReportsThatPointedAtTheRecord",
        "other tables' rows that point at the record live in the database"},
};

// Parameterised over data mode and kind. `registry` is lab A and `otherLab` is lab B, both built
// in SetUp.
class StaffContract : public test::LocalDatabaseTest, public ::testing::WithParamInterface<Param>
{
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        // Fake mode skips the excluded cases, then builds two separate fakes that share no store,
        // one for each lab.
        if (std::get<0>(GetParam()) == Mode::fake) {
            if (const auto reason = test::fakeCannotRun(kFakeCannot))
                GTEST_SKIP() << *reason;
            const auto make = kind() == Kind::doctors ? fakeRegistry<test::FakeDoctors, Doctors>
                                                      : fakeRegistry<test::FakeTechnicians, Technicians>;
            registry = make(clock);
            otherLab = make(clock);
            return;
        }
        // Offline: two owners over one database and one file storage, so rows of both labs sit
        // side by side.
        if (!online()) {
            auto database = std::make_shared<LocalDatabaseAccess>();
            auto files = std::make_shared<LocalFileStorage>(clock);
            registry = localRegistry(kind(), QStringLiteral("owner-a"), database, files, clock);
            otherLab = localRegistry(kind(), QStringLiteral("owner-b"), database, files, clock);
            return;
        }
#ifdef QUORVEL_WITH_BACKEND
        // Online: two signed-in users, one per lab. The first user's client and id are kept so
        // pictures can be downloaded and their paths checked against the user's folder.
        auto &backend = backend::testing::BackendFixture::instance();
        const auto first = backend.createUser("Staff Lab A");
        userId = QString::fromStdString(first.id);
        client = test::signedInClient(backend, first);
        registry = remoteRegistry(kind(), client);
        otherLab = remoteRegistry(kind(), test::signedInClient(backend, backend.createUser("Staff Lab B")));
#else
        // Without the backend built in, the online cases are skipped after the base set-up.
        GTEST_SKIP() << "built without the backend";
#endif
    }

    bool online() const
    {
        return std::get<0>(GetParam()) == Mode::online;
    }
    Kind kind() const
    {
        return std::get<1>(GetParam());
    }
    // The signature tag of the current kind, which appears in offline picture file names.
    QString tag() const
    {
        return QString::fromLatin1(kind() == Kind::doctors ? LocalFileStorage::kDoctorSignatureTag
                                                           : LocalFileStorage::kTechnicianSignatureTag);
    }
    // Offline times come from the fake clock; online from the backend and the client's clock.
    void later()
    {
        // Offline, moves the fake clock by one second, so the next timestamped file name and time
        // differ. Online, a 5 ms sleep serves the same purpose.
        online() ? QThread::msleep(5) : clock.advance(1s);
    }

    // The stored picture: a file offline, an object of the lab's folder online.
    QByteArray storedPicture(const QString &path)
    {
        // Offline, a file that cannot be opened reads as empty bytes, so comparisons against a
        // removed file fail instead of throwing.
        if (online())
            return test::runTask(client->storage().from(QStringLiteral("lab-branding")).download(path));
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Online, the path must be "<userId>/signature-<digits>.png". Offline, the file must sit in
    // the branding folder under the support directory, named "<clock ms>_<tag>.png" from the
    // clock's current time. Call this before later() moves the clock: at 1000 ms the name is
    // "1000_" followed by the tag and ".png".
    void expectSignatureWhereItBelongs(const QString &path)
    {
        if (online()) {
            static const QRegularExpression name(QStringLiteral("^signature-\\d+\\.png$"));
            EXPECT_TRUE(path.startsWith(userId + QLatin1Char('/'))) << path.toStdString();
            EXPECT_TRUE(name.match(path.section(QLatin1Char('/'), 1)).hasMatch()) << path.toStdString();
            return;
        }
        const QFileInfo file(path);
        EXPECT_EQ(file.absolutePath(), QDir(supportDir()).filePath(QStringLiteral("branding")));
        EXPECT_EQ(file.fileName(), QStringLiteral("%1_%2.png").arg(clock.now().toMSecsSinceEpoch()).arg(tag()));
    }

    test::FakeClock clock;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<Registry> otherLab;
    std::shared_ptr<BackendClient> client;
    QString userId;
};

} // namespace

TEST_P(StaffContract, RecordsAreStoredAsReadBackAndListedByName)
{
    // Brace order gives the name "alice" and the designation "Pathologist". The phone number is
    // the form's default and there is no signature.
    const Person alice = registry->add({QStringLiteral("alice"), QStringLiteral("Pathologist")});
    EXPECT_FALSE(alice.id.isEmpty());
    EXPECT_EQ(alice.name, QStringLiteral("alice"));
    EXPECT_EQ(alice.phoneNumber, QStringLiteral("+1 555 0100")) << "as typed";
    EXPECT_EQ(alice.designation, QStringLiteral("Pathologist"));
    EXPECT_EQ(alice.signaturePath, std::nullopt);
    EXPECT_TRUE(alice.createdAt.isValid());
    if (!online()) {
        // Offline, the creation time equals the fake clock exactly. Online it comes from the
        // backend and is only checked as valid.
        EXPECT_EQ(alice.createdAt, clock.now());
    }
    // Three more records with only a name, to check the listing order.
    for (const char *name : {"Zed", "bob", "Adam"})
        registry->add({QString::fromUtf8(name)});

    const QList<Person> listed = registry->list();
    ASSERT_EQ(listed.size(), 4);
    EXPECT_TRUE(listed.contains(alice)) << "listed as it was read back after the insert";
    if (!online()) {
        // The offline sort is by bytes, so 'Z' (0x5A) comes before 'a' (0x61): Adam, Zed, alice,
        // bob.
        EXPECT_EQ(registry->names(), (QStringList {"Adam", "Zed", "alice", "bob"}))
            << "byte order: upper-case initials first";
    }

    // Emptying an optional field clears its column.
    const Person cleared = registry->update(alice.id, {QStringLiteral("alice")});
    // Updating with no designation clears the column; it does not leave the old value in place.
    EXPECT_EQ(cleared.designation, std::nullopt);
    EXPECT_EQ(cleared.createdAt, alice.createdAt) << "an update never moves the creation time";
}

TEST_P(StaffContract, ASignatureIsKeptReplacedAndRemovedAndNoPictureIsEverDeleted)
{
    const QSize large(1200, 800);
    // A 1200×800 JPG with no designation.
    const Person added = registry->add({QStringLiteral("Dr. Ada"), std::nullopt, picture(large, "JPG")});
    ASSERT_TRUE(added.signaturePath);
    expectSignatureWhereItBelongs(*added.signaturePath);
    const QByteArray first = storedPicture(*added.signaturePath);
    EXPECT_TRUE(first.startsWith("\x89PNG")) << "stored as PNG, whatever was picked";
    // Scaled so the longer side is 512: 800 × 512 / 1200 = 341.33, stored as 341 × 512 wide.
    EXPECT_EQ(QImage::fromData(first).size(), ImageProcessor::targetSize(large));
    EXPECT_EQ(QImage::fromData(first).size(), QSize(512, 341)) << "the longer side at most 512 pixels";

    later();
    // An update with neither a new picture nor the removal flag keeps the signature path
    // unchanged.
    const Person renamed = registry->update(added.id, {QStringLiteral("Dr. Ada Lovelace")});
    EXPECT_EQ(renamed.signaturePath, added.signaturePath) << "no new picture and no removal keeps it";

    later();
    const Person replaced = registry->update(
        added.id, {QStringLiteral("Dr. Ada Lovelace"), std::nullopt, picture(QSize(120, 40), "PNG")});
    ASSERT_TRUE(replaced.signaturePath);
    // A new upload gets a new path. Offline, the later() call moved the clock, so the timestamped
    // name differs from the first.
    EXPECT_NE(replaced.signaturePath, added.signaturePath);
    expectSignatureWhereItBelongs(*replaced.signaturePath);
    // 120×40 is under the 512 limit, so it is stored at its own size.
    EXPECT_EQ(QImage::fromData(storedPicture(*replaced.signaturePath)).size(), QSize(120, 40)) << "never enlarged";
    // Replacing a signature leaves the first picture's bytes where they were.
    EXPECT_EQ(storedPicture(*added.signaturePath), first) << "the replaced picture stays";

    PersonForm removal {QStringLiteral("Dr. Ada Lovelace")};
    removal.removeSignature = true;
    // The removal flag clears the path, both in the update's result and in the listing.
    EXPECT_EQ(registry->update(added.id, removal).signaturePath, std::nullopt);
    // Index 0 is the only record in this registry.
    EXPECT_EQ(registry->list()[0].signaturePath, std::nullopt);
    EXPECT_FALSE(storedPicture(*replaced.signaturePath).isEmpty()) << "the removed picture stays";

    // Deleting the record still leaves both stored pictures readable.
    registry->remove(added.id);
    EXPECT_EQ(storedPicture(*added.signaturePath), first) << "deleting the record keeps its pictures too";
}

TEST_P(StaffContract, APictureThatCannotBeStoredFailsTheSaveAndWritesNothing)
{
    // Bytes that no image decoder accepts.
    const QByteArray notAPicture("these bytes are no picture");
    const auto &sentences = registry->failures();
    EXPECT_EQ(registry->failureOf([&] {
        registry->add({QStringLiteral("Dr. Broken"), std::nullopt, notAPicture});
    }),
        sentences.add);
    // The failed add leaves no row behind.
    EXPECT_TRUE(registry->list().isEmpty());

    const Person stored = registry->add({QStringLiteral("Dr. Whole"), QStringLiteral("Consultant")});
    EXPECT_EQ(registry->failureOf([&] {
        registry->update(stored.id, {QStringLiteral("Dr. Changed"), std::nullopt, notAPicture});
    }),
        sentences.update);
    // The failed update leaves the stored record whole: name, designation and time all unchanged.
    EXPECT_EQ(registry->list(), QList<Person> {stored});

    // Offline only: a plain file named "branding" stops the branding folder from being created, so
    // even a valid picture cannot be saved.
    if (std::get<0>(GetParam()) == Mode::offline) {
        // The branding folder cannot be made: a file already has its name.
        QFile blocker(QDir(supportDir()).filePath(QStringLiteral("branding")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        EXPECT_EQ(registry->failureOf([&] {
            registry->add({QStringLiteral("Dr. Unsaved"), std::nullopt, picture(QSize(60, 20), "PNG")});
        }),
            sentences.add);
        // The save that failed on the folder writes no row either.
        EXPECT_EQ(registry->list(), QList<Person> {stored});
    }
}

TEST_P(StaffContract, AnotherLabsRowsCanBeNeitherSeenNorChanged)
{
    const Person mine = registry->add({QStringLiteral("Mine"), QStringLiteral("Senior")});
    // The other lab sees none of this lab's rows.
    EXPECT_TRUE(otherLab->list().isEmpty());

    // Offline, the other owner's update fails with the update sentence. Online, it only has to
    // fail in some way.
    const QString refused = otherLab->failureOf([&] { otherLab->update(mine.id, {QStringLiteral("Taken")}); });
    if (online())
        EXPECT_NE(refused, kNoFailure) << "the backend finds no row of that lab";
    else
        EXPECT_EQ(refused, otherLab->failures().update);
    // Deleting another lab's record raises no error and leaves the record in place.
    otherLab->remove(mine.id);
    EXPECT_EQ(registry->list(), QList<Person> {mine}) << "untouched";

    // An id without a row: updating fails, deleting is no error.
    const QString unknown = QStringLiteral("7d0c8a1e-0000-4000-8000-000000000000");
    // Updating an id with no row fails, the same as an id that belongs to another lab.
    const QString missing = registry->failureOf([&] { registry->update(unknown, {QStringLiteral("Nobody")}); });
    if (online())
        EXPECT_NE(missing, kNoFailure);
    else
        EXPECT_EQ(missing, registry->failures().update);
    registry->remove(mine.id);
    // Deleting an id that is already gone does not throw.
    EXPECT_NO_THROW(registry->remove(mine.id));
    EXPECT_TRUE(registry->list().isEmpty());
}

TEST_P(StaffContract, DeletingLeavesThePatientsAndReportsThatPointedAtTheRecord)
{
    if (online())
        GTEST_SKIP() << "what the backend does with such rows is its own business";
    const Person person = registry->add({QStringLiteral("Dr. Referrer")});
    // Only the reference column of the current kind carries the id. The other stays empty and goes
    // in as SQL null through orNull.
    const QString doctorId = kind() == Kind::doctors ? person.id : QString();
    const QString technicianId = kind() == Kind::technicians ? person.id : QString();
    const auto orNull = [](const QString &id) { return id.isEmpty() ? SqlValue() : SqlValue(id); };
    auto db = openShared();
    // A patient and a report of owner-a are written straight into the database, pointing at the
    // record about to be deleted.
    db->execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                               "doctor_id, created_at) values ('p1', 'owner-a', 1, 'Ann', 30, 'Female', ?, ?)"),
        {orNull(doctorId), clock.now().toString(Qt::ISODate)});
    db->execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, technician_id, "
                               "created_at, updated_at) values ('r1', 'owner-a', 'p1', 'CBC', ?, ?, ?)"),
        {orNull(technicianId), clock.now().toString(Qt::ISODate), clock.now().toString(Qt::ISODate)});

    // After the delete both rows remain, but their reference to the record reads back as null.
    registry->remove(person.id);
    const auto patient = db->queryFirst(QStringLiteral("select doctor_id from local_patients where id = 'p1'"));
    const auto report = db->queryFirst(QStringLiteral("select technician_id from local_reports where id = 'r1'"));
    ASSERT_TRUE(patient && report) << "the patient and the report stay";
    EXPECT_EQ(patient->text(QStringLiteral("doctor_id")), std::nullopt);
    EXPECT_EQ(report->text(QStringLiteral("technician_id")), std::nullopt);
}

// Three modes times two kinds gives six instances of each contract case.
INSTANTIATE_TEST_SUITE_P(BothModes, StaffContract,
    ::testing::Combine(::testing::Values(Mode::offline, Mode::online, Mode::fake),
        ::testing::Values(Kind::doctors, Kind::technicians)),
    paramName);

// ---- each registry's own columns -------------------------------------------------------------

TEST(StaffRows, EachRegistryWritesItsOwnColumnsInOrderAndReadsThemBack)
{
    // formColumns must write the doctor columns in this order. Unset optional fields are written
    // as JSON null, not left out.
    DoctorFormData doctor;
    doctor.name = QStringLiteral("Dr. Rao");
    doctor.clinicName = QStringLiteral("City Clinic");
    doctor.qualifications = QStringLiteral("MBBS, MD");
    EXPECT_EQ(DoctorRows::formColumns(doctor).dump(),
        R"({"name":"Dr. Rao","clinic_name":"City Clinic","phone_number":null,"designation":null,"qualifications":"MBBS, MD"})");

    TechnicianFormData technician;
    technician.name = QStringLiteral("Tom");
    technician.phoneNumber = QStringLiteral("0300 1234567");
    technician.email = QStringLiteral("tom@lab.test");
    EXPECT_EQ(TechnicianRows::formColumns(technician).dump(),
        R"({"name":"Tom","phone_number":"0300 1234567","email":"tom@lab.test","designation":null})");

    // The row carries owner_id and has no designation key, to check that extra columns are ignored
    // and missing optional ones read as none.
    const Json row = {{"id", "d1"}, {"owner_id", "o1"}, {"name", "Dr. Rao"}, {"clinic_name", "City Clinic"},
        {"phone_number", nullptr}, {"qualifications", "MBBS, MD"}, {"signature_path", "o1/signature-1.png"},
        {"created_at", "2025-01-05T15:07:00.123456+00:00"}};
    const Doctor read = DoctorRows::fromRow(row);
    EXPECT_EQ(read.clinicName, QStringLiteral("City Clinic"));
    EXPECT_EQ(read.qualifications, QStringLiteral("MBBS, MD"));
    EXPECT_EQ(read.designation, std::nullopt) << "a missing column is none";
    EXPECT_EQ(read.signaturePath, QStringLiteral("o1/signature-1.png"));
    // Fractional seconds are kept to the millisecond: .123456 reads as 123 ms.
    EXPECT_EQ(read.createdAt.toUTC().time(), QTime(15, 7, 0, 123));

    // A technician row with no phone_number key at all.
    const Technician tech = TechnicianRows::fromRow(
        Json {{"id", "t1"}, {"name", "Tom"}, {"email", "tom@lab.test"}, {"created_at", "2025-01-05T15:07:00.000Z"}});
    EXPECT_EQ(tech.email, QStringLiteral("tom@lab.test"));
    EXPECT_EQ(tech.phoneNumber, std::nullopt);

    // A row that cannot be read fails the read that met it.
    for (const char *required : {"id", "name", "created_at"}) {
        // Removing any one of id, name or created_at makes fromRow throw std::runtime_error.
        Json broken = row;
        broken.erase(required);
        EXPECT_THROW(DoctorRows::fromRow(broken), std::runtime_error) << required;
    }
    // A created_at that is not a timestamp also throws.
    Json badTime = row;
    badTime["created_at"] = "yesterday";
    EXPECT_THROW(DoctorRows::fromRow(badTime), std::runtime_error);
}

// ---- online: what leaves the PC ---------------------------------------------------------------

class StaffOnline : public test::BackendClientTest
{
protected:
    // Both registries over one client.
    std::vector<std::unique_ptr<Registry>> registries(std::shared_ptr<BackendClient> c)
    {
        // Both registries share the one client, so requests from both land on the same transport.
        std::vector<std::unique_ptr<Registry>> out;
        out.push_back(remoteRegistry(Kind::doctors, c));
        out.push_back(remoteRegistry(Kind::technicians, c));
        return out;
    }
};

TEST_F(StaffOnline, WithoutASessionEveryOperationFailsWithTheSessionSentenceAndSendsNothing)
{
    // A client that was never signed in.
    auto signedOut = makeClient();
    for (const auto &registry : registries(signedOut)) {
        const PersonForm withPicture {QStringLiteral("Dr. Ada"), std::nullopt, picture(QSize(40, 40), "PNG")};
        // Each operation, the picture upload included, must fail with the session sentence before
        // anything is sent.
        EXPECT_EQ(registry->failureOf([&] { registry->list(); }), kNoSession);
        EXPECT_EQ(registry->failureOf([&] { registry->add({QStringLiteral("Dr. Ada")}); }), kNoSession);
        EXPECT_EQ(registry->failureOf([&] { registry->add(withPicture); }), kNoSession) << "no picture is uploaded";
        EXPECT_EQ(registry->failureOf([&] { registry->update(QStringLiteral("x"), withPicture); }), kNoSession);
        EXPECT_EQ(registry->failureOf([&] { registry->remove(QStringLiteral("x")); }), kNoSession);
    }
    // Across both registries and all five operations, no request reached the transport.
    EXPECT_TRUE(transport->requests().isEmpty());
}

TEST_F(StaffOnline, TheTableInterfaceSpeaksForItselfAndEveryOtherTroubleGetsTheFixedSentence)
{
    auto c = makeClient();
    // Signing in sends requests of its own, so the log is cleared and only registry traffic is
    // counted.
    signIn(*c);
    transport->clearRequests();
    const Json refusal = {{"code", "23514"}, {"message", "new row for relation violates check constraint"},
        {"details", nullptr}, {"hint", nullptr}};
    // Every upload to the lab-branding bucket is refused with an error body.
    transport->on("POST", QStringLiteral("/storage/v1/object/lab-branding/"),
        Reply::json(
            400, Json {{"statusCode", "413"}, {"error", "Payload too large"}, {"message", "The object is too large"}}));
    // Every table insert is refused with a JSON error. Its message is expected back word for word.
    transport->on("POST", QStringLiteral("/rest/v1/"), Reply::json(400, refusal));
    // Every read fails at the connection, which must map to the load sentence.
    transport->on("GET", QStringLiteral("/rest/v1/"), Reply::failure(TransportErrorKind::connectionRefused));
    // Every delete gets an HTML 502, which must map to the remove sentence.
    transport->on("DELETE", QStringLiteral("/rest/v1/"), Reply::raw(502, "<html>Bad gateway</html>"));

    for (const auto &registry : registries(c)) {
        const auto &sentences = registry->failures();
        EXPECT_EQ(registry->failureOf([&] { registry->add({QStringLiteral("Dr. Ada")}); }),
            QStringLiteral("new row for relation violates check constraint"));
        EXPECT_EQ(registry->failureOf([&] {
            registry->add({QStringLiteral("Dr. Ada"), std::nullopt, picture(QSize(40, 40), "PNG")});
        }),
            sentences.add)
            << "a refused upload is trouble with the picture";
        EXPECT_EQ(registry->failureOf([&] { registry->list(); }), sentences.load);
        EXPECT_EQ(registry->failureOf([&] { registry->remove(QStringLiteral("x")); }), sentences.remove);
    }
    // The refused pictures stopped their saves before any row was written.
    EXPECT_EQ(transport->requestsTo(QStringLiteral("/storage/v1/object/")).size(), 2);
    // Per registry, one plain-add POST, one GET and one DELETE: 3 × 2 = 6. The adds whose upload
    // was refused sent no POST to the table.
    EXPECT_EQ(transport->requestsTo(QStringLiteral("/rest/v1/")).size(), 6);
}

} // namespace staff_repository_contract_test
