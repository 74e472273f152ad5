// The receipt as a reader sees it: its words where the page puts them (pdftotext), its fonts
// (pdffonts) and its colours (pdftoppm), over invoices with and without the optional sections,
// long names, and more items than a page holds.

#include "features/billing/presentation/pdf/invoice_pdf_builder.h"
#include "support/pdf_inspection.h"
#include "support/qt_printers.h"
#include "support/sample_receipt.h"
#include "support/test_support.h"

#include <QImage>

#include <functional>

#include <gtest/gtest.h>

namespace quorvel::test {
namespace invoice_pdf_builder_test {
namespace {

// The creation time shared with the sample invoice, so payments dated with it print the same date
// as the invoice.
const QDateTime kCreated = kSampleInvoiceCreated;
constexpr double kPageWidth = 595.28;
constexpr double kRight = kPageWidth - InvoicePdfBuilder::kMargin;

ReceiptLab sunrise()
{
    return receiptLabFrom(QStringLiteral("Sunrise Lab"), QStringLiteral("12 Hill Road"), QStringLiteral("555 0100"));
}

// Builds the receipt's content from the invoice and lab, then waits on the builder's task for the
// PDF bytes; the default lab is the one whose name, address and phone the assertions below expect.
QByteArray receiptPdf(const Invoice &invoice, const ReceiptLab &lab = sunrise())
{
    return runTask(InvoicePdfBuilder::build(buildReceiptContent(invoice, lab)));
}

// One page's text as pdftotext reads it, with the positioned words that fell on that page.
struct Page
{
    QStringList lines; // trimmed, blanks collapsed, empty lines dropped
    QList<PdfWord> words;

    // Returns the nth (zero-based) word whose text matches exactly, or null; nth counts down only
    // on a match because && stops before the decrement otherwise, so nth 1 skips the first match
    // and returns the second.
    const PdfWord *word(const QString &text, int nth = 0) const
    {
        for (const PdfWord &w : words) {
            if (w.text == text && nth-- == 0)
                return &w;
        }
        return nullptr;
    }
    // Compares against a whole simplified line, so it also checks which words share a row.
    bool hasLine(const QString &line) const { return lines.contains(line); }
    // A substring search over all lines, used where a text must not appear anywhere on the page.
    bool mentions(const QString &text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(text); });
    }
};

// The pages of a receipt, or none when poppler's tools are missing.
std::optional<QList<Page>> readPages(const QByteArray &pdf)
{
    const std::optional<QStringList> texts = pdfPagesText(pdf);
    const std::optional<QList<PdfWord>> words = pdfWords(pdf);
    // Either tool failing yields no pages, so the caller skips instead of failing.
    if (!texts || !words)
        return std::nullopt;
    QList<Page> pages;
    for (const QString &text : *texts) {
        // Pages whose text is only whitespace are not kept.
        if (text.trimmed().isEmpty())
            continue;
        Page page;
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            // simplified() trims and collapses each run of whitespace to one space, so column gaps
            // vanish: "CBC      1500" becomes "CBC 1500".
            const QString simple = line.simplified();
            if (!simple.isEmpty())
                page.lines << simple;
        }
        pages << page;
    }
    for (const PdfWord &w : *words) {
        // Word page numbers are one-based; a word whose page lies outside the kept pages is
        // dropped.
        if (w.page >= 1 && w.page <= pages.size())
            pages[w.page - 1].words << w;
    }
    return pages;
}

// Pixels of a page drawn at 144 dpi inside `points` (page points) that `match`.
int countPixels(const QImage &image, const QRectF &points, const std::function<bool(const QColor &)> &match)
{
    int count = 0;
    // At 144 dpi one point is two pixels (144 / 72), so the rectangle is doubled: a box from x 100
    // to 110 points scans pixel columns 200 to 219, the right and bottom edges excluded.
    for (int x = int(points.left() * 2); x < int(points.right() * 2); ++x) {
        for (int y = int(points.top() * 2); y < int(points.bottom() * 2); ++y)
            count += match(image.pixelColor(x, y)) ? 1 : 0;
    }
    return count;
}

// From the left of a totals line's label to the right margin.
QRectF totalsLine(const PdfWord &label)
{
    // Spans the label's height from its left edge to the right margin, covering the label and its
    // right-aligned amount.
    return QRectF(QPointF(label.box.left(), label.box.top()), QPointF(kRight, label.box.bottom()));
}

// Declares pagesRead and a reference named pages to its list; GTEST_SKIP returns from the test
// body when the tools are missing, so the reference is only bound when pages were read.
#define READ_PAGES(pages, pdf)                                                                                         \
    const std::optional<QList<Page>> pages##Read = readPages(pdf);                                                     \
    if (!pages##Read) {                                                                                                \
        GTEST_SKIP() << "pdftotext missing";                                                                           \
    }                                                                                                                  \
    const QList<Page> &pages = *pages##Read

TEST(InvoicePdf, LaysOutTheFullReceiptOnOnePageWithItsTextsWhereThePagePutsThem)
{
    // The sample's three items sum to 2312.50 (1500 + 12.50 + 800); less the discount of 50 the
    // total is 2262.50, the two payments add to 1200, and 1062.50 is due, as the expected lines
    // below spell out.
    Invoice invoice = sampleReceiptInvoice();
    invoice.discountAmount = 50;
    invoice.payments = {{1000, QStringLiteral("Card"), kCreated, QStringLiteral("front desk")},
        {200, QStringLiteral("Cash"), kCreated, std::nullopt}};
    invoice.notes = QStringLiteral("Collect on Monday");
    READ_PAGES(pages, receiptPdf(invoice));
    ASSERT_EQ(pages.size(), 1);
    const Page &page = pages.first();
    const QString date = QStringLiteral("Mar 7, 2025");

    // The lab's name and the title share the first row, so pdftotext joins them into one line.
    EXPECT_EQ(page.lines.value(0), QStringLiteral("Sunrise Lab INVOICE"));
    EXPECT_TRUE(page.hasLine(QStringLiteral("12 Hill Road INV-00012")));
    EXPECT_TRUE(page.hasLine(QStringLiteral("555 0100"))) << page.lines.join(QLatin1Char('|')).toStdString();
    // The date only has to appear inside some line; the payment lines further down also start with
    // it.
    EXPECT_TRUE(page.mentions(date));
    for (const char *line :
        {"BILLED TO", "Amelia Hart", "PT-00012", "TEST / ITEM AMOUNT", "CBC 1500", "Lipid Profile 12.50", "HbA1c 800",
            "Subtotal 2312.50", "Discount -50", "Total 2262.50", "Paid 1200", "Due 1062.50", "PAYMENT HISTORY",
            "Mar 7, 2025 · Card (front desk) 1000", "Mar 7, 2025 · Cash 200", "NOTES", "Collect on Monday"})
        EXPECT_TRUE(page.hasLine(QString::fromUtf8(line))) << line;

    // The lab at the left margin, the invoice's column against the right one.
    const PdfWord *lab = page.word(QStringLiteral("Sunrise"));
    const PdfWord *title = page.word(QStringLiteral("INVOICE"));
    ASSERT_TRUE(lab && title);
    // Word boxes are compared with the margins within 1.5 points.
    EXPECT_NEAR(lab->box.left(), InvoicePdfBuilder::kMargin, 1.5);
    EXPECT_NEAR(title->box.right(), kRight, 1.5);
    EXPECT_NEAR(page.word(QStringLiteral("INV-00012"))->box.right(), kRight, 1.5);
    EXPECT_NEAR(lab->box.top(), InvoicePdfBuilder::kMargin, 6) << "the header starts at the top margin";

    // Item amounts right-aligned inside their cell (8 of padding); the totals block 220 wide at
    // the right edge, its labels at its left.
    EXPECT_NEAR(page.word(QStringLiteral("1500"))->box.right(), kRight - 8, 1.5);
    // The amount with decimals ends at the same x as the whole one, so amounts align on their
    // right edge whatever their length.
    EXPECT_NEAR(page.word(QStringLiteral("12.50"))->box.right(), kRight - 8, 1.5);
    EXPECT_NEAR(page.word(QStringLiteral("CBC"))->box.left(), InvoicePdfBuilder::kMargin + 8, 1.5);
    // The totals block's left edge is the right margin minus its width, and its labels start
    // there.
    EXPECT_NEAR(page.word(QStringLiteral("Subtotal"))->box.left(), kRight - InvoicePdfBuilder::kTotalsWidth, 1.5);
    EXPECT_NEAR(page.word(QStringLiteral("2312.50"))->box.right(), kRight, 1.5);
    EXPECT_NEAR(page.word(QStringLiteral("1062.50"))->box.right(), kRight, 1.5);

    // Top to bottom in the receipt's order.
    QList<double> tops;
    // Each first word's top must not decrease in this order; page.word is dereferenced directly,
    // so every one of these words must be on the page.
    for (const char *w : {"INVOICE", "BILLED", "TEST", "Subtotal", "Due", "PAYMENT", "NOTES"})
        tops << page.word(QString::fromLatin1(w))->box.top();
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
    // The totals start more than 12 points below the last item's bottom, leaving a gap after the
    // table.
    EXPECT_GT(page.word(QStringLiteral("Subtotal"))->box.top(), page.word(QStringLiteral("HbA1c"))->box.bottom() + 12);
}

TEST(InvoicePdf, OptionalLinesAndSectionsAppearOnlyWithTheirContent)
{
    // Each case sets the lab's three fields, the notes, the discount and the payments; present
    // lines must match whole lines, while absent texts must not occur anywhere.
    const struct
    {
        const char *name;
        std::optional<QString> labName, address, phone, notes;
        double discount;
        QList<Payment> payments;
        QStringList present, absent;
    } cases[] = {
        {"no profile: the product's name, no contact lines", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0,
            {}, {"Quorvel INVOICE"}, {"PAYMENT HISTORY", "NOTES", "Discount"}},
        {"an empty address and a phone: only the phone", QStringLiteral("Sunrise Lab"), QString(),
            QStringLiteral("555 0100"), QString(), 0, {}, {"Sunrise Lab INVOICE", "555 0100 INV-00012"}, {"NOTES"}},
        {"a discount and a payment without a note", QStringLiteral("Sunrise Lab"), std::nullopt, std::nullopt,
            std::nullopt, 50, {{2262.5, QStringLiteral("UPI"), kCreated, QString()}},
            {"Discount -50", "Due 0", "PAYMENT HISTORY", "Mar 7, 2025 · UPI 2262.50"}, {"NOTES", "("}},
        {"notes without payments", QStringLiteral("Sunrise Lab"), std::nullopt, std::nullopt,
            QStringLiteral("Fasting sample"), 0, {}, {"NOTES", "Fasting sample", "Due 2312.50"},
            {"PAYMENT HISTORY", "Discount"}},
    };
    // With no lab name the product's name heads the page; an empty address beside a phone leaves
    // only the phone, sharing its row with the invoice id; a payment of 2262.5 equals the
    // discounted total (2312.50 - 50), so Due is 0 and the note-less payment has no "("; notes
    // alone leave the full 2312.50 due.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh sample, so one case's changes do not carry into the next.
        Invoice invoice = sampleReceiptInvoice();
        invoice.discountAmount = c.discount;
        invoice.payments = c.payments;
        invoice.notes = c.notes;
        READ_PAGES(pages, receiptPdf(invoice, receiptLabFrom(c.labName, c.address, c.phone)));
        ASSERT_EQ(pages.size(), 1);
        for (const QString &line : c.present)
            EXPECT_TRUE(pages[0].hasLine(line)) << line.toStdString();
        for (const QString &text : c.absent)
            EXPECT_FALSE(pages[0].mentions(text)) << text.toStdString();
        // Without any lab contact line the invoice id has nothing beside it and forms the second
        // line alone.
        if (!c.address && !c.phone && !c.labName) {
            EXPECT_EQ(pages[0].lines.value(1), QStringLiteral("INV-00012"));
        }
    }
}

TEST(InvoicePdf, AnInvoiceWithoutItemsHasOnlyTheHeaderRowAndAGreenZeroDue)
{
    Invoice invoice = sampleReceiptInvoice();
    // With no items the subtotal, total and due are all 0.
    invoice.invoiceItems.clear();
    const QByteArray pdf = receiptPdf(invoice);
    READ_PAGES(pages, pdf);
    const Page &page = pages.first();
    const int header = int(page.lines.indexOf(QStringLiteral("TEST / ITEM AMOUNT")));
    ASSERT_GE(header, 0);
    // The line right after the table's header row is the subtotal, so no item rows were drawn.
    EXPECT_EQ(page.lines.value(header + 1), QStringLiteral("Subtotal 0"));
    EXPECT_TRUE(page.hasLine(QStringLiteral("Due 0")));

    // Renders page one at 144 dpi, the two-pixels-per-point scale countPixels assumes.
    const std::optional<QByteArray> png = pdfPagePng(pdf, 1, 144);
    if (!png)
        GTEST_SKIP() << "pdftoppm missing";
    const QImage image = QImage::fromData(*png);
    const QRectF due = totalsLine(*page.word(QStringLiteral("Due")));
    // Colours are matched by thresholds, not exact values, and more than 10 matching pixels counts
    // as the line being drawn in that colour.
    EXPECT_GT(countPixels(image, due, [](const QColor &p) { return p.green() > 150 && p.red() < 80; }), 10)
        << "the Due line is green when nothing is due";
    // No reddish pixel may appear in the Due line, red being the colour used when money is due.
    EXPECT_EQ(countPixels(image, due, [](const QColor &p) { return p.red() > 150 && p.green() < 90; }), 0);
}

TEST(InvoicePdf, TheTableHeaderIsFilledWithThePrimaryColourAndItemRowsAlternateFromWhite)
{
    Invoice invoice = sampleReceiptInvoice();
    const QByteArray pdf = receiptPdf(invoice);
    READ_PAGES(pages, pdf);
    const std::optional<QByteArray> png = pdfPagePng(pdf, 1, 144);
    if (!png)
        GTEST_SKIP() << "pdftoppm missing";
    const QImage image = QImage::fromData(*png);
    // Sampled at the middle of each row, half-way between the item's name and the amount.
    const auto fillBeside = [&](const QString &word) {
        const QRectF box = pages[0].word(word)->box;
        // Pixel column kPageWidth (595) is about 297.6 points at two pixels per point, the page's
        // horizontal middle; the row's centre y is doubled into pixels the same way.
        return image.pixelColor(int(kPageWidth), int(box.center().y() * 2));
    };
    // The header row's fill; item rows then alternate starting from white, so the second item gets
    // the lighter shade and the third is white again.
    EXPECT_EQ(fillBeside(QStringLiteral("TEST")), QColor(0x1E, 0x6B, 0xF1));
    EXPECT_EQ(fillBeside(QStringLiteral("CBC")), QColor(Qt::white));
    EXPECT_EQ(fillBeside(QStringLiteral("Lipid")), QColor(0xFA, 0xFB, 0xFD));
    EXPECT_EQ(fillBeside(QStringLiteral("HbA1c")), QColor(Qt::white));

    // Red where money is due.
    const QRectF due = totalsLine(*pages[0].word(QStringLiteral("Due")));
    // The sample has no payments, so its whole total is due and the Due line carries the red.
    EXPECT_GT(countPixels(image, due, [](const QColor &p) { return p.red() > 150 && p.green() < 90; }), 10);
    const QRectF total = totalsLine(*pages[0].word(QStringLiteral("Total")));
    // The Total line must show no red, so the colour belongs to Due alone.
    EXPECT_EQ(countPixels(image, total, [](const QColor &p) { return p.red() > 150 && p.green() < 90; }), 0)
        << "only the Due line is red";
}

TEST(InvoicePdf, EveryFontIsEmbeddedAndNamesOutsideLatin1Print)
{
    Invoice invoice = sampleReceiptInvoice();
    // Cyrillic, Polish and Greek letters, none of them in Latin-1.
    invoice.patientName = QStringLiteral("Дмитрий Łukasz Ωmega");
    const QByteArray pdf = receiptPdf(invoice);
    // Lists the fonts through pdffonts; every listed font must be embedded.
    const std::optional<QList<PdfFont>> fonts = pdfFonts(pdf);
    if (!fonts)
        GTEST_SKIP() << "pdffonts missing";
    QStringList names;
    for (const PdfFont &font : *fonts) {
        EXPECT_TRUE(font.embedded) << font.name.toStdString();
        names << font.name;
    }
    // The names are joined into one string, so each check is a substring search over all fonts.
    EXPECT_TRUE(names.join(QLatin1Char(' ')).contains(QStringLiteral("LiberationSans-Bold")));
    EXPECT_TRUE(names.join(QLatin1Char(' ')).contains(QStringLiteral("LiberationSans")));
    EXPECT_FALSE(names.join(QLatin1Char(' ')).contains(QStringLiteral("Montserrat")));
    READ_PAGES(pages, pdf);
    // Extraction must give back the exact name, so those letters were printed as those characters.
    EXPECT_TRUE(pages[0].hasLine(QStringLiteral("Дмитрий Łukasz Ωmega")));
}

TEST(InvoicePdf, LongNamesWrapInsideTheirColumns)
{
    Invoice invoice = sampleReceiptInvoice();
    // A name far wider than the item column, forcing it onto several lines.
    invoice.invoiceItems.first().testName
        = QStringLiteral("Comprehensive metabolic panel with electrolytes liver and kidney function and lipids");
    invoice.patientName = QStringLiteral("Alexandra Konstantina Papadopoulou-Vanderbilt Montgomery Fitzgerald "
                                         "Rodriguez de la Cruz y Santiago");
    const QString lab
        = QStringLiteral("The Northern Regional Diagnostic and Pathology Laboratory of Saint Bartholomew");
    READ_PAGES(pages, receiptPdf(invoice, receiptLabFrom(lab, std::nullopt, std::nullopt)));
    ASSERT_EQ(pages.size(), 1);
    const Page &page = pages.first();
    const double titleLeft = page.word(QStringLiteral("INVOICE"))->box.left();
    // The item column's right edge: the width between the margins is split so the item column
    // takes 4 of 5.5 parts, about 73%.
    const double itemColumnRight = InvoicePdfBuilder::kMargin + (kRight - InvoicePdfBuilder::kMargin) * 4 / 5.5;
    QList<double> labTops;
    // Every word of the lab's name is found by its first occurrence and must end left of the
    // INVOICE title.
    for (const QString &w : lab.split(QLatin1Char(' '))) {
        const PdfWord *word = page.word(w);
        ASSERT_NE(word, nullptr) << w.toStdString();
        EXPECT_LT(word->box.right(), titleLeft) << "the lab's name stays clear of the invoice column";
        labTops << word->box.top();
    }
    // The last word's top lies below the first word's, so the name broke onto another line.
    EXPECT_GT(labTops.last(), labTops.first()) << "the name takes more than one line";
    const PdfWord *first = page.word(QStringLiteral("Comprehensive"));
    const PdfWord *last = page.word(QStringLiteral("lipids"));
    ASSERT_TRUE(first && last);
    EXPECT_GT(last->box.top(), first->box.top()) << "the item's name wraps";
    EXPECT_LT(last->box.right(), itemColumnRight);
    // The amount sits on the wrapped item's first line, within 1 point.
    EXPECT_NEAR(page.word(QStringLiteral("1500"))->box.top(), first->box.top(), 1) << "its amount on its first line";
    const PdfWord *surname = page.word(QStringLiteral("Santiago"));
    ASSERT_NE(surname, nullptr);
    // The patient's long name may wrap, but its last word must not pass the right margin beyond
    // half a point.
    EXPECT_LT(surname->box.right(), kRight + 0.5);
}

TEST(InvoicePdf, MoreItemsThanAPageHoldsGoOnOnTheNextPageUnderARepeatedHeader)
{
    Invoice invoice = sampleReceiptInvoice();
    invoice.invoiceItems.clear();
    // 60 items of 100 each, a total of 6000, more rows than one page holds.
    for (int i = 1; i <= 60; ++i)
        invoice.invoiceItems.append({QStringLiteral("Test %1").arg(i), 100});
    // Notes follow the totals, so finding them on the last page shows the later sections moved on
    // with the items.
    invoice.notes = QStringLiteral("End of receipt");
    READ_PAGES(pages, receiptPdf(invoice));
    ASSERT_GE(pages.size(), 2);
    const Page &last = pages.last();
    EXPECT_TRUE(pages[0].hasLine(QStringLiteral("Test 1 100")));
    EXPECT_TRUE(last.hasLine(QStringLiteral("Test 60 100")));
    EXPECT_TRUE(last.hasLine(QStringLiteral("Total 6000")));
    EXPECT_TRUE(last.hasLine(QStringLiteral("End of receipt")));
    int rows = 0;
    for (const Page &page : pages) {
        // The table's header row is drawn again on each page the items continue on.
        EXPECT_TRUE(page.hasLine(QStringLiteral("TEST / ITEM AMOUNT"))) << "the header row on every page";
        // Compares addresses because the loop goes by reference: only the first page may carry the
        // patient block.
        EXPECT_EQ(page.mentions(QStringLiteral("BILLED TO")), &page == &pages.first())
            << "the header is the first page's";
        for (const QString &line : page.lines)
            rows += line.startsWith(QStringLiteral("Test ")) ? 1 : 0;
        for (const PdfWord &w : page.words)
            EXPECT_LT(w.box.bottom(), 841.89 - InvoicePdfBuilder::kMargin + 0.5) << w.text.toStdString();
    }
    EXPECT_EQ(rows, 60) << "every item once";
}

} // namespace
} // namespace invoice_pdf_builder_test
} // namespace quorvel::test
#undef READ_PAGES
