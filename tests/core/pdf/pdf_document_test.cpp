/*
 * Tests the PDF layout engine by checking the pages it lays out and, where outside tools are
 * installed, the PDF it writes. A Document takes header and footer callbacks plus body blocks, and
 * `pages()` returns LaidOutPage values whose placed blocks are walked with `visit`. The same
 * document is turned into bytes with `toPdf()` or sent to a QPrinter with `print()`. Most checks
 * read the layout data directly. Checks of rendered output run last and skip the test when text
 * extraction or barcode tools are absent. Helpers build a numbered two-column table and a
 * report-like page setup.
 */
#include "core/pdf/pdf_document.h"
#include "core/pdf/pdf_qr.h"
#include "core/pdf/pdf_table.h"

#include "support/pdf_inspection.h"
#include "support/qt_printers.h"

#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorvel::pdf {
namespace {

using test::pdfPagesText;
using test::pdfWords;

// The texts of every Text block on a page, in drawing order, with their rectangles.
QList<std::pair<QString, QRectF>> textsOn(const LaidOutPage &page)
{
    QList<std::pair<QString, QRectF>> texts;
    // `visit` reports containers such as boxes, rows and tables as well as their contents, so the
    // cast keeps only the leaf Text blocks.
    page.visit([&](const Block &block, const QRectF &rect) {
        if (const auto *t = dynamic_cast<const Text *>(&block))
            texts.append({t->text(), rect});
    });
    return texts;
}

// Counts exact matches only, so "Row 1" does not count a text reading "Row 10".
qsizetype countText(const LaidOutPage &page, const QString &text)
{
    qsizetype n = 0;
    for (const auto &[t, rect] : textsOn(page))
        n += t == text ? 1 : 0;
    return n;
}

// With zero rows the table has only its header row, which the heading test uses to measure the
// header's height on its own.
std::shared_ptr<Table> numberedTable(int rows, const QString &longCell = {})
{
    TableStyle style;
    style.columnFactors = {3, 1};
    style.cellPadding = QMarginsF(8, 7, 8, 7);
    style.headerFill = QColor(0x1E6BF1);
    // Only odd rows get a fill; even rows return nullopt and stay unfilled.
    style.rowFill = [](int i) { return i % 2 ? std::optional<QColor>(QColor(0xFAFBFD)) : std::nullopt; };
    std::vector<Table::Cells> body;
    for (int i = 0; i < rows; ++i) {
        // When `longCell` is given, only row 1's name cell is replaced by it; every other row
        // reads "Row i" with its number as the value.
        body.push_back({text(i == 1 && !longCell.isEmpty() ? longCell : QStringLiteral("Row %1").arg(i), {}),
            text(QString::number(i), {})});
    }
    return std::make_shared<Table>(
        style, Table::Cells {text(QStringLiteral("NAME"), {}), text(QStringLiteral("VALUE"), {})}, std::move(body));
}

// A header of 200 points on page 1 and 20 after it; "Page n of N" in the footer.
Document reportLikeDocument()
{
    // Top margin 0 and side margins 32, so the body is the A4 width less 64 and starts at y 0 plus
    // whatever the header takes.
    Document document(PageFormat {PageFormat::a4(), QMarginsF(32, 0, 32, 24)});
    document.setHeader([](const PageInfo &page) -> BlockPtr {
        // Page 1 loses 200 points to the letterhead and later pages lose 20, which is why the
        // second page's first body block starts at y 20.
        return page.pageNumber == 1 ? box(text(QStringLiteral("LETTERHEAD"), {14, true}), {.height = 200}) : vgap(20);
    });
    document.setFooter([](const PageInfo &page) {
        // The footer reads `pageCount`, so the total number of pages must be known before any
        // footer text is final.
        return text(QStringLiteral("Page %1 of %2").arg(page.pageNumber).arg(page.pageCount), {8});
    });
    return document;
}

TEST(PdfDocumentTest, LongTableContinuesWithItsHeaderAndRowsInOrder)
{
    Document document = reportLikeDocument();
    document.addBody(vgap(12));
    document.addBody(numberedTable(90));
    const QList<LaidOutPage> &pages = document.pages();
    ASSERT_GE(pages.size(), 3);

    int nextRow = 0;
    for (const LaidOutPage &page : pages) {
        SCOPED_TRACE(page.info.pageNumber);
        EXPECT_EQ(page.info.pageCount, pages.size());
        // Each page carries exactly one footer whose total agrees with the real number of pages.
        EXPECT_EQ(countText(page, QStringLiteral("Page %1 of %2").arg(page.info.pageNumber).arg(pages.size())), 1);
        EXPECT_EQ(countText(page, QStringLiteral("NAME")), 1) << "the header row repeats on every page";
        EXPECT_EQ(countText(page, QStringLiteral("LETTERHEAD")), page.info.pageNumber == 1 ? 1 : 0);
        for (const PlacedBlock &placed : page.body) {
            EXPECT_FALSE(placed.clipped);
            // The 1e-6 slack absorbs floating-point rounding where a block ends exactly on the
            // footer's top edge.
            EXPECT_LE(placed.rect.bottom(), page.footer->rect.top() + 1e-6) << "body never runs into the footer";
            if (const auto *table = dynamic_cast<const Table *>(placed.block.get())) {
                // Each page holds one slice of the table. Its first row index must equal the rows
                // already seen, so slices neither skip nor repeat rows; the running total must
                // reach 90.
                EXPECT_EQ(table->firstRowIndex(), nextRow) << "rows go on where the last page stopped";
                nextRow += table->rowCount();
            }
        }
    }
    EXPECT_EQ(nextRow, 90);
    EXPECT_DOUBLE_EQ(pages[1].body.first().rect.top(), 20) << "later pages start under the 20-point band";

    const auto text = pdfPagesText(document.toPdf());
    // The layout checks above have already run, so a missing pdftotext only skips the checks on
    // the rendered text.
    if (!text)
        GTEST_SKIP() << "pdftotext missing";
    ASSERT_EQ(text->size(), pages.size());
    for (qsizetype i = 0; i < text->size(); ++i) {
        EXPECT_TRUE((*text)[i].contains(QStringLiteral("Page %1 of %2").arg(i + 1).arg(pages.size()))) << i;
        EXPECT_TRUE((*text)[i].contains(QStringLiteral("NAME"))) << i;
    }
}

// A heading over a table, after a filler that leaves `room` points of page 1: the heading stays
// on page 1 only with the table's header row and first two rows under it.
TEST(PdfDocumentTest, AHeadingGoesToTheNextPageUnlessItsTableHeaderAndFirstRowsFitUnderIt)
{
    const double heading = 30;
    const double gap = 8;
    const double width = PageFormat::a4().width() - 64;
    // A header-only table gives the header height. Subtracting it from a one-row table gives
    // `row`, which the cases take as the height of every row.
    const double header = numberedTable(0)->layout(width).height();
    const double row = numberedTable(1)->layout(width).height() - header;
    const struct
    {
        const char *name;
        double room;
        int rows;
        bool headingStays;
        int rowsOnFirstPage;
    } cases[] = {
        {"room for the heading alone", heading + 2, 6, false, 0},
        {"the heading and the header row", heading + gap + header + 1, 6, false, 0},
        {"the heading, header and one row", heading + gap + header + row + 1, 6, false, 0},
        {"the heading, header and two rows", heading + gap + header + 2 * row + 1, 6, true, 2},
        {"three rows fit, three go on", heading + gap + header + 3 * row + 1, 6, true, 3},
        {"a one-row table that fits whole", heading + gap + header + row + 1, 1, true, 1},
        {"a one-row table that does not", heading + gap + header + 1, 1, false, 0},
    };
    // Each case's `room` has one point of slack. For example, heading + gap + header + 2·row + 1
    // fits the heading with two rows, and the other four move to page 2.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Document document(PageFormat {PageFormat::a4(), QMarginsF(32, 0, 32, 0)});
        // Top and bottom margins are 0, so this filler leaves exactly `room` points at the foot of
        // page 1.
        document.addBody(box(nullptr, {.height = PageFormat::a4().height() - c.room}));
        // The final 2 is the number of table rows that must fit under the heading for it to stay.
        // A one-row table only needs its single row, as its two cases show.
        document.addBody(std::make_shared<KeepWithNext>(
            box(text(QStringLiteral("HEADING"), {14, true}), {.height = heading}), gap, numberedTable(c.rows), 2));
        const QList<LaidOutPage> &pages = document.pages();
        // A table that fits whole stays on one page; otherwise the rest continues on a second
        // page.
        ASSERT_EQ(pages.size(), c.rowsOnFirstPage == c.rows ? 1 : 2);
        EXPECT_EQ(countText(pages[0], QStringLiteral("HEADING")), c.headingStays ? 1 : 0);
        int onFirst = 0;
        int all = 0;
        for (qsizetype p = 0; p < pages.size(); ++p) {
            int here = 0;
            for (int i = 0; i < c.rows; ++i)
                here += int(countText(pages[p], QStringLiteral("Row %1").arg(i)));
            all += here;
            onFirst += p == 0 ? here : 0;
            // Wherever a slice of the table lands, the header row is repeated above it; a page
            // with none of its rows has no header.
            EXPECT_EQ(countText(pages[p], QStringLiteral("NAME")), here > 0 ? 1 : 0)
                << "a header row wherever the table stands";
        }
        EXPECT_EQ(onFirst, c.rowsOnFirstPage);
        EXPECT_EQ(all, c.rows) << "no row lost or repeated";
    }

    // A heading and table higher than a whole page still start on it and go on on the next.
    Document tall(PageFormat {PageFormat::a4(), QMarginsF(32, 0, 32, 0)});
    // With no filler there is no earlier page to push to, so the heading and the first row stay on
    // page 1 even though the table cannot fit.
    tall.addBody(
        std::make_shared<KeepWithNext>(text(QStringLiteral("HEADING"), {14, true}), gap, numberedTable(80), 2));
    ASSERT_GE(tall.pages().size(), 2);
    EXPECT_EQ(countText(tall.pages()[0], QStringLiteral("HEADING")), 1);
    EXPECT_EQ(countText(tall.pages()[0], QStringLiteral("Row 0")), 1);
}

TEST(PdfDocumentTest, FooterThatGrowsWithThePageCountIsLaidOutAgain)
{
    // With one page the footer is small; from two pages on it is 300 points high, which pushes
    // the body onto a third page: the count only settles on the second layout.
    Document document(PageFormat {PageFormat::a4(), QMarginsF(32, 0, 32, 24)});
    document.setFooter([](const PageInfo &page) -> BlockPtr {
        return box(text(QStringLiteral("Page %1 of %2").arg(page.pageNumber).arg(page.pageCount), {8}),
            {.height = page.pageCount > 1 ? 300.0 : 20.0});
    });
    // Four 260-point boxes. With the 20-point footer, three fit on page 1 and the fourth spills,
    // giving two pages. At two pages the 300-point footer leaves room for only one box per page,
    // so four pages, and another pass at four pages confirms the count.
    for (int i = 0; i < 4; ++i)
        document.addBody(box(nullptr, {.height = 260}));
    const QList<LaidOutPage> &pages = document.pages();
    ASSERT_EQ(pages.size(), 4);
    for (const LaidOutPage &page : pages)
        EXPECT_EQ(countText(page, QStringLiteral("Page %1 of 4").arg(page.info.pageNumber)), 1);
}

TEST(PdfDocumentTest, BlocksHigherThanAPageAreNeitherLostNorRepeated)
{
    // Several thousand words, far more than one page can hold in a cell.
    const QString longCell = QStringLiteral("word ").repeated(4000);
    Document document = reportLikeDocument();
    // A 2000-point box is taller than any page's body, so it is drawn alone on page 1 and clipped.
    document.addBody(box(text(QStringLiteral("TALL"), {}), {.height = 2000}));
    document.addBody(numberedTable(3, longCell));
    document.addBody(text(QStringLiteral("AFTER"), {}));
    const QList<LaidOutPage> &pages = document.pages();
    ASSERT_GE(pages.size(), 5);

    // A box that cannot be cut is drawn alone and cut off at the page's end.
    EXPECT_TRUE(pages[0].body.first().clipped);
    EXPECT_EQ(countText(pages[0], QStringLiteral("TALL")), 1);
    // The table's huge second row goes on from page to page inside its cell, in order, whole.
    QString continued;
    // The table starts on the second page, and every page after it must repeat the header row and
    // hold nothing clipped.
    for (const LaidOutPage &page : pages.mid(1)) {
        SCOPED_TRACE(page.info.pageNumber);
        EXPECT_EQ(countText(page, QStringLiteral("NAME")), 1);
        for (const PlacedBlock &placed : page.body)
            EXPECT_FALSE(placed.clipped);
        for (const auto &[t, rect] : textsOn(page)) {
            if (t.startsWith(QStringLiteral("word"))) {
                // The joined pieces equal the whole cell only if the split text, taken in page
                // order, loses and doubles nothing.
                continued += t;
                EXPECT_LE(rect.bottom(), page.bodyArea.bottom() + 1e-6);
            }
        }
    }
    EXPECT_EQ(continued, longCell);
    EXPECT_EQ(countText(pages[1], QStringLiteral("Row 0")), 1);
    EXPECT_EQ(countText(pages.last(), QStringLiteral("Row 2")), 1);
    EXPECT_EQ(countText(pages.last(), QStringLiteral("AFTER")), 1);
}

TEST(PdfDocumentTest, RowsShareTheirWidthFixedThenNaturalThenByFactor)
{
    auto fixed = std::make_shared<Gap>(0, 10);
    auto natural = text(QStringLiteral("Natural"), {10});
    auto three = std::make_shared<Gap>(0, 5);
    auto two = std::make_shared<Gap>(0, 5);
    Row r({RowItem::fixed(fixed, 120), RowItem::gap(16), RowItem::natural(natural), RowItem::flex(three, 3),
        RowItem::flex(two, 2)});
    // 531.28 is the A4 width 595.28 less the two 32-point margins.
    const QSizeF size = r.layout(531.28);
    EXPECT_DOUBLE_EQ(size.width(), 531.28);
    EXPECT_DOUBLE_EQ(size.height(), natural->size().height());
    // Width left after the fixed item, the 16-point gap and the text's natural width; the two flex
    // items split it 3 to 2.
    const double free = 531.28 - 120 - 16 - natural->size().width();
    QList<QRectF> rects;
    r.visit([&](const Block &, const QRectF &rect) { rects.append(rect); }, QPointF(0, 0));
    // Six rectangles: the row itself first, then its five items in order. Index 3 is the natural
    // text at 120 + 16 = 136.
    ASSERT_EQ(rects.size(), 6);
    EXPECT_DOUBLE_EQ(rects[3].left(), 136);
    EXPECT_NEAR(rects[4].left(), 136 + natural->size().width(), 1e-9);
    // The flex-3 item's width is measured as the distance to the next item's left edge. For
    // example, with 300 points free it gets 180.
    EXPECT_NEAR(rects[5].left() - rects[4].left(), free * 3 / 5, 1e-9);
}

TEST(PdfDocumentTest, TextWrapsAlignsAndSpacesLetters)
{
    Text narrow(QStringLiteral("A lab name long enough to wrap over several lines"), {14, true});
    const QSizeF wrapped = narrow.layout(120);
    EXPECT_LE(wrapped.width(), 120);
    EXPECT_GE(narrow.lineCount(), 3);

    Text plain(QStringLiteral("PATIENT DETAILS"), {7, true});
    Text spaced(QStringLiteral("PATIENT DETAILS"), {7, true, Qt::black, 0.6});
    const double plainWidth = plain.layout(kUnbounded).width();
    // "PATIENT DETAILS" has 15 characters, so 0.6 points of spacing each adds about 9 points; 0.5
    // allows for rounding.
    EXPECT_NEAR(spaced.layout(kUnbounded).width() - plainWidth, 15 * 0.6, 0.5);

    // A word longer than the line breaks inside it instead of running out of the box.
    Text unbroken(QStringLiteral("x").repeated(500), {9});
    EXPECT_LE(unbroken.layout(60).width(), 60);

    // `CrossAlign::end` pushes each child to the column's right edge. Index 0 of the visited rects
    // is the column, and indices 1 and 2 are its two texts.
    Column right({text(QStringLiteral("Report Status: Completed"), {8}), text(QStringLiteral("Page 1 of 2"), {8})},
        CrossAlign::end, true);
    right.layout(200);
    QList<QRectF> rects;
    right.visit([&](const Block &, const QRectF &rect) { rects.append(rect); }, QPointF(0, 0));
    EXPECT_DOUBLE_EQ(rects[1].right(), 200);
    EXPECT_DOUBLE_EQ(rects[2].right(), 200);
}

TEST(PdfDocumentTest, PicturesKeepTheirAspectCentredInTheirBox)
{
    struct Case
    {
        QSize image;
        QSizeF box;
        QRectF expected;
    };
    // The image is scaled to fit its box with its aspect ratio kept, then centred. 200×100 in
    // 38×38 scales by 0.19 to 38×19, offset (38 − 19)/2 = 9.5 down. 100×400 in 110×28 becomes 7×28
    // at (110 − 7)/2 = 51.5. 10×10 is scaled up to 28×28 at 31.
    const Case cases[] = {
        {{200, 100}, {38, 38}, QRectF(0, 9.5, 38, 19)},
        {{100, 400}, {110, 28}, QRectF(51.5, 0, 7, 28)},
        {{10, 10}, {90, 28}, QRectF(31, 0, 28, 28)},
    };
    for (const Case &c : cases) {
        QImage image(c.image, QImage::Format_ARGB32);
        image.fill(Qt::red);
        EXPECT_EQ(Picture(image, c.box).fittedRect(), c.expected);
    }
    // A null image still takes up its box's size in the layout, but draws nothing.
    Picture missing(QImage(), {38, 38});
    EXPECT_EQ(missing.layout(500), QSizeF(38, 38)) << "a missing picture keeps its place";
    EXPECT_TRUE(missing.fittedRect().isEmpty());
}

TEST(PdfDocumentTest, FontsAreEmbeddedAndSymbolsComeFromTheFallback)
{
    Document document;
    // The dash and the warning sign test characters outside the main font; the check below expects
    // the fallback font to supply the sign.
    document.addBody(text(QStringLiteral("Montserrat — ⚠ CRITICAL"), {12}));
    document.addBody(text(QStringLiteral("Bold"), {12, true}));
    const QByteArray pdf = document.toPdf();
    const auto fonts = test::pdfFonts(pdf);
    const auto text = pdfPagesText(pdf);
    if (!fonts || !text)
        GTEST_SKIP() << "poppler-utils missing";
    QStringList names;
    for (const test::PdfFont &font : *fonts) {
        // Every font in the PDF must be embedded, regular, bold and fallback alike.
        EXPECT_TRUE(font.embedded) << font.name.toStdString();
        names << font.name;
    }
    const QString all = names.join(QLatin1Char(' '));
    EXPECT_TRUE(all.contains(QStringLiteral("Montserrat-Regular"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Montserrat-Bold"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("DejaVuSans"))) << "the warning sign" << all.toStdString();
    EXPECT_TRUE(text->first().contains(QStringLiteral("Montserrat — ⚠ CRITICAL")));
}

TEST(PdfDocumentTest, PrinterAndFileGetTheSameLayout)
{
    // Builds a fresh document each time, so the file and the printer each go through their own
    // layout.
    auto build = [] {
        Document document = reportLikeDocument();
        document.addBody(row({RowItem::flex(text(QStringLiteral("Left"), {15, true})),
            RowItem::natural(text(QStringLiteral("Right"), {8}))}));
        return document;
    };
    const QByteArray file = build().toPdf();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("printed.pdf"));
    // A high-resolution printer has a different device resolution from the file path. Word
    // positions still have to agree within half a point.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    Document printed = build();
    ASSERT_TRUE(printed.print(printer));
    QFile output(path);
    ASSERT_TRUE(output.open(QIODevice::ReadOnly));
    const QByteArray printedBytes = output.readAll();

    const auto fileWords = pdfWords(file);
    const auto printedWords = pdfWords(printedBytes);
    if (!fileWords || !printedWords)
        GTEST_SKIP() << "pdftotext missing";
    ASSERT_EQ(fileWords->size(), printedWords->size());
    for (qsizetype i = 0; i < fileWords->size(); ++i) {
        EXPECT_EQ((*fileWords)[i].text, (*printedWords)[i].text);
        // Words are compared pairwise in extraction order, so both outputs must hold the same
        // words in the same sequence.
        EXPECT_NEAR((*fileWords)[i].box.left(), (*printedWords)[i].box.left(), 0.5) << i;
        EXPECT_NEAR((*fileWords)[i].box.top(), (*printedWords)[i].box.top(), 0.5) << i;
    }
    // "Right" ends at the right margin: 595.28 - 32.
    const auto right = std::find_if(
        fileWords->begin(), fileWords->end(), [](const test::PdfWord &w) { return w.text == QLatin1String("Right"); });
    ASSERT_NE(right, fileWords->end());
    // 1.5 points of slack, because the extracted word box ends at the glyph's advance rather than
    // its ink.
    EXPECT_NEAR(right->box.right(), 595.28 - 32, 1.5) << "to within the last glyph's side bearing";
}

TEST(PdfDocumentTest, QrCodesAreVectorsThatDecodeToTheirText)
{
    const QString link = QStringLiteral("https://verify.quorvel.app/report?id=5f0c2a8e-1b7d-4e59-9c1a-3d2f6b8a7e10");
    const QrMatrix matrix = QrMatrix::encode(link, QrMatrix::ErrorCorrection::low);
    ASSERT_FALSE(matrix.isEmpty());
    // The side is 17 + 4 × version modules, so it always leaves a remainder of 1 when divided by
    // 4.
    EXPECT_EQ(matrix.size % 4, 1) << "a QR code is 17 + 4 x version modules wide";
    // The top-left finder square is dark at its corner (0,0) and at (6,6), and the light separator
    // around it is at (7,7).
    EXPECT_TRUE(matrix.isDark(0, 0) && matrix.isDark(6, 6) && !matrix.isDark(7, 7)) << "finder pattern";
    // Text beyond the largest symbol's capacity gives an empty matrix rather than an error.
    EXPECT_TRUE(QrMatrix::encode(QStringLiteral("x").repeated(8000), QrMatrix::ErrorCorrection::low).isEmpty());

    Document document;
    document.addBody(box(std::make_shared<QrCode>(link, 72, Qt::black), {.padding = QMarginsF(7, 7, 7, 7)}));
    const QByteArray pdf = document.toPdf();
    // The QR code must be drawn as vector paths, so the PDF contains no image object.
    EXPECT_FALSE(pdf.contains("/Subtype /Image")) << "drawn as vector squares, not as a picture";
    // The first page is rasterised at 150 dpi so a barcode reader can decode it back to the same
    // text.
    const auto png = test::pdfPagePng(pdf, 1, 150);
    if (!png || !test::hasProgram(QStringLiteral("zbarimg")))
        GTEST_SKIP() << "pdftoppm or zbarimg missing";
    EXPECT_EQ(test::decodeQrCodes(*png), QStringList {link});
}

} // namespace
} // namespace quorvel::pdf
