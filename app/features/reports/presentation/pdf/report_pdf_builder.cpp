#include "features/reports/presentation/pdf/report_pdf_builder.h"

#include "core/pdf/pdf_qr.h"
#include "core/utils/date_time.h"
#include "core/utils/numbers.h"
#include "features/reports/domain/report_document_settings.h"

#include <QFile>

namespace quorvel {

using namespace pdf;

namespace {

constexpr double kBandPaddingX = 28;
constexpr double kBandPaddingY = 14;
constexpr double kLabColumnWidth = 120;
constexpr double kIdColumnWidth = 96;
constexpr int kRowsKeptWithHeading = 2;
constexpr double kLogoSide = 38;
constexpr double kQrSide = 72;
constexpr double kLaterPagesBand = 20;
constexpr double kBodyInset = 32;

bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

QImage decoded(const QByteArray &bytes)
{
    return QImage::fromData(bytes);
}

} // namespace

ReportPdfInput ReportPdfInput::fromSettings(const ReportDocumentSettings &settings)
{
    ReportPdfInput input;
    input.accentColorHex = settings.accentColorHex;
    input.disclaimerText = settings.disclaimerText;
    input.footerText = settings.footerText;
    input.labAddress = settings.labAddress;
    input.labEmail = settings.labEmail;
    input.labName = settings.labName;
    input.labPhone = settings.labPhone;
    input.showSignatureArea = settings.showSignatureArea;
    input.showTestPrice = settings.showTestPrice;
    return input;
}

ReportPdfBuilder::ReportPdfBuilder(LinkResolver resolveLink, Clock &clock)
    : m_resolveLink(std::move(resolveLink))
    , m_clock(clock)
{ }

ReportPdfBuilder::ReportPdfBuilder(LinkResolver resolveLink, std::shared_ptr<Clock> clock)
    : m_resolveLink(std::move(resolveLink))
    , m_heldClock(std::move(clock))
    , m_clock(*m_heldClock)
{ }

PageFormat ReportPdfBuilder::pageFormat()
{
    return PageFormat {PageFormat::a4(), QMarginsF(32, 0, 32, 24)};
}

QColor ReportPdfBuilder::resolveAccentColor(const std::optional<QString> &accentColorHex)
{
    return QColor::fromRgb(reportAccentColor(accentColorHex));
}

QColor ReportPdfBuilder::tint(const QColor &color)
{
    auto channel = [](double c) { return c + (1 - c) * 0.9; };
    return QColor::fromRgbF(
        float(channel(color.redF())), float(channel(color.greenF())), float(channel(color.blueF())));
}

QColor ReportPdfBuilder::letterheadFill(const std::optional<QString> &accentColorHex, bool printSafe)
{
    if (printSafe)
        return Qt::white;
    if (!accentColorHex)
        return ReportPdfBuilder::primaryTint;
    return tint(resolveAccentColor(accentColorHex));
}

QCoro::Task<QImage> ReportPdfBuilder::brandingImage(std::optional<QByteArray> bytes, bool printSafe)
{
    if (!bytes)
        co_return QImage();
    if (!printSafe)
        co_return decoded(*bytes);
    // A picture that cannot be made grey is left out rather than printed in colour.
    try {
        QCoro::Task<QByteArray> conversion = PrintImageInk::toBlackAndWhitePng(*bytes);
        const QByteArray grey = co_await std::move(conversion);
        co_return decoded(grey);
    } catch (const std::exception &) {
        co_return QImage();
    }
}

QCoro::Task<QImage> ReportPdfBuilder::logoImage(std::optional<QByteArray> logoBytes, bool printSafe)
{
    if (!logoBytes) {
        QFile asset(QStringLiteral(":/images/app_icon.png"));
        if (asset.open(QIODevice::ReadOnly))
            logoBytes = asset.readAll();
    }
    QCoro::Task<QImage> image = brandingImage(std::move(logoBytes), printSafe);
    co_return co_await std::move(image);
}

QCoro::Task<ReportPdfContent> ReportPdfBuilder::prepare(ReportPdfInput input, QString linkReportId)
{
    ReportPdfContent content;
    content.ink = &Ink::forMode(input.printSafe);
    content.accent = resolveAccentColor(input.accentColorHex);
    content.letterheadFill = letterheadFill(input.accentColorHex, input.printSafe);
    QCoro::Task<QImage> logo = logoImage(input.logoBytes, input.printSafe);
    content.logo = co_await std::move(logo);
    QCoro::Task<QImage> doctor = brandingImage(input.doctorSignatureBytes, input.printSafe);
    content.doctorSignature = co_await std::move(doctor);
    QCoro::Task<QImage> technician = brandingImage(input.technicianSignatureBytes, input.printSafe);
    content.technicianSignature = co_await std::move(technician);
    QCoro::Task<std::optional<QString>> link = m_resolveLink(std::move(linkReportId));
    content.verificationLink = co_await std::move(link);
    if (content.verificationLink && content.verificationLink->trimmed().isEmpty())
        content.verificationLink.reset(); // a blank link verifies nothing: no QR code
    content.input = std::move(input);
    co_return content;
}

QCoro::Task<QByteArray> ReportPdfBuilder::build(ReportDetail report, ReportPdfInput input)
{
    QCoro::Task<ReportPdfContent> preparing = prepare(std::move(input), report.id);
    const ReportPdfContent content = co_await std::move(preparing);
    Document document = singleDocument(report, content);
    co_return document.toPdf();
}

QCoro::Task<QByteArray> ReportPdfBuilder::buildMultiTest(QList<ReportDetail> reports, ReportPdfInput input)
{
    if (reports.isEmpty())
        throw std::invalid_argument("ReportPdfBuilder.buildMultiTest: no reports");
    QCoro::Task<ReportPdfContent> preparing = prepare(std::move(input), reports.first().id);
    const ReportPdfContent content = co_await std::move(preparing);
    Document document = multiTestDocument(reports, content);
    co_return document.toPdf();
}

Document ReportPdfBuilder::documentFrame(
    const ReportPdfContent &content, BlockPtr letterheadBlock, const ReportDetail &footerReport) const
{
    Document document(pageFormat());
    document.setHeader([letterheadBlock](const PageInfo &page) -> BlockPtr {
        return page.pageNumber == 1 ? letterheadBlock : vgap(kLaterPagesBand);
    });
    Clock *clock = &m_clock;
    document.setFooter([content, footerReport, clock](const PageInfo &page) {
        FooterInput in;
        in.ink = content.ink;
        in.report = footerReport;
        in.page = page;
        in.doctorSignature = content.doctorSignature;
        in.technicianSignature = content.technicianSignature;
        in.footerText = content.input.footerText;
        in.disclaimerText = content.input.disclaimerText;
        in.labName = content.input.labName;
        in.labPhone = content.input.labPhone;
        in.labAddress = content.input.labAddress;
        in.showSignatureArea = content.input.showSignatureArea;
        // Each page's footer reads the time afresh.
        in.printedAt = clock->now();
        return footer(in);
    });
    return document;
}

Document ReportPdfBuilder::singleDocument(const ReportDetail &report, const ReportPdfContent &content) const
{
    const Ink &ink = *content.ink;
    Document document = documentFrame(content,
        letterhead(ink, content.logo, content.input, report, content.verificationLink, content.letterheadFill), report);
    document.addBody(vgap(12));
    document.addBody(resultsTable(ink, report, content.accent));
    return document;
}

Document ReportPdfBuilder::multiTestDocument(const QList<ReportDetail> &reports, const ReportPdfContent &content) const
{
    const Ink &ink = *content.ink;
    const ReportDetail &first = reports.first();
    Document document = documentFrame(content,
        letterhead(ink, content.logo, content.input, first, content.verificationLink, content.letterheadFill,
            multiTestSummaryHeading(ink, reports.size())),
        summaryReport(reports));
    document.addBody(vgap(12));
    for (qsizetype i = 0; i < reports.size(); ++i) {
        if (i > 0) {
            document.addBody(vgap(14));
            document.addBody(
                box(std::make_shared<Rule>(0.75, ink.divider), {.padding = QMarginsF(kBodyInset, 0, kBodyInset, 0)}));
            document.addBody(vgap(14));
        }
        // A test's heading never stands alone at a page's foot: it goes with its table's header
        // and first rows.
        document.addBody(
            std::make_shared<KeepWithNext>(box(testHeading(ink, reports[i], content.input.showTestPrice),
                                               {.padding = QMarginsF(kBodyInset, 0, kBodyInset, 0), .fillWidth = true}),
                8, resultsTable(ink, reports[i], content.accent), kRowsKeptWithHeading));
    }
    return document;
}

double ReportPdfBuilder::labNameFontSize(const QString &labName)
{
    const qsizetype length = labName.trimmed().size();
    if (length <= 20)
        return 14;
    if (length <= 34)
        return 12;
    if (length <= 48)
        return 10.5;
    return 9;
}

BlockPtr ReportPdfBuilder::headerLabel(const Ink &ink, const QString &text)
{
    return pdf::text(text, TextStyle {7, true, ink.textSecondary, 0.6});
}

BlockPtr ReportPdfBuilder::headerValue(
    const Ink &ink, const QString &text, double size, bool bold, Qt::Alignment alignment)
{
    return pdf::text(text, TextStyle {size, bold, ink.textPrimary}, alignment);
}

BlockPtr ReportPdfBuilder::qrCodeTile(const Ink &ink, const QString &link)
{
    return box(column({std::make_shared<QrCode>(link, kQrSide, ink.textPrimary), vgap(4),
                          text(QStringLiteral("Scan to Verify"), TextStyle {6, true, ink.textSecondary})},
                   CrossAlign::center),
        {.padding = QMarginsF(7, 7, 7, 7),
            .fill = QColor(Qt::white),
            .borderColor = ink.divider,
            .borderWidth = 0.75,
            .radius = 8});
}

BlockPtr ReportPdfBuilder::letterhead(const Ink &ink, const QImage &logo, const ReportPdfInput &lab,
    const ReportDetail &report, const std::optional<QString> &verificationLink, const QColor &fill,
    BlockPtr testHeadingOverride)
{
    const TextStyle contact {7, false, ink.textSecondary};
    std::vector<BlockPtr> labColumn {std::make_shared<Picture>(logo, QSizeF(kLogoSide, kLogoSide)), vgap(8),
        text(lab.labName, TextStyle {labNameFontSize(lab.labName), true, ink.textPrimary}), vgap(2),
        text(QStringLiteral("Laboratory Management System"), TextStyle {6.5, false, ink.textSecondary})};
    if (hasText(lab.labAddress)) {
        labColumn.push_back(vgap(7));
        labColumn.push_back(text(*lab.labAddress, contact));
    }
    if (hasText(lab.labPhone))
        labColumn.push_back(text(*lab.labPhone, contact));
    if (hasText(lab.labEmail))
        labColumn.push_back(text(*lab.labEmail, contact));

    const QString age = QString::number(report.age) + QStringLiteral(" Yr(s) / ") + report.gender;
    BlockPtr patientColumn = column(
        {headerLabel(ink, QStringLiteral("PATIENT DETAILS")), vgap(4), headerValue(ink, report.fullName, 11, true),
            vgap(1), headerValue(ink, age, 8.5), vgap(9), headerLabel(ink, QStringLiteral("MOBILE")), vgap(2),
            headerValue(ink, hasText(report.mobileNumber) ? *report.mobileNumber : QStringLiteral("—"))});
    BlockPtr dateColumn = column({headerLabel(ink, QStringLiteral("REGISTRATION DATE")), vgap(2),
        headerValue(ink, formatDisplayDateTime(report.createdAt)), vgap(9),
        headerLabel(ink, QStringLiteral("CONSULTANT")), vgap(2),
        headerValue(ink, hasText(report.doctorName) ? *report.doctorName : QStringLiteral("Not specified"))});
    std::vector<BlockPtr> idColumn;
    if (verificationLink) {
        idColumn.push_back(qrCodeTile(ink, *verificationLink));
        idColumn.push_back(vgap(7));
    }
    idColumn.push_back(headerLabel(ink, QStringLiteral("PATIENT ID")));
    idColumn.push_back(vgap(2));
    idColumn.push_back(headerValue(ink, report.patientDisplayId, 8.5, true, Qt::AlignHCenter));

    BlockPtr band
        = box(row({RowItem::fixed(column(std::move(labColumn)), kLabColumnWidth), RowItem::gap(16),
                  RowItem::flex(patientColumn, 3), RowItem::gap(16), RowItem::flex(dateColumn, 2), RowItem::gap(14),
                  RowItem::fixed(column(std::move(idColumn), CrossAlign::center, true), kIdColumnWidth)}),
            {.padding = QMarginsF(kBandPaddingX, kBandPaddingY, kBandPaddingX, kBandPaddingY),
                .fill = fill,
                .fillWidth = true});
    BlockPtr heading = testHeadingOverride ? testHeadingOverride : testHeading(ink, report, lab.showTestPrice);
    return column({band, std::make_shared<Rule>(1.25, ink.divider),
        box(heading, {.padding = QMarginsF(kBandPaddingX, 10, kBandPaddingX, 0), .fillWidth = true}), vgap(8)});
}

BlockPtr ReportPdfBuilder::testHeading(const Ink &ink, const ReportDetail &report, bool showTestPrice)
{
    const TextStyle small {8, false, ink.textSecondary};
    std::vector<BlockPtr> right {text(QStringLiteral("Reporting Time: ")
            + (report.resultEnteredAt ? formatDisplayDateTime(*report.resultEnteredAt) : QStringLiteral("Pending")),
        small, Qt::AlignRight)};
    if (report.testPrice && showTestPrice) {
        right.push_back(vgap(2));
        right.push_back(text(QStringLiteral("Price: ") + formatAmount(*report.testPrice), small, Qt::AlignRight));
    }
    return row({RowItem::flex(text(report.testName, TextStyle {15, true, ink.textPrimary})),
        RowItem::natural(column(std::move(right), CrossAlign::end))});
}

BlockPtr ReportPdfBuilder::multiTestSummaryHeading(const Ink &ink, qsizetype reportCount)
{
    return row({RowItem::flex(text(QStringLiteral("Full Body Test Report"), TextStyle {15, true, ink.textPrimary})),
                   RowItem::natural(text(QString::number(reportCount) + QStringLiteral(" Tests Included"),
                       TextStyle {8, false, ink.textSecondary}))},
        CrossAlign::center);
}

ReportStatus ReportPdfBuilder::combinedStatus(const QList<ReportDetail> &reports)
{
    const bool allCompleted = std::all_of(
        reports.begin(), reports.end(), [](const ReportDetail &r) { return r.status == ReportStatus::completed; });
    if (allCompleted)
        return ReportStatus::completed;
    const bool anyStarted = std::any_of(
        reports.begin(), reports.end(), [](const ReportDetail &r) { return r.status != ReportStatus::pending; });
    return anyStarted ? ReportStatus::inProgress : ReportStatus::pending;
}

std::optional<QDateTime> ReportPdfBuilder::latestResultEnteredAt(const QList<ReportDetail> &reports)
{
    std::optional<QDateTime> latest;
    for (const ReportDetail &r : reports) {
        if (r.resultEnteredAt && (!latest || *r.resultEnteredAt > *latest))
            latest = r.resultEnteredAt;
    }
    return latest;
}

const ReportDetail *ReportPdfBuilder::representativeTechnician(const QList<ReportDetail> &reports)
{
    const ReportDetail *chosen = nullptr;
    for (const ReportDetail &r : reports) {
        if (!hasText(r.technicianName))
            continue;
        if (!chosen
            || (r.resultEnteredAt && (!chosen->resultEnteredAt || *chosen->resultEnteredAt < *r.resultEnteredAt)))
            chosen = &r;
    }
    return chosen;
}

ReportDetail ReportPdfBuilder::summaryReport(const QList<ReportDetail> &reports)
{
    ReportDetail summary = reports.first();
    const ReportDetail *technician = representativeTechnician(reports);
    summary.technicianName = technician ? technician->technicianName : std::nullopt;
    summary.technicianPhone = technician ? technician->technicianPhone : std::nullopt;
    summary.technicianSignaturePath = technician ? technician->technicianSignaturePath : std::nullopt;
    summary.status = combinedStatus(reports);
    summary.resultEnteredAt = latestResultEnteredAt(reports);
    summary.reportResults.clear();
    return summary;
}

} // namespace quorvel
