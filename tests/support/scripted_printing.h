#pragma once

#include "core/async/completion.h"
#include "core/printing/printing_service.h"

#include <QFile>
#include <QList>
#include <QPrinter>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace quorvel::test {

// Answers both ways of printing as a test tells it to, keeping what each was asked, so no test
// reaches a real dialog. A kept document lands in `outputPath()` as the real service would put it
// there: saved (and "Print to File (PDF)") through the same writer, printed by drawing its pages on
// a PDF-file printer, which refuses like a real one when the drawing fails. While it lives it is
// the printing every screen uses.
class ScriptedPrinting : public PrintingService
{
public:
    enum class Way { saveAs, print };
    enum class Answer { keep, cancel, fail }; // keep: saved or printed; fail: the dialog throws
    enum class PrintTo { printer, file }; // the print dialog's choice when it keeps the document

    struct Request
    {
        Way way;
        QString name;
        QByteArray pdf;
    };

    ScriptedPrinting() { PrintingService::setCurrentForTesting(this); }
    ~ScriptedPrinting() override { PrintingService::setCurrentForTesting(nullptr); }
    ScriptedPrinting(const ScriptedPrinting &) = delete;
    ScriptedPrinting &operator=(const ScriptedPrinting &) = delete;

    QCoro::Task<bool> saveAs(QWidget *, PrintableDocument document) override
    {
        return answer(Way::saveAs, std::move(document));
    }
    QCoro::Task<bool> print(QWidget *, PrintableDocument document) override
    {
        return answer(Way::print, std::move(document));
    }

    int count(Way way) const
    {
        return int(std::count_if(asked.begin(), asked.end(), [way](const Request &r) { return r.way == way; }));
    }
    QStringList names() const
    {
        QStringList out;
        for (const Request &r : asked)
            out << r.name;
        return out;
    }
    // The bytes of the last document asked for, either way; empty before any.
    QByteArray lastPdf() const { return asked.isEmpty() ? QByteArray() : asked.last().pdf; }
    // Where a kept document lands, and what is there now.
    QString outputPath() const { return m_dir.filePath(QStringLiteral("out.pdf")); }
    QByteArray output() const
    {
        QFile file(outputPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Forgets what was asked and what was kept.
    void clear()
    {
        asked.clear();
        QFile::remove(outputPath());
    }

    Answer reply = Answer::keep;
    PrintTo printTo = PrintTo::printer;
    std::optional<Completion<void>> gate; // holds the dialog open while set
    QList<Request> asked;

private:
    QCoro::Task<bool> answer(Way way, PrintableDocument document)
    {
        asked.append({way, document.name, document.pdf()});
        if (gate) {
            Completion<void> waiting = *gate;
            co_await waiting;
        }
        if (reply == Answer::fail)
            throw std::runtime_error("the dialog could not be shown");
        if (reply == Answer::cancel)
            co_return false;
        if (way == Way::print && printTo == PrintTo::printer) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(outputPath());
            if (!document.print(printer))
                throw std::runtime_error("the printer refused the document");
        } else {
            PrintingService::savePdf(outputPath(), document.pdf());
        }
        co_return true;
    }

    QTemporaryDir m_dir;
};

} // namespace quorvel::test
