// The patients list at a lab's size: of a hundred thousand patients the screen holds the first
// page, reads the next as the page is scrolled to its end, and a search finds its matches deep in
// the lab's list, in order, more of them as it is scrolled, or says there are none.

#include "core/widgets/list_states.h"
#include "core/widgets/search_field.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/patients/presentation/patients_screen.h"
#include "features/patients/presentation/patients_table.h"
#include "support/fake_patient_repositories.h"
#include "support/section_host.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace quorvel::test {
namespace {

const char *const kPatientNames[] = {"Amelia Hart", "İlknur Şahin", "Jürgen Straße", "Rahul Verma"};

// `count` patients, newest number first.
QList<Patient> labOfPatients(int count)
{
    QList<Patient> patients;
    patients.reserve(count);
    const QDateTime start(QDate(2021, 1, 4), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        Patient patient;
        patient.id = QStringLiteral("p%1").arg(i);
        patient.patientNumber = count - i;
        patient.fullName = QStringLiteral("%1 %2").arg(QString::fromUtf8(kPatientNames[i % 4])).arg(i);
        patient.age = 30 + i % 50;
        patient.gender = QStringLiteral("Female");
        patient.mobileNumber = QStringLiteral("98%1").arg(i, 8, 10, QLatin1Char('0'));
        patient.selectedTests = {QStringLiteral("CBC")};
        patient.createdAt = start.addSecs(qint64(count - i) * 900);
        patients.append(patient);
    }
    return patients;
}

// The patients the search rule lets through, in the list's order.
QList<Patient> patientsMatching(const QList<Patient> &patients, const QString &query)
{
    const QString needle = query.trimmed().toLower();
    QList<Patient> found;
    for (const Patient &patient : patients) {
        if (PatientsScreen::searchKey(patient).contains(needle))
            found.append(patient);
    }
    return found;
}

class PatientsListAtScale : public UiTest
{
protected:
    PatientsScreen *show(QList<Patient> patients)
    {
        repository->stored = std::move(patients);
        return host.show<PatientsScreen>(
            QSize(1000, 800),
            [repository = repository](AppContainer &container) {
                container.overrideWithValue<PatientRepository>(patientRepositoryProvider, repository);
            },
            PatientsScreen::Content::list);
    }

    static QStringList shown(PatientsScreen *screen) { return patientIds(screen->table()->patients()); }
    static bool searched(PatientsScreen *screen)
    {
        return screen->search()->isActive() && !screen->search()->state().isLoading();
    }
    static void scrollToEnd(PatientsScreen *screen)
    {
        QScrollBar *bar = screen->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    void TearDown() override
    {
        host.reset();
        UiTest::TearDown();
    }

    static void scrollTo(PatientsScreen *screen, int value)
    {
        screen->scrollArea()->verticalScrollBar()->setValue(value);
        QCoreApplication::processEvents();
    }

    std::shared_ptr<FakePatients> repository = std::make_shared<FakePatients>();
    SectionHost host;
};

TEST_F(PatientsListAtScale, AHundredThousandPatientsAreReadAPageAtATimeAndASearchFindsMatchesDeepInTheList)
{
    const QList<Patient> patients = labOfPatients(100000);
    PatientsScreen *screen = show(patients);
    const int page = PatientsController::kPageSize;
    ASSERT_EQ(shown(screen), patientIds(patients.mid(0, page))) << "the first page, in order";
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->table()->model()->rowCount(), page) << "no page more until the list is scrolled";

    // Scrolled to its end, the list reads its next page and goes on in order.
    scrollToEnd(screen);
    ASSERT_TRUE(processEventsUntil([&] { return screen->table()->model()->rowCount() >= 2 * page; }));
    EXPECT_EQ(shown(screen), patientIds(patients.mid(0, screen->table()->model()->rowCount())));

    // A search narrows what is held at once (here to nothing: loading), then finds its matches in
    // the whole list, in order.
    const QString query = QStringLiteral("verma 9999");
    QTest::keyClicks(screen->searchField()->editor(), query);
    EXPECT_EQ(screen->content(), PatientsScreen::Content::searching);
    ASSERT_TRUE(processEventsUntil([&] { return searched(screen); }));
    const QList<Patient> matches = patientsMatching(patients, query);
    ASSERT_EQ(patientIds(matches), QStringList({"p9999", "p99991", "p99995", "p99999"}));
    EXPECT_EQ(shown(screen), patientIds(matches));
    EXPECT_EQ(screen->content(), PatientsScreen::Content::list);
    EXPECT_FALSE(screen->search()->hasMore()) << "fewer than a round's worth: the list was read to its end";
}

TEST_F(PatientsListAtScale, APageThatCannotBeReadIsToldOnceAndAskedAgainWhenTheViewComesBackToTheEnd)
{
    const QList<Patient> patients = labOfPatients(1000);
    PatientsScreen *screen = show(patients);
    const int page = PatientsController::kPageSize;
    QSignalSpy failures(host.container->read(patientsControllerProvider).get(), &PatientsController::morePagesFailed);
    repository->failPages = true;
    QScrollBar *bar = screen->scrollArea()->verticalScrollBar();
    scrollTo(screen, bar->maximum());
    ASSERT_TRUE(processEventsUntil([&] { return failures.size() == 1; }));

    // Scrolling about at the end asks no more: one failure, one message.
    for (int step = 1; step <= 5; ++step) {
        scrollTo(screen, bar->maximum() - step * 10);
        scrollTo(screen, bar->maximum());
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(screen->table()->model()->rowCount(), page) << "the page held stays";

    // Back to the top and down again, the page is asked for again: once more failing, then read.
    scrollTo(screen, 0);
    scrollTo(screen, bar->maximum());
    ASSERT_TRUE(processEventsUntil([&] { return failures.size() == 2; }));
    repository->failPages = false;
    scrollTo(screen, 0);
    scrollTo(screen, bar->maximum());
    ASSERT_TRUE(processEventsUntil([&] { return screen->table()->model()->rowCount() == 2 * page; }));
    EXPECT_EQ(shown(screen), patientIds(patients.mid(0, 2 * page)));
    EXPECT_EQ(failures.size(), 2);
}

TEST_F(PatientsListAtScale, ASearchWithManyMatchesReadsOnAsItIsScrolledAndOneWithNoneSaysSo)
{
    const QList<Patient> patients = labOfPatients(20000);
    PatientsScreen *screen = show(patients);
    const qsizetype held = screen->table()->model()->rowCount();

    const QString query = QStringLiteral("amelia");
    screen->searchField()->setQuery(query);
    EXPECT_EQ(shown(screen), patientIds(patientsMatching(patients.mid(0, held), query)))
        << "what is held, narrowed at once";
    ASSERT_TRUE(processEventsUntil([&] { return searched(screen); }));
    const QList<Patient> matches = patientsMatching(patients, query);
    const qsizetype first = screen->table()->model()->rowCount();
    EXPECT_GE(first, PagedSearch<Patient>::kMatchesPerRound);
    EXPECT_LT(first, matches.size());
    EXPECT_EQ(shown(screen), patientIds(matches.mid(0, first)));
    scrollToEnd(screen);
    ASSERT_TRUE(processEventsUntil([&] { return screen->table()->model()->rowCount() > first; }));
    ASSERT_TRUE(processEventsUntil([&] { return searched(screen); }));
    EXPECT_EQ(shown(screen), patientIds(matches.mid(0, screen->table()->model()->rowCount())));

    // A search that matches nothing says so once the database has answered.
    screen->searchField()->setQuery(QStringLiteral("nobody at all"));
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == PatientsScreen::Content::noResults; }));
    EXPECT_EQ(screen->noResults()->text(), NoSearchResults::textFor(QStringLiteral("nobody at all")));
    EXPECT_FALSE(screen->search()->hasMore());

    // Cleared, the list is the held pages again.
    screen->searchField()->setQuery(QString());
    EXPECT_EQ(screen->content(), PatientsScreen::Content::list);
    EXPECT_FALSE(screen->search()->isActive());
    EXPECT_EQ(shown(screen), patientIds(patients.mid(0, screen->table()->model()->rowCount())));
}

} // namespace
} // namespace quorvel::test
