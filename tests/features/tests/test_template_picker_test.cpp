/*
 * UI tests for the standard-template picker, which opens as a bottom sheet on a NavigatorWindow's
 * navigator. The fixture starts the picker task and finds the sheet on top of the navigator. It
 * then drives the sheet with mouse clicks, keys and a hand-built header drag. The task's state
 * reports done and gives an optional template through take(). The tests cover the list and its
 * captions, the sheet's size, choosing by click or Enter, the three ways to dismiss it, a drag too
 * short to close, and answering through PreAnsweredDialogs by index.
 */
#include "features/tests/presentation/test_template_picker.h"

#include "core/widgets/dialogs.h"
#include "support/test_support.h"
#include "support/ui_test.h"
#include "test_catalogue_printers.h"

#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QTest>

namespace quorvel::test {
namespace test_template_picker_test {
namespace {

class TestTemplatePickerTest : public UiTest
{
protected:
    // Opens the picker over the window's home screen; the answer arrives in the returned state.
    auto open()
    {
        // Starts the picker without waiting for its result, so the test can act on the open sheet
        // and then poll the returned state.
        auto state = detail::startTask(showTestTemplatePicker(m_host.home()));
        EXPECT_EQ(m_host.navigator()->topKind(), RouteKind::BottomSheet);
        return state;
    }

    // Returns null when nothing is on top of the navigator. The helpers below assume the sheet
    // exists.
    TestTemplatePickerSheet *sheet() const
    {
        QWidget *top = m_host.navigator()->topScreen();
        return top ? top->findChild<TestTemplatePickerSheet *>() : nullptr;
    }

    QListView *list() const { return sheet()->list(); }

    // Clicks the entry at `row` after scrolling it into view, as a user would.
    void clickEntry(int row)
    {
        // Rows far down the list (such as 67) lie outside the viewport, so their visualRect would
        // miss. Scrolling to the row first makes the click land on it.
        const QModelIndex index = list()->model()->index(row, 0);
        list()->scrollTo(index, QAbstractItemView::PositionAtCenter);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(index).center());
    }

    // Presses on the title label, moves by `distance` pixels downward in sheet coordinates, then
    // releases there.
    void dragHeader(int distance)
    {
        QWidget *title = sheet()->findChild<QLabel *>(QStringLiteral("title"));
        const QPoint start = title->mapTo(sheet(), title->rect().center());
        QTest::mousePress(sheet(), Qt::LeftButton, {}, start);
        // Built by hand so the move event carries the held left button in its buttons state.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, distance)),
            QPointF(sheet()->mapToGlobal(start + QPoint(0, distance))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(sheet(), &move);
        QTest::mouseRelease(sheet(), Qt::LeftButton, {}, start + QPoint(0, distance));
    }

    // The fixed 800 px height gives the size checks concrete bounds: at most 600 px (three
    // quarters) and more than 400 px (half).
    NavigatorWindow m_host {QSize(800, 800)};
};

TEST_F(TestTemplatePickerTest, ListsEveryTemplateInOrderWithItsCaption)
{
    auto answer = open();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Load Standard Template"));
    EXPECT_EQ(sheet()->findChild<QLabel *>(QStringLiteral("caption"))->text(),
        QStringLiteral(
            "Adds this test's usual parameters to the form below \u2014 review and adjust ranges for your lab "
            "before saving."));

    const QAbstractItemModel *model = list()->model();
    ASSERT_EQ(model->rowCount(), standardTestTemplates().size());
    for (int row = 0; row < model->rowCount(); ++row)
        EXPECT_EQ(model->index(row, 0).data().toString(), standardTestTemplates().at(row).name);

    const auto caption
        = [model](int row) { return model->index(row, 0).data(TestTemplatePickerSheet::kCaptionRole).toString(); };
    // Each caption is "N parameters", followed by "· short name" when the template has one.
    EXPECT_EQ(caption(0), QStringLiteral("13 parameters \u00B7 CBC"));
    EXPECT_EQ(caption(1), QStringLiteral("1 parameters \u00B7 ESR")) << "plural even for one";
    EXPECT_EQ(caption(15), QStringLiteral("6 parameters")) << "Lipid Profile has no short name";
    EXPECT_FALSE(answer->done);
}

TEST_F(TestTemplatePickerTest, TakesAtMostThreeQuartersOfTheScreenAndScrollsItsList)
{
    auto answer = open();
    const QWidget *card = m_host.navigator()->topScreen();
    EXPECT_LE(card->height(), m_host.navigator()->height() * 3 / 4);
    EXPECT_GT(card->height(), m_host.navigator()->height() / 2) << "a long list uses the room it has";
    // QRect::bottom() is top + height - 1, so 799 means the card sits flush with the window's
    // bottom edge.
    EXPECT_EQ(card->geometry().bottom(), m_host.navigator()->height() - 1);
    EXPECT_GT(list()->verticalScrollBar()->maximum(), 0);
}

TEST_F(TestTemplatePickerTest, ChoosingAnEntryClosesWithThatTemplate)
{
    // These rows cover the first entry, a middle one and the far end of the list. Each pass opens
    // a fresh picker and checks that only the home screen remains afterwards.
    for (int row : {0, 15, 67}) {
        auto answer = open();
        clickEntry(row);
        ASSERT_TRUE(processEventsUntil([&] { return answer->done; }));
        const std::optional<TestTemplate> chosen = answer->take();
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(*chosen, standardTestTemplates().at(row));
        EXPECT_EQ(m_host.navigator()->depth(), 1) << "the sheet is gone";
    }
}

TEST_F(TestTemplatePickerTest, EnterChoosesTheCurrentEntry)
{
    auto answer = open();
    list()->setFocus();
    // Row 2 is expected to be Coagulation Profile.
    list()->setCurrentIndex(list()->model()->index(2, 0));
    QTest::keyClick(list(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->take()->name, QStringLiteral("Coagulation Profile"));
}

enum class Dismissal { TapOutside, Escape, DragDown };

void PrintTo(Dismissal dismissal, std::ostream *os)
{
    *os << (dismissal == Dismissal::TapOutside ? "tap_outside"
            : dismissal == Dismissal::Escape   ? "escape"
                                               : "drag_down");
}

class TestTemplatePickerDismissal : public TestTemplatePickerTest, public ::testing::WithParamInterface<Dismissal>
{
};

TEST_P(TestTemplatePickerDismissal, CompletesWithNone)
{
    auto answer = open();
    switch (GetParam()) {
    case Dismissal::TapOutside:
        // The card's parent is clicked at its top-left corner. The card sits at the bottom and is
        // at most three quarters tall, so that point lies outside it.
        QTest::mouseClick(m_host.navigator()->topScreen()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        break;
    case Dismissal::Escape:
        QTest::keyClick(m_host.navigator()->topScreen()->parentWidget(), Qt::Key_Escape);
        break;
    case Dismissal::DragDown:
        // A drag of half the card's height closes the sheet, while the 40 px drag in
        // AShortDragPutsTheSheetBack does not.
        dragHeader(m_host.navigator()->topScreen()->height() / 2);
        break;
    }
    ASSERT_TRUE(processEventsUntil([&] { return answer->done; }));
    EXPECT_FALSE(answer->take().has_value());
    EXPECT_EQ(m_host.navigator()->depth(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, TestTemplatePickerDismissal,
    ::testing::Values(Dismissal::TapOutside, Dismissal::Escape, Dismissal::DragDown));

TEST_F(TestTemplatePickerTest, AShortDragPutsTheSheetBack)
{
    auto answer = open();
    QWidget *card = m_host.navigator()->topScreen();
    const QRect before = card->geometry();
    dragHeader(40);
    EXPECT_FALSE(answer->done);
    // After a short drag the card returns to exactly its original geometry, and the task stays
    // open.
    EXPECT_EQ(card->geometry(), before);
}

// Forms that open the picker answer it in their tests with the template's index.
TEST_F(TestTemplatePickerTest, APreAnsweredPickerGivesTheTemplateAtThatIndex)
{
    // Answers are used in order. The first, 15, gives the template at index 15, and nullopt
    // cancels. Index 68 is past the last entry, since the click test reaches row 67, so the third
    // picker gives nothing.
    PreAnsweredDialogs answers({QVariant(15), std::nullopt, QVariant(68)});
    EXPECT_EQ(runTask(showTestTemplatePicker(m_host.home())), standardTestTemplates().at(15));
    EXPECT_FALSE(runTask(showTestTemplatePicker(m_host.home())).has_value());
    EXPECT_FALSE(runTask(showTestTemplatePicker(m_host.home())).has_value()) << "no template at that index";
    // Each of the three pickers is recorded under its title, whether or not it produced a
    // template.
    EXPECT_EQ(answers.answered(), QStringList(3, QStringLiteral("Load Standard Template")));
}

} // namespace
} // namespace test_template_picker_test
} // namespace quorvel::test
