#include "core/theme/app_fonts.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/theme/quorvel_style.h"
#include "core/widgets/text_label.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

namespace quorvel::test {
namespace theme_test {
namespace {

TEST(AppFonts, MontserratIsShippedInItsFourWeights)
{
    ASSERT_TRUE(AppFonts::ensureLoaded());
    for (int weight : {400, 500, 600, 700}) {
        const QFont font = AppTextStyles::body().withWeight(weight).font();
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("Montserrat")) << weight;
        EXPECT_EQ(info.weight(), weight) << "a real face, not a synthetic one";
    }
}

// In a process that has registered no font yet, as at start-up: nothing is registered while a
// hold lasts, and the first call after it registers.
TEST(AppFontsDeathTest, AHoldPutsRegistrationOffUntilItEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto emojiRegistered = [] { return QFontDatabase::families().contains(AppFonts::emoji()); };
            bool held = false;
            {
                const AppFonts::Hold hold;
                held = !AppFonts::ensureLoaded();
                AppFonts::ensureWeight(700);
                held = held && !emojiRegistered()
                    && !QFontDatabase::styles(AppFonts::montserrat()).contains(QStringLiteral("Bold"));
            }
            const bool registered = AppFonts::ensureLoaded() && emojiRegistered();
            std::exit(held && registered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Pixels of the waving hand's warm yellow; a missing glyph (a box) or a plain outline has none.
int warmPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 140 && c.blue() < 110)
                ++count;
        }
    return count;
}

TEST(AppFonts, TheGreetingEmojiIsDrawnInColourByTheBundledFaceAlone)
{
    // Registered with Montserrat itself, so the first text already has it.
    ASSERT_TRUE(AppFonts::ensureLoaded());
    // The emoji face is shipped, holds the emoji and no ordinary character, and comes after
    // DejaVu Sans among Montserrat's fallbacks.
    QFile file(QStringLiteral(":/fonts/noto-emoji/QuorvelEmoji.ttf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QRawFont face(file.readAll(), 24);
    ASSERT_TRUE(face.isValid());
    EXPECT_EQ(face.familyName(), AppFonts::emoji());
    EXPECT_TRUE(face.supportsCharacter(0x1F44Bu));
    for (char32_t c : {U'A', U'z', U'0', U' ', U'\u2022', U'\u26A0'})
        EXPECT_FALSE(face.supportsCharacter(uint(c))) << uint(c);
    // (Qt keeps substitute names in lower case.)
    const QStringList fallbacks = QFont::substitutes(AppFonts::montserrat());
    const qsizetype emojiAt = fallbacks.indexOf(AppFonts::emoji().toLower());
    ASSERT_GE(emojiAt, 0);
    EXPECT_LT(fallbacks.indexOf(AppFonts::fallback().toLower()), emojiAt);

    // Text in a Montserrat style draws the hand in its colours, in every weight the screens use.
    for (int weight : {400, 700}) {
        QImage image(QSize(120, 48), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        drawStyledText(painter, QRectF(image.rect()), Qt::AlignCenter, QStringLiteral("Hi \U0001F44B"),
            AppTextStyles::brandTitle().withSize(24).withWeight(weight));
        painter.end();
        EXPECT_GT(warmPixels(image), 40) << weight;
    }
}

TEST(AppTextStyles, SizesAreInPixelsAndFractionalSizesAreDrawnExactly)
{
    EXPECT_EQ(QFontInfo(AppTextStyles::body().font()).pixelSize(), 14);
    EXPECT_EQ(QFontInfo(AppTextStyles::brandTitle().withSize(24).font()).pixelSize(), 24);
    // 10.5 lies between the two whole sizes: its text is wider than at 10 and narrower than at 11.
    const QString text = QStringLiteral("Offline Mode");
    const qreal at10 = styledTextWidth(text, AppTextStyles::body().withSize(10));
    const qreal at105 = styledTextWidth(text, AppTextStyles::body().withSize(10.5));
    const qreal at11 = styledTextWidth(text, AppTextStyles::body().withSize(11));
    EXPECT_GT(at105, at10);
    EXPECT_LT(at105, at11);
}

TEST(AppTextStyles, ALabelKeepsItsColourWhenDisabled)
{
    QLabel label;
    AppTextStyles::caption().applyTo(&label);
    label.setEnabled(false);
    EXPECT_EQ(label.palette().color(QPalette::Disabled, QPalette::WindowText), AppTheme::muted);
}

struct IconCase
{
    const char *name;
    const char *family;
    char32_t codepoint;
};

void PrintTo(const IconCase &c, std::ostream *os)
{
    *os << c.name;
}

class MaterialIconNames : public ::testing::TestWithParam<IconCase>
{
};

TEST_P(MaterialIconNames, SuffixChoosesTheFontAndTheTableTheGlyph)
{
    const IconCase &c = GetParam();
    const MaterialIcons::Glyph glyph = MaterialIcons::glyph(QString::fromLatin1(c.name));
    ASSERT_TRUE(glyph.isValid()) << c.name;
    EXPECT_EQ(glyph.family, QString::fromLatin1(c.family));
    EXPECT_EQ(glyph.text.toUcs4(), QList<uint> {uint(c.codepoint)});
    // The font really draws that code point.
    const QRawFont raw = QRawFont::fromFont(MaterialIcons::font(glyph, 24));
    EXPECT_TRUE(raw.supportsCharacter(c.codepoint)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Theme, MaterialIconNames,
    ::testing::Values(IconCase {"add", "Material Icons", 0xe145},
        IconCase {"grid_view_rounded", "Material Icons Round", 0xe9b0},
        IconCase {"badge_outlined", "Material Icons Outlined", 0xea67},
        IconCase {"biotech_rounded", "Material Icons Round", 0xea3a},
        // Code points beyond the basic plane (five hex digits).
        IconCase {"goat", "Material Icons", 0x10fffd}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MaterialIcons, UnknownNamesDrawNothing)
{
    EXPECT_FALSE(MaterialIcons::glyph(QStringLiteral("no_such_icon_rounded")).isValid());
    EXPECT_FALSE(MaterialIcons::glyph(QString()).isValid());
    const QImage blank = MaterialIcons::pixmap(QStringLiteral("no_such_icon"), 24, Qt::black).toImage();
    EXPECT_EQ(blank.pixelColor(12, 12).alpha(), 0);
    const QImage drawn = MaterialIcons::pixmap(QStringLiteral("add"), 24, Qt::black).toImage();
    EXPECT_GT(drawn.pixelColor(12, 12).alpha(), 0) << "the plus crosses the middle";
}

TEST(MaterialIcons, EveryNamedVariantIsInItsTable)
{
    // A rounded or outlined name falls back to the filled font only when its own font lacks it.
    for (const char *name : {"people_alt_rounded", "today_rounded", "science_rounded", "description_rounded",
             "add_rounded", "description_outlined", "search_off_rounded", "computer_rounded", "cloud_rounded",
             "draw_rounded", "visibility_off_outlined", "visibility_outlined", "error_outline_rounded",
             "refresh_rounded", "close_rounded", "search_rounded", "chevron_left_rounded", "chevron_right_rounded"}) {
        const MaterialIcons::Glyph glyph = MaterialIcons::glyph(QString::fromLatin1(name));
        EXPECT_TRUE(glyph.isValid()) << name;
        EXPECT_NE(glyph.family, QStringLiteral("Material Icons")) << name << " fell back to the filled font";
    }
}

TEST(AppTheme, StyleSheetHasEveryTokenFilledIn)
{
    const ThemeData theme = AppTheme::light();
    EXPECT_FALSE(theme.styleSheet.contains(QLatin1Char('@'))) << "a token without a value";
    EXPECT_TRUE(theme.styleSheet.contains(QStringLiteral("#1e6bf1"))) << "the brand blue";
    EXPECT_EQ(theme.palette.color(QPalette::Highlight), AppTheme::brandBlue);
    EXPECT_EQ(theme.palette.color(QPalette::Window), AppTheme::white);
    EXPECT_EQ(QFontInfo(theme.font).family(), QStringLiteral("Montserrat"));
}

TEST(AppTheme, ApplyingInstallsFontPaletteStyleAndTooltipDelay)
{
    AppTheme::light().apply();
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Montserrat"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Text), AppTheme::ink);
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);
    EXPECT_EQ(qApp->styleSheet(), AppTheme::light().styleSheet);
}

} // namespace
} // namespace theme_test
} // namespace quorvel::test

namespace quorvel {
namespace theme_test {

// The theme's check box, drawn by the style under the application's style sheet: 18 pixels,
// brand blue with a white tick when on, white with a grey border when off.
TEST(QuorvelStyle, CheckBoxesAreTheThemesInEveryState)
{
    AppTheme::light().apply();
    struct Case
    {
        const char *name;
        Qt::CheckState state;
        QColor centre;
        QColor edge;
    };
    const Case cases[] = {
        {"on", Qt::Checked, Qt::white, AppTheme::brandBlue},
        {"off", Qt::Unchecked, Qt::white, AppTheme::muted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QCheckBox box;
        box.setCheckState(c.state);
        box.resize(box.sizeHint());
        box.show();
        QStyleOptionButton option;
        option.initFrom(&box);
        const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        EXPECT_EQ(indicator.size(), QSize(QuorvelStyle::kCheckBoxSize, QuorvelStyle::kCheckBoxSize));
        const QImage image = box.grab().toImage();
        // The tick crosses the box's middle from the lower left; the edge is 1 pixel in.
        const QPoint tick(indicator.left() + 7, indicator.top() + 12);
        const QPoint edge(indicator.left() + 1, indicator.center().y());
        if (c.state == Qt::Checked)
            EXPECT_EQ(image.pixelColor(tick), QColor(Qt::white)) << "a white tick";
        else
            EXPECT_EQ(image.pixelColor(indicator.center()), c.centre);
        EXPECT_EQ(image.pixelColor(edge).rgb(), c.edge.rgb());
    }
}

} // namespace theme_test
} // namespace quorvel
