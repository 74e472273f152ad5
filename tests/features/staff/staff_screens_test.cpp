// The doctors and technicians screens: the search by name, what each state of the list shows,
// the table and the cards, and viewing, adding, editing and deleting from them.

#include "core/widgets/app_button.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/row_actions.h"
#include "core/widgets/search_field.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/doctors/presentation/doctors_screen.h"
#include "features/technicians/presentation/technicians_screen.h"
#include "support/fake_staff_repositories.h"
#include "support/recording_audit.h"
#include "support/test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimeZone>

namespace quorvel::test {
namespace {

TEST(StaffScreenSearch, KeepsTheNamesThatContainTheTrimmedQuery)
{
    const QList<QString> names {QStringLiteral("Dr. Ali"), QStringLiteral("Dr. Sara Malik"), QStringLiteral("Bilal")};
    const std::pair<QString, QList<int>> cases[] = {
        {QString(), {0, 1, 2}},
        {QStringLiteral("   "), {0, 1, 2}},
        {QStringLiteral("  ALI "), {0, 1}},
        {QStringLiteral("bil"), {2}},
        {QStringLiteral("dr."), {0, 1}},
        {QStringLiteral("zz"), {}},
    };
    for (const auto &[query, expected] : cases) {
        SCOPED_TRACE(query.toStdString());
        EXPECT_EQ(StaffScreen::matching(names, query), expected);
    }
}

TEST(StaffScreenText, EmptyValuesShowADashAndTheAddedDateIsTheStoredCalendarDay)
{
    Doctor bare;
    bare.name = QStringLiteral("Dr. Bare");
    bare.phoneNumber = QString();
    EXPECT_EQ(DoctorsScreenTraits::cells(bare),
        QStringList({QStringLiteral("Dr. Bare"), QStringLiteral("\u2014"), QStringLiteral("\u2014")}));
    // A few minutes before midnight UTC reads as that UTC day wherever the lab is.
    EXPECT_EQ(staffAddedText(QDateTime(QDate(2025, 3, 7), QTime(23, 55), Qt::UTC)), QStringLiteral("Mar 7, 2025"));
    EXPECT_EQ(staffAddedText(QDateTime(QDate(2024, 12, 31), QTime(0, 1), QTimeZone(5 * 3600))),
        QStringLiteral("Dec 31, 2024"));
}

Doctor doctor(const QString &id, const QString &name, std::optional<QString> clinic = std::nullopt)
{
    Doctor d;
    d.id = id;
    d.name = name;
    d.clinicName = std::move(clinic);
    d.createdAt = QDateTime(QDate(2025, 3, 7), QTime(10, 0), Qt::UTC);
    return d;
}

class DoctorsScreenTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        doctors->stored = {doctor(QStringLiteral("a"), QStringLiteral("Dr. Ali"), QStringLiteral("City Clinic")),
            doctor(QStringLiteral("b"), QStringLiteral("Dr. Sara Malik"))};
        container.overrideWithValue<DoctorRepository>(doctorRepositoryProvider, doctors);
        container.overrideWithValue<TechnicianRepository>(technicianRepositoryProvider, technicians);
        recordAuditInto(container, audit);
    }
    void TearDown() override
    {
        host.reset();
        UiTest::TearDown();
    }

    template<typename Screen>
    Screen *show(int width = 1000)
    {
        host = std::make_unique<NavigatorWindow>(QSize(width, 900));
        auto *screen = new Screen(container);
        shown = screen;
        host->navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([screen] { return screen->content() != StaffScreen::Content::loading; }));
        return screen;
    }

    QStringList shownNames() const
    {
        QStringList names;
        for (const QStringList &row : shown->table()->model()->rows())
            names << row.value(0);
        return names;
    }
    FloatingMessenger *messenger() const { return host->navigator()->messenger(); }
    void clickAction(int row, int action)
    {
        RegistryTable *table = shown->table()->table();
        QTest::mouseClick(
            table->viewport(), Qt::LeftButton, {}, table->rowActions()->buttonRectsOf(row).value(action).center());
    }

    AppContainer container;
    std::shared_ptr<FakeDoctors> doctors = std::make_shared<FakeDoctors>();
    std::shared_ptr<FakeTechnicians> technicians = std::make_shared<FakeTechnicians>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    std::unique_ptr<NavigatorWindow> host;
    QPointer<StaffScreen> shown;
};

TEST_F(DoctorsScreenTest, ShowsTheDoctorsUnderTheHeaderAndSearchesByName)
{
    DoctorsScreen *screen = show<DoctorsScreen>();
    EXPECT_EQ(screen->header()->title(), QStringLiteral("Doctors"));
    EXPECT_EQ(screen->header()->subtitle(), QStringLiteral("Manage the doctors your lab works with"));
    EXPECT_EQ(screen->addButton()->text(), QStringLiteral("Add Doctor"));
    EXPECT_EQ(screen->searchField()->editor()->placeholderText(), QStringLiteral("Search doctors"));
    EXPECT_EQ(screen->content(), StaffScreen::Content::list);
    EXPECT_EQ(shownNames(), QStringList({"Dr. Ali", "Dr. Sara Malik"}));
    EXPECT_EQ(screen->table()->model()->index(1, 1).data().toString(), QStringLiteral("\u2014"));

    QTest::keyClicks(screen->searchField()->editor(), QStringLiteral(" MALIK "));
    EXPECT_EQ(shownNames(), QStringList({"Dr. Sara Malik"}));
    // The clinic is not searched.
    screen->searchField()->setQuery(QStringLiteral(" city "));
    EXPECT_EQ(screen->content(), StaffScreen::Content::noResults);
    EXPECT_EQ(screen->noResults()->text(), QStringLiteral("No matches for \" city \""));
    screen->searchField()->clear();
    EXPECT_EQ(screen->content(), StaffScreen::Content::list);
    EXPECT_EQ(shownNames().size(), 2);
}

TEST_F(DoctorsScreenTest, ATableFrom600PixelsOfWidthAndCardsBelow)
{
    DoctorsScreen *screen = show<DoctorsScreen>();
    StaffRegistryTable *table = screen->table();
    table->resize(600, table->heightForWidth(600));
    EXPECT_TRUE(table->isShowingTable());
    table->resize(599, table->heightForWidth(599));
    EXPECT_FALSE(table->isShowingTable());
    EXPECT_TRUE(table->cardList()->isVisible());
}

TEST_F(DoctorsScreenTest, AnEmptyRegistryOffersToAddWhateverTheSearch)
{
    doctors->stored.clear();
    DoctorsScreen *screen = show<DoctorsScreen>();
    EXPECT_EQ(screen->content(), StaffScreen::Content::empty);
    screen->searchField()->setQuery(QStringLiteral("ali"));
    EXPECT_EQ(screen->content(), StaffScreen::Content::empty);

    PreAnsweredDialogs answers({QVariant(true)});
    auto *add = screen->emptyState()->findChild<PrimaryButton *>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->label(), QStringLiteral("+ Add Doctor"));
    add->click();
    ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
    EXPECT_EQ(answers.answered(), QStringList {QStringLiteral("Add Doctor")});
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("Doctor saved successfully."));
}

TEST_F(DoctorsScreenTest, ALoadFailureShowsItsMessageAndTryAgainLoadsAgain)
{
    doctors->failLoad = true;
    DoctorsScreen *screen = show<DoctorsScreen>();
    ASSERT_EQ(screen->content(), StaffScreen::Content::error);
    EXPECT_EQ(screen->errorState()->message(), kDoctorFailures.load);
    doctors->failLoad = false;
    screen->errorState()->retryButton()->click();
    ASSERT_TRUE(processEventsUntil([screen] { return screen->content() == StaffScreen::Content::list; }));
    EXPECT_EQ(doctors->loads, 2);
}

TEST_F(DoctorsScreenTest, DeletingAsksFirstAndSaysHowItWent)
{
    show<DoctorsScreen>();
    {
        PreAnsweredDialogs dismissed({RouteResult()});
        clickAction(0, StaffRegistryTable::deleteAction);
        EXPECT_EQ(dismissed.answered(), QStringList {QStringLiteral("Delete doctor?")});
        QCoreApplication::processEvents();
        EXPECT_TRUE(doctors->deletedIds.isEmpty());
        EXPECT_FALSE(messenger()->isShowing());
    }
    {
        doctors->fail = true;
        PreAnsweredDialogs yes({QVariant(true)});
        clickAction(0, StaffRegistryTable::deleteAction);
        ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
        EXPECT_EQ(messenger()->currentText(), kDoctorFailures.remove);
        EXPECT_EQ(messenger()->currentKind(), MessageKind::Failure);
        EXPECT_EQ(shownNames().size(), 2);
        messenger()->hideCurrent();
    }
    doctors->fail = false;
    PreAnsweredDialogs yes({QVariant(true)});
    clickAction(0, StaffRegistryTable::deleteAction);
    ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
    EXPECT_EQ(doctors->deletedIds, QStringList {QStringLiteral("a")});
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("Doctor deleted. Existing patient records are unaffected."));
    EXPECT_EQ(shownNames(), QStringList {QStringLiteral("Dr. Sara Malik")});
}

TEST_F(DoctorsScreenTest, EditOpensTheFormAndARowPressShowsTheDetails)
{
    show<DoctorsScreen>();
    {
        PreAnsweredDialogs answers({QVariant(true)});
        clickAction(1, StaffRegistryTable::editAction);
        ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
        EXPECT_EQ(answers.answered(), QStringList {QStringLiteral("Edit Doctor")});
        EXPECT_EQ(messenger()->currentText(), QStringLiteral("Changes saved."));
    }
    RegistryTable *table = shown->table()->table();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
    QWidget *dialog = host->navigator()->topScreen();
    ASSERT_NE(dialog, shown.data());
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    for (const char *text : {"Dr. Ali", "Clinic/Hospital", "City Clinic", "Phone", "\u2014", "Added", "Mar 7, 2025"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
}

TEST_F(DoctorsScreenTest, TheTechniciansScreenIsTheTwinWithItsOwnWords)
{
    Technician technician;
    technician.id = QStringLiteral("t");
    technician.name = QStringLiteral("Ahmed Raza");
    technician.phoneNumber = QStringLiteral("0300-1234567");
    technician.email = QStringLiteral("ahmed@lab.test");
    technicians->stored = {technician};
    TechniciansScreen *screen = show<TechniciansScreen>();
    EXPECT_EQ(screen->header()->title(), QStringLiteral("Technicians"));
    EXPECT_EQ(screen->addButton()->text(), QStringLiteral("Add Technician"));
    EXPECT_EQ(screen->table()->model()->rows().value(0),
        QStringList({"Ahmed Raza", "0300-1234567", "ahmed@lab.test", "\u2014"}));
    EXPECT_EQ(screen->table()->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Actions"));

    PreAnsweredDialogs yes({QVariant(true)});
    clickAction(0, StaffRegistryTable::deleteAction);
    ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
    EXPECT_EQ(yes.answered(), QStringList {QStringLiteral("Delete technician?")});
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("Technician deleted. Existing reports are unaffected."));
    EXPECT_EQ(screen->content(), StaffScreen::Content::empty);
}

} // namespace
} // namespace quorvel::test
