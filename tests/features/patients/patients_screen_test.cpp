// The patients screen: the search over name, display id and mobile, what it shows for each state
// of the list, the table and the cards, and deleting from it.

#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/search_field.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/patients/presentation/patients_screen.h"
#include "features/patients/presentation/patients_table.h"
#include "support/fake_catalogue_repositories.h"
#include "support/fake_patient_repositories.h"
#include "support/recording_audit.h"
#include "support/test_support.h"

#include <QLineEdit>
#include <QTest>

namespace quorvel::test {
namespace patients_screen_test {
namespace {

// Builds a patient with a fixed gender and creation time. The mobile defaults to none, so the
// search cases can set a missing mobile (b, d) apart from an empty one (e).
Patient patient(const QString &id, qint64 number, const QString &name, std::optional<QString> mobile = std::nullopt)
{
    Patient p;
    p.id = id;
    p.patientNumber = number;
    p.fullName = name;
    p.mobileNumber = std::move(mobile);
    p.gender = QStringLiteral("Male");
    p.createdAt = QDateTime(QDate(2026, 3, 7), QTime(9, 5));
    return p;
}

// The patients are a to e with numbers 42, 40, 49, 4 and 123456. Their display ids PT-00042,
// PT-00040 and PT-00049 share "PT-0004". PT-00004 does not contain it, since it has one zero too
// many before the 4. 123456 is wider than the five-digit padding and still matches "pt-123456"
// whole.
QList<Patient> registry()
{
    QList<Patient> patients {
        patient(QStringLiteral("a"), 42, QStringLiteral("Asha Verma"), QStringLiteral("98450 11223")),
        patient(QStringLiteral("b"), 40, QStringLiteral("Ravi Kumar")),
        patient(QStringLiteral("c"), 49, QStringLiteral("Meena Iyer"), QStringLiteral("+91 70000 11223")),
        patient(QStringLiteral("d"), 4, QStringLiteral("Old Record")),
        patient(QStringLiteral("e"), 123456, QStringLiteral("Big Number"), QString())};
    // Only a has a doctor and tests. b gets an empty doctor name and c never gets one, so the
    // table test can check that both read as the dash.
    patients[0].doctorName = QStringLiteral("Dr. Sen");
    patients[0].selectedTests = {QStringLiteral("CBC"), QStringLiteral("ESR")};
    patients[1].doctorName = QString();
    return patients;
}

// ---- the search, without a screen ----------------------------------------------------------------

TEST(PatientsSearch, FindsByNameDisplayIdOrMobileIgnoringCaseAndKeepsTheOrder)
{
    // Each case pairs a query with the ids expected, in registry order. For example, "11223" is
    // found in a's "98450 11223" and c's "+91 70000 11223". b and d have no mobile, and e's is
    // empty, so none of them match.
    const std::pair<QString, QStringList> cases[] = {
        {QString(), {"a", "b", "c", "d", "e"}},
        {QStringLiteral("   "), {"a", "b", "c", "d", "e"}},
        {QStringLiteral("  ASHA "), {"a"}},
        {QStringLiteral("00042"), {"a"}},
        {QStringLiteral("pt-00042"), {"a"}},
        {QStringLiteral("PT-0004"), {"a", "b", "c"}},
        {QStringLiteral("pt-00004"), {"d"}},
        {QStringLiteral("pt-123456"), {"e"}},
        // Part of a mobile number; patients without one never match.
        {QStringLiteral("11223"), {"a", "c"}},
        {QStringLiteral("+91"), {"c"}},
        // The fields are searched one by one, never across their joins.
        {QStringLiteral("verma pt"), {}},
        {QStringLiteral("nobody"), {}},
    };
    const QList<Patient> patients = registry();
    // The keys are built once for the whole list. matchingRows then picks the row indexes for each
    // query, and setPatients keeps only those rows, in their order.
    const QStringList keys = PatientsScreen::searchKeys(patients);
    for (const auto &[query, expected] : cases) {
        SCOPED_TRACE(query.toStdString());
        // Each case gets a new model, so rows narrowed by the query before do not carry over.
        PatientsModel model;
        model.setPatients(patients, PatientsScreen::matchingRows(keys, query));
        EXPECT_EQ(patientIds(model.patients()), expected);
    }
}

// ---- the table and the cards -----------------------------------------------------------------

TEST(PatientsTableText, CellsAndCardsShowThePatientAsTheLabReadsIt)
{
    PatientsModel model;
    model.setPatients(registry());
    auto cell = [&](int row, int column) { return model.index(row, column).data().toString(); };
    // The number 42 is padded to five digits behind "PT-".
    EXPECT_EQ(cell(0, PatientsModel::idColumn), QStringLiteral("PT-00042"));
    EXPECT_EQ(cell(0, PatientsModel::nameColumn), QStringLiteral("Asha Verma"));
    EXPECT_EQ(cell(0, PatientsModel::doctorColumn), QStringLiteral("Dr. Sen"));
    // Several tests are joined with " + ".
    EXPECT_EQ(cell(0, PatientsModel::testsColumn), QStringLiteral("CBC + ESR"));
    // 2026-03-07 09:05 reads without a year and on a twelve-hour clock.
    EXPECT_EQ(cell(0, PatientsModel::dateColumn), QStringLiteral("Mar 7, 9:05 AM"));
    // No doctor, an empty doctor name and no tests all read "—".
    EXPECT_EQ(cell(1, PatientsModel::doctorColumn), QStringLiteral("\u2014"));
    // Row 2 is c, whose doctor name was never set.
    EXPECT_EQ(cell(2, PatientsModel::doctorColumn), QStringLiteral("\u2014"));
    EXPECT_EQ(cell(1, PatientsModel::testsColumn), QStringLiteral("\u2014"));
    QStringList headers;
    // Reads every header up to kColumnCount, which gives the six titles.
    for (int c = 0; c < PatientsModel::kColumnCount; ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, QStringList({"Patient ID", "Patient Name", "Doctor", "Tests", "Date/Time", "Action"}));
    // The vertical alignment bits are masked off, so only the action header's horizontal alignment
    // is compared.
    EXPECT_EQ(model.headerData(PatientsModel::actionsColumn, Qt::Horizontal, Qt::TextAlignmentRole).toInt()
            & Qt::AlignHorizontal_Mask,
        Qt::AlignRight);

    // The card for b shows the same dash for its missing doctor and tests as the table does, and
    // the same short date.
    const QList<std::pair<QString, QString>> expected {{QStringLiteral("Doctor"), QStringLiteral("\u2014")},
        {QStringLiteral("Tests"), QStringLiteral("\u2014")},
        {QStringLiteral("Date/Time"), QStringLiteral("Mar 7, 9:05 AM")}};
    EXPECT_EQ(PatientCard::details(registry()[1]), expected);
}

TEST(PatientsTableText, TheShortDateTimeHasATwelveHourClockAndNoYear)
{
    // These cases cover the edges of the twelve-hour clock. Hour 0 reads 12 AM, noon reads 12 PM
    // and 13:07 reads 1:07 PM. The hour has no leading zero.
    const std::pair<QTime, const char *> cases[] = {
        {QTime(0, 5), "Jan 3, 12:05 AM"},
        {QTime(11, 59), "Jan 3, 11:59 AM"},
        {QTime(12, 0), "Jan 3, 12:00 PM"},
        {QTime(13, 7), "Jan 3, 1:07 PM"},
        {QTime(23, 30), "Jan 3, 11:30 PM"},
    };
    for (const auto &[time, text] : cases)
        EXPECT_EQ(patientShortDateTime(QDateTime(QDate(2027, 1, 3), time)), QString::fromLatin1(text));
    // An instant is shown in local time.
    const QDateTime utc = QDateTime(QDate(2026, 12, 31), QTime(18, 45), Qt::UTC);
    // A UTC instant and its local-time copy must give the same text, so the function formats in
    // local time.
    EXPECT_EQ(patientShortDateTime(utc), patientShortDateTime(utc.toLocalTime()));
}

class PatientsTableLayoutTest : public UiTest
{
};

TEST_F(PatientsTableLayoutTest, ATableFrom600PixelsAndCardsBelow)
{
    QWidget window;
    window.resize(1000, 900);
    // The table is parented to the window, which deletes it at the end of the test.
    auto *table = new PatientsTable({}, {}, {}, &window);
    table->setPatients(registry());
    window.show();
    // Each width is paired with the height the table asks for at that width. 600 pixels still
    // shows the table, while 599 switches to cards.
    table->setGeometry(0, 0, 600, table->heightForWidth(600));
    EXPECT_TRUE(table->isShowingTable());
    EXPECT_TRUE(table->dataTable()->isVisible());
    EXPECT_FALSE(table->cardList()->isVisible());
    table->setGeometry(0, 0, 599, table->heightForWidth(599));
    EXPECT_FALSE(table->isShowingTable());
    EXPECT_TRUE(table->cardList()->isVisible());
    EXPECT_FALSE(table->dataTable()->isVisible());
}

// ---- the screen ----------------------------------------------------------------------------------

class ScreenPatients : public PatientRepository
{
public:
    // Every call is counted before the gate is passed, so loads includes reads that later fail.
    // Returning a copy means later changes to stored show only on the next read.
    QCoro::Task<QList<Patient>> getPatients() override
    {
        ++loads;
        co_await detail::passGate(loadGate);
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        QList<Patient> copy = stored;
        co_return copy;
    }
    QCoro::Task<Patient> addPatient(CreatePatientRequest) override { throw PatientFailure(patient_failure::kAdd); }
    QCoro::Task<Patient> updatePatient(QString, CreatePatientRequest) override
    {
        throw PatientFailure(patient_failure::kUpdate);
    }
    // The id is recorded only when no failure is set, so deleted stays empty after a failed
    // delete.
    QCoro::Task<> deletePatient(QString id) override
    {
        if (deleteFailure)
            std::rethrow_exception(deleteFailure);
        deleted << id;
        co_return;
    }

    // Starts from the five registry patients. The failures are rethrown when set, and loadGate
    // lets a test hold a read open.
    QList<Patient> stored = registry();
    QStringList deleted;
    int loads = 0;
    std::exception_ptr loadFailure;
    std::exception_ptr deleteFailure;
    std::optional<Completion<void>> loadGate;
};

class PatientsScreenTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Every screen built from this container reads the fake patients, and its audit entries go
        // to a recording repository.
        container.overrideWithValue<PatientRepository>(patientRepositoryProvider, patients);
        recordAuditInto(container, std::make_shared<RecordingAuditRepository>());
    }
    void TearDown() override
    {
        // The window, and the screen inside it, go before the base fixture tears down.
        host.reset();
        UiTest::TearDown();
    }

    // Any earlier window is destroyed first, and events run so its deletions finish. Then a new
    // screen is pushed with no transition, and the wait lasts until it has left the loading state.
    PatientsScreen *show(int width = 1000)
    {
        if (host) {
            host.reset();
            QCoreApplication::processEvents();
        }
        host = std::make_unique<NavigatorWindow>(QSize(width, 900));
        screen = new PatientsScreen(container);
        host->navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([this] { return screen->content() != PatientsScreen::Content::loading; }));
        return screen;
    }

    QStringList shownIds() const { return patientIds(screen->table()->patients()); }
    FloatingMessenger *messenger() const { return host->navigator()->messenger(); }
    // Clicks the centre of the given action button in the given row, for example
    // PatientsTable::deleteAction.
    void clickAction(int row, int action)
    {
        RegistryTable *table = screen->table()->dataTable()->table();
        QTest::mouseClick(
            table->viewport(), Qt::LeftButton, {}, table->rowActions()->buttonRectsOf(row).value(action).center());
    }

    AppContainer container;
    std::shared_ptr<ScreenPatients> patients = std::make_shared<ScreenPatients>();
    std::unique_ptr<NavigatorWindow> host;
    // A QPointer, so it turns null once the window destroys the screen.
    QPointer<PatientsScreen> screen;
};

TEST_F(PatientsScreenTest, WhileTheListLoadsItsSpinnerHas60PixelsAboveAndBelow)
{
    // The gate holds the first read open, so the screen stays in its loading state long enough to
    // be measured.
    patients->loadGate = Completion<void>();
    host = std::make_unique<NavigatorWindow>(QSize(1000, 900));
    screen = new PatientsScreen(container);
    host->navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
    QCoreApplication::processEvents();
    ASSERT_EQ(screen->content(), PatientsScreen::Content::loading);
    const CenteredProgress *loading = screen->loadingIndicator();
    ASSERT_TRUE(loading->isVisible());
    const QRect spinner = loading->spinner()->geometry();
    EXPECT_EQ(spinner.top(), 60);
    // bottom() is inclusive, so one more pixel is taken off to get the 60-pixel gap below.
    EXPECT_EQ(loading->height() - spinner.bottom() - 1, 60);
    EXPECT_EQ(spinner.center().x(), loading->rect().center().x());

    // Opening the gate lets the held read finish, and the list shows.
    patients->loadGate->setValue();
    EXPECT_TRUE(processEventsUntil([this] { return screen->content() == PatientsScreen::Content::list; }));
}

TEST_F(PatientsScreenTest, ShowsTheRegistryUnderItsHeaderAndSearches)
{
    show();
    EXPECT_EQ(screen->header()->title(), QStringLiteral("Patients"));
    EXPECT_EQ(screen->header()->subtitle(), QStringLiteral("Manage your laboratory patients"));
    EXPECT_EQ(screen->header()->trailing(), screen->addButton());
    EXPECT_EQ(screen->addButton()->text(), QStringLiteral("Add Patient"));
    EXPECT_EQ(screen->searchField()->editor()->placeholderText(),
        QStringLiteral("Search by name, patient ID, or mobile number"));
    EXPECT_EQ(shownIds(), QStringList({"a", "b", "c", "d", "e"}));

    // The list already held is narrowed as each key is typed. "pt-0004" leaves a, b and c.
    QTest::keyClicks(screen->searchField()->editor(), QStringLiteral("pt-0004"));
    EXPECT_EQ(shownIds(), QStringList({"a", "b", "c"}));
    // Nothing shown matches at once: the lab's list is searched after the pause, then "no results".
    screen->searchField()->setQuery(QStringLiteral("  zzz "));
    EXPECT_EQ(screen->content(), PatientsScreen::Content::searching);
    ASSERT_TRUE(processEventsUntil([this] { return screen->content() == PatientsScreen::Content::noResults; }));
    EXPECT_EQ(screen->noResults()->text(), QStringLiteral("No matches for \"  zzz \""));

    // The search outlives a reload of the list, and is applied to the new one.
    patients->stored.append(patient(QStringLiteral("z"), 77, QStringLiteral("Zzz Late")));
    // Invalidating the controller reads the list again. The new patient "Zzz Late" matches the
    // search that is still active.
    container.invalidate(patientsControllerProvider);
    ASSERT_TRUE(processEventsUntil([this] { return screen->content() == PatientsScreen::Content::list; }));
    EXPECT_EQ(shownIds(), QStringList({"z"}));
    // Clearing the search shows all six patients of the new list.
    screen->searchField()->clear();
    EXPECT_EQ(shownIds().size(), 6);
}

TEST_F(PatientsScreenTest, AnEmptyRegistryShowsTheEmptyPanelWhateverTheSearch)
{
    // With no patients at all, the empty panel is shown even while a search is active, not the
    // no-results state.
    patients->stored.clear();
    show();
    screen->searchField()->setQuery(QStringLiteral("asha"));
    EXPECT_EQ(screen->content(), PatientsScreen::Content::empty);
    EXPECT_TRUE(screen->emptyState()->isVisible());
}

TEST_F(PatientsScreenTest, ALoadFailureShowsItsMessageAndTryAgainLoadsAgain)
{
    // A PatientFailure shows its own message, and any other exception shows the generic text.
    const std::tuple<const char *, std::exception_ptr, QString> cases[] = {
        {"patient failure", std::make_exception_ptr(PatientFailure(patient_failure::kLoad)), patient_failure::kLoad},
        {"any other error", std::make_exception_ptr(std::runtime_error("disk I/O error")),
            QStringLiteral("Unable to load patients right now.")},
    };
    for (const auto &[name, failure, message] : cases) {
        SCOPED_TRACE(name);
        patients->loadFailure = failure;
        patients->loads = 0;
        // The list is held between visits: each case starts a new one, whose reads fail (the
        // screen of the case before follows it, and this visit reads it again).
        container.invalidate(patientsControllerProvider);
        show();
        ASSERT_EQ(screen->content(), PatientsScreen::Content::error);
        EXPECT_EQ(screen->errorState()->message(), message);
        EXPECT_TRUE(screen->searchField()->isEnabled());
        // The failing reads are counted as they happened, so try again must add exactly one read.
        const int failedReads = patients->loads;
        patients->loadFailure = nullptr;
        screen->errorState()->retryButton()->click();
        ASSERT_TRUE(processEventsUntil([this] { return screen->content() == PatientsScreen::Content::list; }));
        EXPECT_EQ(patients->loads, failedReads + 1) << "try again reads once";
    }
}

TEST_F(PatientsScreenTest, AFailedSearchShowsItsMessageAndTryAgainSearchesAgain)
{
    show();
    // The held list is already loaded, so the failure only reaches the full-list read that the
    // search starts.
    patients->loadFailure = std::make_exception_ptr(PatientFailure(patient_failure::kLoad));
    screen->searchField()->setQuery(QStringLiteral("asha"));
    EXPECT_EQ(shownIds(), QStringList({"a"})) << "what is held is narrowed at once";
    ASSERT_TRUE(processEventsUntil([this] { return screen->content() == PatientsScreen::Content::error; }));
    EXPECT_EQ(screen->errorState()->message(), patient_failure::kLoad);

    patients->loadFailure = nullptr;
    // The new patient matches "asha". After try again it comes before a, in stored order, which
    // shows the list was read again.
    patients->stored.prepend(patient(QStringLiteral("n"), 50, QStringLiteral("Asha Newcomer")));
    screen->errorState()->retryButton()->click();
    ASSERT_TRUE(processEventsUntil([this] {
        // Also waits for the search to stop loading, so the ids compared are its final result.
        return screen->content() == PatientsScreen::Content::list && !screen->search()->state().isLoading();
    }));
    EXPECT_EQ(shownIds(), QStringList({"n", "a"})) << "the lab's list, read again";
}

TEST_F(PatientsScreenTest, DeletingAsksFirstAndOnlyYesDeletes)
{
    show();
    // Cancel answers false and dismissing gives an empty result. Neither may delete or show a
    // message.
    const std::pair<const char *, RouteResult> refusals[] = {{"Cancel", QVariant(false)}, {"dismissed", RouteResult()}};
    for (const auto &[name, answer] : refusals) {
        SCOPED_TRACE(name);
        // Answers the next dialog in advance and records its title.
        PreAnsweredDialogs answers({answer});
        // Row 1 is b.
        clickAction(1, PatientsTable::deleteAction);
        EXPECT_EQ(answers.answered(), QStringList {QStringLiteral("Delete patient?")});
        EXPECT_TRUE(patients->deleted.isEmpty());
        EXPECT_FALSE(messenger()->isShowing());
    }

    PreAnsweredDialogs yes({QVariant(true)});
    clickAction(1, PatientsTable::deleteAction);
    // The delete finishes later, so the test waits for its message before checking.
    ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
    EXPECT_EQ(patients->deleted, QStringList {QStringLiteral("b")});
    EXPECT_EQ(shownIds(), QStringList({"a", "c", "d", "e"}));
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("Patient deleted."));
    EXPECT_EQ(messenger()->currentKind(), MessageKind::Success);
}

TEST_F(PatientsScreenTest, AFailedDeleteLeavesTheListAndSaysWhy)
{
    const std::tuple<const char *, std::exception_ptr, QString> cases[] = {
        {"patient failure", std::make_exception_ptr(PatientFailure(patient_failure::kDelete)),
            patient_failure::kDelete},
        {"any other error", std::make_exception_ptr(std::runtime_error("timeout")),
            QStringLiteral("Unable to delete this patient.")},
    };
    // The screen is shown once for both cases. Each case hides the earlier message, so the wait
    // below sees the new one.
    show();
    for (const auto &[name, failure, message] : cases) {
        SCOPED_TRACE(name);
        patients->deleteFailure = failure;
        messenger()->hideCurrent();
        PreAnsweredDialogs yes({QVariant(true)});
        clickAction(0, PatientsTable::deleteAction);
        ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
        EXPECT_EQ(messenger()->currentText(), message);
        EXPECT_EQ(messenger()->currentKind(), MessageKind::Failure);
        // A failed delete leaves all five patients shown.
        EXPECT_EQ(shownIds().size(), 5);
    }
}

} // namespace
} // namespace patients_screen_test
} // namespace quorvel::test
