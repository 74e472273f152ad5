#include "core/widgets/dialogs.h"

#include "core/theme/app_text_styles.h"
#include "core/widgets/app_button.h"
#include "core/widgets/date_picker.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace quorvel::test {
namespace dialogs_test {
namespace {

template<typename T>
struct Answer
{
    bool done = false;
    T value {};
};

// Starts `task` and keeps its answer.
template<typename T>
std::shared_ptr<Answer<T>> start(QCoro::Task<T> task)
{
    auto answer = std::make_shared<Answer<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Answer<T>> a) -> QCoro::Task<> {
        a->value = co_await std::move(t);
        a->done = true;
    }(std::move(task), answer);
    return answer;
}

template<typename T>
T *find(Navigator *navigator, const QString &name)
{
    return navigator->topScreen() ? navigator->topScreen()->findChild<T *>(name) : nullptr;
}

class DialogsTest : public UiTest
{
};

enum class Act { Confirm, Cancel, TapOutside, Escape };

struct ConfirmCase
{
    const char *name;
    Act act;
    std::optional<bool> expected;
};

void PrintTo(const ConfirmCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConfirmDialogAnswers : public UiTest, public ::testing::WithParamInterface<ConfirmCase>
{
};

TEST_P(ConfirmDialogAnswers, AnswerTrueFalseOrNothing)
{
    const ConfirmCase &c = GetParam();
    NavigatorWindow host;
    auto answer = start(confirmDeletion(host.home(), QStringLiteral("Delete test?"), QStringLiteral("Sure?")));
    ASSERT_EQ(host.navigator()->topKind(), RouteKind::Dialog);
    QWidget *card = host.navigator()->topScreen();
    QWidget *hostLayer = card->parentWidget();
    switch (c.act) {
    case Act::Confirm:
        QTest::mouseClick(find<AppButton>(host.navigator(), QStringLiteral("confirm")), Qt::LeftButton);
        break;
    case Act::Cancel:
        QTest::mouseClick(find<AppButton>(host.navigator(), QStringLiteral("cancel")), Qt::LeftButton);
        break;
    case Act::TapOutside:
        QTest::mouseClick(hostLayer, Qt::LeftButton, {}, QPoint(5, 5));
        break;
    case Act::Escape:
        QTest::keyClick(hostLayer, Qt::Key_Escape);
        break;
    }
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->value, c.expected);
    EXPECT_EQ(host.navigator()->depth(), 1);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ConfirmDialogAnswers,
    ::testing::Values(ConfirmCase {"Delete", Act::Confirm, true}, ConfirmCase {"Cancel", Act::Cancel, false},
        ConfirmCase {"TapOutside", Act::TapOutside, std::nullopt}, ConfirmCase {"Escape", Act::Escape, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DialogsTest, DeleteIsRedAndATapOnTheCardDoesNotDismiss)
{
    NavigatorWindow host;
    auto answer = start(confirmDeletion(host.home(), QStringLiteral("Delete test?"), QStringLiteral("Sure?")));
    auto *confirm = find<AppButton>(host.navigator(), QStringLiteral("confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Delete"));
    EXPECT_EQ(confirm->accent(), AppTheme::dangerRed);
    QTest::mouseClick(host.navigator()->topScreen(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(answer->done);
}

TEST_F(DialogsTest, AFormsTitleRowHoldsTheTitleAndAClosingButtonAtItsRight)
{
    NavigatorWindow host;
    auto *card = new DialogCard(480);
    card->setObjectName(QStringLiteral("Add Item"));
    const FormTitleRow row
        = addFormTitleRow(card, card->header(), QStringLiteral("Add Item"), [card] { card->close(QVariant(false)); });
    card->body()->addWidget(new QLabel(QStringLiteral("a field")));
    auto answer = start(showFormDialog(host.home(), card));
    QCoreApplication::processEvents();

    EXPECT_EQ(row.title->text(), QStringLiteral("Add Item"));
    EXPECT_EQ(row.title->font(), AppTextStyles::heading().font());
    EXPECT_EQ(row.close->objectName(), QStringLiteral("close"));
    EXPECT_EQ(row.close->toolTip(), QStringLiteral("Close"));
    // The title takes the width up to the button, 8 pixels before it.
    EXPECT_EQ(row.close->geometry().left() - row.title->geometry().right() - 1, 8);
    EXPECT_EQ(row.close->geometry().right(), card->header()->parentWidget()->contentsRect().right() - 24);

    QTest::mouseClick(row.close, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->value, std::optional<bool>(false));
}

TEST_F(DialogsTest, ANonDismissibleDialogIgnoresTheBarrier)
{
    NavigatorWindow host;
    ConfirmDialogSpec spec;
    spec.title = QStringLiteral("Logging out");
    spec.barrierDismissible = false;
    auto answer = start(showConfirmDialog(host.home(), spec));
    QWidget *layer = host.navigator()->topScreen()->parentWidget();
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(layer, Qt::Key_Escape);
    EXPECT_FALSE(answer->done);
    EXPECT_EQ(host.navigator()->depth(), 2);
}

// Wrapped text made the scroll area keep a bar for content that fits, and an empty footer took
// room the card had not asked for.
TEST_F(DialogsTest, AScrollBarShowsOnlyWhenTheWindowIsTooShort)
{
    const QString longText
        = QStringLiteral("This sentence wraps over several lines inside the dialog card. ").repeated(8);
    struct Case
    {
        const char *name;
        QSize window;
        bool withFooter;
        bool scrolls;
    };
    const Case cases[] = {
        {"tall window, footer", {1280, 800}, true, false},
        {"tall window, no footer", {1280, 800}, false, false},
        {"narrow window, footer", {420, 800}, true, false},
        {"short window, footer", {800, 180}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NavigatorWindow host(c.window);
        auto *card = new DialogCard(440);
        card->body()->addWidget(new QLabel(QStringLiteral("Title"), card));
        auto *text = new QLabel(longText, card);
        text->setWordWrap(true);
        card->body()->addWidget(text);
        if (c.withFooter)
            card->footer()->addWidget(new AppButton(QStringLiteral("OK"), AppButton::Variant::Text, QString(), card));
        auto answer = start(showAppDialog(host.home(), card));
        QApplication::processEvents();
        auto *scroll = card->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.scrolls);
        if (!c.scrolls) {
            EXPECT_GE(scroll->viewport()->height(), scroll->widget()->heightForWidth(scroll->viewport()->width()));
        }
        card->close(QVariant());
    }
}

TEST_F(DialogsTest, TheScrollBarFollowsTheWindowAndTheContent)
{
    const QString text = QStringLiteral("A line of text that wraps inside the card. ").repeated(6);
    NavigatorWindow host(QSize(800, 200));
    auto *card = new DialogCard(440);
    auto *label = new QLabel(text, card);
    label->setWordWrap(true);
    card->body()->addWidget(label);
    card->footer()->addWidget(new AppButton(QStringLiteral("OK"), AppButton::Variant::Text, QString(), card));
    auto answer = start(showAppDialog(host.home(), card));
    QApplication::processEvents();
    auto *scroll = card->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible()) << "too short a window";

    host.window()->resize(800, 800);
    QApplication::processEvents();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "tall enough now";

    // More content than the window can hold: the bar comes back.
    for (int i = 0; i < 12; ++i) {
        auto *more = new QLabel(text, card);
        more->setWordWrap(true);
        card->body()->addWidget(more);
    }
    // New children show on a later turn, and the layout is measured again after that.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    if (card->height() < card->heightForWidth(card->width())) {
        EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    } else {
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    }
    card->close(QVariant());
}

// Content shown after the dialog opened (a field's message) was clipped behind a scroll bar
// although the window had room for the taller card.
TEST_F(DialogsTest, TheCardGrowsWithItsContentUntilTheWindowRunsOut)
{
    NavigatorWindow host(QSize(800, 600));
    auto *card = new DialogCard(440);
    card->body()->addWidget(new QLabel(QStringLiteral("Title"), card));
    auto *message
        = new QLabel(QStringLiteral("A message that shows later and wraps inside the card. ").repeated(4), card);
    message->setWordWrap(true);
    message->hide();
    card->body()->addWidget(message);
    card->footer()->addWidget(new AppButton(QStringLiteral("OK"), AppButton::Variant::Text, QString(), card));
    auto answer = start(showAppDialog(host.home(), card));
    QApplication::processEvents();
    auto *scroll = card->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    const int before = card->height();

    message->show();
    QApplication::processEvents();
    EXPECT_GT(card->height(), before);
    EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());

    // Beyond the window's height (less the dialog's 24 above and below) the body scrolls.
    message->setText(QStringLiteral("A longer message that needs far more lines than before. ").repeated(60));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(card->height(), 600 - 2 * 24);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    card->close(QVariant());
}

TEST_F(DialogsTest, ACardTakesTheHeightItsContentComesToNeed)
{
    // A form that shows messages under its fields after a failed save must grow to show them.
    NavigatorWindow host(QSize(800, 700));
    auto *card = new DialogCard(440);
    auto addLine = [card] {
        auto *label = new QLabel(QStringLiteral("A line of text that wraps inside the card. ").repeated(3), card);
        label->setWordWrap(true);
        card->body()->addWidget(label);
    };
    addLine();
    auto answer = start(showAppDialog(host.home(), card));
    QApplication::processEvents();
    const int before = card->height();
    for (int i = 0; i < 3; ++i)
        addLine();
    ASSERT_TRUE(processEventsUntil([card, before] { return card->height() > before; }));
    EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
    auto *scroll = card->findChild<QScrollArea *>();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());

    // Beyond the window it stops at the window's edge and scrolls.
    for (int i = 0; i < 30; ++i)
        addLine();
    ASSERT_TRUE(processEventsUntil([card] { return card->height() < card->heightForWidth(card->width()); }));
    EXPECT_LE(card->geometry().bottom(), host.navigator()->height());
    ASSERT_TRUE(processEventsUntil([scroll] { return scroll->verticalScrollBar()->isVisible(); }));
    card->close(QVariant());
}

TEST_F(DialogsTest, WithoutANavigatorNothingShowsAndTheAnswerIsNothing)
{
    rootNavigatorKey.attach(nullptr);
    QWidget loose;
    auto answer = start(confirmDeletion(&loose, QStringLiteral("Delete?"), QString()));
    ASSERT_TRUE(answer->done);
    EXPECT_FALSE(answer->value.has_value());
}

TEST_F(DialogsTest, PreAnsweredDialogsAreNotShownAndAreRecorded)
{
    NavigatorWindow host;
    PreAnsweredDialogs answers({QVariant(true), RouteResult()});
    auto first = start(confirmDeletion(host.home(), QStringLiteral("Delete test?"), QString()));
    auto second = start(confirmDeletion(host.home(), QStringLiteral("Delete doctor?"), QString()));
    EXPECT_TRUE(first->done && first->value == std::optional<bool>(true));
    EXPECT_TRUE(second->done && !second->value.has_value());
    EXPECT_EQ(answers.answered(), QStringList({QStringLiteral("Delete test?"), QStringLiteral("Delete doctor?")}));
    EXPECT_EQ(host.navigator()->depth(), 1);

    auto third = start(confirmDeletion(host.home(), QStringLiteral("Delete stock item?"), QString()));
    EXPECT_FALSE(third->done) << "once the answers run out, dialogs show again";
    EXPECT_EQ(host.navigator()->topKind(), RouteKind::Dialog);
}

TEST_F(DialogsTest, BottomSheetAnswersWhatItPopsWithOrNothing)
{
    NavigatorWindow host;
    auto *content = new QWidget;
    content->setMinimumHeight(200);
    auto picked = start(showAppBottomSheet(host.home(), content));
    EXPECT_EQ(host.navigator()->topKind(), RouteKind::BottomSheet);
    QWidget *sheet = host.navigator()->topScreen();
    EXPECT_EQ(sheet->geometry().bottom(), host.navigator()->height() - 1) << "rests on the bottom edge";
    host.navigator()->popRoute(content, QVariant(QStringList {QStringLiteral("CBC")}));
    ASSERT_TRUE(picked->done);
    EXPECT_EQ(picked->value->toStringList(), QStringList {QStringLiteral("CBC")});

    auto dismissed = start(showAppBottomSheet(host.home(), new QWidget));
    QTest::mouseClick(host.navigator()->topScreen()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(dismissed->done);
    EXPECT_FALSE(dismissed->value.has_value());
}

struct DatePickerCase
{
    const char *name;
    QDate initial, first, last;
    QDate expectedStart, expectedFirst, expectedLast;
};

void PrintTo(const DatePickerCase &c, std::ostream *os)
{
    *os << c.name;
}

class DatePickerRange : public UiTest, public ::testing::WithParamInterface<DatePickerCase>
{
};

TEST_P(DatePickerRange, StartsOnAnAllowedDay)
{
    const DatePickerCase &c = GetParam();
    DatePickerCard card(c.initial, c.first, c.last);
    EXPECT_EQ(card.selectedDate(), c.expectedStart);
    EXPECT_EQ(card.firstDate(), c.expectedFirst);
    EXPECT_EQ(card.lastDate(), c.expectedLast);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DatePickerRange,
    ::testing::Values(DatePickerCase {"Inside", QDate(2025, 3, 4), QDate(2020, 1, 1), QDate(2026, 1, 1),
                          QDate(2025, 3, 4), QDate(2020, 1, 1), QDate(2026, 1, 1)},
        // A stored expiry date older than the offered range must not break the picker.
        DatePickerCase {"BeforeFirst", QDate(2010, 6, 1), QDate(2020, 1, 1), QDate(2026, 1, 1), QDate(2020, 1, 1),
            QDate(2020, 1, 1), QDate(2026, 1, 1)},
        DatePickerCase {"AfterLast", QDate(2040, 6, 1), QDate(2020, 1, 1), QDate(2026, 1, 1), QDate(2026, 1, 1),
            QDate(2020, 1, 1), QDate(2026, 1, 1)},
        DatePickerCase {"Backwards", QDate(2024, 5, 5), QDate(2026, 1, 1), QDate(2020, 1, 1), QDate(2024, 5, 5),
            QDate(2020, 1, 1), QDate(2026, 1, 1)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DialogsTest, DatePickerGivesTheChosenDayOrNothing)
{
    NavigatorWindow host;
    auto chosen = start(showAppDatePicker(host.home(), QDate(2025, 1, 15), QDate(2020, 1, 1), QDate(2026, 1, 1)));
    auto *card = dynamic_cast<DatePickerCard *>(host.navigator()->topScreen());
    ASSERT_NE(card, nullptr);
    card->calendar()->setSelectedDate(QDate(2030, 1, 1));
    EXPECT_EQ(card->selectedDate(), QDate(2026, 1, 1)) << "a day beyond the last one is never chosen";
    card->calendar()->setSelectedDate(QDate(2025, 1, 20));
    QTest::mouseClick(card->findChild<AppButton *>(QStringLiteral("ok")), Qt::LeftButton);
    ASSERT_TRUE(chosen->done);
    EXPECT_EQ(chosen->value, std::optional<QDate>(QDate(2025, 1, 20)));

    auto cancelled = start(showAppDatePicker(host.home(), QDate(2025, 1, 15), QDate(2020, 1, 1), QDate(2026, 1, 1)));
    QTest::mouseClick(host.navigator()->topScreen()->findChild<AppButton *>(QStringLiteral("cancel")), Qt::LeftButton);
    ASSERT_TRUE(cancelled->done);
    EXPECT_FALSE(cancelled->value.has_value());
}

} // namespace
} // namespace dialogs_test
} // namespace quorvel::test
