// The patients controller over repositories in memory: the list it holds after each change, the
// order of a save's side effects (invoice awaited, SMS started, audit entry last), what each
// audit entry says, and that a failed invoice does not undo the save.

#include "core/async/completion.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/widgets/floating_messages.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/notifications/presentation/notifications_providers.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/tests/presentation/tests_providers.h"
#include "support/fake_catalogue_repositories.h"
#include "support/fake_patient_repositories.h"
#include "support/fake_report_repository.h"
#include "support/message_lab_profile.h"
#include "support/recording_audit.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace patients_controller_test {

using namespace quorvel;

namespace {

using test::catalogueTest;
using test::FakeBilling;
using test::FakeNotifications;
using test::FakePatients;
using test::patientIds;
using test::patientOf;

// Builds an add or edit request with a fixed age of 34 and gender; without a mobile number the
// save starts no SMS, and the selected tests become the invoice lines when the save bills.
CreatePatientRequest request(const char *name, QStringList tests = {}, std::optional<QString> mobile = std::nullopt)
{
    CreatePatientRequest r;
    r.fullName = QString::fromUtf8(name);
    r.age = 34;
    r.gender = QStringLiteral("Female");
    r.mobileNumber = std::move(mobile);
    r.selectedTests = std::move(tests);
    return r;
}

// `count` patients, newest number first.
QList<Patient> numbered(int count)
{
    // For a count of 3 the list is p-3 (number 3), p-2, p-1, so the head of the list is always the
    // highest number, as the controller's pages expect.
    QList<Patient> patients;
    for (int i = 0; i < count; ++i)
        patients.append(patientOf(qPrintable(QStringLiteral("p-%1").arg(count - i)), count - i, "Someone"));
    return patients;
}

// Each test gets its own fakes, injected in SetUp before the test first asks the watch for the
// controller, so the controller is built over these fakes and never over the real repositories.
class PatientsControllerTest : public test::AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        // The fixture keeps its own handle to each fake, so tests arrange answers and read calls
        // through the same object the container hands to the controller.
        container.overrideWithValue<PatientRepository>(patientRepositoryProvider, patients);
        container.overrideWithValue<TestRepository>(testRepositoryProvider, catalogue);
        container.overrideWithValue<BillingRepository>(billingRepositoryProvider, billing);
        container.overrideWithValue<NotificationRepository>(notificationRepositoryProvider, sms);
        test::recordAuditInto(container, audit);
        // The duplicates are deliberate: two exact "CBC" entries at 250 and 999 and a lowercase
        // "cbc" at 10 let the invoice test show that the first exact match wins and case matters,
        // and ESR has no price so it bills 0.
        catalogue->stored = {catalogueTest("CBC", 250), catalogueTest("ESR", std::nullopt), catalogueTest("CBC", 999),
            catalogueTest("cbc", 10)};
    }

    // Pumps events until the first load has answered. EXPECT rather than ASSERT lets a timeout be
    // reported while the caller still gets the controller back.
    std::shared_ptr<PatientsController> loaded()
    {
        auto controller = watch.get();
        EXPECT_TRUE(test::processEventsUntil([&] { return !controller->state().isLoading(); }));
        return controller;
    }

    // Replaces the lab profile's factory with one whose state holds a profile only when a name is
    // given; with nullopt the state stays as constructed, which the SMS reads as no lab name.
    void setLabName(std::optional<QString> name)
    {
        container.overrideWith(labProfileProvider, [name](AppContainer &c) {
            auto state = std::make_shared<LabProfileState>(c, nullptr);
            if (name) {
                LabProfile profile;
                profile.labName = *name;
                state->setState(AsyncValue<LabProfile>::data(profile));
            }
            return state;
        });
        // Reading the provider builds the overridden state now, so the next add finds this profile
        // rather than one from an earlier call.
        container.read(labProfileProvider);
    }

    // Flattens the recorded audit entries to their action names, in the order the fake recorded
    // them, so a test can compare the whole sequence at once.
    QStringList actions() const
    {
        QStringList out;
        for (const AuditAction &action : audit->actions)
            out << action.action;
        return out;
    }

    std::shared_ptr<FakePatients> patients = std::make_shared<FakePatients>();
    std::shared_ptr<test::FakeTestRepository> catalogue = std::make_shared<test::FakeTestRepository>();
    std::shared_ptr<FakeBilling> billing = std::make_shared<FakeBilling>();
    std::shared_ptr<FakeNotifications> sms = std::make_shared<FakeNotifications>();
    std::shared_ptr<test::RecordingAuditRepository> audit = std::make_shared<test::RecordingAuditRepository>();
    AppContainer container;
    // Members are built in declaration order, so the container exists before the watch is given
    // it, and the watch is destroyed before the container.
    ProviderWatch<PatientsController> watch {container, patientsControllerProvider};
};

} // namespace

// Both gates hold their calls open, so the test can look at the world between steps: after the
// invoice is asked for, after it answers, and after the SMS answers.
TEST_F(PatientsControllerTest, AnAddWaitsForTheInvoiceThenStartsTheSmsAndRecordsTheEntry)
{
    patients->stored = {patientOf("p-1", 41, "Bilal Khan")};
    auto controller = loaded();
    setLabName(QStringLiteral("City Lab"));
    billing->gate = Completion<void>();
    sms->gate = Completion<void>();

    // startTask runs the add without waiting for it, so the test can check the list and side
    // effects while the save is still blocked on the invoice.
    auto adding = test::detail::startTask(
        controller->addPatient(request("Asha Rao", {"CBC", "Unknown", "ESR"}, QStringLiteral("98450 12345")), true));
    // Once the fake has seen the sync, the patient is already stored and shown first, yet the task
    // must not be done and neither the SMS nor the audit entry may have started.
    ASSERT_TRUE(test::processEventsUntil([&] { return billing->syncs.size() == 1; }));
    EXPECT_EQ(patientIds(controller->state().value()), (QStringList {"new-1", "p-1"})) << "the new patient first";
    EXPECT_FALSE(adding->done) << "the save waits for the invoice";
    EXPECT_TRUE(sms->sent.isEmpty());
    EXPECT_TRUE(audit->actions.isEmpty());
    const FakeBilling::Sync &sync = billing->syncs.first();
    EXPECT_EQ(sync.patientId, QStringLiteral("new-1"));
    // CBC takes the first exact catalogue match at 250; "Unknown" is not in the catalogue and ESR
    // has no price, so both bill 0.
    EXPECT_EQ(sync.lines, (QList<std::pair<QString, double>> {{"CBC", 250}, {"Unknown", 0}, {"ESR", 0}}))
        << "first exact name decides; unknown or unpriced tests bill 0";
    // The add's second argument reaches the invoice as its payment flag; here true was passed.
    EXPECT_TRUE(sync.paymentReceived);

    billing->gate->setValue();
    ASSERT_TRUE(test::processEventsUntil([&] { return adding->done; }));
    const PatientSaveResult result = adding->take();
    EXPECT_EQ(result.billingFailure, std::nullopt);
    // Only the billing gate was opened, yet the SMS is already recorded, so it was started before
    // the save returned; its own gate is still shut.
    ASSERT_EQ(sms->sent.size(), 1) << "started before the save completed";
    EXPECT_EQ(sms->sent[0].labName, QStringLiteral("City Lab"));
    // A patient numbered 41 shows as PT-00041 elsewhere in this file; the fake store gives the new
    // patient number 42, hence PT-00042.
    EXPECT_EQ(sms->sent[0].patientDisplayId, QStringLiteral("PT-00042"));
    EXPECT_EQ(sms->sent[0].phoneNumber, QStringLiteral("98450 12345"));
    ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 1; }));
    const AuditAction &created = audit->actions[0];
    EXPECT_EQ(created.action, QStringLiteral("patient.created"));
    EXPECT_EQ(created.entityType, QStringLiteral("patient"));
    EXPECT_EQ(created.entityId, QStringLiteral("new-1"));
    EXPECT_EQ(created.description, QStringLiteral("Added patient Asha Rao (PT-00042)"));
    EXPECT_EQ(created.syncSummary, QStringLiteral("Added patient PT-00042"));
    // The count is 3 because the unknown test is counted along with CBC and ESR.
    EXPECT_EQ(created.metadata, (Json {{"tests", 3}}));

    // The sms.sent entry is only recorded after the SMS answers, so it always lands second, after
    // patient.created.
    sms->gate->setValue();
    ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 2; }));
    EXPECT_EQ(audit->actions[1].action, QStringLiteral("sms.sent"));
    EXPECT_EQ(audit->actions[1].description, QStringLiteral("Sent registration SMS to Asha Rao (PT-00042)"));
}

TEST_F(PatientsControllerTest, TheSmsNamesTheLabOrFallsBack)
{
    auto controller = loaded();
    const struct
    {
        std::optional<QString> labName;
        const char *expected;
    } cases[] = {{std::nullopt, "Quorvel"}, {QString(), "Quorvel"}, {QStringLiteral("City Lab"), "City Lab"}};
    for (const auto &c : cases) {
        setLabName(c.labName);
        // runTask waits only for the save; the SMS may go out later, hence the wait on the sent
        // list below.
        test::runTask(controller->addPatient(request("Asha Rao", {}, QStringLiteral("98450 12345")), false));
        ASSERT_TRUE(test::processEventsUntil([&] { return !sms->sent.isEmpty(); }));
        // takeLast empties the list again, so the next case's wait sees only that case's message.
        EXPECT_EQ(sms->sent.takeLast().labName, QString::fromLatin1(c.expected));
    }
}

// The registration SMS names the lab however the profile stands when the patient is added: a
// screen that loaded it may have closed, or its load may not have answered yet.
TEST_F(PatientsControllerTest, TheSmsWaitsForTheLabsNameWhateverScreensCameBefore)
{
    test::MessageLabProfile profile(container);
    auto controller = loaded();
    for (const test::MessageLabNameCase &c : test::kMessageLabNameCases) {
        SCOPED_TRACE(c.name);
        // Invalidating drops the profile left by the previous case, so each case starts with the
        // profile rebuilt as it arranges it.
        container.invalidate(labProfileProvider);
        profile.arrange(c.profile);
        test::runTask(controller->addPatient(request("Asha Rao", {"CBC"}, QStringLiteral("98450 12345")), false));
        // When the case leaves the profile unanswered, one event pass must not send; settling the
        // profile then lets the waiting SMS go out with the name.
        if (test::MessageLabProfile::waitsForTheProfile(c.profile)) {
            QCoreApplication::processEvents();
            EXPECT_TRUE(sms->sent.isEmpty()) << "sent before the lab's name was known";
            profile.settle();
        }
        ASSERT_TRUE(test::processEventsUntil([&] { return !sms->sent.isEmpty(); }));
        const PatientRegistrationSms sent = sms->sent.takeLast();
        EXPECT_EQ(sent.labName, QString::fromLatin1(c.expectedLabName));
        // The rebuilt message's second line, section 1 when split on newlines, must carry the same
        // lab name the SMS request held.
        EXPECT_EQ(NotificationMessageBuilder::patientRegistration(
                      sent.labName, sent.patientDisplayId, sent.patientName, sent.selectedTests)
                      .section(QLatin1Char('\n'), 1, 1),
            QStringLiteral("Your registration at %1 has been completed successfully.").arg(c.expectedLabName));
        // Each iteration releases the profile so the next case starts from a clean arrangement.
        profile.release();
    }
}

TEST_F(PatientsControllerTest, NoMobileNumberOrABlankOneSendsNothing)
{
    auto controller = loaded();
    // The three mobiles are absent, spaces only and empty; each still saves the patient and
    // records patient.created.
    for (const std::optional<QString> &mobile :
        {std::optional<QString>(), std::optional<QString>(QStringLiteral("  ")), std::optional<QString>(QString())}) {
        test::runTask(controller->addPatient(request("Asha Rao", {}, mobile), false));
    }
    // Audit entries are written after the save returns, so the count of 3 is awaited before
    // checking that no SMS was sent.
    ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 3; }));
    EXPECT_TRUE(sms->sent.isEmpty());
    EXPECT_EQ(actions(), (QStringList {"patient.created", "patient.created", "patient.created"}));
}

TEST_F(PatientsControllerTest, AFailedSmsIsNotRecorded)
{
    auto controller = loaded();
    // The fake answers the SMS with a failed status and a reason instead of a sent one.
    sms->answer = NotificationRecord {NotificationStatus::failed, QStringLiteral("offline")};
    test::runTask(controller->addPatient(request("Asha Rao", {}, QStringLiteral("98450 12345")), false));
    ASSERT_TRUE(test::processEventsUntil([&] { return sms->sent.size() == 1 && audit->actions.size() == 1; }));
    // One more event pass gives a wrongly recorded sms.sent entry its chance to appear before the
    // check.
    QCoreApplication::processEvents();
    EXPECT_EQ(actions(), QStringList {"patient.created"});
}

TEST_F(PatientsControllerTest, AFailedInvoiceIsReportedButThePatientStaysSaved)
{
    auto controller = loaded();
    billing->fail = true;
    const PatientSaveResult added = test::runTask(controller->addPatient(request("Asha Rao", {"CBC"}), false));
    // The failure's own sentence from the billing fake comes back in the result, while the patient
    // is still added to the list.
    EXPECT_EQ(added.billingFailure, QStringLiteral("The billing service refused the invoice."));
    EXPECT_EQ(patientIds(controller->state().value()), QStringList {"new-1"});

    catalogue->failLoad = true;
    // Invalidating the tests controller forces a fresh catalogue read, which now fails, so the
    // invoice lines cannot be priced.
    container.invalidate(testsControllerProvider);
    const PatientSaveResult updated
        = test::runTask(controller->updatePatient(QStringLiteral("new-1"), request("Asha R. Rao"), false));
    EXPECT_EQ(updated.billingFailure, billing_failure::kSync) << "a catalogue that cannot load fails the invoice too";
    EXPECT_EQ(controller->state().value()[0].fullName, QStringLiteral("Asha R. Rao"));

    ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 2; }));
    EXPECT_EQ(actions(), (QStringList {"patient.created", "patient.updated"}));
    // Each failed invoice writes one log line saying the patient is saved, one for the add and one
    // for the update.
    EXPECT_EQ(logMessages().filter(QStringLiteral("failed, the patient is saved")).size(), 2);
}

TEST_F(PatientsControllerTest, AFailedStoreChangesNothingAndStartsNothing)
{
    patients->stored = {patientOf("p-1", 41, "Bilal Khan")};
    auto controller = loaded();
    patients->fail = true;
    // Returns the PatientFailure message, or a marker text when nothing threw, so a missing
    // failure shows as a plain mismatch.
    const auto failureOf = [](QCoro::Task<> work) {
        try {
            test::runTask(std::move(work));
        } catch (const PatientFailure &failure) {
            return failure.message();
        }
        return QStringLiteral("(no failure)");
    };
    // Adapts a task returning a save result to the plain task failureOf takes, dropping the
    // result.
    const auto discard = [](QCoro::Task<PatientSaveResult> task) -> QCoro::Task<> { co_await std::move(task); };
    EXPECT_EQ(failureOf(discard(controller->addPatient(request("A", {}, QStringLiteral("98450 12345")), true))),
        patient_failure::kAdd);
    EXPECT_EQ(failureOf(discard(controller->updatePatient(QStringLiteral("p-1"), request("B"), true))),
        patient_failure::kUpdate);
    EXPECT_EQ(failureOf(controller->deletePatient(QStringLiteral("p-1"))), patient_failure::kDelete);
    // One event pass lets any wrongly started side effect land before checking that none ran.
    QCoreApplication::processEvents();
    EXPECT_EQ(patientIds(controller->state().value()), QStringList {"p-1"});
    EXPECT_TRUE(billing->syncs.isEmpty());
    EXPECT_TRUE(sms->sent.isEmpty());
    EXPECT_TRUE(audit->actions.isEmpty());
}

TEST_F(PatientsControllerTest, AnAddWhileTheFirstPageLoadsIsNotLost)
{
    patients->stored = {patientOf("p-1", 41, "Bilal Khan")};
    // The first page is held back, so the add runs while the controller is still loading.
    patients->loadGate = Completion<void>();
    auto controller = watch.get();
    ASSERT_TRUE(controller->state().isLoading());
    // The page on its way was read before the add was stored.
    test::runTask(controller->addPatient(request("Asha Rao"), false));
    patients->loadGate->setValue();
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller->state().isLoading(); }));
    // The held page lacks the new patient, yet the list keeps it first once the page lands.
    EXPECT_EQ(patientIds(controller->state().value()), (QStringList {"new-1", "p-1"}));
}

TEST_F(PatientsControllerTest, ReadsAPageAtATimeAndAPageThatFailsIsReportedAndCanBeReadAgain)
{
    // 250 patients span several pages, so loading more pages can be tried past the first.
    patients->stored = numbered(250);
    auto controller = loaded();
    const int page = PatientsController::kPageSize;
    EXPECT_EQ(patientIds(controller->state().value()), patientIds(patients->stored.mid(0, page)))
        << "the first page only";
    ASSERT_TRUE(controller->hasMore());

    // Failures of later pages come through this signal rather than the list's error state.
    QSignalSpy failures(controller.get(), &PatientsController::morePagesFailed);
    patients->failPages = true;
    controller->loadMore();
    ASSERT_TRUE(test::processEventsUntil([&] { return failures.size() == 1; }));
    EXPECT_EQ(failures.at(0).at(0).toString(), patient_failure::kLoad);
    // A failed later page keeps the state as data, so the rows already loaded stay on screen.
    EXPECT_FALSE(controller->state().hasError()) << "the pages held stay on show";
    EXPECT_EQ(patientIds(controller->state().value()), patientIds(patients->stored.mid(0, page)));

    patients->failPages = false;
    // The same call retries the page that failed; no reset is needed after a failure.
    controller->loadMore();
    ASSERT_TRUE(test::processEventsUntil([&] { return controller->state().value().size() == 2 * page; }));
    EXPECT_EQ(patientIds(controller->state().value()), patientIds(patients->stored.mid(0, 2 * page)));
    // The read after the second page ends the list here, with every stored patient held and
    // hasMore false.
    controller->loadMore();
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller->hasMore(); }));
    EXPECT_EQ(patientIds(controller->state().value()), patientIds(patients->stored));
}

TEST_F(PatientsControllerTest, AReloadDropsAPageOnItsWayAndAsksForTheNextPageOfItsOwnRead)
{
    patients->stored = numbered(250);
    auto controller = loaded();
    const int page = PatientsController::kPageSize;
    // The page gate keeps the next-page request open, so a reload can start while it is in flight.
    patients->pageGate = Completion<void>();
    controller->loadMore();
    ASSERT_TRUE(controller->isLoadingMore());

    // Meanwhile the head of the list changes and the list is read again.
    patients->stored.removeFirst();
    controller->reload();
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller->state().isLoading(); }));
    // The view that asked for the dropped page may be just as tall with the new first page, and
    // so not ask again: the controller does.
    EXPECT_TRUE(controller->isLoadingMore());
    patients->pageGate->setValue();
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller->isLoadingMore(); }));
    // A few event passes give a dropped page the chance to land before the list is checked.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(patientIds(controller->state().value()), patientIds(patients->stored.mid(0, 2 * page)))
        << "the new read's first two pages, no page of the old read";

    // With the gate gone, pages answer straight away for the rest of the test.
    patients->pageGate.reset();
    controller->loadMore();
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller->hasMore(); }));
    EXPECT_EQ(patientIds(controller->state().value()), patientIds(patients->stored));
    controller->reload();
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller->state().isLoading(); }));
    // A reload with no page in flight ends with just its first page and starts no request for
    // another.
    EXPECT_FALSE(controller->isLoadingMore()) << "nothing was on its way: nothing is asked again";
    EXPECT_EQ(controller->state().value().size(), page);

    // Asked for while the list is read afresh (the items held on show), the next page comes after
    // the new first page.
    patients->loadGate = Completion<void>();
    controller->reload();
    ASSERT_TRUE(controller->state().isLoading());
    // Asked while the first page is still loading, the next page waits rather than starting; it is
    // requested once the fresh first page arrives.
    controller->loadMore();
    EXPECT_FALSE(controller->isLoadingMore());
    patients->loadGate->setValue();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !controller->state().isLoading() && controller->state().value().size() == 2 * page; }));
    EXPECT_EQ(patientIds(controller->state().value()), patientIds(patients->stored.mid(0, 2 * page)));
}

TEST_F(PatientsControllerTest, AStaleListIsReadAfreshWithWhatItHoldsOnShow)
{
    patients->stored = numbered(250);
    auto controller = loaded();
    const int page = PatientsController::kPageSize;
    controller->loadMore();
    ASSERT_TRUE(test::processEventsUntil([&] { return controller->state().value().size() == 2 * page; }));
    // settled waits for the current read to finish; first gives the id of the top row.
    const auto settled = [&] { return test::processEventsUntil([&] { return !controller->state().isLoading(); }); };
    const auto first = [&] { return controller->state().value().first().id; };

    // Another PC registers a patient, and a doctor is renamed here: the list, which shows the
    // doctors' names, reads again as many rows as it holds, which stay on show meanwhile (the
    // rows in view and the scroll position stay).
    patients->stored.prepend(patientOf("p-251", 251, "Newcomer"));
    // reads counts first-page reads so far; each ++reads below both raises it and expects exactly
    // one more read.
    int reads = patients->firstPageReads;
    patients->loadGate = Completion<void>();
    labChanged(container, LabChange::staff);
    EXPECT_TRUE(controller->state().isLoading());
    // During the reread the two held pages stay on show, still headed by p-250, not the newcomer.
    EXPECT_EQ(controller->state().value().size(), 2 * page);
    EXPECT_EQ(first(), QStringLiteral("p-250"));
    patients->loadGate->setValue();
    ASSERT_TRUE(settled());
    EXPECT_EQ(patients->firstPageReads, ++reads);
    // The reread asks for as many rows as were held, two pages, so the list keeps its length and
    // scroll position.
    EXPECT_EQ(patients->firstPageLimit, 2 * page);
    EXPECT_EQ(patientIds(controller->state().value()), patientIds(patients->stored.mid(0, 2 * page)));
    EXPECT_TRUE(controller->hasMore());

    // Changes it does not follow leave it alone: results do not show here, and the patients'
    // own changes it applies itself.
    for (const LabChange change : {LabChange::results, LabChange::patient}) {
        labChanged(container, change);
        EXPECT_FALSE(controller->state().isLoading());
    }
    EXPECT_EQ(patients->firstPageReads, reads);

    // A visit: what is held shows at once, down to its first page (rows past it would go from
    // under the user when the fresh page comes), and the first page is read afresh; a second
    // visit while it is on its way asks for nothing more.
    patients->stored.prepend(patientOf("p-252", 252, "Another Newcomer"));
    patients->loadGate = Completion<void>();
    controller->visit();
    EXPECT_TRUE(controller->state().isLoading());
    // A visit cuts the list back to its first page at once, still headed by the previous read's
    // p-251 until the fresh read lands.
    EXPECT_EQ(controller->state().value().size(), page);
    EXPECT_EQ(first(), QStringLiteral("p-251"));
    // A second visit while the first read is on its way adds no read; the counter rises only once.
    controller->visit();
    patients->loadGate->setValue();
    ASSERT_TRUE(settled());
    EXPECT_EQ(patients->firstPageReads, ++reads);
    // A visit asks for one page, not the rows held before it.
    EXPECT_EQ(patients->firstPageLimit, page);
    EXPECT_EQ(patientIds(controller->state().value()), patientIds(patients->stored.mid(0, page)));

    // A restore is followed by every list; so is a visit after a failed read, which shows the
    // list again once read.
    patients->loadGate.reset();
    patients->stored.removeFirst();
    // A restore rereads the list as well; the removal of p-252 before it shows in the new head,
    // p-251.
    labChanged(container, LabChange::restore);
    ASSERT_TRUE(settled());
    EXPECT_EQ(patients->firstPageReads, ++reads);
    EXPECT_EQ(first(), QStringLiteral("p-251"));
    patients->failLoad = true;
    // With loads failing, a visit ends in the error state; the next visit after recovery shows the
    // list again.
    controller->visit();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(controller->state().hasError());
    patients->failLoad = false;
    controller->visit();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(controller->state().hasError());
    EXPECT_EQ(first(), QStringLiteral("p-251"));
}

TEST_F(PatientsControllerTest, UpdatesReplaceInPlaceAndRecordWhatChanged)
{
    // Asha's stored record has tests CBC then ESR and the same mobile the edit sends, so
    // reordering the tests is the only change.
    Patient asha = patientOf("p-1", 41, "Asha Rao", {"CBC", "ESR"});
    asha.mobileNumber = QStringLiteral("98450 12345");
    patients->stored = {patientOf("p-0", 40, "Bilal Khan"), asha, patientOf("p-2", 42, "Chitra Iyer")};
    auto controller = loaded();

    CreatePatientRequest reordered = request("Asha Rao", {"ESR", "CBC"}, QStringLiteral("98450 12345"));
    test::runTask(controller->updatePatient(QStringLiteral("p-1"), reordered, false));
    EXPECT_EQ(patientIds(controller->state().value()), (QStringList {"p-0", "p-1", "p-2"})) << "in place";
    EXPECT_EQ(controller->state().value()[1].selectedTests, (QStringList {"ESR", "CBC"}));
    // Invoice lines follow the new order: ESR is unpriced at 0 and CBC is 250.
    EXPECT_EQ(billing->syncs.last().lines, (QList<std::pair<QString, double>> {{"ESR", 0}, {"CBC", 250}}));

    // The same edit again changes nothing, yet it is still audited, with an empty list of changed
    // fields.
    test::runTask(controller->updatePatient(QStringLiteral("p-1"), reordered, false));
    // A patient the store holds but the loaded list does not (added on another PC).
    patients->stored.append(patientOf("elsewhere", 43, "Dev Patel"));
    // The store holds this patient but the loaded list does not, so the edit neither adds it nor
    // can compare it with an earlier record.
    test::runTask(controller->updatePatient(QStringLiteral("elsewhere"), request("Dev Patel"), false));
    EXPECT_EQ(patientIds(controller->state().value()), (QStringList {"p-0", "p-1", "p-2"})) << "not added";
    // One a search found further down the lab's list: the caller's record is compared.
    test::runTask(controller->updatePatient(
        QStringLiteral("elsewhere"), request("Dev R. Patel"), false, patientOf("elsewhere", 43, "Dev Patel")));
    EXPECT_EQ(patientIds(controller->state().value()), (QStringList {"p-0", "p-1", "p-2"})) << "not added";

    ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 4; }));
    EXPECT_EQ(audit->actions[0].description, QStringLiteral("Updated patient Asha Rao (PT-00041)"));
    EXPECT_EQ(audit->actions[0].syncSummary, QStringLiteral("Updated patient PT-00041"));
    EXPECT_EQ(audit->actions[0].metadata, (Json {{"changedFields", {"tests"}}}));
    EXPECT_EQ(audit->actions[1].metadata, (Json {{"changedFields", Json::array()}})) << "sent even when empty";
    EXPECT_EQ(audit->actions[2].metadata, std::nullopt) << "no earlier record to compare";
    EXPECT_EQ(audit->actions[3].metadata, (Json {{"changedFields", {"name"}}}));
    // None of the edits sends an SMS.
    EXPECT_TRUE(sms->sent.isEmpty()) << "an edit sends no SMS";
}

TEST_F(PatientsControllerTest, DeletesNameThePatientWhenTheListHoldsIt)
{
    patients->stored = {patientOf("p-1", 41, "Asha Rao"), patientOf("p-2", 42, "Bilal Khan")};
    auto controller = loaded();
    test::runTask(controller->deletePatient(QStringLiteral("p-1")));
    // "gone" is not in the list: the store is still asked to delete it, and the audit falls back
    // to generic text that keeps the id.
    test::runTask(controller->deletePatient(QStringLiteral("gone")));
    EXPECT_EQ(patientIds(controller->state().value()), QStringList {"p-2"});
    EXPECT_EQ(patients->deleted, (QStringList {"p-1", "gone"}));
    // A delete starts no billing sync.
    EXPECT_TRUE(billing->syncs.isEmpty()) << "the invoice goes with the patient";

    ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 2; }));
    EXPECT_EQ(audit->actions[0].description, QStringLiteral("Deleted patient Asha Rao (PT-00041)"));
    EXPECT_EQ(audit->actions[0].syncSummary, QStringLiteral("Deleted patient PT-00041"));
    EXPECT_EQ(audit->actions[1].description, QStringLiteral("Deleted a patient"));
    EXPECT_EQ(audit->actions[1].syncSummary, QStringLiteral("Deleted a patient"));
    EXPECT_EQ(audit->actions[1].entityId, QStringLiteral("gone"));
}

TEST_F(PatientsControllerTest, ADeletedPatientLeavesTheHeldReportsAndInvoicesWhileTheyAreReadAfresh)
{
    auto reports = std::make_shared<test::FakeReportRepository>();
    // The report repository is overridden here only, since only this test reads report groups.
    container.overrideWithValue<ReportRepository>(reportRepositoryProvider, reports);
    const QDateTime registered(QDate(2025, 1, 5), QTime(9, 0), Qt::UTC);
    // Each of the two patients gets one report and one invoice, so the lists can show one
    // patient's records disappearing.
    for (const char *patient : {"p-1", "p-2"}) {
        const QString id = QString::fromLatin1(patient);
        LabReport report;
        report.id = QStringLiteral("r-") + id;
        report.patientId = id;
        report.testName = QStringLiteral("CBC");
        report.createdAt = registered;
        reports->reports.append(report);
        Invoice invoice;
        invoice.id = QStringLiteral("i-") + id;
        invoice.patientId = id;
        invoice.createdAt = registered;
        billing->stored.append(invoice);
    }
    patients->stored = {patientOf("p-1", 41, "Asha Rao"), patientOf("p-2", 42, "Bilal Khan")};
    auto controller = loaded();
    ProviderWatch<ReportGroupsController> groupsWatch {container, reportGroupsProvider};
    ProviderWatch<BillingController> invoicesWatch {container, billingControllerProvider};
    auto groups = groupsWatch.get();
    auto invoices = invoicesWatch.get();
    ASSERT_TRUE(
        test::processEventsUntil([&] { return !groups->state().isLoading() && !invoices->state().isLoading(); }));
    const auto patientsOf = [&] {
        QStringList out;
        for (const PatientReportGroup &group : groups->state().value())
            out << group.reports.first().patientId;
        return out;
    };
    const auto invoiceIds = [&] {
        QStringList out;
        for (const Invoice &invoice : invoices->state().value())
            out << invoice.id;
        return out;
    };
    ASSERT_EQ(patientsOf(), (QStringList {"p-1", "p-2"}));
    QSignalSpy removed(invoices.get(), &BillingController::invoiceRemoved);

    // The store deletes the patient's reports and invoice with it; the lists' fresh reads wait.
    reports->reports.removeIf([](const LabReport &report) { return report.patientId == QStringLiteral("p-1"); });
    billing->stored.removeIf([](const Invoice &invoice) { return invoice.patientId == QStringLiteral("p-1"); });
    reports->pageGate.emplace();
    billing->loadGate.emplace();
    test::runTask(controller->deletePatient(QStringLiteral("p-1")));
    EXPECT_TRUE(groups->state().isLoading()) << "read afresh";
    EXPECT_TRUE(invoices->state().isLoading()) << "read afresh";
    // While rereading, both lists already drop p-1's held entries, so a screen opened during the
    // reread no longer offers the patient.
    EXPECT_EQ(patientsOf(), QStringList {"p-2"}) << "a screen opened now no longer offers the patient";
    EXPECT_EQ(invoiceIds(), QStringList {"i-p-2"});
    // The invoice list reports the removed invoice's id through its signal once, before its reread
    // answers.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][0].toString(), QStringLiteral("i-p-1"));

    reports->pageGate->setValue();
    billing->loadGate->setValue();
    ASSERT_TRUE(
        test::processEventsUntil([&] { return !groups->state().isLoading() && !invoices->state().isLoading(); }));
    // The fresh reads agree with what was dropped while they were in flight.
    EXPECT_EQ(patientsOf(), QStringList {"p-2"});
    EXPECT_EQ(invoiceIds(), QStringList {"i-p-2"});
}

TEST_F(PatientsControllerTest, AFailedLoadIsTheErrorStateAndAChangeOfModeLoadsAfresh)
{
    patients->failLoad = true;
    auto controller = loaded();
    ASSERT_TRUE(controller->state().hasError());
    // A failed first load is the list's error state, carrying the load failure message.
    EXPECT_EQ(controller->state().errorMessage(), patient_failure::kLoad);

    patients->failLoad = false;
    patients->stored = {patientOf("p-1", 1, "Asha Rao")};
    // Switching to offline mode builds a new controller, which loads from the fixed store.
    container.read(offlineOwnerProvider)->set(OfflineOwnerRecord {QStringLiteral("owner-b"), QStringLiteral("pc")});
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    auto rebuilt = loaded();
    // The old controller is not reused across the change of mode.
    EXPECT_NE(rebuilt, controller) << "a list belongs to one session";
    EXPECT_EQ(patientIds(rebuilt->state().value()), QStringList {"p-1"});
}

class PatientProviders : public test::AppSupportTest
{
};

TEST_F(PatientProviders, EachModeHasItsRepositoryAndEveryBuildLogsTheChoice)
{
    AppContainer container;
    container.read(offlineOwnerProvider)->set(OfflineOwnerRecord {QStringLiteral("owner-a"), QStringLiteral("pc")});
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    // The offline repository is the local one, and building it never builds the remote source.
    EXPECT_TRUE(std::dynamic_pointer_cast<PatientLocalRepositoryImpl>(container.read(patientRepositoryProvider)));
    EXPECT_FALSE(container.isBuilt(patientRemoteDataSourceProvider)) << "the other mode's source is never asked for";
    // A remote source over a null client is injected, so the online repository can be built
    // without a real connection.
    container.overrideWithValue(patientRemoteDataSourceProvider, std::make_shared<PatientRemoteDataSource>(nullptr));
    container.read(activeDataModeProvider)->setMode(DataMode::online);
    EXPECT_TRUE(std::dynamic_pointer_cast<PatientRepositoryImpl>(container.read(patientRepositoryProvider)));
    // Each build of the repository logs one line naming the mode and the chosen store, here once
    // per mode in order.
    EXPECT_EQ(logMessages().filter(QStringLiteral("patientRepositoryProvider")),
        (QStringList {"patientRepositoryProvider: mode=DataMode.offline => LOCAL (SQLite)",
            "patientRepositoryProvider: mode=DataMode.online => REMOTE (Supabase)"}));
}

TEST(PatientsControllerChangedFields, NamesEachDifferingFieldInItsFixedOrder)
{
    const QDateTime birth(QDate(1990, 4, 2), QTime(0, 0), Qt::UTC);
    // The base has tests CBC then ESR and a set birth date, so clearing either one counts as a
    // change.
    Patient base = patientOf("p-1", 41, "Asha Rao", {"CBC", "ESR"});
    base.dateOfBirth = birth;
    const struct
    {
        const char *what;
        std::function<void(Patient &)> change;
        // Fields are named only as listed, and an empty list means nothing is reported as changed.
        QStringList expected;
    } cases[] = {
        {"nothing", [](Patient &) {}, {}},
        {"case of the name", [](Patient &p) { p.fullName = QStringLiteral("asha rao"); }, {"name"}},
        {"guardian added", [](Patient &p) { p.guardianName = QStringLiteral("Ravi"); }, {"guardian"}},
        {"guardian as empty text", [](Patient &p) { p.guardianName = QString(); }, {"guardian"}},
        {"age", [](Patient &p) { p.age = 35; }, {"age"}},
        {"gender", [](Patient &p) { p.gender = QStringLiteral("Other"); }, {"gender"}},
        {"mobile", [](Patient &p) { p.mobileNumber = QStringLiteral("1234567"); }, {"mobile"}},
        {"address", [](Patient &p) { p.address = QStringLiteral("12 Hill Rd "); }, {"address"}},
        {"date of birth", [&](Patient &p) { p.dateOfBirth = birth.addDays(1); }, {"date_of_birth"}},
        {"date of birth cleared", [](Patient &p) { p.dateOfBirth.reset(); }, {"date_of_birth"}},
        {"same instant, other zone kind", [&](Patient &p) { p.dateOfBirth = birth.toLocalTime(); }, {"date_of_birth"}},
        {"doctor", [](Patient &p) { p.doctorId = QStringLiteral("d-1"); }, {"doctor"}},
        {"doctor's name only", [](Patient &p) { p.doctorName = QStringLiteral("Dr. Mehta"); }, {}},
        {"order of the tests",
            [](Patient &p) {
                p.selectedTests = {"ESR", "CBC"};
            },
            {"tests"}},
        {"everything",
            [&](Patient &p) {
                p.selectedTests.clear();
                p.doctorId = QStringLiteral("d-1");
                p.fullName = QStringLiteral("A");
                p.age = 1;
                p.mobileNumber = QStringLiteral("1");
            },
            {"name", "age", "mobile", "doctor", "tests"}},
    };
    for (const auto &c : cases) {
        Patient changed = base;
        c.change(changed);
        // Each case starts from a fresh copy of the base, so no change leaks into the next case.
        EXPECT_EQ(PatientsController::changedFields(base, changed), c.expected) << c.what;
    }
}

class PatientBillingMessageTest : public test::UiTest
{
};

// The red message must not read as "register the patient again": it says the patient is saved
// and how the invoice is brought in step, whatever the billing failure's own sentence.
TEST_F(PatientBillingMessageTest, ASaveWhoseBillingFailedSaysHowToRetryInRedAndAGoodOneSaysNothing)
{
    test::NavigatorWindow host;
    FloatingMessenger *messenger = host.navigator()->messenger();

    PatientSaveResult saved;
    saved.patient.id = QStringLiteral("p1");
    // A save with no billing failure shows no message.
    showBillingFailure(host.home(), saved);
    EXPECT_FALSE(messenger->isShowing());

    // Every billing failure shown after a save ends with this retry sentence.
    const QString retry
        = QStringLiteral(" The patient is saved — open the patient with Edit and save again to update the invoice.");
    // The sync constant is replaced by its own sentence, a trailing "Please try again." is
    // dropped, and other sentences are kept as given, all followed by the retry text.
    const std::vector<std::pair<QString, QString>> cases {
        {billing_failure::kSync, QStringLiteral("Unable to save this patient's billing right now.") + retry},
        {QStringLiteral("Unable to update this invoice's payment status right now. Please try again."),
            QStringLiteral("Unable to update this invoice's payment status right now.") + retry},
        {QStringLiteral("The billing service refused the invoice."),
            QStringLiteral("The billing service refused the invoice.") + retry},
        {QStringLiteral("No active session. Please log in again."),
            QStringLiteral("No active session. Please log in again.") + retry},
    };
    for (const auto &[failure, shown] : cases)
        EXPECT_EQ(billingFailureText(failure), shown) << failure.toStdString();

    saved.billingFailure = billing_failure::kSync;
    showBillingFailure(host.home(), saved);
    ASSERT_TRUE(messenger->isShowing());
    EXPECT_EQ(messenger->currentText(), cases.front().second);
    // The message is shown in the error kind, whose background the test pins to this exact colour.
    EXPECT_EQ(FloatingMessenger::background(messenger->currentKind()).rgba(), 0xFFD92D20);
}

} // namespace patients_controller_test
