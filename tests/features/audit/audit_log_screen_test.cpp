#include "core/async/completion.h"
#include "core/di/lab_changes.h"
#include "core/utils/date_time.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/list_states.h"
#include "core/widgets/search_field.h"
#include "features/audit/presentation/audit_log_screen.h"

#include "support/test_support.h"
#include "support/ui_test.h"

#include <QLabel>
#include <QLineEdit>

#include <ctime>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Puts the process in a POSIX time zone for one test (no zone database needed) and back after.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

AuditLogEntry entry(const char *action, const char *type, const char *description, const char *email, QDateTime at)
{
    return AuditLogEntry {QString::fromUtf8(action), QString::fromUtf8(type), QString::fromUtf8(description),
        QString::fromUtf8(email), at};
}

QDateTime utc(int day, int hour, int minute)
{
    return QDateTime(QDate(2025, 1, day), QTime(hour, minute), Qt::UTC);
}

// Hands the screen the entries the test says, when it says.
class ScriptedAuditRepository : public AuditLogRepository
{
public:
    QCoro::Task<> logAction(AuditAction) override { co_return; }
    QCoro::Task<QList<AuditLogEntry>> getLogs() override
    {
        ++reads;
        Completion<QList<AuditLogEntry>> answer = next;
        co_return co_await answer;
    }
    Completion<QList<AuditLogEntry>> next;
    int reads = 0;
};

} // namespace

TEST(AuditLogFiltersTest, SearchTypeAndDayCombine)
{
    const ScopedTimeZone zone("UTC0");
    const QList<AuditLogEntry> all {
        entry("auth.login", "session", "Signed in (Online Mode)", "asha@sunrise.lab", utc(5, 9, 0)),
        entry("patient.created", "patient", "Added patient PT-00001", "ravi@sunrise.lab", utc(5, 10, 0)),
        entry("patient.updated", "patient", "Updated patient PT-00001", "asha@sunrise.lab", utc(6, 11, 0)),
        entry("stock_item.created", "stock_item", "Added stock item Gloves", "ravi@sunrise.lab", utc(6, 12, 0)),
    };
    struct Case
    {
        const char *name;
        AuditLogFilters filters;
        QList<int> expected;
        bool active;
    };
    const Case cases[] = {
        {"no filters", {}, {0, 1, 2, 3}, false},
        {"blanks only count as no search", {QStringLiteral("   ")}, {0, 1, 2, 3}, false},
        {"words of the action label", {QStringLiteral("auth login")}, {0}, true},
        {"upper case and blanks around", {QStringLiteral("  PATIENT PT-00001 ")}, {1, 2}, true},
        {"part of the performer's address", {QStringLiteral("ravi@")}, {1, 3}, true},
        {"record type exactly", {QString(), QStringLiteral("patient")}, {1, 2}, true},
        {"a type no entry has", {QString(), QStringLiteral("patien")}, {}, true},
        {"one day", {QString(), std::nullopt, QDate(2025, 1, 6)}, {2, 3}, true},
        {"all three", {QStringLiteral("asha"), QStringLiteral("patient"), QDate(2025, 1, 6)}, {2}, true},
        {"all three, nothing left", {QStringLiteral("ravi"), QStringLiteral("session"), QDate(2025, 1, 5)}, {}, true},
    };
    for (const Case &c : cases) {
        QList<AuditLogEntry> expected;
        for (int i : c.expected)
            expected.append(all.at(i));
        EXPECT_EQ(c.filters.applyFilters(all), expected) << c.name;
        EXPECT_EQ(c.filters.hasActiveFilters(), c.active) << c.name;
    }
}

// An entry late in the UTC evening belongs to the local day it falls on, in the filter and in its
// row; the other way round for a zone behind UTC.
TEST(AuditLogFiltersTest, DayIsTheLocalDayOfTheEntry)
{
    const AuditLogEntry late = entry("patient.created", "patient", "Added", "a@b.c", utc(5, 23, 30));
    struct Case
    {
        const char *zone;
        QDate localDay;
        const char *row;
    };
    const Case cases[] = {
        {"IST-5:30", QDate(2025, 1, 6), "a@b.c · Jan 6, 2025, 5:00 AM"},
        {"EST5", QDate(2025, 1, 5), "a@b.c · Jan 5, 2025, 6:30 PM"},
    };
    for (const Case &c : cases) {
        const ScopedTimeZone zone(c.zone);
        for (const QDate day : {QDate(2025, 1, 5), QDate(2025, 1, 6)}) {
            AuditLogFilters filters;
            filters.selectedDate = day;
            EXPECT_EQ(filters.applyFilters({late}).size(), day == c.localDay ? 1 : 0) << c.zone << " " << day.day();
        }
        EXPECT_EQ(AuditLogList::captionFor(late), QString::fromUtf8(c.row)) << c.zone;
    }
}

TEST(AuditLogFiltersTest, MidnightAndNoonOnTheTwelveHourClock)
{
    const ScopedTimeZone zone("IST-5:30");
    struct Case
    {
        QTime local;
        const char *shown;
    };
    const Case cases[] = {
        {QTime(0, 0), "Jan 5, 2025, 12:00 AM"},
        {QTime(0, 7), "Jan 5, 2025, 12:07 AM"},
        {QTime(11, 59), "Jan 5, 2025, 11:59 AM"},
        {QTime(12, 0), "Jan 5, 2025, 12:00 PM"},
        {QTime(15, 7), "Jan 5, 2025, 3:07 PM"},
    };
    for (const Case &c : cases) {
        // Stored in UTC, as entries are read back.
        const QDateTime at = QDateTime(QDate(2025, 1, 5), c.local, Qt::LocalTime).toUTC();
        EXPECT_EQ(formatDisplayDateTime(at), QString::fromUtf8(c.shown)) << c.local.toString().toStdString();
    }
}

// The rows are measured without laying their texts out where a text surely fits its line: the
// heights are those of the texts laid out, for short and long texts, other scripts, a line
// break, at the widths of a phone, a narrow window and a wide one.
TEST(AuditLogListTest, RowsMeasuredCheaplyAreAsTallAsTheirTextsLaidOut)
{
    const QDateTime at = utc(5, 23, 59);
    const QList<AuditLogEntry> entries {
        entry("CREATE", "patient", "Added patient PT-00042", "asha@lab.example", at),
        entry("UPDATE", "lab_profile", "Updated the report settings: address, report_footer, logo, signature, footer",
            "a.very.long.address.of.someone@sunrise-diagnostics.example", at),
        entry("CREATE", "payment", "", "", at),
        entry("CREATE", "patient", "Added patient \u0930\u0935\u093F \u0915\u0941\u092E\u093E\u0930 (PT-7)",
            "ravi@lab.example", at),
        entry("CREATE", "expense", "Recorded a 1500 expense (Rent)\nsecond line", "asha@lab.example", at),
        entry("DELETE", "doctor", "Deleted doctor Dr. \u00C9lodie M\u00FCller-\u00D8stergaard", "x@y.example", at),
        entry("CREATE", "report", QByteArray(300, 'w').constData(), "asha@lab.example", at),
    };
    for (const int width : {200, 360, 480, 900, 1280}) {
        for (const AuditLogEntry &e : entries) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(e.description.left(30)).arg(width).toStdString());
            EXPECT_EQ(AuditLogList::rowHeight(e, width), AuditLogList::laidOutRowHeight(e, width));
        }
    }
}

TEST(AuditLogFiltersTest, IconsByRecordType)
{
    const std::pair<const char *, const char *> cases[] = {
        {"patient", "person_outline"},
        {"invoice", "receipt_long_outlined"},
        {"payment", "receipt_long_outlined"},
        {"expense", "account_balance_wallet_outlined"},
        {"session", "history_rounded"},
        {"sync", "history_rounded"},
    };
    for (const auto &[type, icon] : cases)
        EXPECT_EQ(auditEntityIcon(QString::fromUtf8(type)), QString::fromUtf8(icon)) << type;
}

class AuditLogScreenTest : public UiFixture<AppSupportTest>
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        container.overrideWith(getAuditLogsUseCaseProvider,
            [this](AppContainer &) { return std::make_shared<GetAuditLogsUseCase>(repository); });
    }
    void TearDown() override
    {
        closeWindow();
        UiFixture::TearDown();
    }

    AuditLogScreen *open()
    {
        NavigatorWindow &window = openWindow(QSize(1000, 700));
        auto *screen = new AuditLogScreen(container);
        window.navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        QCoreApplication::processEvents();
        return screen;
    }

    AppContainer container;
    std::shared_ptr<ScriptedAuditRepository> repository = std::make_shared<ScriptedAuditRepository>();
};

TEST_F(AuditLogScreenTest, NoEntriesShowTheEmptyPanelWithoutTheFilterBar)
{
    AuditLogScreen *screen = open();
    EXPECT_EQ(screen->content(), AuditLogScreen::Content::loading);
    screen->searchField()->setQuery(QStringLiteral("typed before"));
    repository->next.setValue({});
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() != AuditLogScreen::Content::loading; }));
    EXPECT_EQ(screen->content(), AuditLogScreen::Content::empty);
    EXPECT_FALSE(screen->filterBar()->isVisible());
    QStringList texts;
    for (QLabel *label : screen->currentPanel()->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_EQ(texts,
        (QStringList {
            "No activity recorded yet", "Actions like adding a patient or saving results will appear here."}));
}

TEST_F(AuditLogScreenTest, FiltersNarrowTheListAndNothingMatchingKeepsTheBar)
{
    const ScopedTimeZone zone("UTC0");
    AuditLogScreen *screen = open();
    repository->next.setValue({
        entry("auth.login", "session", "Signed in", "asha@sunrise.lab", utc(5, 9, 0)),
        entry("patient.created", "patient", "Added patient PT-00001", "ravi@sunrise.lab", utc(6, 10, 0)),
    });
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == AuditLogScreen::Content::list; }));
    EXPECT_TRUE(screen->filterBar()->isVisible());
    EXPECT_EQ(screen->list()->entriesModel()->rowCount(), 2);
    EXPECT_EQ(screen->typeSelector()->count(), 18);
    EXPECT_EQ(screen->typeSelector()->itemText(0), QStringLiteral("All record types"));
    EXPECT_EQ(screen->typeSelector()->itemText(6), QStringLiteral("Stock Item"));

    screen->setSelectedType(QStringLiteral("patient"));
    EXPECT_EQ(screen->list()->entriesModel()->rowCount(), 1);
    screen->setSelectedDate(QDate(2025, 1, 5));
    EXPECT_EQ(screen->content(), AuditLogScreen::Content::noResults);
    EXPECT_TRUE(screen->filterBar()->isVisible());
    EXPECT_EQ(
        screen->currentPanel()->findChild<QLabel *>()->text(), QStringLiteral("No activity matches these filters"));
    EXPECT_EQ(screen->dayChip()->shownText(), QStringLiteral("Jan 5, 2025"));

    // The chip's cross clears the day.
    QTest::mouseClick(screen->dayChip(), Qt::LeftButton, {}, screen->dayChip()->clearArea().center());
    EXPECT_EQ(screen->dayChip()->shownText(), QStringLiteral("Date"));
    EXPECT_EQ(screen->content(), AuditLogScreen::Content::list);
    EXPECT_EQ(repository->reads, 1); // filters never read again
}

TEST_F(AuditLogScreenTest, FailedReadOffersTryAgainWhichReadsAgain)
{
    AuditLogScreen *screen = open();
    repository->next.setError(std::make_exception_ptr(AuditLogFailure(QStringLiteral("The log is unreachable."))));
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == AuditLogScreen::Content::error; }));
    auto *error = qobject_cast<ErrorState *>(screen->currentPanel());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), QStringLiteral("The log is unreachable."));
    repository->next = {};
    QTest::mouseClick(error->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return repository->reads == 2; }));
    repository->next.setValue({entry("auth.login", "session", "Signed in", "a@b.c", utc(5, 9, 0))});
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == AuditLogScreen::Content::list; }));
}

TEST_F(AuditLogScreenTest, ARestoreReadsTheLogAgainWithItsEntriesOnShowMeanwhile)
{
    AuditLogScreen *screen = open();
    repository->next.setValue({entry("patient.created", "patient", "Added patient PT-00009", "a@b.c", utc(6, 9, 0))});
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == AuditLogScreen::Content::list; }));

    // The screen stays open under the backup page while a backup replaces the data.
    repository->next = {};
    labChanged(container, LabChange::restore);
    ASSERT_TRUE(processEventsUntil([&] { return repository->reads == 2; }));
    EXPECT_EQ(screen->content(), AuditLogScreen::Content::list) << "no spinner in place of the entries";
    EXPECT_EQ(screen->list()->entriesModel()->rowCount(), 1);
    repository->next.setValue({entry("auth.login", "session", "Signed in", "a@b.c", utc(5, 9, 0)),
        entry("backup.restored", "backup", "Restored the backup", "a@b.c", utc(5, 10, 0))});
    ASSERT_TRUE(processEventsUntil([&] { return screen->list()->entriesModel()->rowCount() == 2; }));

    // A change made here that lists follow is not the log's business: it is read on each visit.
    labChanged(container, LabChange::staff);
    QCoreApplication::processEvents();
    EXPECT_EQ(repository->reads, 2);
}
