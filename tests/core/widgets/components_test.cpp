// Behaviour of the shared components: what they do when pressed, typed into or resized.

#include "core/widgets/app_button.h"
#include "core/widgets/app_chip.h"
#include "core/widgets/app_drawer.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/lab_brand_row.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/mode_badge.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/search_field.h"
#include "core/widgets/summary_card.h"
#include "core/widgets/text_label.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace quorvel::test {
namespace components_test {
namespace {

class ComponentsTest : public UiTest
{
};

// ---- PrimaryButton -------------------------------------------------------------------------

TEST_F(ComponentsTest, PrimaryButtonRunsItsActionOnlyWhenItHasOneAndIsNotLoading)
{
    int presses = 0;
    PrimaryButton button(QStringLiteral("Save"), [&] { ++presses; });
    button.resize(300, 50);
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);

    button.setLoading(true);
    EXPECT_FALSE(button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 1) << "a loading button does nothing";

    button.setLoading(false);
    button.setOnPressed({});
    EXPECT_FALSE(button.isEnabled()) << "no action: disabled";
    EXPECT_EQ(button.label(), QStringLiteral("Save"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(button.height(), 50);
}

// ---- AppTextField --------------------------------------------------------------------------

TEST_F(ComponentsTest, ObscuredFieldHidesItsTextAndTheEyeToggles)
{
    AppTextField field(QStringLiteral("Password"));
    field.setObscureText(true);
    field.setText(QStringLiteral("secret"));
    field.show();
    EXPECT_TRUE(field.isObscured());
    EXPECT_EQ(field.editor()->echoMode(), QLineEdit::Password);
    auto *eye = field.findChild<AppIconButton *>();
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->iconName(), QStringLiteral("visibility_off_outlined"));

    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_FALSE(field.isObscured());
    EXPECT_EQ(field.editor()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->iconName(), QStringLiteral("visibility_outlined"));
}

TEST_F(ComponentsTest, DisabledObscuredFieldStaysHidden)
{
    AppTextField field(QStringLiteral("Password"));
    field.setObscureText(true);
    field.setText(QStringLiteral("secret"));
    field.setEnabled(false);
    field.show();
    QTest::mouseClick(field.findChild<AppIconButton *>(), Qt::LeftButton);
    field.toggleObscured();
    EXPECT_TRUE(field.isObscured());
    EXPECT_EQ(field.editor()->echoMode(), QLineEdit::Password);
}

TEST_F(ComponentsTest, PlainFieldIsNeverHiddenAndHasNoToggle)
{
    AppTextField field(QStringLiteral("Email"));
    field.toggleObscured();
    EXPECT_EQ(field.editor()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field.findChild<AppIconButton *>(), nullptr);
}

TEST_F(ComponentsTest, FieldValidatesAsTheUserEditsOnceTheyHaveTyped)
{
    AppTextField field(QStringLiteral("Email"));
    field.setValidator([](const QString &text) -> std::optional<QString> {
        if (text.contains(QLatin1Char('@')))
            return std::nullopt;
        return QStringLiteral("Enter a valid email address");
    });
    field.show();
    field.setText(QStringLiteral("x"));
    EXPECT_TRUE(field.errorText().isEmpty()) << "text set by code is not checked until the user types";

    field.editor()->setFocus();
    QTest::keyClicks(field.editor(), QStringLiteral("y"));
    EXPECT_EQ(field.errorText(), QStringLiteral("Enter a valid email address"));
    EXPECT_TRUE(field.inputBox()->hasError());
    EXPECT_EQ(field.inputBox()->borderColor(), AppTheme::dangerRed);

    QTest::keyClicks(field.editor(), QStringLiteral("@lab.com"));
    EXPECT_TRUE(field.errorText().isEmpty());
    EXPECT_FALSE(field.inputBox()->hasError());
}

TEST_F(ComponentsTest, FieldBorderFollowsFocusAndError)
{
    NavigatorWindow host;
    auto *field = new AppTextField(QStringLiteral("Name"), host.home());
    field->setGeometry(10, 10, 300, 80);
    field->show();
    EXPECT_DOUBLE_EQ(field->inputBox()->borderWidth(), 1.0);
    EXPECT_EQ(field->inputBox()->borderColor(), AppTheme::border);
    field->editor()->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return field->editor()->hasFocus(); }));
    EXPECT_DOUBLE_EQ(field->inputBox()->borderWidth(), 1.4);
    EXPECT_EQ(field->inputBox()->borderColor(), AppTheme::brandBlue);
    field->setValidator([](const QString &) { return std::optional<QString>(QStringLiteral("Required")); });
    field->validate();
    EXPECT_DOUBLE_EQ(field->inputBox()->borderWidth(), 1.4);
    EXPECT_EQ(field->inputBox()->borderColor(), AppTheme::dangerRed);
    field->editor()->clearFocus();
    EXPECT_DOUBLE_EQ(field->inputBox()->borderWidth(), 1.2);
}

TEST_F(ComponentsTest, ReturnSubmitsTheFieldAndNextMovesOn)
{
    NavigatorWindow host;
    auto *first = new AppTextField(QStringLiteral("Email"), host.home());
    auto *second = new AppTextField(QStringLiteral("Password"), host.home());
    auto *layout = new QVBoxLayout(host.home());
    layout->addWidget(first);
    layout->addWidget(second);
    first->setTextInputAction(InputAction::Next);
    QString submitted;
    first->setOnSubmitted([&](const QString &text) { submitted = text; });
    first->setText(QStringLiteral("a@b.c"));
    QCoreApplication::processEvents(); // the fields added to a shown screen appear
    first->editor()->setFocus();
    QTest::keyClick(first->editor(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringLiteral("a@b.c"));
    EXPECT_TRUE(second->editor()->hasFocus());
}

// ---- InlineErrorBanner ---------------------------------------------------------------------

TEST_F(ComponentsTest, BannerTakesNoSpaceWithoutAMessage)
{
    InlineErrorBanner banner(nullptr, 16);
    EXPECT_EQ(banner.heightForWidth(400), 0);
    banner.setMessage(QStringLiteral("Invalid login credentials."));
    const int open = banner.heightForWidth(400);
    EXPECT_GT(open, 16 + 24);
    EXPECT_EQ(open, banner.targetHeight(400));
    banner.setMessage(QString());
    EXPECT_EQ(banner.heightForWidth(400), 0) << "an empty message counts as none";
    banner.setBottomSpacing(14);
    banner.setMessage(QStringLiteral("Invalid login credentials."));
    EXPECT_EQ(banner.heightForWidth(400), open - 2);
}

TEST_F(ComponentsTest, BannerHeightGrowsWithALongerMessageAtTheSameWidth)
{
    InlineErrorBanner banner;
    banner.setMessage(QStringLiteral("Short."));
    const int one = banner.heightForWidth(300);
    banner.setMessage(
        QStringLiteral("A much longer message that has to wrap over several lines at this narrow width."));
    EXPECT_GT(banner.heightForWidth(300), one);
}

// With real animations: the height moves from closed to open and back over time.
TEST_F(ComponentsTest, BannerHeightAnimatesOpenAndClosed)
{
    Animations::setInstant(false);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *banner = new InlineErrorBanner;
    layout->addWidget(banner);
    layout->addStretch();
    window.resize(400, 300);
    window.show();

    banner->setMessage(QStringLiteral("Unable to save."));
    const int target = banner->targetHeight(banner->width());
    EXPECT_TRUE(banner->isAnimating());
    EXPECT_LT(banner->heightForWidth(banner->width()), target) << "it opens, it does not jump";
    ASSERT_TRUE(processEventsUntil([&] { return !banner->isAnimating(); }));
    EXPECT_EQ(banner->heightForWidth(banner->width()), target);

    banner->clear();
    EXPECT_TRUE(banner->isAnimating());
    EXPECT_GT(banner->heightForWidth(banner->width()), 0) << "it closes, it does not vanish";
    ASSERT_TRUE(processEventsUntil([&] { return !banner->isAnimating(); }));
    EXPECT_EQ(banner->heightForWidth(banner->width()), 0);
}

// ---- LabPageHeader and LabBrandRow ---------------------------------------------------------

struct HeaderCase
{
    int width;
    bool narrow;
};

void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.width;
}

class LabPageHeaderWidth : public UiTest, public ::testing::WithParamInterface<HeaderCase>
{
};

TEST_P(LabPageHeaderWidth, NarrowBelow600)
{
    const HeaderCase c = GetParam();
    auto name = std::make_shared<SettableLabName>(QStringLiteral("City Diagnostics"));
    auto *action = new AppButton(QStringLiteral("Add Test"));
    LabPageHeader header(QStringLiteral("Tests"), QStringLiteral("Manage tests"), action, name);
    header.resize(c.width, 200);
    header.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(header.isNarrow(), c.narrow);
    EXPECT_EQ(header.brandRow()->isCompact(), c.narrow);
    QLabel *title = nullptr;
    for (QLabel *label : header.findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Tests"))
            title = label;
    }
    ASSERT_NE(title, nullptr);
    const QRect titleBox(title->mapTo(&header, QPoint(0, 0)), title->size());
    const QRect actionBox(action->mapTo(&header, QPoint(0, 0)), action->size());
    if (c.narrow) {
        EXPECT_GE(actionBox.top(), titleBox.bottom()) << "the action moves under the title";
        EXPECT_EQ(actionBox.width(), header.width()) << "stretched to the full width";
    } else {
        EXPECT_LT(actionBox.top(), titleBox.bottom()) << "the action stays on the title's row";
        EXPECT_EQ(actionBox.right(), header.width() - 1) << "and ends it";
    }
}

INSTANTIATE_TEST_SUITE_P(Components, LabPageHeaderWidth,
    ::testing::Values(
        HeaderCase {599, true}, HeaderCase {600, false}, HeaderCase {1280, false}, HeaderCase {360, true}),
    [](const auto &info) { return std::to_string(info.param.width); });

TEST_F(ComponentsTest, HeaderShowsTheLabNameAndFollowsItsChanges)
{
    auto name = std::make_shared<SettableLabName>();
    LabPageHeader header(QStringLiteral("Tests"), QStringLiteral("Manage tests"), nullptr, name);
    EXPECT_EQ(header.brandRow()->shownName(), QStringLiteral("Quorvel")) << "while the profile loads";
    name->setLabName(QStringLiteral("City Diagnostics"));
    EXPECT_EQ(header.brandRow()->shownName(), QStringLiteral("City Diagnostics"));
    name->setLabName(QString());
    EXPECT_EQ(header.brandRow()->shownName(), QStringLiteral("Quorvel")) << "an empty name";
    header.setLabNameSource(nullptr);
    EXPECT_EQ(header.brandRow()->shownName(), QStringLiteral("Quorvel"));
}

TEST_F(ComponentsTest, TheDefaultLabNameSourceHasNoName)
{
    AppContainer container;
    EXPECT_FALSE(container.read(labNameSourceProvider)->labName().has_value());
}

// ---- ModeBadge, SummaryCardsRow, SearchField, chips, drawer --------------------------------

TEST_F(ComponentsTest, ModeBadgeNamesTheMode)
{
    ModeBadge badge(true);
    EXPECT_EQ(badge.text(), QStringLiteral("Offline Mode"));
    EXPECT_EQ(badge.color(), AppTheme::warningAmber);
    badge.setOffline(false);
    EXPECT_EQ(badge.text(), QStringLiteral("Online Mode"));
    EXPECT_EQ(badge.color(), AppTheme::brandBlue);
}

struct CardsCase
{
    int width;
    int columns;
};

void PrintTo(const CardsCase &c, std::ostream *os)
{
    *os << c.width;
}

class SummaryCardsColumns : public UiTest, public ::testing::WithParamInterface<CardsCase>
{
};

TEST_P(SummaryCardsColumns, CardsPerRowFollowTheWidth)
{
    const CardsCase c = GetParam();
    QList<SummaryCard *> cards;
    for (int i = 0; i < 4; ++i)
        cards.append(new SummaryCard(QStringLiteral("today_rounded"), AppTheme::brandBlue, AppTheme::blueTint,
            QString::number(i), QStringLiteral("Figure")));
    SummaryCardsRow row(cards);
    row.resize(c.width, 600);
    row.show();
    EXPECT_EQ(SummaryCardsRow::columnsFor(c.width), c.columns);
    const int expectedWidth = (c.width - (c.columns - 1) * 16) / c.columns;
    EXPECT_EQ(cards[0]->width(), expectedWidth);
    int inFirstRow = 0;
    for (SummaryCard *card : cards)
        inFirstRow += card->y() == 0 ? 1 : 0;
    EXPECT_EQ(inFirstRow, c.columns);
    if (c.columns < 4) {
        EXPECT_EQ(cards[c.columns]->y(), cards[0]->height() + 16) << "16 between rows";
    }
    if (c.columns > 1) {
        EXPECT_EQ(cards[1]->x(), expectedWidth + 16) << "16 between cards";
    }
}

INSTANTIATE_TEST_SUITE_P(Components, SummaryCardsColumns,
    ::testing::Values(CardsCase {900, 4}, CardsCase {899, 2}, CardsCase {480, 2}, CardsCase {479, 1}),
    [](const auto &info) { return std::to_string(info.param.width); });

TEST_F(ComponentsTest, SearchBoxClearButtonEmptiesIt)
{
    SearchField search(QStringLiteral("Search tests"));
    search.resize(800, 48);
    search.show();
    EXPECT_LE(search.width(), SearchField::kMaxWidth);
    QSignalSpy queries(&search, &SearchField::queryChanged);
    EXPECT_FALSE(search.showsClearButton());
    // The hidden clear button leaves its room to the hint; shown, it takes it back.
    const int emptyWidth = search.editor()->width();
    QTest::keyClicks(search.editor(), QStringLiteral(" CBC "));
    EXPECT_TRUE(search.showsClearButton());
    EXPECT_LT(search.editor()->width(), emptyWidth);
    const QWidget *clearButton = search.findChild<AppIconButton *>();
    EXPECT_LE(search.editor()->geometry().right(), clearButton->geometry().left());
    EXPECT_EQ(queries.size(), 5) << "every keystroke";
    EXPECT_EQ(search.query(), QStringLiteral(" CBC "));
    auto *clear = search.findChild<AppIconButton *>();
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(search.query(), QString());
    EXPECT_EQ(queries.last().first().toString(), QString());
    EXPECT_FALSE(search.showsClearButton());
    EXPECT_EQ(search.editor()->width(), emptyWidth);
}

TEST_F(ComponentsTest, ListPanelsSayWhatHappened)
{
    EXPECT_EQ(NoSearchResults::textFor(QStringLiteral(" cbc ")), QStringLiteral("No matches for \" cbc \""));
    int retries = 0;
    ErrorState error(QStringLiteral("Unable to load tests right now."), [&] { ++retries; });
    error.show();
    EXPECT_EQ(error.retryButton()->text(), QStringLiteral("Try again"));
    QTest::mouseClick(error.retryButton(), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
}

TEST_F(ComponentsTest, SegmentChipIsChosenNotToggledAndFilterChipToggles)
{
    AppChip segment(QStringLiteral("Tests"), QString(), AppChip::Look::Segment);
    segment.show();
    QTest::mouseClick(&segment, Qt::LeftButton);
    EXPECT_TRUE(segment.isSelected());
    QTest::mouseClick(&segment, Qt::LeftButton);
    EXPECT_TRUE(segment.isSelected()) << "tapping the chosen one changes nothing";

    AppChip filter(QStringLiteral("Today"));
    filter.setDeletable(true);
    filter.show();
    QSignalSpy deletes(&filter, &AppChip::deleteRequested);
    QTest::mouseClick(&filter, Qt::LeftButton, {}, QPoint(5, filter.height() / 2));
    EXPECT_TRUE(filter.isSelected());
    QTest::mouseClick(&filter, Qt::LeftButton, {}, QPoint(filter.width() - 20, filter.height() / 2));
    EXPECT_EQ(deletes.size(), 1);
    EXPECT_TRUE(filter.isSelected()) << "the cross removes, it does not toggle";
}

TEST_F(ComponentsTest, DrawerOpensOverItsHostAndATapOutsideClosesIt)
{
    QWidget host;
    host.resize(480, 800);
    host.show();
    AppDrawer drawer(&host);
    auto *content = new QWidget;
    drawer.setContent(content);
    QSignalSpy closed(&drawer, &AppDrawer::closed);
    drawer.open();
    EXPECT_TRUE(drawer.isOpen());
    EXPECT_EQ(drawer.geometry(), host.rect());
    EXPECT_EQ(content->parentWidget()->geometry().left(), 0);
    EXPECT_LE(drawer.panelWidth(), 480 - 56) << "some of the host stays in view";

    QTest::mouseClick(&drawer, Qt::LeftButton, {}, QPoint(470, 400));
    EXPECT_FALSE(drawer.isOpen());
    EXPECT_EQ(closed.size(), 1);
    EXPECT_FALSE(drawer.isVisible());
}

} // namespace
} // namespace components_test
} // namespace quorvel::test
