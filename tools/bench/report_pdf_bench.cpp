// The report PDF: a 2-page colour report with its QR code and logo, against a PDF of two empty
// pages that embeds the same fonts, in one run. Prints report_pdf_ms (median) and
// report_pdf_ratio (report / empty pages). With a folder argument it also writes sample
// documents there for looking at: short, 40 results, 5 tests combined, each also print-safe, and
// one of bad input.

#include "core/pdf/pdf_document.h"
#include "features/reports/presentation/pdf/report_pdf_builder.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvel;

namespace {

ReportDetail report(int results, const QString &testName)
{
    ReportDetail r;
    r.id = QStringLiteral("0b6f3c1e-9a2d-4f57-b8e4-2c7d1a5e9f30");
    r.fullName = QStringLiteral("Kavya Menon");
    r.patientDisplayId = QStringLiteral("PT-00042");
    r.age = 41;
    r.gender = QStringLiteral("Female");
    r.mobileNumber = QStringLiteral("+15550142");
    r.doctorName = QStringLiteral("Dr. Arjun Shah");
    r.doctorQualifications = QStringLiteral("MBBS, DCP");
    r.doctorDesignation = QStringLiteral("Pathologist");
    r.testName = testName;
    r.testPrice = 650;
    r.status = ReportStatus::completed;
    r.createdAt = QDateTime(QDate(2026, 4, 2), QTime(8, 15));
    r.resultEnteredAt = QDateTime(QDate(2026, 4, 2), QTime(12, 40));
    r.technicianName = QStringLiteral("Nisha Pillai");
    r.technicianPhone = QStringLiteral("+15550143");
    static const char *const kNames[] = {"Glucose", "Urea", "Creatinine", "Sodium", "Potassium", "Chloride"};
    for (int i = 0; i < results; ++i) {
        const double value = 60 + (i * 37) % 120;
        const ResultFlag flag = value > 140 ? ResultFlag::high : value < 70 ? ResultFlag::low : ResultFlag::normal;
        r.reportResults.append(
            ReportParameterResult {QString::fromLatin1(kNames[i % 6]) + QStringLiteral(" %1").arg(i + 1),
                QStringLiteral("mg/dL"), QStringLiteral("70-140"), QString::number(value), flag});
    }
    return r;
}

QByteArray png(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, size.height() / 10.0));
    painter.drawLine(
        QPointF(size.width() * 0.1, size.height() * 0.8), QPointF(size.width() * 0.9, size.height() * 0.2));
    painter.drawEllipse(QRectF(size.width() * 0.3, size.height() * 0.2, size.height() * 0.6, size.height() * 0.6));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ReportPdfInput input(bool printSafe, bool withPictures)
{
    ReportPdfInput in;
    in.labName = QStringLiteral("Harbourview Diagnostics");
    in.labAddress = QStringLiteral("4 Marine Drive, Kochi");
    in.labPhone = QStringLiteral("+15550140");
    in.labEmail = QStringLiteral("hello@harbourview.test");
    in.footerText = QStringLiteral("NABL accredited laboratory");
    in.disclaimerText = QStringLiteral("Results relate only to the sample tested.");
    in.accentColorHex = QStringLiteral("#7A5AF8");
    in.printSafe = printSafe;
    if (withPictures) {
        in.logoBytes = png(QColor(0x7A5AF8), QSize(256, 256));
        in.doctorSignatureBytes = png(QColor(0x1D3A8A), QSize(300, 90));
        in.technicianSignatureBytes = png(QColor(0x1D3A8A), QSize(300, 90));
    }
    return in;
}

QCoro::Task<std::optional<QString>> verificationLink(QString id)
{
    co_return QStringLiteral("https://verify.quorvel.app/report?id=") + id;
}

double medianMs(const std::function<void()> &work, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void write(const QString &folder, const QString &name, const QByteArray &pdf)
{
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(pdf);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ReportPdfBuilder builder(&verificationLink);

    const ReportDetail twoPages = report(24, QStringLiteral("Kidney Function Test"));
    // The pictures are encoded once, outside the timing, as the loader hands over stored bytes.
    const ReportPdfInput colourInput = input(false, true);
    auto buildReport = [&] { return QCoro::waitFor(builder.build(twoPages, colourInput)); };
    auto buildEmpty = [] {
        // The same three faces as the report, on two otherwise empty pages.
        pdf::Document document;
        document.addBody(pdf::text(QStringLiteral("a"), {9}));
        document.addBody(pdf::text(QStringLiteral("b"), {9, true}));
        document.addBody(pdf::text(QStringLiteral("⚠"), {9}));
        document.addBody(pdf::box(nullptr, {.height = 900}));
        return document.toPdf();
    };

    if (argc > 1) {
        const QString folder = QString::fromLocal8Bit(argv[1]);
        QDir().mkpath(folder);
        QList<ReportDetail> five;
        for (const char *test : {"Lipid Profile", "Liver Function Test", "Thyroid Profile", "HbA1c", "Vitamin D"})
            five.append(report(5, QString::fromLatin1(test)));
        five[2].status = ReportStatus::pending;
        for (const bool printSafe : {false, true}) {
            const QString suffix = printSafe ? QStringLiteral("-print.pdf") : QStringLiteral(".pdf");
            write(folder, QStringLiteral("short") + suffix,
                QCoro::waitFor(builder.build(report(4, QStringLiteral("Blood Sugar")), input(printSafe, true))));
            write(folder, QStringLiteral("short-plain") + suffix,
                QCoro::waitFor(builder.build(report(4, QStringLiteral("Blood Sugar")), input(printSafe, false))));
            write(folder, QStringLiteral("long40") + suffix,
                QCoro::waitFor(builder.build(report(40, QStringLiteral("Metabolic Panel")), input(printSafe, true))));
            write(folder, QStringLiteral("combined5") + suffix,
                QCoro::waitFor(builder.buildMultiTest(five, input(printSafe, true))));
        }
        // Two tests, the first one's table a row longer each time: the second test's heading meets
        // the foot of page 1 at every height (it must take its table's header and first rows along).
        for (int rows = 1; rows <= 30; ++rows) {
            const QList<ReportDetail> two {
                report(rows, QStringLiteral("Kidney Function Test")), report(6, QStringLiteral("Lipid Profile"))};
            write(folder, QStringLiteral("combined-two-%1.pdf").arg(rows),
                QCoro::waitFor(builder.buildMultiTest(two, input(false, true))));
        }
        // Input at its worst: a very long lab name, long values, a bad accent, broken pictures.
        ReportDetail odd = report(6, QStringLiteral("Culture and Sensitivity ").repeated(4));
        odd.fullName = QStringLiteral("Ananthapadmanabhan Venkataraghavan Subramaniam Iyer");
        for (ReportParameterResult &r : odd.reportResults)
            r.resultValue = QStringLiteral("Growth of Klebsiella pneumoniae ").repeated(16);
        ReportPdfInput oddInput = input(false, false);
        oddInput.labName = QStringLiteral("Lab").repeated(66) + QStringLiteral("ab");
        oddInput.accentColorHex = QStringLiteral("#12G");
        oddInput.logoBytes = QByteArray("\x89PNG broken");
        oddInput.doctorSignatureBytes = QByteArray("not a picture");
        write(folder, QStringLiteral("odd.pdf"), QCoro::waitFor(builder.build(odd, oddInput)));
    }

    const int pages = [&] {
        pdf::Document document
            = builder.singleDocument(twoPages, QCoro::waitFor(builder.prepare(input(false, true), twoPages.id)));
        return int(document.pages().size());
    }();
    buildReport();
    buildEmpty();
    const double reportMs = medianMs([&] { buildReport(); }, 15);
    const double emptyMs = medianMs([&] { buildEmpty(); }, 15);
    std::printf("report pages: %d\n", pages);
    std::printf("empty_pages_ms: %.2f\n", emptyMs);
    std::printf("report_pdf_ratio: %.2f\n", reportMs / emptyMs);
    std::printf("report_pdf_ms: %.2f\n", reportMs);
    return 0;
}
