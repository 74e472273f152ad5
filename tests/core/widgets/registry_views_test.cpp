// The pieces of registry lists: rows drawn by a delegate with icon actions (pressing, hovering,
// tooltips), the table and card list sized to their content, and the wrapping row of a toolbar.

#include "core/theme/app_text_styles.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/quorvel_scroll_behavior.h"
#include "core/widgets/registry_card_list.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/search_field.h"
#include "core/widgets/text_label.h"
#include "core/widgets/tooltips.h"
#include "core/widgets/wrap_layout.h"
#include "support/test_support.h"
#include "ui_test_fixture.h"

#include <QLineEdit>
#include <QScroller>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QtMath>

namespace quorvel::test {
namespace {

QList<RowAction> editAndDelete()
{
    return {RowAction {QStringLiteral("edit_outlined"), AppTheme::muted, QStringLiteral("Edit")},
        RowAction {QStringLiteral("delete_outline"), AppTheme::dangerRed, QStringLiteral("Delete")}};
}

std::unique_ptr<QStandardItemModel> rows(int count, int columns)
{
    auto model = std::make_unique<QStandardItemModel>(count, columns);
    for (int r = 0; r < count; ++r)
        model->setData(model->index(r, 0), QStringLiteral("Row %1").arg(r));
    return model;
}

// Cards of a fixed height with the actions along their bottom edge.
class FixedCards : public CardDelegate
{
public:
    using CardDelegate::CardDelegate;
    int cardHeight(const QModelIndex &, int width) const override { return width < 300 ? 120 : 80; }
    void paintCard(QPainter &, const QRect &, const QModelIndex &, bool) const override { }
    QRect actionsArea(const QRect &card, const QModelIndex &) const override
    {
        return QRect(card.left(), card.bottom() - 40, card.width(), 40);
    }
};

class RegistryViewsTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        window.resize(800, 900);
    }

    RegistryTable *makeTable(int count)
    {
        model = rows(count, 3);
        auto *table = new RegistryTable({2, 1, 1}, editAndDelete(), 15, &window);
        table->setModel(model.get());
        window.show();
        table->setGeometry(0, 0, 800, table->sizeHint().height());
        return table;
    }

    QWidget window;
    std::unique_ptr<QStandardItemModel> model;
};

TEST_F(RegistryViewsTest, ATableIsAsTallAsItsRowsAndSharesItsWidthByStretch)
{
    RegistryTable *table = makeTable(7);
    EXPECT_EQ(table->sizeHint().height(), RegistryTable::kHeaderHeight + 7 * RegistryTable::kRowHeight);
    EXPECT_EQ(table->columnWidth(0), 400);
    EXPECT_EQ(table->columnWidth(1), 200);
    EXPECT_EQ(table->columnWidth(2), 200);
    model->removeRows(0, 3);
    EXPECT_EQ(table->sizeHint().height(), RegistryTable::kHeaderHeight + 4 * RegistryTable::kRowHeight);

    // Nothing to scroll inside: a touch on a row must reach the row, not a scroller of its own.
    QuorvelScrollBehavior behavior;
    behavior.apply(table);
    EXPECT_FALSE(QScroller::hasScroller(table->viewport()));
}

// A shared column whose text would be cut takes what the others hold beyond their own texts; a
// fixed column is never narrower than its heading. Texts that fit change nothing; a table too
// narrow for everything still shares by stretch as far as it can.
TEST_F(RegistryViewsTest, AColumnWhoseTextWouldBeCutTakesTheRoomTheOthersDoNotNeed)
{
    const TextStyle cell = AppTextStyles::body().withWeight(600);
    const auto need
        = [&](const QString &text) { return qCeil(styledTextWidth(text, cell)) + 2 * RegistryTable::kCellPadding; };
    const QString designation = QStringLiteral("Senior Lab Technician, Microbiology and Serology");
    const struct
    {
        const char *name;
        int width;
        QString longText; // in the last shared column, a quarter of the width
        bool inEveryColumn; // and in the others, so that none has room to give
        bool shared; // by stretch alone
    } cases[] = {
        {"short texts: by stretch", 800, QStringLiteral("Lab Technician"), false, true},
        {"a long text and room to spare", 800, designation, false, false},
        {"long texts everywhere: no room", 800, designation, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model = rows(3, 4);
        for (int column = c.inEveryColumn ? 0 : 2; column <= 2; ++column)
            model->setData(model->index(1, column), c.longText.repeated(column == 0 ? 2 : 1));
        auto *table = new RegistryTable(QList<RegistryColumn> {{0, 2}, {0, 1}, {0, 1}, {60, 0}}, {}, 15, &window);
        table->setModel(model.get());
        window.show();
        table->show();
        table->setGeometry(0, 0, c.width, table->sizeHint().height());
        QCoreApplication::processEvents();
        const int shares = c.width - 60;
        if (c.shared) {
            EXPECT_EQ(table->columnWidth(0), shares / 2);
            EXPECT_EQ(table->columnWidth(2), shares / 4 + (shares - shares / 2 - 2 * (shares / 4)));
        } else {
            EXPECT_GE(table->columnWidth(2), need(c.longText)) << "the long text shows whole";
            EXPECT_GE(table->columnWidth(0), need(QStringLiteral("Row 2"))) << "the others keep what they need";
            EXPECT_EQ(table->columnWidth(0) + table->columnWidth(1) + table->columnWidth(2), shares);
        }
        EXPECT_EQ(table->columnWidth(3), 60);
        delete table;
    }

    // A fixed column narrower than its heading grows to it.
    model = rows(2, 2);
    model->setHeaderData(1, Qt::Horizontal, QStringLiteral("Result Date/Time"));
    auto *table = new RegistryTable(QList<RegistryColumn> {{0, 1}, {40, 0}}, {}, 15, &window);
    table->setModel(model.get());
    table->show();
    table->setGeometry(0, 0, 800, table->sizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_GE(table->columnWidth(1),
        qCeil(styledTextWidth(QStringLiteral("Result Date/Time"), AppTextStyles::caption().withWeight(600)))
            + 2 * RegistryTable::kCellPadding);
    delete table;
}

// A search box stays within its 360 pixels whatever its hint; a drop-down asks for the room of
// its widest choice with its prefix icon.
TEST_F(RegistryViewsTest, FilterFieldsAskForTheRoomOfTheirTexts)
{
    for (const QString &hint : {QStringLiteral("Search"),
             QStringLiteral("Search by name, patient ID, or mobile number, doctor or the tests ordered")}) {
        SearchField field(hint);
        EXPECT_EQ(field.maximumWidth(), SearchField::kMaxWidth) << hint.toStdString();
    }

    DropdownBox plain;
    DropdownBox withIcon;
    for (DropdownBox *box : {&plain, &withIcon}) {
        box->addItem(QStringLiteral("All statuses"));
        box->addItem(QStringLiteral("Partially Paid"));
    }
    withIcon.setPrefixIcon(QStringLiteral("filter_list_rounded"));
    EXPECT_GE(
        plain.sizeHint().width(), qCeil(styledTextWidth(QStringLiteral("Partially Paid"), AppTextStyles::body())));
    EXPECT_GT(withIcon.sizeHint().width(), plain.sizeHint().width()) << "the icon takes its room";
}

TEST_F(RegistryViewsTest, AnActionActsOnlyWhenPressedAndReleasedOnIt)
{
    RegistryTable *table = makeTable(3);
    QSignalSpy triggered(table, &RegistryTable::actionTriggered);
    QSignalSpy activated(table, &RegistryTable::rowActivated);
    QWidget *viewport = table->viewport();
    const QList<QRect> buttons = table->rowActions()->buttonRectsOf(1);
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_LE(buttons[1].right(), viewport->width()) << "the last button stays inside the row";

    QTest::mouseClick(viewport, Qt::LeftButton, {}, buttons[1].center());
    ASSERT_EQ(triggered.size(), 1);
    EXPECT_EQ(triggered[0], QVariantList({1, 1}));
    EXPECT_TRUE(activated.isEmpty());

    // Pressed on the button, released off it: a change of mind.
    QTest::mousePress(viewport, Qt::LeftButton, {}, buttons[0].center());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, buttons[0].center() - QPoint(200, 0));
    EXPECT_EQ(triggered.size(), 1);
    EXPECT_TRUE(activated.isEmpty());

    // Elsewhere on the row, the row; a double click acts once; the right button not at all.
    const QPoint onRow(20, table->rowViewportPosition(2) + 10);
    // A double click as the window system delivers it: its second press comes as the double click.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
             QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, onRow, viewport->mapToGlobal(onRow), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    QTest::mouseClick(viewport, Qt::RightButton, {}, onRow);
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated[0], QVariantList({2}));
}

TEST_F(RegistryViewsTest, HoveringFollowsTheRowAndNamesTheActionUnderThePointer)
{
    Tooltips tips;
    tips.install();
    RegistryTable *table = makeTable(3);
    QWidget *viewport = table->viewport();
    const QRect remove = table->rowActions()->buttonRectsOf(2).at(1);
    QTest::mouseMove(viewport, remove.center());
    EXPECT_EQ(table->rowActions()->hoveredRow(), 2);
    EXPECT_EQ(table->rowActions()->hoveredAction(), 1);
    EXPECT_EQ(viewport->toolTip(), QStringLiteral("Delete"));

    QHelpEvent help(QEvent::ToolTip, remove.center(), viewport->mapToGlobal(remove.center()));
    QCoreApplication::sendEvent(viewport, &help);
    ASSERT_TRUE(tips.isShowing());
    EXPECT_EQ(tips.text(), QStringLiteral("Delete"));

    // Off the buttons the row stays hovered but nothing is named; the bubble goes.
    QTest::mouseMove(viewport, QPoint(20, remove.center().y()));
    EXPECT_EQ(table->rowActions()->hoveredRow(), 2);
    EXPECT_EQ(table->rowActions()->hoveredAction(), -1);
    EXPECT_TRUE(viewport->toolTip().isEmpty());
    EXPECT_FALSE(tips.isShowing());

    model->removeRows(0, 3);
    EXPECT_EQ(table->rowActions()->hoveredRow(), -1) << "rows replaced: nothing hovered";
}

// A shown table destroyed with a row under the pointer: its viewport still sends events to the
// actions while the table is torn down, and they must not call into the half-destroyed table.
// That call is undefined behaviour which only the sanitizers' build (the `asan` preset) reports:
// there this test fails if it comes back.
TEST_F(RegistryViewsTest, AShownTableWithAHoveredRowIsDestroyedWithoutCallingIntoIt)
{
    RegistryTable *table = makeTable(3);
    QTest::mouseMove(table->viewport(), table->rowActions()->buttonRectsOf(1).at(0).center());
    ASSERT_EQ(table->rowActions()->hoveredRow(), 1);
    delete table;
}

TEST_F(RegistryViewsTest, ACardListIsAsTallAsItsCardsAndItsGapsBelongToNoCard)
{
    model = rows(4, 1);
    auto *list = new RegistryCardList(editAndDelete(), &window);
    list->setCardDelegate(new FixedCards);
    list->setModel(model.get());
    window.show();
    EXPECT_EQ(list->heightForWidth(400), 4 * (80 + RegistryCardList::kGap));
    EXPECT_EQ(list->heightForWidth(250), 4 * (120 + RegistryCardList::kGap));
    list->setGeometry(0, 0, 400, list->heightForWidth(400));
    QApplication::processEvents();

    QSignalSpy activated(list, &RegistryCardList::rowActivated);
    QSignalSpy triggered(list, &RegistryCardList::actionTriggered);
    const QRect second = list->cardRect(1);
    EXPECT_EQ(second.height(), 80);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(30, second.bottom() + RegistryCardList::kGap / 2));
    EXPECT_TRUE(activated.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(30, second.top() + 10));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated[0], QVariantList({1}));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowActions()->buttonRectsOf(3).at(0).center());
    ASSERT_EQ(triggered.size(), 1);
    EXPECT_EQ(triggered[0], QVariantList({3, 0}));
}

TEST_F(RegistryViewsTest, AWrapLayoutStartsANewRowWhenTheNextItemDoesNotFit)
{
    auto *wrap = new WrapLayout(16, 12);
    window.setLayout(wrap);
    auto *search = new QWidget;
    search->setMaximumWidth(360);
    search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    search->setMinimumHeight(48);
    auto *chips = new QWidget;
    chips->setFixedSize(300, 34);
    wrap->addWidget(search);
    wrap->addWidget(chips);

    EXPECT_EQ(wrap->rowsFor(676), 1);
    EXPECT_EQ(wrap->heightForWidth(676), 48);
    EXPECT_EQ(wrap->rowsFor(675), 2);
    EXPECT_EQ(wrap->heightForWidth(675), 48 + 12 + 34);

    wrap->setGeometry(QRect(0, 0, 1000, 48));
    EXPECT_EQ(search->width(), 360) << "no wider than its maximum";
    EXPECT_EQ(chips->geometry().topLeft(), QPoint(376, 7)) << "beside it, centred on the row";
    wrap->setGeometry(QRect(0, 0, 320, 94));
    EXPECT_EQ(search->width(), 320) << "no wider than the row";
    EXPECT_EQ(chips->geometry().topLeft(), QPoint(0, 60));
}

} // namespace
} // namespace quorvel::test
