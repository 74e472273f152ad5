// The reports list at a lab's size: a hundred thousand patients' groups shown through the model
// build no widget per group and draw only the rows in view, as a table and as cards; the filters
// found through the model's ready texts keep the rows the filter rules keep; a card's height
// follows the wrap of its details as the card draws them.

#include "core/widgets/list_page.h"
#include "core/widgets/registry_card_list.h"
#include "core/widgets/registry_table.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/reports_screen.h"
#include "features/reports/presentation/reports_table.h"
#include "support/counting_cards.h"
#include "support/fake_report_repository.h"
#include "support/section_host.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QSet>
#include <QStyledItemDelegate>

namespace quorvel::test {
namespace {

const char *const kDoctors[] = {"Dr. Kavita Sen", "Dr. Arjun Pillai", "Dr. Rosalind Featherstonehaugh-Whittington"};
const char *const kTechnicians[] = {"Nisha Rao", "Imran Khan", "Bartholomew Oyelaran-Castellanos"};
const char *const kTests[] = {"CBC", "ESR", "Lipid Profile", "Liver Function Test", "HbA1c", "Thyroid Profile"};
// Names whose lower case is not plain ASCII, beside ordinary ones.
const char *const kNames[] = {"Asha Verma", "İlknur Şahin", "Jürgen Straße", "ΣΊΣΥΦΟΣ Παππάς", "Ravi Kumar"};

// `count` reports over `patients` patients, newest first, made in memory as a lab's history
// would read: several tests per patient, some without a doctor, a technician or a result time.
QList<LabReport> history(int count, int patients)
{
    QList<LabReport> reports;
    reports.reserve(count);
    const QDateTime start(QDate(2021, 1, 4), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        const int patient = i % patients;
        LabReport r;
        r.id = QStringLiteral("r%1").arg(i);
        r.patientId = QStringLiteral("p%1").arg(patient);
        r.patientNumber = patient + 1;
        r.fullName = QStringLiteral("%1 %2").arg(QString::fromUtf8(kNames[patient % 5])).arg(patient + 1);
        if (patient % 4 != 3)
            r.doctorName = QString::fromUtf8(kDoctors[patient % 3]);
        if (i % 5 != 4)
            r.technicianName = QString::fromUtf8(kTechnicians[i % 3]);
        r.testName = QString::fromUtf8(kTests[i % 6]);
        r.status = i % 7 == 0 ? ReportStatus::pending : ReportStatus::completed;
        r.createdAt = start.addSecs(qint64(patients - patient) * 1531); // newest first, as the list is
        if (r.status == ReportStatus::completed)
            r.resultEnteredAt = r.createdAt.addSecs(3600 + i % 600);
        reports.append(r);
    }
    return reports;
}

QStringList idsOf(const QList<PatientReportGroup> &groups)
{
    QStringList ids;
    for (const PatientReportGroup &g : groups)
        ids << g.patientDisplayId();
    return ids;
}

// Forwards to the table's own cell delegate, counting the rows it draws.
class CountingCells : public QStyledItemDelegate
{
public:
    CountingCells(QAbstractItemDelegate *inner, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_inner(inner)
    { }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        rows.insert(index.row());
        m_inner->paint(painter, option, index);
    }
    mutable QSet<int> rows;

private:
    QAbstractItemDelegate *m_inner;
};

class ReportsListAtScale : public UiTest
{
protected:
    ReportsScreen *show(QList<LabReport> reports, int width)
    {
        auto repository = std::make_shared<FakeReportRepository>();
        repository->reports = std::move(reports);
        ReportsScreen *screen = host.show<ReportsScreen>(
            QSize(width, 800),
            [repository](AppContainer &container) {
                container.overrideWithValue<ReportRepository>(reportRepositoryProvider, repository);
            },
            ReportsScreen::Content::list);
        // The loading panel that gave way to the list goes at a later turn of the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return screen;
    }

    void TearDown() override
    {
        host.reset();
        UiTest::TearDown();
    }

    SectionHost host;
};

TEST_F(ReportsListAtScale, AHundredThousandGroupsAreReadAPageAtATimeAndOnlyTheRowsInViewAreDrawn)
{
    const QList<LabReport> reports = history(150000, 100000);
    const QList<PatientReportGroup> groups = groupReportsByPatient(reports);
    const int page = ReportGroupsController::kPageSize;
    for (const auto &[width, table] : {std::pair {1300, true}, std::pair {900, false}}) {
        SCOPED_TRACE(table ? "table" : "cards");
        const qsizetype few = show(history(6, 3), width)->findChildren<QWidget *>().size();
        ReportsScreen *screen = show(reports, width);
        // The page shows its scroll bar for the long list at the next turn of the event loop, as
        // a QScrollArea does; its width and range are final after that.
        QCoreApplication::processEvents();
        ReportsTable *views = screen->table();
        ASSERT_EQ(idsOf(views->groups()).mid(0, page), idsOf(groups.mid(0, page))) << "the first page, in order";
        ASSERT_EQ(views->isShowingTable(), table);
        EXPECT_EQ(screen->findChildren<QWidget *>().size(), few) << "the same widgets as for three patients";
        const int viewport = screen->page()->viewport()->height();
        EXPECT_LE(views->height(), viewport + 3 * RegistryTable::kHeaderHeight) << "a window over the page";

        QSet<int> *drawn = nullptr;
        int slot = 0;
        if (table) {
            RegistryTable *grid = views->dataTable()->table();
            auto *counting = new CountingCells(grid->itemDelegate(), grid);
            grid->setItemDelegate(counting);
            drawn = &counting->rows;
            slot = RegistryTable::kRowHeight;
        } else {
            RegistryCardList *cards = views->cardList();
            auto *counting = new CountingCards(cards->cardDelegate());
            cards->setCardDelegate(counting);
            drawn = &counting->rows;
            slot = cards->cardRect(0).height() + cards->gap();
        }
        host.window->window()->grab();
        EXPECT_FALSE(drawn->isEmpty());
        EXPECT_LE(drawn->size(), viewport / slot + 2);

        // Scrolled to its end, the list reads its next page and goes on in order; only the rows
        // around the end are drawn.
        const qsizetype before = views->model()->rowCount();
        QScrollBar *bar = screen->page()->verticalScrollBar();
        bar->setValue(bar->maximum());
        ASSERT_TRUE(processEventsUntil([&] { return views->model()->rowCount() > before; }));
        EXPECT_EQ(idsOf(views->groups()), idsOf(groups.mid(0, views->model()->rowCount())));
        QCoreApplication::processEvents(); // the page's range follows the longer list
        drawn->clear();
        const int held = views->model()->rowCount();
        bar->setValue(bar->maximum());
        host.window->window()->grab();
        ASSERT_FALSE(drawn->isEmpty());
        EXPECT_GE(*std::max_element(drawn->begin(), drawn->end()), held - viewport / slot - 2) << "the end is drawn";
        EXPECT_LE(drawn->size(), viewport / slot + 2);

        // A search typed in the field finds its groups deep in the list, as the filter rules do.
        QTest::keyClicks(screen->filterBar()->nameField()->findChild<QLineEdit *>(), QStringLiteral("straße 9999"));
        ReportsFilters filters;
        filters.patientName = QStringLiteral("straße 9999");
        const QStringList expected = idsOf(filters.apply(groups));
        EXPECT_EQ(expected.size(), 2);
        ASSERT_TRUE(processEventsUntil([&] { return screen->search()->isActive() && !screen->search()->state().isLoading(); }));
        EXPECT_EQ(idsOf(views->groups()), expected);
        EXPECT_EQ(screen->content(), ReportsScreen::Content::list);
    }
}

TEST(ReportsFilterIndex, KeepsTheGroupsTheFilterRulesKeepInTheirOrder)
{
    QList<LabReport> reports = history(3000, 1200);
    reports[5].doctorName = QString(); // a doctor with an empty name
    const QList<PatientReportGroup> groups = groupReportsByPatient(reports);
    const struct
    {
        const char *name;
        ReportsFilters filters;
    } cases[] = {
        {"none", {}},
        {"blanks", {QStringLiteral("  "), QStringLiteral("\t"), QStringLiteral(" "), QStringLiteral(" ")}},
        {"a name in another case", {QStringLiteral(" VERMA 1")}},
        {"a dotted capital I", {QStringLiteral("i̇lknur")}},
        {"a sharp s", {QStringLiteral("STRASSE")}},
        {"a sharp s as typed", {QStringLiteral("straße")}},
        {"a final sigma", {QStringLiteral("σίσυφος")}},
        {"id digits", {{}, QStringLiteral("0004")}},
        {"id prefix", {{}, QStringLiteral("pt-001")}},
        {"a doctor; none or an empty name fails", {{}, {}, QStringLiteral("dr")}},
        {"a part of a doctor", {{}, {}, QStringLiteral("WHITT")}},
        {"a test of any report", {{}, {}, {}, QStringLiteral("profile")}},
        {"a local day", {{}, {}, {}, {}, QDate(2021, 1, 5)}},
        {"a status", {{}, {}, {}, {}, std::nullopt, ReportStatus::inProgress}},
        {"completed", {{}, {}, {}, {}, std::nullopt, ReportStatus::completed}},
        {"all together",
            {QStringLiteral("a"), QStringLiteral("pt-0"), QStringLiteral("sen"), QStringLiteral("c"), QDate(2021, 1, 5),
                ReportStatus::completed}},
        {"nothing left", {QStringLiteral("nobody")}},
    };
    ReportsFilterIndex index;
    index.setGroups(groups);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList found;
        for (int row : index.matching(c.filters))
            found << groups.at(row).patientDisplayId();
        EXPECT_EQ(found, idsOf(c.filters.apply(groups)));
    }
    // The texts made for one list are not those of the next.
    index.setGroups(groupReportsByPatient(history(10, 10)));
    ReportsFilters name;
    name.patientName = QStringLiteral("verma");
    EXPECT_EQ(index.matching(name), QList<int>({0, 5}));
}

TEST(ReportCardLines, FollowTheWrapOfTheDetailsAsTheCardDrawsThem)
{
    QList<LabReport> reports = history(60, 30);
    // Long names wrap the details sooner; a patient without any result time reads "—".
    for (int i = 0; i < reports.size(); i += 7)
        reports[i].doctorName = QStringLiteral("Dr. Maximilian Alexander von Hohenzollern-Sigmaringen");
    for (int i = 3; i < reports.size(); i += 11)
        reports[i].resultEnteredAt.reset();
    // Dates of every width: months, days and hours of one and two digits.
    for (int i = 0; i < reports.size(); ++i) {
        const int patient = int(reports[i].patientNumber);
        reports[i].createdAt = QDateTime(QDate(2024, 1 + patient % 12, 1 + patient * 7 % 28), QTime(patient % 24, 59));
        if (reports[i].resultEnteredAt)
            reports[i].resultEnteredAt = QDateTime(QDate(2024, 1 + i % 12, 10 + i % 19), QTime((i * 5) % 24, i % 60));
    }
    ReportGroupsModel model;
    model.setGroups(groupReportsByPatient(reports));
    ReportCard card;
    for (int width = 100; width <= 900; ++width) {
        for (int row = 0; row < model.rowCount(); ++row) {
            const int measured = ReportCard::detailLinesMeasured(model.group(row), width);
            ASSERT_EQ(card.detailLines(model.index(row, 0), width), measured) << "width " << width << ", row " << row;
        }
    }
}

} // namespace
} // namespace quorvel::test
