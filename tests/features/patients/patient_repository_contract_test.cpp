// One contract for patients in both data modes: offline against a temporary local database,
// online against a real quorvel-backend; a second lab to show that neither reaches the other's
// patients. Offline also shows the number counter, the cascade and that a failed change takes
// its verification outbox items back with it. The screens' in-memory fake answers to the cases
// an in-memory store can honour.

#include "core/backend/qt_http_transport.h"
#include "core/database/database_test_support.h"
#include "core/utils/search_text.h"
#include "core/verification/report_verification.h"
#include "features/patients/data/patient_repository_impl.h"
#include "support/contract_modes.h"
#include "support/fake_http_transport.h"
#include "support/fake_patient_repositories.h"
#include "support/page_walk.h"
#include "support/test_backend.h"

#include <QUrlQuery>

namespace patient_repository_contract_test {

using namespace quorvel;

namespace {

using Mode = test::ContractMode;

// Pairs each test the in-memory fake cannot honour with the reason shown when it is skipped; SetUp
// hands this list to fakeCannotRun only in fake mode, so offline and online runs ignore it.
const test::FakeExclusions kFakeCannot {
    {"AnOddEntryInAStoredTestListCostsNeitherThePatientNorTheList",
        "reads a list as the stores hold it in text or an array; the fake keeps the list itself"},
};

// Fixes age, gender, mobile number and address so that tests differ only by name and tests; the
// mobile number and address are set here so that an edit can show them being cleared. The name is
// read as UTF-8, which lets cases such as "Zoë Müller" pass through a plain char pointer.
CreatePatientRequest request(const char *name, QStringList tests = {})
{
    CreatePatientRequest r;
    r.fullName = QString::fromUtf8(name);
    r.age = 34;
    r.gender = QStringLiteral("Female");
    r.mobileNumber = QStringLiteral("98450 12345");
    r.address = QStringLiteral("12 Hill Rd");
    r.selectedTests = std::move(tests);
    return r;
}

// Only a PatientFailure is caught, and any other exception still escapes the test. When nothing
// throws, the sentinel "(no failure)" is returned so that a comparison with an expected message
// fails visibly instead of matching an empty text.
QString failureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const PatientFailure &failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

// Keeps the list's order, so comparing names also checks the order the repository returned.
QStringList namesOf(const QList<Patient> &patients)
{
    QStringList names;
    for (const Patient &patient : patients)
        names << patient.fullName;
    return names;
}

// Runs one set of expectations against whichever store the parameter picks. Each mode wires
// `patients` (lab A) and `otherLab` (lab B) as two separate owners, so every test can also check
// that one lab's rows stay out of the other's reach.
class PatientContract : public test::LocalDatabaseTest, public ::testing::WithParamInterface<Mode>
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, because the offline branch and several helpers use its
        // shared database through openShared().
        LocalDatabaseTest::SetUp();
        if (fake()) {
            // The skip happens before any repository is built, so a skipped test leaves `patients`
            // empty.
            if (const auto reason = test::fakeCannotRun(kFakeCannot))
                GTEST_SKIP() << *reason;
            fakePatients = std::make_shared<test::FakePatients>();
            fakeOtherLab = std::make_shared<test::FakePatients>();
            patients = fakePatients;
            otherLab = fakeOtherLab;
            return;
        }
        if (!online()) {
            // Both labs share one database and one verification object and differ only by owner id
            // ("owner-a" against "owner-b"), so offline isolation rests on the owner column alone.
            auto database = std::make_shared<LocalDatabaseAccess>();
            auto verification = std::make_shared<OfflineReportVerification>(database, [] {});
            patients = std::make_shared<PatientLocalRepositoryImpl>(
                std::make_shared<PatientLocalDataSource>(QStringLiteral("owner-a"), database, verification, clock));
            otherLab = std::make_shared<PatientLocalRepositoryImpl>(
                std::make_shared<PatientLocalDataSource>(QStringLiteral("owner-b"), database, verification, clock));
            return;
        }
#ifdef QUORVEL_WITH_BACKEND
        auto &backend = backend::testing::BackendFixture::instance();
        userA = backend.createUser("Patients Lab A");
        // Lab A's requests go through the recording transport and are passed on to a real HTTP
        // transport, so they reach the backend while OnlinePatients can still read them back with
        // requestsTo.
        transport->setPassThrough(std::make_shared<QtHttpTransport>());
        clientA = test::onlineClient(&userA, transport);
        // Lab B signs in on its own client, which does not use the recording transport, so only
        // lab A's traffic is seen.
        clientB = test::signedInClient(backend, backend.createUser("Patients Lab B"));
        patients = std::make_shared<PatientRepositoryImpl>(std::make_shared<PatientRemoteDataSource>(clientA));
        otherLab = std::make_shared<PatientRepositoryImpl>(std::make_shared<PatientRemoteDataSource>(clientB));
#else
        GTEST_SKIP() << "built without the backend";
#endif
    }

    void TearDown() override
    {
        // A hook left armed by failNext, for example after an assertion stopped a test before
        // heal(), is cleared before the base fixture tears down. Only offline mode installs one.
        if (offline())
            openShared()->setStatementHookForTesting({});
        LocalDatabaseTest::TearDown();
    }

    bool online() const
    {
        return GetParam() == Mode::online;
    }
    bool offline() const
    {
        return GetParam() == Mode::offline;
    }
    bool fake() const
    {
        return GetParam() == Mode::fake;
    }

    // These run lab A's task to completion through test::runTask; a PatientFailure it raises
    // reaches the caller, which lets tests catch it with failureOf.
    Patient add(CreatePatientRequest r)
    {
        return test::runTask(patients->addPatient(std::move(r)));
    }
    Patient update(const QString &id, CreatePatientRequest r)
    {
        return test::runTask(patients->updatePatient(id, std::move(r)));
    }
    QList<Patient> all()
    {
        return test::runTask(patients->getPatients());
    }

    // A doctor of lab A (or of the other lab), written past the repositories.
    QString addDoctor(const char *name, bool ofOtherLab = false)
    {
        if (fake()) {
            // The id is derived from the name, so "Mehta" becomes "doctor-Mehta"; the fake only
            // records the name against that id in the chosen lab's doctorNames.
            const QString id = QStringLiteral("doctor-%1").arg(QString::fromUtf8(name));
            (ofOtherLab ? fakeOtherLab : fakePatients)->doctorNames.insert(id, QString::fromUtf8(name));
            return id;
        }
        if (!online()) {
            // The offline id follows the same scheme, and the row is written straight into
            // local_doctors under the owner picked by ofOtherLab, with a fixed creation time.
            const QString id = QStringLiteral("doctor-%1").arg(QString::fromUtf8(name));
            openShared()->execute(
                QStringLiteral("insert into local_doctors (id, owner_id, name, created_at) values (?, ?, ?, ?)"),
                {id, ofOtherLab ? QStringLiteral("owner-b") : QStringLiteral("owner-a"), QString::fromUtf8(name),
                    QStringLiteral("2025-01-05T15:07:00.000Z")});
            return id;
        }
#ifdef QUORVEL_WITH_BACKEND
        // The row is inserted through the chosen lab's own client, and the test reads back only
        // the generated id.
        auto client = ofOtherLab ? clientB : clientA;
        const PostgrestQuery insert = client->from(QStringLiteral("doctors"))
                                          .insert(Json {
                                              { "name",
                                                  name }})
                                          .select(QStringLiteral("id"));
        return test::runTask(insert.single()).at("id").get<QString>();
#else
        return {};
#endif
    }

    // Stores a date of birth the way an import or the backend's own rows would.
    void storeDateOfBirth(const QString &patientId)
    {
        // Each branch stores 1990-04-02: the fake as UTC midnight, offline as a text date, and
        // online through an update. The edit test checks that date after the update.
        if (fake()) {
            for (Patient &patient : fakePatients->stored) {
                if (patient.id == patientId)
                    patient.dateOfBirth = QDateTime(QDate(1990, 4, 2), QTime(0, 0), Qt::UTC);
            }
            return;
        }
        if (!online()) {
            openShared()->execute(
                QStringLiteral("update local_patients set date_of_birth = '1990-04-02' where id = ?"), {patientId});
            return;
        }
#ifdef QUORVEL_WITH_BACKEND
        const PostgrestQuery change = clientA->from(QStringLiteral("patients"))
                                          .update(Json {
                                              { "date_of_birth",
                                                  "1990-04-02" }})
                                          .eq(QStringLiteral("id"), patientId);
        test::runTask(change.execute());
#endif
    }

    // Stores a test list holding entries that are not text, as another program or a hand-made
    // import might (the backend's list of text can hold a null, nothing else).
    void storeOddTestList(const QString &patientId)
    {
        // No fake branch is needed: the only test that calls this is listed in kFakeCannot, so
        // SetUp skips it in fake mode.
        if (!online()) {
            // The offline list is JSON text mixing a number, null, an object, a fraction, a nested
            // list and a flag between "CBC" and "LFT"; the test expects only the texts and the two
            // numbers to survive.
            openShared()->execute(QStringLiteral("update local_patients set selected_tests = ? where id = ?"),
                {QStringLiteral(R"(["CBC", 17, null, {"name": "ESR"}, 2.5, ["KFT"], true, "LFT"])"), patientId});
            return;
        }
#ifdef QUORVEL_WITH_BACKEND
        // Online only a null can sit among the texts, so the stored list is CBC, null, LFT.
        const PostgrestQuery change = clientA->from(QStringLiteral("patients"))
                                          .update(Json {
                                              { "selected_tests",
                                                  Json::array({"CBC", nullptr, "LFT"}) }})
                                          .eq(QStringLiteral("id"), patientId);
        test::runTask(change.execute());
#endif
    }

    // The patients of `group` (next to each other in the list) come to share one key of the
    // list's order, as an import can leave them: one number offline and in memory, one
    // registration time online.
    void shareKey(const QList<Patient> &group, const char *onlineTime)
    {
        // Every member takes the largest number in the group. With fresh numbers 2, 3 and 4 (Ben,
        // Chen, Dina), all three become 4, which clashes with no patient outside the group. The
        // number is also computed in online mode, where only `onlineTime` is used.
        qint64 number = 0;
        for (const Patient &patient : group)
            number = std::max(number, patient.patientNumber);
        for (const Patient &patient : group) {
            if (fake()) {
                for (Patient &stored : fakePatients->stored) {
                    if (stored.id == patient.id)
                        stored.patientNumber = number;
                }
            } else if (!online()) {
                openShared()->execute(
                    QStringLiteral("update local_patients set patient_number = ? where id = ?"), {number, patient.id});
            } else {
#ifdef QUORVEL_WITH_BACKEND
                const PostgrestQuery change = clientA->from(QStringLiteral("patients"))
                                                  .update(Json {
                                                      { "created_at",
                                                          onlineTime }})
                                                  .eq(QStringLiteral("id"), patient.id);
                test::runTask(change.execute());
#else
                Q_UNUSED(onlineTime);
#endif
            }
        }
    }

    // The list read a page of `limit` at a time from `after` to its end.
    QList<Patient> walk(int limit, std::optional<KeyCursor> after = std::nullopt)
    {
        // Pages of lab A's list are read through walkPages with the given page size and starting
        // cursor; the tests compare the joined result with all().
        return test::walkPages<Patient>(
            [this](std::optional<KeyCursor> from, int size) { return patients->getPatientPage(std::move(from), size); },
            limit, std::move(after));
    }

    // One clock per fixture, given to both offline sources.
    test::FakeClock clock;
    std::shared_ptr<PatientRepository> patients;
    std::shared_ptr<PatientRepository> otherLab;
    // The fakes are kept under their own type as well, so helpers can reach their stored patients
    // and doctorNames directly.
    std::shared_ptr<test::FakePatients> fakePatients;
    std::shared_ptr<test::FakePatients> fakeOtherLab;
    // A transport is created in every mode, but it is used only in online mode.
    std::shared_ptr<test::FakeHttpTransport> transport = std::make_shared<test::FakeHttpTransport>();
#ifdef QUORVEL_WITH_BACKEND
    backend::testing::TestUser userA;
    std::shared_ptr<BackendClient> clientA;
    std::shared_ptr<BackendClient> clientB;
#endif
};

// Adds SQL helpers over the shared local database for the tests that exist only offline.
class OfflinePatients : public PatientContract
{
protected:
    int count(const QString &sql, const QString &id = {})
    {
        // The id is bound only when one is given. A result that is not an integer reads as -1, so
        // a failed query cannot pass as a count of 0.
        return int(openShared()->queryValue(sql, id.isEmpty() ? SqlArgs {} : SqlArgs {id}).integer().value_or(-1));
    }
    int outboxItems()
    {
        return count(QStringLiteral("select count(*) from sync_outbox where channel = 'report_verification'"));
    }
    // A released report of the patient with a verification token, one result, and an invoice.
    void addReportAndInvoice(const QString &patientId)
    {
        // Fixed ids tie the result to report r-1; the report carries a fresh verification token,
        // and deleting the patient later shows up as a delete item in the outbox.
        auto db = openShared();
        const QString time = QStringLiteral("2025-01-05T15:07:00.000Z");
        db->execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, created_at, "
                                   "updated_at, verification_token) values ('r-1', 'owner-a', ?, 'CBC', ?, ?, ?)"),
            {patientId, time, time, OfflineReportVerification::newToken()});
        db->execute(QStringLiteral("insert into local_report_results (id, report_id, owner_id, parameter_name, "
                                   "result_value, result_flag, created_at) values ('rr-1', 'r-1', 'owner-a', "
                                   "'Hemoglobin', '13.5', 'Normal', ?)"),
            {time});
        db->execute(QStringLiteral("insert into local_invoices (id, owner_id, invoice_number, patient_id, created_at, "
                                   "updated_at) values ('i-1', 'owner-a', 1, ?, ?, ?)"),
            {patientId, time, time});
    }
    // The next statement that starts with `prefix` fails.
    void failNext(const QString &prefix)
    {
        // The hook sees each statement's SQL and throws for every statement that starts with
        // `prefix`, using a case-sensitive match. It stays armed until heal() or TearDown clears
        // it, so every matching statement fails in between, not only the first.
        openShared()->setStatementHookForTesting([prefix](const QString &sql) {
            if (sql.startsWith(prefix))
                throw std::runtime_error("disk I/O error");
        });
    }
    void heal() { openShared()->setStatementHookForTesting({}); }
};

// Exists only so that the online-only tests can be instantiated with the single online mode.
class OnlinePatients : public PatientContract
{
};

} // namespace

TEST_P(PatientContract, AnAddedPatientIsReadBackNumberedWithItsDoctor)
{
    const QString doctor = addDoctor("Mehta");
    CreatePatientRequest first = request("Asha Rao", {QStringLiteral("CBC"), QStringLiteral("ESR")});
    first.doctorId = doctor;
    first.guardianName = QStringLiteral("Ravi Rao");
    const Patient asha = add(first);
    // The clock moves one second so that Bilal registers later and heads a list ordered newest
    // first.
    clock.advance(std::chrono::seconds(1));
    const Patient bilal = add(request("Bilal Khan"));

    EXPECT_EQ(asha.fullName, QStringLiteral("Asha Rao"));
    EXPECT_EQ(asha.guardianName, QStringLiteral("Ravi Rao"));
    EXPECT_EQ(asha.doctorId, doctor);
    EXPECT_EQ(asha.doctorName, QStringLiteral("Mehta"));
    EXPECT_EQ(asha.selectedTests, (QStringList {QStringLiteral("CBC"), QStringLiteral("ESR")}));
    EXPECT_EQ(asha.dateOfBirth, std::nullopt);
    // Numbers are consecutive in every mode; only the starting value depends on the store.
    EXPECT_EQ(bilal.patientNumber, asha.patientNumber + 1);
    if (!online()) {
        // Offline and fake stores start empty for each test, so the first patient gets number 1.
        EXPECT_EQ(asha.displayId(), QStringLiteral("PT-00001")) << "a new database starts at 1";
    }

    EXPECT_EQ(namesOf(all()), (QStringList {QStringLiteral("Bilal Khan"), QStringLiteral("Asha Rao")}))
        << "newest first";
    // The newest-first list ends with Asha, and the equality covers every field of the record the
    // add returned.
    EXPECT_EQ(all().last(), asha) << "the list reads the same record the add returned";
    EXPECT_TRUE(test::runTask(otherLab->getPatients()).isEmpty());
}

TEST_P(PatientContract, AnEditClearsEmptiedFieldsButKeepsNumberTimeAndDateOfBirth)
{
    const Patient stored = add(request("Asha Rao", {QStringLiteral("CBC")}));
    storeDateOfBirth(stored.id);

    CreatePatientRequest changed = request("Asha R. Rao", {QStringLiteral("ESR"), QStringLiteral("CBC")});
    // Resetting these fields stands for the user emptying them in the form; update must clear the
    // stored values, not keep the old ones.
    changed.mobileNumber.reset();
    changed.address.reset();
    // Five seconds pass before the update, so a registration time taken from the update would
    // differ from stored.createdAt.
    clock.advance(std::chrono::seconds(5));
    const Patient updated = update(stored.id, changed);

    EXPECT_EQ(updated.fullName, QStringLiteral("Asha R. Rao"));
    EXPECT_EQ(updated.mobileNumber, std::nullopt);
    EXPECT_EQ(updated.address, std::nullopt);
    EXPECT_EQ(updated.selectedTests, (QStringList {QStringLiteral("ESR"), QStringLiteral("CBC")}));
    EXPECT_EQ(updated.patientNumber, stored.patientNumber);
    EXPECT_EQ(updated.createdAt, stored.createdAt);
    ASSERT_TRUE(updated.dateOfBirth.has_value()) << "an edit from the form leaves the stored date of birth";
    EXPECT_EQ(updated.dateOfBirth->date(), QDate(1990, 4, 2));
}

TEST_P(PatientContract, AnOddEntryInAStoredTestListCostsNeitherThePatientNorTheList)
{
    const Patient odd = add(request("Asha Rao", {"CBC", "LFT"}));
    add(request("Ben Das", {"ESR"}));
    storeOddTestList(odd.id);

    const QList<Patient> patients = all();
    // Ben was added later, so he heads the list and Asha's patient sits at index 1.
    ASSERT_EQ(namesOf(patients), (QStringList {"Ben Das", "Asha Rao"}));
    // Numbers read as their text; nulls, objects, lists and flags are left out.
    const QStringList expected = online() ? QStringList({"CBC", "LFT"}) : QStringList({"CBC", "17", "2.5", "LFT"});
    EXPECT_EQ(patients.at(1).selectedTests, expected);
    EXPECT_EQ(patients.at(0).selectedTests, QStringList({"ESR"}));
}

TEST_P(PatientContract, AnotherLabsPatientCanBeNeitherChangedNorDeleted)
{
    const Patient theirs = test::runTask(otherLab->addPatient(request("Other Lab Patient")));

    // Updating lab B's patient from lab A must fail. Online, any real message is accepted;
    // offline, the fixed update failure is expected.
    const QString refused = failureOf([&] { update(theirs.id, request("Taken Over")); });
    if (online())
        EXPECT_FALSE(refused.isEmpty() || refused == QStringLiteral("(no failure)")) << "the backend's own words";
    else
        EXPECT_EQ(refused, patient_failure::kUpdate);
    // Deleting another lab's patient raises nothing; the next line shows it left the row in place.
    test::runTask(patients->deletePatient(theirs.id));

    EXPECT_EQ(namesOf(test::runTask(otherLab->getPatients())), QStringList {QStringLiteral("Other Lab Patient")});
    // A well-formed id that names no row must fail with the very same message, so a caller cannot
    // tell another lab's patient from one that does not exist.
    EXPECT_EQ(failureOf([&] { update(QStringLiteral("00000000-0000-4000-8000-000000000000"), request("Nobody")); }),
        online() ? refused : patient_failure::kUpdate)
        << "an id with no row fails the same way";
}

TEST_P(PatientContract, DeletingTakesThePatientOutOfTheList)
{
    const Patient asha = add(request("Asha Rao"));
    add(request("Bilal Khan"));
    test::runTask(patients->deletePatient(asha.id));
    EXPECT_EQ(namesOf(all()), QStringList {QStringLiteral("Bilal Khan")});
    // Deleting an id that is already gone must succeed, so a repeated delete needs no guard.
    test::runTask(patients->deletePatient(asha.id)); // a second time: no error
}

TEST_P(PatientContract, PagesWalkTheListInItsOrderAcrossPatientsOfOneKey)
{
    QList<Patient> added;
    for (const char *name : {"Asha", "Ben", "Chen", "Dina", "Eli", "Farah", "Gus", "Hana"})
        added << add(request(name));
    // Runs of patients of one key, so that a page can end inside a run.
    shareKey(added.mid(1, 3), "2020-01-01T00:00:00+00:00");
    shareKey(added.mid(5, 2), "2019-01-01T00:00:00+00:00");
    const QList<Patient> whole = all();
    ASSERT_EQ(whole.size(), 8);
    // The limits cover one at a time, sizes that end inside runs, exactly the whole list (8) and
    // more than it (9).
    for (const int limit : {1, 2, 3, 5, 8, 9}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(walk(limit), whole);
    }

    // Changes at the head of the list while the list is walked: a new patient is not met again
    // further down, and one deleted from the pages already read leaves none out.
    const PatientPage first = test::runTask(patients->getPatientPage(std::nullopt, 3));
    ASSERT_EQ(first.items, whole.mid(0, 3));
    ASSERT_TRUE(first.next);
    // The clock moves so that Ines registers after everyone else and lands at the head of the
    // list, before the cursor.
    clock.advance(std::chrono::seconds(1));
    add(request("Ines"));
    test::runTask(patients->deletePatient(first.items[0].id));
    EXPECT_EQ(walk(2, first.next), whole.mid(3));
}

// Another screen or PC deletes the very patient a page ended with before the next page is read:
// the next page still begins with the patient that followed it, in the list and in a search, at
// every place a page can end (inside runs of one key too).
TEST_P(PatientContract, ThePageAfterOneWhoseLastPatientWasDeletedBeginsWithTheNextPatient)
{
    QList<Patient> added;
    for (const char *name :
        {"Asha", "Ben", "Chen", "Dina", "Eli", "Farah", "Gus", "Hana", "Ines", "Jai", "Kavi", "Lata"})
        added << add(request(QStringLiteral("%1 Rao").arg(QString::fromUtf8(name)).toUtf8().constData()));
    // Runs of patients of one key: online of one registration time, offline of one number (an
    // import of the lab's online patients can bring numbers the PC has given too). The fake tells
    // patients of one number apart by their place alone.
    if (!fake()) {
        // In the 12-patient run, Ben, Chen, Dina and then Gus, Hana share keys, so some pages end
        // inside a run.
        shareKey(added.mid(1, 3), "2020-01-01T00:00:00+00:00");
        shareKey(added.mid(6, 2), "2019-01-01T00:00:00+00:00");
    }
    // The same check runs over both the plain list and a search for "rao", which every added name
    // matches.
    test::expectPagesGoOnPastADeletedLastItem<Patient>(
        {
            {"the list",
                [&](std::optional<KeyCursor> after, int limit) { return patients->getPatientPage(after, limit); }},
            {"a search",
                [&](std::optional<KeyCursor> after, int limit) {
                    return patients->searchPatientPage(QStringLiteral("rao"), after, limit);
                }},
        },
        [&] { return all(); }, [&](const Patient &patient) { test::runTask(patients->deletePatient(patient.id)); },
        [](const Patient &patient) { return patient.fullName; });
}

TEST_P(PatientContract, ASearchIsOnePageOfTheMatchesWhereverTheyStandInTheList)
{
    // Thirty patients; the first (PT-00001) lies at the end of the list, far past a first page.
    QList<Patient> added;
    // Fillers get mobile numbers "70000 00000" to "70000 00023"; for example, i = 7 gives "70000
    // 00007". Filler 0 is the first patient (PT-00001), and Asha RAO, added 30th, is PT-00030.
    for (int i = 0; i < 24; ++i) {
        CreatePatientRequest r = request(QStringLiteral("Filler %1").arg(i).toUtf8().constData());
        r.mobileNumber = QStringLiteral("70000 000%1").arg(i, 2, 10, QLatin1Char('0'));
        added << add(std::move(r));
    }
    for (const char *name : {"Per%cent Lab", "Under_score", "Back\\slash", "Star*Lab", "Zoë Müller", "Asha RAO"})
        added << add(request(name));
    const QString deepId = added.first().id;
    const QList<Patient> whole = all();
    struct Case
    {
        const char *needle;
        QStringList found; // in the list's order
        // Set for texts such as "*" or accented letters; the page may then hold extra rows, which
        // the program's own match removes before comparison.
        bool mayFindMore = false; // a text the database cannot compare as the program does
    };
    const QList<Case> cases = {
        {"asha rao", {QStringLiteral("Asha RAO")}},
        {"pt-00001", {QStringLiteral("Filler 0")}},
        {"00030", {QStringLiteral("Asha RAO")}},
        {"70000 00023", {QStringLiteral("Filler 23")}},
        {"nothing like this", {}},
        {"%", {QStringLiteral("Per%cent Lab")}},
        {"_", {QStringLiteral("Under_score")}},
        {"\\", {QStringLiteral("Back\\slash")}},
        {"r%c", {QStringLiteral("Per%cent Lab")}},
        {"*", {QStringLiteral("Star*Lab")}, true},
        {"zoë", {QString::fromUtf8("Zoë Müller")}, true},
        {"MÜLLER", {QString::fromUtf8("Zoë Müller")}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.needle);
        // The typed text is normalised once, and the same needle goes both to the repository and
        // to patientMatchesSearch.
        const QString needle = searchNeedle(QString::fromUtf8(c.needle));
        const PatientPage page = test::runTask(patients->searchPatientPage(needle, std::nullopt, 5));
        QList<Patient> kept = page.items;
        // Only rows the program itself counts as matches are kept, so `found` is judged by the
        // program's rule, not by the database's.
        kept.removeIf([&](const Patient &patient) { return !patientMatchesSearch(patient, needle); });
        EXPECT_EQ(namesOf(kept), c.found);
        if (!c.mayFindMore) {
            // With an exact match, every row the database returned must also pass the program's
            // match, and since at most one patient matches, no next page may remain.
            EXPECT_EQ(kept, page.items) << "the database found more than the search";
            EXPECT_EQ(page.next.has_value(), false);
        }
        // What the page holds is what the list holds, in its order.
        for (const Patient &patient : page.items)
            EXPECT_TRUE(whole.contains(patient)) << patient.fullName.toStdString();
    }
    // The raw "pt-00001" is used without normalising; even with a page of 5, the one patient at
    // the far end of a 30-patient list is found.
    const PatientPage deep = test::runTask(patients->searchPatientPage(QStringLiteral("pt-00001"), std::nullopt, 5));
    ASSERT_EQ(deep.items.size(), 1);
    EXPECT_EQ(deep.items.first().id, deepId);
}

TEST_P(PatientContract, SearchPagesWalkAllTheMatchesInTheListsOrder)
{
    for (int i = 0; i < 13; ++i) {
        add(request(QStringLiteral("Kumar %1").arg(i).toUtf8().constData()));
        add(request(QStringLiteral("Other %1").arg(i).toUtf8().constData()));
    }
    QList<Patient> expected = all();
    // The expected result is the Kumar patients in the list's own order, which interleaves them
    // with the others.
    expected.removeIf([](const Patient &patient) { return !patient.fullName.startsWith(QStringLiteral("Kumar")); });
    ASSERT_EQ(expected.size(), 13);
    // The limits cover one at a time, uneven pages, exactly the 13 matches and more than them.
    for (const int limit : {1, 4, 13, 20}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(test::walkPages<Patient>(
                      [&](std::optional<KeyCursor> after, int size) {
                          return patients->searchPatientPage(QStringLiteral("kumar"), std::move(after), size);
                      },
                      limit),
            expected);
    }
}

TEST_P(OfflinePatients, AFailedInsertLeavesItsNumberUnused)
{
    // The prefix must match the SQL exactly as sent, quoted table name included.
    failNext(QStringLiteral("insert into \"local_patients\""));
    EXPECT_EQ(failureOf([&] { add(request("Asha Rao")); }), patient_failure::kAdd);
    heal();
    // The next add gets PT-00002, not PT-00001: the number the failed insert drew is not given out
    // again.
    EXPECT_EQ(add(request("Bilal Khan")).displayId(), QStringLiteral("PT-00002"));
    EXPECT_EQ(namesOf(all()), QStringList {QStringLiteral("Bilal Khan")});
}

// A save reported as failed must have written nothing: saving again would register the patient
// twice, or show a change as lost that was kept.
TEST_P(OfflinePatients, ASaveWhoseReadBackFailsWritesNothing)
{
    // The prefix is the exact text of the row read after a write, so the write itself runs and
    // only the read fails.
    const QString readBack = QStringLiteral("select * from local_patients where id = ?");
    failNext(readBack);
    EXPECT_EQ(failureOf([&] { add(request("Asha Rao")); }), patient_failure::kAdd);
    heal();
    // A failed add reports kAdd and must leave no row behind, so a retry cannot register the
    // patient twice.
    EXPECT_TRUE(all().isEmpty());

    const Patient ben = add(request("Ben Okafor"));
    failNext(readBack);
    EXPECT_EQ(failureOf([&] { update(ben.id, request("Ben O. Okafor")); }), patient_failure::kUpdate);
    heal();
    // A failed update must leave the stored name as it was.
    EXPECT_EQ(namesOf(all()), QStringList {QStringLiteral("Ben Okafor")});
}

TEST_P(OfflinePatients, ADoctorOfAnotherOwnerIsNotJoined)
{
    CreatePatientRequest r = request("Asha Rao");
    r.doctorId = addDoctor("Someone Else", true);
    // The doctor belongs to owner-b, while the patient is saved by owner-a.
    const Patient asha = add(r);
    // Not this lab's doctor: saved without one, as the backend's key on (owner, doctor) has it.
    EXPECT_EQ(asha.doctorId, std::nullopt);
    EXPECT_EQ(asha.doctorName, std::nullopt);
}

TEST_P(OfflinePatients, AFailedEditOrDeleteTakesItsOutboxItemsBack)
{
    const Patient asha = add(request("Asha Rao"));
    addReportAndInvoice(asha.id);
    // The report with a token already exists, so the baseline is taken after setup, not assumed to
    // be zero.
    const int before = outboxItems();

    // Failing COMMIT lets the edit and the delete run all their statements, outbox items included,
    // and then fail at the very end.
    failNext(QStringLiteral("COMMIT"));
    EXPECT_EQ(failureOf([&] { update(asha.id, request("Asha R. Rao")); }), patient_failure::kUpdate);
    EXPECT_EQ(failureOf([&] { test::runTask(patients->deletePatient(asha.id)); }), patient_failure::kDelete);
    heal();
    // Both failures must take their outbox items back with them, and the patient must stay as it
    // was.
    EXPECT_EQ(outboxItems(), before);
    EXPECT_EQ(namesOf(all()), QStringList {QStringLiteral("Asha Rao")});

    // After heal(), the same edit succeeds and adds outbox items, which shows the failed attempts
    // would have added some.
    update(asha.id, request("Asha R. Rao"));
    EXPECT_GT(outboxItems(), before) << "the published details follow the edit";
}

TEST_P(OfflinePatients, DeletingAPatientTakesItsReportsResultsAndInvoiceAndWithdrawsTheLink)
{
    const Patient asha = add(request("Asha Rao"));
    addReportAndInvoice(asha.id);

    test::runTask(patients->deletePatient(asha.id));

    EXPECT_EQ(count(QStringLiteral("select count(*) from local_reports")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from local_report_results")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from local_invoices")), 0);
    // The report's verification token is withdrawn by exactly one delete item in the outbox.
    EXPECT_EQ(count(QStringLiteral("select count(*) from sync_outbox where channel = 'report_verification' and op = "
                                   "'delete'")),
        1);
}

TEST_P(OnlinePatients, RequestsCarryTheDoctorEmbedAndTheOwner)
{
    const Patient asha = add(request("Asha Rao"));
    update(asha.id, request("Asha R. Rao"));
    all();
    test::runTask(patients->deletePatient(asha.id));

    // The client drops the blanks of a select, as the hosted backend's own clients do.
    const QString select = QStringLiteral("*,doctor:doctors(id,name)");
    QStringList seen;
    // Only lab A's requests are recorded; each is checked by method in the order it was sent.
    for (const HttpRequest &sent : transport->requestsTo(QStringLiteral("/rest/v1/patients"))) {
        const QUrlQuery query(sent.url);
        seen << QString::fromLatin1(sent.method);
        // DELETE asks for no rows back, so it carries no select; every other method must ask for
        // the patient with the embedded doctor.
        const bool returnsRows = sent.method != "DELETE";
        EXPECT_EQ(query.queryItemValue(QStringLiteral("select"), QUrl::FullyDecoded), returnsRows ? select : QString())
            << sent.method.constData();
        // Every request except the insert filters on owner_id with an equality, so none can touch
        // another owner's rows.
        if (sent.method != "POST") {
            EXPECT_TRUE(query.queryItemValue(QStringLiteral("owner_id")).startsWith(QStringLiteral("eq.")))
                << sent.method.constData();
        }
        if (sent.method == "GET") {
            // The id breaks ties between patients of one registration time, which paging across
            // runs of one key needs.
            EXPECT_EQ(query.queryItemValue(QStringLiteral("order"), QUrl::FullyDecoded),
                QStringLiteral("created_at.desc,id.desc"));
        }
    }
    EXPECT_EQ(seen,
        (QStringList {
            QStringLiteral("POST"), QStringLiteral("PATCH"), QStringLiteral("GET"), QStringLiteral("DELETE")}));
}

TEST_P(OnlinePatients, WithoutASessionNothingIsSent)
{
#ifdef QUORVEL_WITH_BACKEND
    // The client has no user (nullptr) and its own recording transport, so any request sent would
    // show up here.
    auto quiet = std::make_shared<test::FakeHttpTransport>();
    auto repository = std::make_shared<PatientRepositoryImpl>(
        std::make_shared<PatientRemoteDataSource>(test::onlineClient(nullptr, quiet)));
    const QString noSession = QString::fromUtf8(kNoActiveSessionMessage);
    EXPECT_EQ(failureOf([&] { test::runTask(repository->getPatients()); }), noSession);
    EXPECT_EQ(failureOf([&] { test::runTask(repository->addPatient(request("Asha Rao"))); }), noSession);
    EXPECT_EQ(
        failureOf([&] { test::runTask(repository->updatePatient(QStringLiteral("x"), request("A"))); }), noSession);
    EXPECT_EQ(failureOf([&] { test::runTask(repository->deletePatient(QStringLiteral("x"))); }), noSession);
    // Each call must fail before anything reaches /rest/v1.
    EXPECT_TRUE(quiet->requestsTo(QStringLiteral("/rest/v1")).isEmpty());
#endif
}

// The shared contract runs in all three modes, while the offline-only and online-only fixtures
// each get their single mode.
INSTANTIATE_TEST_SUITE_P(
    BothModes, PatientContract, ::testing::Values(Mode::offline, Mode::online, Mode::fake), test::ContractModeName());
INSTANTIATE_TEST_SUITE_P(Offline, OfflinePatients, ::testing::Values(Mode::offline), test::ContractModeName());
INSTANTIATE_TEST_SUITE_P(Online, OnlinePatients, ::testing::Values(Mode::online), test::ContractModeName());

} // namespace patient_repository_contract_test
