#pragma once

#include "core/async/clock.h"
#include "core/pdf/pdf_document.h"
#include "features/reports/domain/reference_range_visualizer.h"
#include "features/reports/domain/report_detail.h"
#include "features/reports/presentation/pdf/report_pdf_ink.h"

#include <QByteArray>
#include <QImage>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

struct ReportDocumentSettings;

// What the caller resolved for one document (see resolveReportDocumentSettings) and the pictures
// of ReportBrandingLoader.
struct ReportPdfInput
{
    std::optional<QString> accentColorHex;
    std::optional<QString> disclaimerText;
    std::optional<QByteArray> doctorSignatureBytes;
    std::optional<QString> footerText;
    std::optional<QString> labAddress;
    std::optional<QString> labEmail;
    QString labName;
    std::optional<QString> labPhone;
    std::optional<QByteArray> logoBytes;
    bool showSignatureArea = true;
    bool showTestPrice = true;
    std::optional<QByteArray> technicianSignatureBytes;
    bool printSafe = false; // black-only ink and grey pictures, for direct printing

    // The settings' texts and flags; pictures and printSafe are left as they are.
    static ReportPdfInput fromSettings(const ReportDocumentSettings &settings);
};

// Everything a document is drawn from once its pictures are decoded and its link resolved.
struct ReportPdfContent
{
    ReportPdfInput input;
    const Ink *ink = &Ink::colored();
    QColor accent;
    QColor letterheadFill;
    QImage logo;
    QImage doctorSignature; // null when absent
    QImage technicianSignature;
    std::optional<QString> verificationLink;
};

// The lab's report documents: one report (`build`) or a patient's reports together
// (`buildMultiTest`), A4, in colour or black-only ink.
class ReportPdfBuilder
{
public:
    // The report's verification link in the present data mode, or none (no QR code then).
    using LinkResolver = std::function<QCoro::Task<std::optional<QString>>(QString reportId)>;

    explicit ReportPdfBuilder(LinkResolver resolveLink, Clock &clock = Clock::system());
    // Holds the clock for as long as the builder lives (it is used across the builder's waits).
    ReportPdfBuilder(LinkResolver resolveLink, std::shared_ptr<Clock> clock);

    // The palette; the first five are also the receipt's colours.
    static inline const QColor primary {0x1E, 0x6B, 0xF1};
    static inline const QColor textPrimary {0x10, 0x18, 0x28};
    static inline const QColor textSecondary {0x66, 0x70, 0x85};
    static inline const QColor border {0xE3, 0xE8, 0xEF};
    static inline const QColor rowAlt {0xFA, 0xFB, 0xFD};
    static inline const QColor primaryTint {0xF3, 0xF7, 0xFF};
    static inline const QColor success {0x12, 0xB7, 0x6A};
    static inline const QColor successLight {0xD1, 0xFA, 0xDF};
    static inline const QColor error {0xD9, 0x2D, 0x20};
    static inline const QColor errorLight {0xFE, 0xE4, 0xE2};
    static inline const QColor warning {0xF5, 0x9E, 0x0B};
    static inline const QColor warningLight {0xFE, 0xF0, 0xC7};

    QCoro::Task<QByteArray> build(ReportDetail report, ReportPdfInput input);
    // `reports`: one patient's reports in display order, at least one.
    QCoro::Task<QByteArray> buildMultiTest(QList<ReportDetail> reports, ReportPdfInput input);

    // The steps behind them, for the printer and for tests.
    QCoro::Task<ReportPdfContent> prepare(ReportPdfInput input, QString linkReportId);
    pdf::Document singleDocument(const ReportDetail &report, const ReportPdfContent &content) const;
    pdf::Document multiTestDocument(const QList<ReportDetail> &reports, const ReportPdfContent &content) const;

    // Accent, fill and pictures.
    static QColor resolveAccentColor(const std::optional<QString> &accentColorHex);
    static QColor letterheadFill(const std::optional<QString> &accentColorHex, bool printSafe);
    static QColor tint(const QColor &color);
    static QCoro::Task<QImage> logoImage(std::optional<QByteArray> logoBytes, bool printSafe);
    static QCoro::Task<QImage> brandingImage(std::optional<QByteArray> bytes, bool printSafe);

    // Letterhead and headings.
    static double labNameFontSize(const QString &labName);
    static pdf::BlockPtr letterhead(const Ink &ink, const QImage &logo, const ReportPdfInput &lab,
        const ReportDetail &report, const std::optional<QString> &verificationLink, const QColor &fill,
        pdf::BlockPtr testHeadingOverride = nullptr);
    static pdf::BlockPtr testHeading(const Ink &ink, const ReportDetail &report, bool showTestPrice);
    static pdf::BlockPtr multiTestSummaryHeading(const Ink &ink, qsizetype reportCount);
    static pdf::BlockPtr qrCodeTile(const Ink &ink, const QString &link);
    static pdf::BlockPtr headerLabel(const Ink &ink, const QString &text);
    static pdf::BlockPtr headerValue(const Ink &ink, const QString &text, double size = 9, bool bold = false,
        Qt::Alignment alignment = Qt::AlignLeft);

    // Results table.
    static pdf::BlockPtr resultsTable(const Ink &ink, const ReportDetail &report, const QColor &accent);
    static pdf::BlockPtr tableHeaderCell(const Ink &ink, const QString &text);
    static pdf::BlockPtr referenceRangeCell(const Ink &ink, const ReportParameterResult &result);
    static std::optional<RangeVisualization> computeVisualization(const ReportParameterResult &result);
    static pdf::BlockPtr rangeBar(const Ink &ink, const RangeVisualization &visualization);
    // The marker's outer circle inside the 90 x 10 bar.
    static QRectF rangeBarMarker(const RangeVisualization &visualization, bool blackOnly);
    static pdf::BlockPtr statusCell(const Ink &ink, const ReportParameterResult &result);

    // Footer.
    struct FooterInput
    {
        const Ink *ink = &Ink::colored();
        ReportDetail report;
        pdf::PageInfo page;
        QImage doctorSignature;
        QImage technicianSignature;
        std::optional<QString> footerText;
        std::optional<QString> disclaimerText;
        QString labName;
        std::optional<QString> labPhone;
        std::optional<QString> labAddress;
        bool showSignatureArea = true;
        QDateTime printedAt;
    };
    static pdf::BlockPtr footer(const FooterInput &in);
    static pdf::BlockPtr doctorAuthorizationBlock(const Ink &ink, const ReportDetail &report, const QImage &signature);
    static pdf::BlockPtr signatureBlock(
        const Ink &ink, const QImage &signature, const QString &name, const std::optional<QString> &phone);
    static pdf::BlockPtr plainAuthorizationLine(
        const Ink &ink, const QString &name, const std::optional<QString> &phone);
    static const QString &defaultDisclaimer();

    // The combined document's footer report.
    static ReportStatus combinedStatus(const QList<ReportDetail> &reports);
    static std::optional<QDateTime> latestResultEnteredAt(const QList<ReportDetail> &reports);
    static const ReportDetail *representativeTechnician(const QList<ReportDetail> &reports);
    static ReportDetail summaryReport(const QList<ReportDetail> &reports);

    static pdf::PageFormat pageFormat();

private:
    pdf::Document documentFrame(
        const ReportPdfContent &content, pdf::BlockPtr letterheadBlock, const ReportDetail &footerReport) const;

    LinkResolver m_resolveLink;
    std::shared_ptr<Clock> m_heldClock;
    Clock &m_clock;
};

} // namespace quorvel
