#include "support/pdf_inspection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace quorvel::test {

namespace {

std::optional<QByteArray> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// The PDF in a file of a temporary folder, for the command-line tools.
struct PdfFile
{
    QTemporaryDir dir;
    QString path;

    explicit PdfFile(const QByteArray &pdf)
        : path(dir.filePath(QStringLiteral("document.pdf")))
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(pdf);
    }
};

} // namespace

bool hasProgram(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

std::optional<QStringList> pdfPagesText(const QByteArray &pdf)
{
    if (!hasProgram(QStringLiteral("pdftotext")))
        return std::nullopt;
    PdfFile file(pdf);
    const auto out = run(QStringLiteral("pdftotext"),
        {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), file.path, QStringLiteral("-")});
    if (!out)
        return std::nullopt;
    QStringList pages = QString::fromUtf8(*out).split(QChar(0x0C));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

std::optional<QList<PdfWord>> pdfWords(const QByteArray &pdf)
{
    if (!hasProgram(QStringLiteral("pdftotext")))
        return std::nullopt;
    PdfFile file(pdf);
    const auto out = run(QStringLiteral("pdftotext"),
        {QStringLiteral("-bbox"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), file.path, QStringLiteral("-")});
    if (!out)
        return std::nullopt;
    static const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>)re"));
    QList<PdfWord> words;
    int page = 0;
    for (const QString &line : QString::fromUtf8(*out).split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("<page ")))
            ++page;
        const QRegularExpressionMatch m = word.match(line);
        if (!m.hasMatch())
            continue;
        QString text = m.captured(5);
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        words.append(PdfWord {page, text,
            QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

std::optional<QList<PdfFont>> pdfFonts(const QByteArray &pdf)
{
    if (!hasProgram(QStringLiteral("pdffonts")))
        return std::nullopt;
    PdfFile file(pdf);
    const auto out = run(QStringLiteral("pdffonts"), {file.path});
    if (!out)
        return std::nullopt;
    QList<PdfFont> fonts;
    const QStringList lines = QString::fromUtf8(*out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two heading lines; then name, type words, encoding, then the emb / sub / uni columns.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList columns = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (columns.size() < 6)
            continue;
        const qsizetype emb = columns.size() - 5;
        fonts.append(PdfFont {columns.first(), columns[emb] == QLatin1String("yes")});
    }
    return fonts;
}

std::optional<QByteArray> pdfPagePng(const QByteArray &pdf, int page, int dpi)
{
    if (!hasProgram(QStringLiteral("pdftoppm")))
        return std::nullopt;
    PdfFile file(pdf);
    const QString pageText = QString::number(page);
    return run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), pageText,
            QStringLiteral("-l"), pageText, QStringLiteral("-singlefile"), file.path});
}

std::optional<QStringList> decodeQrCodes(const QByteArray &png)
{
    if (!hasProgram(QStringLiteral("zbarimg")))
        return std::nullopt;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.png"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    file.write(png);
    file.close();
    QProcess process;
    process.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    if (!process.waitForFinished(60000))
        return std::nullopt;
    // zbarimg exits with 4 when it finds nothing: an empty list, not a missing tool.
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace quorvel::test
