/*
 * Tests the report PDF builder, from small pure helpers up to whole laid-out documents. Grey
 * conversion, lab-name sizing, accent and letterhead colours, range-bar markers and the
 * combined-report summaries are checked as plain functions. The fixture then prepares content,
 * lays out single and multi-test documents, and walks each page's blocks for texts, tables and QR
 * codes to check what lands where. A fake clock fixes the printing time, and a stub link resolver
 * records each report id it is asked for and answers with the fixture's link. Tests that render or
 * read the PDF through external tools are skipped when those tools are missing.
 */
#include "core/pdf/pdf_qr.h"
#include "core/pdf/pdf_table.h"
#include "features/reports/domain/report_document_settings.h"
#include "features/reports/presentation/pdf/report_pdf_builder.h"
#include "support/images.h"
#include "support/pdf_inspection.h"
#include "support/qt_printers.h"
#include "support/test_support.h"

#include <QImage>

#include <gtest/gtest.h>

namespace quorvel {
namespace report_pdf_builder_test {
namespace {

using namespace pdf;

// The text the stub resolver returns, so the QR test expects exactly this string back from the
// rendered page.
const QString kLink = QStringLiteral("https://verify.quorvel.app/report?id=7d1c5a0e-3b9f-4d2e-8a61-0f4c2b9e5d73");

// Takes the value second to keep call sites readable, but builds the struct in its field order:
// name, unit, range, value, flag.
ReportParameterResult result(
    QString name, QString value, std::optional<QString> unit, std::optional<QString> range, ResultFlag flag)
{
    return ReportParameterResult {std::move(name), std::move(unit), std::move(range), std::move(value), flag};
}

// A completed report with full patient, doctor and technician details. Its results cycle through
// four base rows: a normal row with a unit, a comma-grouped number with an empty unit, a high
// value, and an unflagged remark with no value, unit or range. So results = 40 gives ten rounds.
ReportDetail sampleReport(int results = 4)
{
    ReportDetail r;
    r.id = QStringLiteral("7d1c5a0e-3b9f-4d2e-8a61-0f4c2b9e5d73");
    r.fullName = QStringLiteral("Asha Rao");
    r.patientDisplayId = QStringLiteral("PT-00007");
    r.age = 34;
    r.gender = QStringLiteral("Female");
    r.mobileNumber = QStringLiteral("+15550100");
    r.doctorName = QStringLiteral("Dr. Meera Iyer");
    r.doctorQualifications = QStringLiteral("MBBS, MD");
    r.doctorDesignation = QStringLiteral("Consultant Pathologist");
    r.testName = QStringLiteral("Complete Blood Count");
    r.testPrice = 450;
    r.status = ReportStatus::completed;
    r.createdAt = QDateTime(QDate(2026, 3, 5), QTime(9, 30));
    r.resultEnteredAt = QDateTime(QDate(2026, 3, 5), QTime(14, 5));
    r.technicianName = QStringLiteral("Ravi Kumar");
    r.technicianPhone = QStringLiteral("+15550111");
    const QList<ReportParameterResult> base {
        result(QStringLiteral("Hemoglobin"), QStringLiteral("13.5"), QStringLiteral("g/dL"), QStringLiteral("12-16"),
            ResultFlag::normal),
        result(QStringLiteral("Platelets"), QStringLiteral("1,250"), QString(), QStringLiteral("1000-2000"),
            ResultFlag::normal),
        result(QStringLiteral("WBC"), QStringLiteral("40"), QStringLiteral("10^3/uL"), QStringLiteral("4-11"),
            ResultFlag::high),
        result(QStringLiteral("Remarks"), QString(), std::nullopt, std::nullopt, ResultFlag::unknown),
    };
    for (int i = 0; i < results; ++i) {
        ReportParameterResult row = base[i % base.size()];
        // Rows past the first round get their index appended, so row 5 becomes "Platelets 5".
        // Every parameter name stays unique for the tests that locate rows by name.
        if (i >= base.size())
            row.parameterName += QStringLiteral(" %1").arg(i);
        r.reportResults.append(row);
    }
    return r;
}

// Print inputs with every contact and footer field set and a valid accent, so each variation test
// removes exactly one of them.
ReportPdfInput sampleInput()
{
    ReportPdfInput input;
    input.labName = QStringLiteral("City Diagnostics");
    input.labAddress = QStringLiteral("12 Harbour Road, Pune");
    input.labPhone = QStringLiteral("+15550199");
    input.labEmail = QStringLiteral("lab@city.test");
    input.footerText = QStringLiteral("Open 7 am to 9 pm");
    input.accentColorHex = QStringLiteral("#12B76A");
    return input;
}

class ReportPdfBuilderTest : public ::testing::Test
{
protected:
    // Fixed printing time read by the builder; the printing-time line expected on every page comes
    // from this value.
    test::FakeClock clock {QDateTime(QDate(2026, 3, 6), QTime(10, 0))};
    std::optional<QString> link = kLink;
    QStringList linkRequests;
    // Records every report id the builder asks a link for, then answers with whatever link holds
    // at that moment, so a test changes link before preparing.
    ReportPdfBuilder::LinkResolver resolver = [this](QString id) -> QCoro::Task<std::optional<QString>> {
        linkRequests.append(id);
        std::optional<QString> answer = link; // a copy: co_return of a member would move it out
        co_return answer;
    };
    ReportPdfBuilder builder {resolver, clock};

    // Runs the builder's asynchronous prepare step to completion. The layout methods take its
    // result, so changes to link or input must be made before this call.
    ReportPdfContent prepared(const ReportPdfInput &input, const QString &reportId = QStringLiteral("r"))
    {
        return test::runTask(builder.prepare(input, reportId));
    }
};

// Collects every Text block on the page in visit order and skips every other kind of block.
QStringList textsOf(const LaidOutPage &page)
{
    QStringList texts;
    page.visit([&](const Block &block, const QRectF &) {
        if (const auto *t = dynamic_cast<const Text *>(&block))
            texts.append(t->text());
    });
    return texts;
}

// Like textsOf, but for any block type, and keeps the page rectangle each block was placed in so
// that position checks can use it.
template<typename T>
QList<std::pair<const T *, QRectF>> blocksOf(const LaidOutPage &page)
{
    QList<std::pair<const T *, QRectF>> found;
    page.visit([&](const Block &block, const QRectF &rect) {
        if (const auto *b = dynamic_cast<const T *>(&block))
            found.append({b, rect});
    });
    return found;
}

TEST(PrintImageInkTest, GreyConversionOfSinglePixels)
{
    struct Case
    {
        uchar r, g, b, a;
        uchar expected;
    };
    // Colour and alpha both feed the grey. Black at half alpha gives 102, mid grey 128 gives 103,
    // and pure red gives 45, far darker than white.
    const Case cases[] = {
        {0, 0, 0, 255, 0},
        {255, 255, 255, 255, 255},
        {225, 225, 225, 255, 255}, // light greys print as paper
        {240, 230, 235, 255, 255},
        {128, 128, 128, 255, 103},
        {0, 0, 0, 0, 255}, // transparent shows the white page
        {0, 0, 0, 128, 102},
        {255, 0, 0, 255, 45},
    };
    QByteArray rgba;
    for (const Case &c : cases)
        rgba.append(char(c.r)).append(char(c.g)).append(char(c.b)).append(char(c.a));
    rgba.append("\x10\x20", 2); // a trailing partial pixel
    // The output is exactly as long as the input, trailing bytes included.
    const QByteArray grey = PrintImageInk::toGrayscale(rgba);
    ASSERT_EQ(grey.size(), rgba.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto *px = reinterpret_cast<const uchar *>(grey.constData()) + i * 4;
        EXPECT_EQ(px[0], cases[i].expected);
        EXPECT_EQ(px[1], cases[i].expected);
        EXPECT_EQ(px[2], cases[i].expected);
        // Every full pixel comes back opaque, with its three channels equal.
        EXPECT_EQ(px[3], 255);
    }
    // The two bytes of the partial pixel are zeroed rather than converted.
    EXPECT_EQ(grey.right(2), QByteArray("\0\0", 2));
}

TEST(PrintImageInkTest, PicturesBecomeGreyPngsAndUnreadableOnesFail)
{
    // A solid blue picture, sent through JPEG, must come back as a PNG of the same size whose
    // pixels have equal channels and are clearly darker than white.
    QImage colour(40, 20, QImage::Format_ARGB32);
    colour.fill(QColor(30, 107, 241));
    const QByteArray png = test::runTask(PrintImageInk::toBlackAndWhitePng(test::encodedImage(colour, "JPG")));
    const QImage grey = QImage::fromData(png, "PNG");
    ASSERT_EQ(grey.size(), QSize(40, 20));
    const QColor pixel = grey.pixelColor(5, 5);
    EXPECT_EQ(pixel.red(), pixel.green());
    EXPECT_EQ(pixel.green(), pixel.blue());
    EXPECT_LT(pixel.red(), 200);

    // Bytes that no image reader accepts must throw this error type with this exact message.
    try {
        test::runTask(PrintImageInk::toBlackAndWhitePng(QByteArray("not a picture")));
        ADD_FAILURE() << "no error";
    } catch (const PrintImageInkError &error) {
        EXPECT_STREQ(error.what(), "Unable to read the picture pixels.");
    }
}

TEST(ReportPdfSettingsTest, LabNameSizeFollowsItsTrimmedLength)
{
    // Bands by trimmed length: up to 20 gives 14 points, 21 to 34 gives 12, 35 to 48 gives 10.5,
    // and 49 or more gives 9. The padding spaces added around the name must not count.
    const std::pair<int, double> cases[] = {{20, 14}, {21, 12}, {34, 12}, {35, 10.5}, {48, 10.5}, {49, 9}, {200, 9}};
    for (const auto &[length, size] : cases)
        EXPECT_EQ(ReportPdfBuilder::labNameFontSize(
                      QStringLiteral("  ") + QString(length, QLatin1Char('L')) + QStringLiteral(" ")),
            size)
            << length;
}

TEST(ReportPdfSettingsTest, AccentAndLetterheadFill)
{
    // The default accent, used whenever no valid hex is given.
    const QColor primary(0x1E, 0x6B, 0xF1);
    const QColor primaryTint = ReportPdfBuilder::tint(primary);
    struct Case
    {
        std::optional<QString> hex;
        QColor accent;
        QColor fill;
    };
    // A six-digit hex is accepted with or without '#', in either case and with surrounding spaces.
    // A short hex, a colour name or a blank text falls back to the default accent and its tint.
    // Only an absent value gives the separate fixed fill. Print-safe output gives white in every
    // case.
    const Case cases[] = {
        {QStringLiteral("#12b76a"), QColor(0x12, 0xB7, 0x6A), ReportPdfBuilder::tint(QColor(0x12, 0xB7, 0x6A))},
        {QStringLiteral(" 12B76A "), QColor(0x12, 0xB7, 0x6A), ReportPdfBuilder::tint(QColor(0x12, 0xB7, 0x6A))},
        {QStringLiteral("#12b76"), primary, primaryTint},
        {QStringLiteral("red"), primary, primaryTint},
        {QStringLiteral("   "), primary, primaryTint},
        {std::nullopt, primary, QColor(0xF3, 0xF7, 0xFF)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(ReportPdfBuilder::resolveAccentColor(c.hex).rgb(), c.accent.rgb());
        EXPECT_EQ(ReportPdfBuilder::letterheadFill(c.hex, false).rgb(), c.fill.rgb());
        EXPECT_EQ(ReportPdfBuilder::letterheadFill(c.hex, true).rgb(), QColor(Qt::white).rgb());
    }
    // c + (1 - c) x 0.9 per channel.
    EXPECT_EQ(primaryTint.rgb(), QColor(233, 240, 254).rgb());
}

TEST(ReportPdfSettingsTest, TemplateOverProfileField_by_field)
{
    // Each setting comes from the active template where it sets that field, and from the lab
    // profile otherwise.
    LabProfile profile;
    profile.labName = QStringLiteral("City Lab");
    profile.reportFooterText = QStringLiteral("Profile footer");
    profile.reportDisclaimer = QStringLiteral("Profile disclaimer");
    profile.showTestPrice = false;
    profile.phoneNumber = QStringLiteral("+1555");
    profile.logoPath = QStringLiteral("/branding/logo.png");
    ReportTemplate active;
    active.isDefault = true;
    active.footerText = QString(); // an empty text counts: it hides the profile's line
    active.showSignatureArea = false;
    active.accentColorHex = QStringLiteral("red");

    // The template's empty footer wins over the profile's footer, and its signature and accent
    // switches win too. The fields it leaves unset, the disclaimer and the price switch, come from
    // the profile. The accent text is passed through as given, even though it is not a hex.
    const ReportDocumentSettings both = resolveReportDocumentSettings(active, profile);
    EXPECT_EQ(both.footerText, QString());
    EXPECT_EQ(both.disclaimerText, QStringLiteral("Profile disclaimer"));
    EXPECT_FALSE(both.showTestPrice);
    EXPECT_FALSE(both.showSignatureArea);
    EXPECT_EQ(both.accentColorHex, QStringLiteral("red"));
    EXPECT_EQ(both.labName, QStringLiteral("City Lab"));
    EXPECT_EQ(both.labPhone, QStringLiteral("+1555"));

    // With neither a template nor a profile, the lab name falls back to a fixed name, both
    // switches default to shown, and the optional fields stay absent.
    const ReportDocumentSettings loading = resolveReportDocumentSettings(std::nullopt, std::nullopt);
    EXPECT_EQ(loading.labName, QStringLiteral("Quorvel"));
    EXPECT_EQ(loading.footerText, std::nullopt);
    EXPECT_EQ(loading.labPhone, std::nullopt);
    EXPECT_EQ(loading.logoPath, std::nullopt);
    EXPECT_TRUE(loading.showTestPrice);
    EXPECT_TRUE(loading.showSignatureArea);
    EXPECT_EQ(loading.accentColorHex, std::nullopt);

    // A blank profile name counts as missing and falls back in the same way.
    profile.labName = QStringLiteral("   ");
    EXPECT_EQ(resolveReportDocumentSettings(std::nullopt, profile).labName, QStringLiteral("Quorvel"));
}

TEST(ReportPdfTableTest, RangeBarPlacesItsMarkerInsideTheBar)
{
    struct Case
    {
        QString value;
        double colourLeft;
        double printSafeLeft;
    };
    // 10-20 lies over the middle two thirds: 10 at 1/6 of the bar.
    const Case cases[]
        = {{QStringLiteral("10"), 12, 11}, {QStringLiteral("-500"), 0, 0}, {QStringLiteral("900"), 84, 82}};
    // Values outside the range are clamped to the ends of the bar. -500 puts the marker at 0, and
    // 900 puts it at the far end: 84 in colour and 82 print-safe. So the marker never leaves the
    // bar, and the two inks use different marker geometry.
    for (const Case &c : cases) {
        const auto visualization = ReportPdfBuilder::computeVisualization(
            result(QStringLiteral("X"), c.value, std::nullopt, QStringLiteral("10-20"), ResultFlag::normal));
        ASSERT_TRUE(visualization) << c.value.toStdString();
        EXPECT_NEAR(ReportPdfBuilder::rangeBarMarker(*visualization, false).left(), c.colourLeft, 1e-9);
        EXPECT_NEAR(ReportPdfBuilder::rangeBarMarker(*visualization, true).left(), c.printSafeLeft, 1e-9);
    }
    // A comma-grouped value still parses. A word, a one-sided range or a blank range gives no
    // visualization at all.
    EXPECT_TRUE(ReportPdfBuilder::computeVisualization(result(
        QStringLiteral("X"), QStringLiteral("1,250"), std::nullopt, QStringLiteral("1000-2000"), ResultFlag::normal)));
    EXPECT_FALSE(ReportPdfBuilder::computeVisualization(result(
        QStringLiteral("X"), QStringLiteral("trace"), std::nullopt, QStringLiteral("1000-2000"), ResultFlag::normal)));
    EXPECT_FALSE(ReportPdfBuilder::computeVisualization(
        result(QStringLiteral("X"), QStringLiteral("3"), std::nullopt, QStringLiteral("<5"), ResultFlag::normal)));
    EXPECT_FALSE(ReportPdfBuilder::computeVisualization(
        result(QStringLiteral("X"), QStringLiteral("3"), std::nullopt, QStringLiteral("  "), ResultFlag::normal)));
}

TEST_F(ReportPdfBuilderTest, LongReportRunsOverPagesWithItsHeaderRowAndFooterOnEach)
{
    // Forty results cannot fit on one page, so the table must split across pages.
    const ReportDetail report = sampleReport(40);
    Document document = builder.singleDocument(report, prepared(sampleInput()));
    const QList<LaidOutPage> &pages = document.pages();
    ASSERT_GE(pages.size(), 2);
    // Each page's table part must start where the previous one ended, so nextRow catches a row
    // lost or repeated at a page break; it must reach 40 at the end.
    int nextRow = 0;
    for (const LaidOutPage &page : pages) {
        SCOPED_TRACE(page.info.pageNumber);
        const QStringList texts = textsOf(page);
        // The column header row repeats on every page, but the patient details appear only on the
        // first page.
        EXPECT_EQ(texts.count(QStringLiteral("PARAMETER")), 1);
        EXPECT_EQ(texts.count(QStringLiteral("PATIENT DETAILS")), page.info.pageNumber == 1 ? 1 : 0);
        EXPECT_TRUE(texts.contains(QStringLiteral("Page %1 of %2").arg(page.info.pageNumber).arg(pages.size())));
        EXPECT_TRUE(texts.contains(QStringLiteral("Printing Time: Mar 6, 2026, 10:00 AM")));
        for (const auto &[table, rect] : blocksOf<Table>(page)) {
            EXPECT_EQ(table->firstRowIndex(), nextRow);
            nextRow += table->rowCount();
            EXPECT_NEAR(rect.left(), 32 + 32, 1e-9) << "set in 32 points on top of the margin";
            // The table spans the page width of 595.28 points minus 64 points on each side.
            EXPECT_NEAR(rect.width(), 595.28 - 128, 1e-9);
            // No table part may reach into the footer's area.
            EXPECT_LE(rect.bottom(), page.footer->rect.top() + 1e-6);
        }
        if (page.info.pageNumber > 1) {
            // Continuation pages start their body 20 points down from the top.
            EXPECT_DOUBLE_EQ(page.body.first().rect.top(), 20);
        }
    }
    EXPECT_EQ(nextRow, 40);

    // The page count of the layout must match the rendered PDF, which is checked through extracted
    // text with the page numbering on the first and last page.
    const auto text = test::pdfPagesText(document.toPdf());
    if (!text)
        GTEST_SKIP() << "pdftotext missing";
    ASSERT_EQ(text->size(), pages.size());
    EXPECT_TRUE(text->first().contains(QStringLiteral("Page 1 of %1").arg(pages.size())));
    EXPECT_TRUE(text->last().contains(QStringLiteral("Page %1 of %1").arg(pages.size())));
}

TEST_F(ReportPdfBuilderTest, PdfTextsAsPrinted)
{
    // build resolves the link itself, so exactly one request is made, for the report's own id.
    const QByteArray pdf = test::runTask(builder.build(sampleReport(), sampleInput()));
    EXPECT_EQ(linkRequests, QStringList {sampleReport().id});
    const auto pages = test::pdfPagesText(pdf);
    if (!pages)
        GTEST_SKIP() << "pdftotext missing";
    ASSERT_EQ(pages->size(), 1);
    const QString &page = pages->first();
    // The registration date column is narrow: its label and date may wrap, so words are checked.
    for (const char *expected : {"City Diagnostics", "Laboratory Management System", "PATIENT DETAILS", "Asha Rao",
             "34 Yr(s) / Female", "REGISTRATION", "Mar 5, 2026,", "9:30", "Dr. Meera Iyer", "PT-00007",
             "Scan to Verify", "Complete Blood Count", "Reporting Time: Mar 5, 2026, 2:05 PM", "Price: 450",
             "REFERENCE RANGE", "1,250", "⚠ CRITICAL", "HIGH", "NORMAL", "Report Status: Completed",
             "Open 7 am to 9 pm", "Page 1 of 1", "Phone: +15550199", "WhatsApp: +15550199",
             "Address: 12 Harbour Road, Pune", "Printing Time: Mar 6, 2026, 10:00 AM", "Generated by: City Diagnostics",
             "Powered by: Quorvel", "Original", "Ravi Kumar · +15550111", "Consultant Pathologist"}) {
        EXPECT_TRUE(page.contains(QString::fromUtf8(expected))) << expected;
    }
    // The empty unit and the unflagged status print the dash.
    EXPECT_GE(page.count(QStringLiteral("—")), 3);
    EXPECT_TRUE(page.contains(ReportPdfBuilder::defaultDisclaimer().left(40)));
}

TEST_F(ReportPdfBuilderTest, QrCodeDecodesToTheVerificationLinkInBothInks)
{
    // Rendered at 150 dpi and read by an external decoder, the QR code must hold exactly the link,
    // in both colour and print-safe output.
    for (const bool printSafe : {false, true}) {
        ReportPdfInput input = sampleInput();
        input.printSafe = printSafe;
        const QByteArray pdf = test::runTask(builder.build(sampleReport(), input));
        const auto png = test::pdfPagePng(pdf, 1, 150);
        if (!png || !test::hasProgram(QStringLiteral("zbarimg")))
            GTEST_SKIP() << "pdftoppm or zbarimg missing";
        EXPECT_EQ(test::decodeQrCodes(*png), QStringList {kLink}) << printSafe;
    }
}

TEST_F(ReportPdfBuilderTest, WithoutALinkTheIdColumnHasNoTile)
{
    // Cleared before prepare, so the prepared content carries no link.
    link = std::nullopt;
    Document document = builder.singleDocument(sampleReport(), prepared(sampleInput()));
    const LaidOutPage &page = document.pages().first();
    // Without a link, the id column shows the plain patient id under its label, with no QR block
    // and no scan caption.
    EXPECT_TRUE(blocksOf<QrCode>(page).isEmpty());
    EXPECT_FALSE(textsOf(page).contains(QStringLiteral("Scan to Verify")));
    EXPECT_TRUE(textsOf(page).contains(QStringLiteral("PATIENT ID")));
    EXPECT_TRUE(textsOf(page).contains(QStringLiteral("PT-00007")));
}

TEST_F(ReportPdfBuilderTest, HeadingAndFooterVariations)
{
    struct Case
    {
        const char *name;
        std::function<void(ReportDetail &, ReportPdfInput &)> change;
        QStringList present;
        QStringList absent;
    };
    const QImage signature = [] {
        QImage image(200, 60, QImage::Format_ARGB32);
        image.fill(Qt::darkBlue);
        return image;
    }();
    // Each case changes one thing in the full samples and lists texts that must or must not appear
    // on the first page. A missing result time reads Pending, a non-integer price shows two
    // decimals, and hiding the signature area drops both doctor and technician details. With a
    // technician signature, the name and phone become separate texts instead of one joined line,
    // and without a phone the role label is shown.
    const std::vector<Case> cases = {
        {"no result time", [](ReportDetail &r, ReportPdfInput &) { r.resultEnteredAt.reset(); },
            {QStringLiteral("Reporting Time: Pending")}, {}},
        {"price hidden", [](ReportDetail &, ReportPdfInput &in) { in.showTestPrice = false; }, {},
            {QStringLiteral("Price: 450")}},
        {"no price", [](ReportDetail &r, ReportPdfInput &) { r.testPrice.reset(); }, {},
            {QStringLiteral("Price: 450")}},
        {"decimal price", [](ReportDetail &r, ReportPdfInput &) { r.testPrice = 99.5; },
            {QStringLiteral("Price: 99.50")}, {}},
        {"no signature area", [](ReportDetail &, ReportPdfInput &in) { in.showSignatureArea = false; },
            {QStringLiteral("Report Status: ")},
            {QStringLiteral("MBBS, MD"), QStringLiteral("Consultant Pathologist"), QStringLiteral("Technician"),
                QStringLiteral("Ravi Kumar · +15550111")}},
        {"no doctor name", [](ReportDetail &r, ReportPdfInput &) { r.doctorName.reset(); },
            {QStringLiteral("Not specified")}, {QStringLiteral("MBBS, MD")}},
        {"technician signature with phone",
            [&](ReportDetail &, ReportPdfInput &in) {
                in.technicianSignatureBytes = test::encodedImage(signature, "PNG");
            },
            {QStringLiteral("Ravi Kumar"), QStringLiteral("+15550111")}, {QStringLiteral("Ravi Kumar · +15550111")}},
        {"technician signature without phone",
            [&](ReportDetail &r, ReportPdfInput &in) {
                r.technicianPhone.reset();
                in.technicianSignatureBytes = test::encodedImage(signature, "PNG");
            },
            {QStringLiteral("Ravi Kumar"), QStringLiteral("Technician")}, {}},
        {"no footer text", [](ReportDetail &, ReportPdfInput &in) { in.footerText = QString(); },
            {QStringLiteral("Page 1 of 1")}, {QStringLiteral("Open 7 am to 9 pm")}},
        {"no phone", [](ReportDetail &, ReportPdfInput &in) { in.labPhone.reset(); },
            {QStringLiteral("Address: 12 Harbour Road, Pune")}, {QStringLiteral("Phone: +15550199")}},
        {"no contact",
            [](ReportDetail &, ReportPdfInput &in) {
                in.labPhone.reset();
                in.labAddress.reset();
            },
            {}, {QStringLiteral("Address: 12 Harbour Road, Pune")}},
        {"pending",
            [](ReportDetail &r, ReportPdfInput &) {
                r.status = ReportStatus::pending;
                r.reportResults.clear();
            },
            {QStringLiteral("Pending"), QStringLiteral("No results entered yet.")}, {QStringLiteral("PARAMETER")}},
    };
    // Each case starts from fresh samples so that one case's change cannot leak into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportDetail report = sampleReport();
        ReportPdfInput input = sampleInput();
        c.change(report, input);
        Document document = builder.singleDocument(report, prepared(input));
        const QStringList texts = textsOf(document.pages().first());
        for (const QString &text : c.present)
            EXPECT_TRUE(texts.contains(text)) << text.toStdString();
        for (const QString &text : c.absent)
            EXPECT_FALSE(texts.contains(text)) << text.toStdString();
    }
}

TEST_F(ReportPdfBuilderTest, FooterPageTextIsSmallerUnderAFooterLine)
{
    // The page-number text is 7.5 points when a footer line is present and 8 points without one;
    // in both cases it ends at the right margin.
    for (const bool withFooterText : {true, false}) {
        ReportPdfInput input = sampleInput();
        if (!withFooterText)
            input.footerText.reset();
        Document document = builder.singleDocument(sampleReport(), prepared(input));
        const LaidOutPage &page = document.pages().first();
        bool found = false;
        // The footer block is visited from its own page position, so the rectangles it reports are
        // in page coordinates.
        page.footer->block->visit(
            [&](const Block &block, const QRectF &rect) {
                const auto *t = dynamic_cast<const Text *>(&block);
                if (t && t->text() == QLatin1String("Page 1 of 1")) {
                    found = true;
                    EXPECT_EQ(t->style().size, withFooterText ? 7.5 : 8);
                    EXPECT_NEAR(rect.right(), 595.28 - 32, 1e-6) << "aligned right";
                }
            },
            page.footer->rect.topLeft());
        EXPECT_TRUE(found);
    }
}

TEST_F(ReportPdfBuilderTest, CombinedDocumentSummarisesItsReports)
{
    QList<ReportDetail> reports;
    // One completed report and two pending ones, none of them naming a technician.
    for (int i = 0; i < 3; ++i) {
        ReportDetail r = sampleReport(3);
        r.id = QStringLiteral("r%1").arg(i);
        r.testName = QStringLiteral("Test %1").arg(i);
        r.status = i == 0 ? ReportStatus::completed : ReportStatus::pending;
        r.technicianName.reset();
        reports.append(r);
    }
    Document document = builder.multiTestDocument(reports, prepared(sampleInput(), reports.first().id));
    const QList<LaidOutPage> &pages = document.pages();
    QStringList all;
    for (const LaidOutPage &page : pages)
        all += textsOf(page);
    EXPECT_TRUE(all.contains(QStringLiteral("Full Body Test Report")));
    EXPECT_TRUE(all.contains(QStringLiteral("3 Tests Included")));
    // Mixed statuses are summarised as In Progress in the combined header.
    EXPECT_TRUE(all.contains(QStringLiteral("In Progress")));
    EXPECT_FALSE(all.contains(QStringLiteral("Technician"))) << "no report names a technician";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(all.count(QStringLiteral("Test %1").arg(i)), 1);
    // The patient block is drawn once for the whole combined document, not once for each test.
    EXPECT_EQ(all.count(QStringLiteral("PATIENT DETAILS")), 1);

    // buildMultiTest asks for a link only for the first report's id.
    test::runTask(builder.buildMultiTest(reports, sampleInput()));
    EXPECT_EQ(linkRequests.last(), QStringLiteral("r0")) << "the first report's link";
}

// Where each text of a combined document lands: its page (0-based) and top, in drawing order.
struct PlacedText
{
    QString text;
    int page;
    double top;
};

// Walks body blocks only, so footer texts are left out. Each block is visited from its placed
// position, so tops are page coordinates.
QList<PlacedText> placedTexts(const QList<LaidOutPage> &pages)
{
    QList<PlacedText> texts;
    for (qsizetype p = 0; p < pages.size(); ++p) {
        for (const PlacedBlock &placed : pages[p].body) {
            placed.block->visit(
                [&](const Block &block, const QRectF &rect) {
                    if (const auto *t = dynamic_cast<const Text *>(&block))
                        texts.append({t->text(), int(p), rect.top()});
                },
                placed.rect.topLeft());
        }
    }
    return texts;
}

// The second test's heading goes with its table's header row and first two rows, wherever the
// first test's table ends: the first table grows a row at a time, so that the heading meets the
// foot of page 1 at every height, from the last lines down to the very end.
TEST_F(ReportPdfBuilderTest, ATestsHeadingKeepsItsTableHeaderAndFirstRowsOnItsPage)
{
    const ReportPdfContent content = prepared(sampleInput());
    int headingsMoved = 0;
    for (int firstRows = 8; firstRows <= 26; ++firstRows) {
        SCOPED_TRACE(firstRows);
        ReportDetail first = sampleReport(firstRows);
        first.testName = QStringLiteral("Complete Blood Count");
        ReportDetail second = sampleReport(0);
        second.id = QStringLiteral("r2");
        second.testName = QStringLiteral("Lipid Profile");
        for (int i = 0; i < 5; ++i)
            second.reportResults.append(result(QStringLiteral("Lipid row %1").arg(i), QStringLiteral("100"),
                QStringLiteral("mg/dL"), QStringLiteral("50-150"), ResultFlag::normal));
        Document document = builder.multiTestDocument({first, second}, content);
        const QList<PlacedText> texts = placedTexts(document.pages());

        // Finds the first matching text after a given page and top, so the header search counts
        // only a PARAMETER below the second heading and never the first table's header.
        auto find = [&](const QString &text, double after = -1, int fromPage = 0) -> const PlacedText * {
            for (const PlacedText &t : texts) {
                if (t.text == text && (t.page > fromPage || (t.page == fromPage && t.top > after)))
                    return &t;
            }
            return nullptr;
        };
        const PlacedText *heading = find(QStringLiteral("Lipid Profile"));
        ASSERT_TRUE(heading);
        const PlacedText *header = find(QStringLiteral("PARAMETER"), heading->top, heading->page);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->page, heading->page) << "the table's header row under its heading";
        for (const char *row : {"Lipid row 0", "Lipid row 1"}) {
            const PlacedText *placed = find(QString::fromLatin1(row));
            ASSERT_TRUE(placed) << row;
            EXPECT_EQ(placed->page, heading->page) << row << " stays with the heading";
        }
        const PlacedText *lastOfFirst = find(first.reportResults.last().parameterName);
        ASSERT_TRUE(lastOfFirst);
        // Counts the heights at which the heading moved to a page after the first table's last
        // row. At least one must, or the range never tested the break.
        if (heading->page > lastOfFirst->page)
            ++headingsMoved;
        // Every row of both tables is drawn once.
        for (int i = 0; i < 5; ++i) {
            qsizetype count = 0;
            for (const PlacedText &t : texts)
                count += t.text == QStringLiteral("Lipid row %1").arg(i) ? 1 : 0;
            EXPECT_EQ(count, 1) << i;
        }
    }
    EXPECT_GT(headingsMoved, 0) << "no height put the heading in the last lines of a page";
}

TEST(ReportPdfCombinedTest, RepresentativeTechnicianStatusAndTime)
{
    auto report = [](std::optional<QString> technician, std::optional<QDateTime> at, ReportStatus status) {
        ReportDetail r;
        r.technicianName = technician;
        r.resultEnteredAt = at;
        r.status = status;
        return r;
    };
    const QDateTime t1(QDate(2026, 1, 1), QTime(9, 0));
    const QDateTime t2 = t1.addSecs(60);
    const QList<ReportDetail> reports {
        report(QStringLiteral(""), t2.addSecs(600), ReportStatus::completed), // empty name: passed over
        report(QStringLiteral("A"), std::nullopt, ReportStatus::pending),
        report(QStringLiteral("B"), t1, ReportStatus::completed),
        report(QStringLiteral("C"), t1, ReportStatus::completed), // equal time: B stays
        report(QStringLiteral("D"), std::nullopt, ReportStatus::pending),
    };
    // The empty-named report is passed over even though it is the latest. That leaves B and C tied
    // at t1, where the earlier B stays; reports without a time are not chosen.
    const ReportDetail *chosen = ReportPdfBuilder::representativeTechnician(reports);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->technicianName, QStringLiteral("B"));
    // The latest time counts every report, named or not, so the empty-named report's later time
    // wins here.
    EXPECT_EQ(ReportPdfBuilder::latestResultEnteredAt(reports), t2.addSecs(600));
    // Completed mixed with pending gives in progress; only pending reports give pending, and only
    // completed reports give completed.
    EXPECT_EQ(ReportPdfBuilder::combinedStatus(reports), ReportStatus::inProgress);
    EXPECT_EQ(ReportPdfBuilder::combinedStatus({reports[1], reports[4]}), ReportStatus::pending);
    EXPECT_EQ(ReportPdfBuilder::combinedStatus({reports[2], reports[3]}), ReportStatus::completed);
    // A lone empty name gives no representative, and a report without a time gives no latest time.
    EXPECT_EQ(ReportPdfBuilder::representativeTechnician({reports[0]}), nullptr);
    EXPECT_EQ(ReportPdfBuilder::latestResultEnteredAt({reports[1]}), std::nullopt);
}

TEST_F(ReportPdfBuilderTest, BadInputStillGivesASensibleDocument)
{
    ReportDetail report = sampleReport(6);
    // Overlong name, test and values, a 200-character lab name, an invalid accent and broken or
    // empty images. In either ink, the layout must neither clip a block nor let text cross the
    // right margin.
    report.fullName = QStringLiteral("Name ").repeated(40);
    report.testName = QStringLiteral("Test").repeated(50);
    for (ReportParameterResult &r : report.reportResults)
        r.resultValue = QStringLiteral("v").repeated(500);
    ReportPdfInput input = sampleInput();
    input.labName = QStringLiteral("L").repeated(200);
    input.accentColorHex = QStringLiteral("#zzzzzz");
    input.logoBytes = QByteArray("\x89PNG broken");
    input.doctorSignatureBytes = QByteArray("garbage");
    input.technicianSignatureBytes = QByteArray();
    for (const bool printSafe : {false, true}) {
        SCOPED_TRACE(printSafe);
        input.printSafe = printSafe;
        const ReportPdfContent content = prepared(input);
        EXPECT_TRUE(content.logo.isNull()) << "a broken logo is left out, not replaced";
        EXPECT_TRUE(content.doctorSignature.isNull());
        Document document = builder.singleDocument(report, content);
        const QList<LaidOutPage> &pages = document.pages();
        for (const LaidOutPage &page : pages) {
            for (const PlacedBlock &placed : page.body)
                EXPECT_FALSE(placed.clipped);
            page.visit([&](const Block &block, const QRectF &rect) {
                if (dynamic_cast<const Text *>(&block)) {
                    EXPECT_LE(rect.right(), 595.28 - 32 + 1e-6) << "no text runs past the margin";
                }
            });
        }
        bool labNameFound = false;
        pages.first().visit([&](const Block &block, const QRectF &rect) {
            const auto *t = dynamic_cast<const Text *>(&block);
            if (t && t->text() == input.labName) {
                labNameFound = true;
                // The 200-character name takes the smallest size, 9 points, and wraps inside its
                // column.
                EXPECT_EQ(t->style().size, 9);
                EXPECT_LE(rect.width(), 120) << "wraps inside the lab column";
            }
        });
        EXPECT_TRUE(labNameFound);
        EXPECT_FALSE(document.toPdf().isEmpty());
    }
}

TEST_F(ReportPdfBuilderTest, PrintSafeOutputHasNoColourAnywhere)
{
    ReportPdfInput input = sampleInput();
    input.printSafe = true;
    QImage logo(64, 64, QImage::Format_ARGB32);
    logo.fill(QColor(220, 30, 30));
    input.logoBytes = test::encodedImage(logo, "PNG");
    input.doctorSignatureBytes = test::encodedImage(logo, "PNG");
    const QByteArray pdf = test::runTask(builder.build(sampleReport(), input));
    const auto png = test::pdfPagePng(pdf, 1, 60);
    if (!png)
        GTEST_SKIP() << "pdftoppm missing";
    // Any pixel whose channels differ by more than 8 counts as colour; print-safe output must have
    // none, including the red logo and signature.
    const QImage page = QImage::fromData(*png).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(page.isNull());
    int coloured = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QRgb p = page.pixel(x, y);
            coloured += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 8;
        }
    }
    EXPECT_EQ(coloured, 0);

    // The same report rendered in colour must tint the top band, which shows the pixel check can
    // detect colour at this resolution.
    input.printSafe = false;
    const QImage colourPage
        = QImage::fromData(*test::pdfPagePng(test::runTask(builder.build(sampleReport(), input)), 1, 60));
    EXPECT_NE(colourPage.pixelColor(colourPage.width() / 2, 8), QColor(Qt::white)) << "the tinted band";
}

} // namespace
} // namespace report_pdf_builder_test
} // namespace quorvel
