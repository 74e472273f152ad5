#pragma once

// Reading generated PDFs back the way a user would see them: the text through poppler's
// pdftotext, pages as pictures through pdftoppm, QR codes through zbarimg. Each returns nothing
// when its program is missing, and tests skip then.

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel::test {

bool hasProgram(const QString &program);

// The text of every page in reading layout (pdftotext -layout), pages split on form feeds.
std::optional<QStringList> pdfPagesText(const QByteArray &pdf);

// Each word with its box in points (pdftotext -bbox), page by page.
struct PdfWord
{
    int page = 0; // 1-based
    QString text;
    QRectF box;
};
std::optional<QList<PdfWord>> pdfWords(const QByteArray &pdf);

// The fonts the file uses (pdffonts): name and whether it is embedded.
struct PdfFont
{
    QString name;
    bool embedded = false;
};
std::optional<QList<PdfFont>> pdfFonts(const QByteArray &pdf);

// Page `page` (1-based) as a PNG at `dpi`.
std::optional<QByteArray> pdfPagePng(const QByteArray &pdf, int page, int dpi);

// The texts of the QR codes zbarimg finds in a picture.
std::optional<QStringList> decodeQrCodes(const QByteArray &png);

} // namespace quorvel::test
