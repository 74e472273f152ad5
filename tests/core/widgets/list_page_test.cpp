// The page of a list section: its head and a long list scroll as one column, while the list
// stands only over the part in view, builds nothing per row and draws only the rows there.

#include "core/widgets/list_page.h"
#include "core/widgets/registry_card_list.h"
#include "support/ui_test.h"

#include <QAbstractListModel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <functional>

namespace quorvel::test {
namespace {

// Rows made on request: a list of any length without storing it.
class CountedRows : public QAbstractListModel
{
public:
    explicit CountedRows(int count)
        : m_count(count)
    { }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_count; }
    void setCount(int count)
    {
        beginResetModel();
        m_count = count;
        endResetModel();
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("Row %1").arg(index.row())) : QVariant();
    }

private:
    int m_count;
};

// Cards 80 high (every third 120 unless all are alike), counting what they draw.
class CountingCards : public CardDelegate
{
public:
    explicit CountingCards(bool uniform)
        : m_uniform(uniform)
    { }
    int cardHeight(const QModelIndex &index, int) const override
    {
        ++measured;
        return m_uniform || index.row() % 3 != 0 ? 80 : 120;
    }
    void paintCard(QPainter &, const QRect &, const QModelIndex &index, bool) const override
    {
        painted.append(index.row());
    }
    QRect actionsArea(const QRect &card, const QModelIndex &) const override
    {
        return QRect(card.left(), card.bottom() - 40, card.width(), 40);
    }
    bool uniformHeight() const override { return m_uniform; }

    mutable QList<int> painted;
    mutable int measured = 0;

private:
    bool m_uniform;
};

TEST(ListWindow, StandsOverTheViewportAndScrollsItsContentOnceItsTopHasGone)
{
    const struct
    {
        const char *name;
        int top, content, viewport, scrollingTop, overhang;
        ListWindow expected;
    } cases[] = {
        {"below the head, ends in view", 300, 200, 700, 0, 0, {300, 200, 0}},
        {"below the head, runs past the viewport", 300, 5000, 700, 0, 0, {300, 400, 0}},
        {"scrolled past its top", -1000, 5000, 700, 0, 0, {0, 700, 1000}},
        {"scrolled to its end", -4300, 5000, 700, 0, 0, {0, 700, 4300}},
        {"entirely below the viewport", 900, 5000, 700, 0, 0, {900, 0, 0}},
        {"a header scrolling away with the page", -30, 5000, 700, 49, 98, {-30, 828, 0}},
        {"the header gone, the rows scroll inside", -1000, 5000, 700, 49, 98, {-49, 847, 951}},
        {"the frame's true bottom in reach", -4300, 5000, 700, 49, 98, {-49, 749, 4251}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ListWindow window = ListWindow::of(c.top, c.content, c.viewport, c.scrollingTop, c.overhang);
        EXPECT_EQ(window.y, c.expected.y);
        EXPECT_EQ(window.height, c.expected.height);
        EXPECT_EQ(window.offset, c.expected.offset);
    }
}

class ListPageTest : public UiTest
{
protected:
    // A page 700 high with a 200-pixel head over `count` cards.
    void show(int count, bool uniform)
    {
        model = std::make_unique<CountedRows>(count);
        head = new QWidget;
        head->setFixedHeight(200);
        list = new RegistryCardList({RowAction {QStringLiteral("edit_outlined"), AppTheme::muted, QString()}});
        cards = new CountingCards(uniform);
        list->setCardDelegate(cards);
        list->setModel(model.get());
        page = new ListPage(head, &window);
        page->setList(list);
        window.resize(600, 700);
        page->setGeometry(0, 0, 600, 700);
        window.show();
        QCoreApplication::processEvents();
    }

    void scrollTo(int value)
    {
        page->verticalScrollBar()->setValue(value);
        QCoreApplication::processEvents();
    }

    // The rows the list draws when the window is drawn.
    QList<int> paintedRows()
    {
        cards->painted.clear();
        window.grab();
        return cards->painted;
    }

    QWidget window;
    std::unique_ptr<CountedRows> model;
    QWidget *head = nullptr;
    RegistryCardList *list = nullptr;
    CountingCards *cards = nullptr;
    ListPage *page = nullptr;
};

TEST_F(ListPageTest, AHundredAndFiftyThousandCardsCostWhatTheCardsInViewCost)
{
    constexpr int kCount = 150000;
    constexpr int kSlot = 80 + RegistryCardList::kGap;
    show(kCount, true);
    const int viewport = page->viewport()->height();
    EXPECT_EQ(page->verticalScrollBar()->maximum(), 200 + kCount * kSlot - viewport);
    EXPECT_LE(list->height(), viewport) << "a window over the page, not a widget as tall as every card";
    EXPECT_TRUE(list->findChildren<QWidget *>().size() < 10) << "no widget per card";
    const QList<int> first = paintedRows();
    EXPECT_EQ(first.value(0), 0);
    EXPECT_LE(first.size(), viewport / kSlot + 2);

    // The head scrolls away with the page, then the cards scroll inside the window.
    scrollTo(200 + 1000 * kSlot + 30);
    EXPECT_EQ(head->y(), -(200 + 1000 * kSlot + 30));
    EXPECT_EQ(list->geometry(), QRect(0, 0, page->viewport()->width(), viewport));
    EXPECT_EQ(list->indexAt(QPoint(10, 0)).row(), 1000);
    EXPECT_EQ(list->cardRect(1000).top(), -30);
    const QList<int> middle = paintedRows();
    EXPECT_EQ(middle.value(0), 1000);
    EXPECT_LE(middle.size(), viewport / kSlot + 2);

    scrollTo(page->verticalScrollBar()->maximum());
    EXPECT_EQ(list->cardRect(kCount - 1).bottom() + 1 + RegistryCardList::kGap, viewport) << "the last card ends it";
    EXPECT_EQ(paintedRows().value(paintedRows().size() - 1), kCount - 1);
}

TEST_F(ListPageTest, CardsOfDifferentHeightsEndWhereTheirHeightsAddUp)
{
    constexpr int kCount = 3000;
    show(kCount, false);
    int content = 0;
    for (int row = 0; row < kCount; ++row)
        content += (row % 3 == 0 ? 120 : 80) + RegistryCardList::kGap;
    EXPECT_EQ(list->heightForWidth(page->viewport()->width()), content);
    scrollTo(page->verticalScrollBar()->maximum());
    EXPECT_EQ(list->cardRect(kCount - 1).bottom() + 1 + RegistryCardList::kGap, page->viewport()->height());
}

TEST_F(ListPageTest, CardsOfDifferentHeightsAreSummedOncePerWidthAndAgainWhenTheRowsChange)
{
    show(3000, false);
    const int width = page->viewport()->width();
    const int sum = list->heightForWidth(width);
    cards->measured = 0;
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(list->heightForWidth(width), sum);
    EXPECT_EQ(cards->measured, 0) << "a layout pass sums no card again";

    const struct
    {
        const char *change;
        std::function<void()> make;
        int expected;
    } changes[] = {
        {"other rows", [&] { model->setCount(30); }, 10 * 120 + 20 * 80 + 30 * RegistryCardList::kGap},
        {"a row's data", [&] { Q_EMIT model->dataChanged(model->index(0), model->index(0)); },
            10 * 120 + 20 * 80 + 30 * RegistryCardList::kGap},
        {"another gap", [&] { list->setGap(2); }, 10 * 120 + 20 * 80 + 30 * 2},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.change);
        c.make();
        cards->measured = 0;
        EXPECT_EQ(list->heightForWidth(width), c.expected);
        EXPECT_EQ(cards->measured, 30) << "summed again";
    }
    cards->measured = 0;
    list->heightForWidth(width - 100);
    EXPECT_EQ(cards->measured, 30) << "another width sums again";
}

TEST_F(ListPageTest, NearingTheEndIsToldWhenTheViewComesThereOrTheColumnGrowsNotOnEveryScroll)
{
    show(500, true);
    QSignalSpy near(page, &ListPage::nearEnd);
    QScrollBar *bar = page->verticalScrollBar();
    const int viewport = page->viewport()->height();
    EXPECT_EQ(near.size(), 0) << "the top of a long list is not near its end";

    const struct
    {
        const char *step;
        std::function<void()> make;
        int told; // in all, after the step
    } steps[] = {
        {"a viewport from the end", [&] { scrollTo(bar->maximum() - viewport); }, 1},
        // A next page that failed is not asked for again on every wheel turn.
        {"scrolled within the end", [&] { scrollTo(bar->maximum() - viewport / 2); }, 1},
        {"at the end", [&] { scrollTo(bar->maximum()); }, 1},
        {"the column grew by a card, still near",
            [&] {
                model->setCount(501);
                QCoreApplication::processEvents();
            },
            2},
        {"back to the top", [&] { scrollTo(0); }, 2},
        {"down to the end again", [&] { scrollTo(bar->maximum()); }, 3},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        s.make();
        EXPECT_EQ(near.size(), s.told);
    }
}

TEST_F(ListPageTest, TheWheelAndARevealedRowScrollThePageNotTheListAlone)
{
    show(500, true);
    const QPoint inList(20, 300);
    ASSERT_TRUE(list->geometry().contains(inList));
    const QPoint at = inList - list->pos();
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->viewport(), &wheel);
    const int scrolled = page->verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0) << "the wheel over the cards scrolls the page";
    EXPECT_EQ(head->y(), -scrolled) << "and the head with it";

    // A row brought into view (as a test or the keyboard does) scrolls the page to it.
    list->scrollTo(model->index(321, 0));
    QCoreApplication::processEvents();
    const QRect card = list->cardRect(321);
    EXPECT_GE(card.top(), 0);
    EXPECT_LE(card.bottom(), list->viewport()->height());
    EXPECT_EQ(list->indexAt(card.center()).row(), 321);
}

} // namespace
} // namespace quorvel::test
