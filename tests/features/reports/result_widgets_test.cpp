// The result row, the flag and status badges and the range bar.

#include "core/theme/app_theme.h"
#include "core/widgets/icon_view.h"
#include "features/reports/presentation/result_badges.h"
#include "features/reports/presentation/result_parameter_row.h"
#include "support/ui_test.h"

#include <QLineEdit>
#include <QSignalSpy>

namespace quorvel::test {
namespace {

TEST(ResultBadges, EachFlagAndStatusHasItsTextAndColour)
{
    const std::tuple<ResultFlag, const char *, QColor> flags[] = {
        {ResultFlag::normal, "Normal", QColor(0x12, 0xB7, 0x6A)},
        {ResultFlag::high, "High", QColor(0xD9, 0x2D, 0x20)},
        {ResultFlag::low, "Low", QColor(0xF5, 0x9E, 0x0B)},
    };
    for (const auto &[flag, text, colour] : flags) {
        const std::optional<StatusPillLook> look = ResultFlagBadge::lookFor(flag);
        ASSERT_TRUE(look);
        EXPECT_EQ(look->text, QString::fromLatin1(text));
        EXPECT_EQ(look->color, colour);
        EXPECT_EQ(look->textSize, 11);
    }
    ResultFlagBadge unknown(ResultFlag::unknown);
    EXPECT_FALSE(unknown.showsPill());
    EXPECT_EQ(unknown.text(), QStringLiteral("\u2014"));

    const std::tuple<ReportStatus, const char *, QColor> statuses[] = {
        {ReportStatus::pending, "Pending", QColor(0x66, 0x70, 0x85)},
        {ReportStatus::inProgress, "In Progress", QColor(0x1E, 0x6B, 0xF1)},
        {ReportStatus::completed, "Completed", QColor(0x12, 0xB7, 0x6A)},
    };
    for (const auto &[status, text, colour] : statuses) {
        EXPECT_EQ(ReportStatusBadge::lookFor(status).text, QString::fromLatin1(text));
        EXPECT_EQ(ReportStatusBadge::lookFor(status).color, colour);
    }
    EXPECT_EQ(
        ReportStatusBadge::lookFor(reportStatusFromText(QStringLiteral("Archived"))).text, QStringLiteral("Pending"));
}

TEST(RangeIndicatorBar, TheDotSitsWhereTheResultLies)
{
    const struct
    {
        const char *value;
        const char *range;
        double marker;
    } cases[] = {
        {"5", "10-20", 0.0},
        {"15", "10-20", 0.5},
        {"20", "10-20", 5.0 / 6},
        {"10", "10-20", 1.0 / 6},
        {"1,000", "500-1500", 0.5},
        {" 25 ", "10-20", 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const auto drawn = RangeIndicatorBar::compute(QString::fromLatin1(c.value), QString::fromLatin1(c.range));
        ASSERT_TRUE(drawn);
        EXPECT_NEAR(drawn->marker, c.marker, 1e-9);
        EXPECT_NEAR(drawn->start, 1.0 / 6, 1e-9);
        EXPECT_NEAR(drawn->end, 5.0 / 6, 1e-9);
    }
    // On a bar 90 wide: the upper bound centres the dot at 75, far above puts it flush right.
    EXPECT_NEAR(RangeIndicatorBar::dotLeft(*RangeIndicatorBar::compute("20", QStringLiteral("10-20")), 90), 69, 1e-9);
    EXPECT_EQ(RangeIndicatorBar::dotLeft(*RangeIndicatorBar::compute("900", QStringLiteral("10-20")), 90), 78);
    EXPECT_EQ(RangeIndicatorBar::dotLeft(*RangeIndicatorBar::compute("-50", QStringLiteral("10-20")), 90), 0);
}

TEST(RangeIndicatorBar, DrawsNothingAndTakesNoSpaceWithoutANumberAndATwoSidedRange)
{
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"Positive", QStringLiteral("10-20")},
        {"", QStringLiteral("10-20")},
        {"150", QStringLiteral("<200")},
        {"8", QStringLiteral(">5")},
        {"1", QStringLiteral("Negative")},
        {"1", QStringLiteral("   ")},
        {"1", std::nullopt},
        {"15", QStringLiteral("10-10")},
        {"15", QStringLiteral("20-10")},
    };
    for (const auto &[value, range] : cases) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(RangeIndicatorBar::compute(QString::fromLatin1(value), range));
        EXPECT_EQ(RangeIndicatorBar(QString::fromLatin1(value), range).sizeHint(), QSize(0, 0));
    }
    EXPECT_EQ(RangeIndicatorBar(QStringLiteral("15"), QStringLiteral("10-20")).sizeHint().height(), 12);
}

class ResultParameterRowTest : public UiTest
{
};

TEST_F(ResultParameterRowTest, MissingUnitOrRangeShowADashAndCriticalChangesTheCard)
{
    ResultParameterRow row(QStringLiteral("Hb"), QString(), std::nullopt);
    EXPECT_EQ(row.unitField()->value(), QStringLiteral("\u2014"));
    EXPECT_EQ(row.rangeField()->value(), QStringLiteral("\u2014"));
    EXPECT_EQ(row.editor()->placeholderText(), QStringLiteral("Enter value"));
    EXPECT_EQ(row.borderColor(), AppTheme::border);
    EXPECT_EQ(row.borderWidth(), 1.0);
    EXPECT_FALSE(row.criticalIcon()->isVisibleTo(&row));

    row.setCritical(true);
    EXPECT_EQ(row.borderColor(), AppTheme::dangerRed);
    EXPECT_EQ(row.borderWidth(), 1.4);
    EXPECT_EQ(row.background(), AppTheme::withOpacity(AppTheme::dangerRed, 0.05));
    EXPECT_TRUE(row.criticalIcon()->isVisibleTo(&row));

    ResultParameterRow withUnit(QStringLiteral("Hb"), QStringLiteral("g/dL"), QStringLiteral("13-17"));
    EXPECT_EQ(withUnit.unitField()->value(), QStringLiteral("g/dL"));
    EXPECT_EQ(withUnit.rangeField()->value(), QStringLiteral("13-17"));
}

TEST_F(ResultParameterRowTest, EveryKeystrokeIsReportedAndADisabledInputTakesNoText)
{
    NavigatorWindow &host = openWindow();
    auto *row = new ResultParameterRow(QStringLiteral("Hb"), QString(), std::nullopt, host.home());
    row->show();
    QSignalSpy changes(row, &ResultParameterRow::valueChanged);
    QSignalSpy enters(row, &ResultParameterRow::enterPressed);
    row->editor()->setFocus();
    QTest::keyClicks(row->editor(), QStringLiteral("12"));
    QTest::keyClick(row->editor(), Qt::Key_Return);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.at(1).at(0).toString(), QStringLiteral("12"));
    EXPECT_EQ(enters.size(), 1);
    EXPECT_EQ(row->inputField()->borderColor(), AppTheme::brandBlue);
    EXPECT_EQ(row->inputField()->borderWidth(), 1.6);

    row->setInputEnabled(false);
    QTest::keyClicks(row->editor(), QStringLiteral("3"));
    EXPECT_EQ(row->editor()->text(), QStringLiteral("12"));
}

} // namespace
} // namespace quorvel::test
