#pragma once

#include "core/async/completion.h"
#include "core/printing/printing_service.h"

#include <QPrinter>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace quorvel::test {

// Answers the print-or-save dialog and the printer picker as a test tells it to, keeping what
// each was given. `printToPdf` makes the picker choose a real printer writing a PDF file. While it
// lives it is the printing every screen uses.
class ScriptedPrinting : public PrintingService
{
public:
    ScriptedPrinting() { PrintingService::setCurrentForTesting(this); }
    ~ScriptedPrinting() override { PrintingService::setCurrentForTesting(nullptr); }
    ScriptedPrinting(const ScriptedPrinting &) = delete;
    ScriptedPrinting &operator=(const ScriptedPrinting &) = delete;

    QCoro::Task<bool> printOrSave(QWidget *, QString suggestedName, std::function<QByteArray()> document) override
    {
        suggestedNames.append(suggestedName);
        if (dialogGate) {
            Completion<void> waiting = *dialogGate;
            co_await waiting;
        }
        offered = document();
        co_return saves;
    }

    QCoro::Task<std::shared_ptr<QPrinter>> pickPrinter(QWidget *) override
    {
        ++pickerOpened;
        if (pickerGate) {
            Completion<void> waiting = *pickerGate;
            co_await waiting;
        }
        if (!printToPdf)
            co_return std::shared_ptr<QPrinter>();
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(printedFile());
        co_return printer;
    }

    QCoro::Task<bool> printDirect(std::shared_ptr<QPrinter> printer, std::function<bool(QPrinter &)> draw) override
    {
        ++jobs;
        const bool drawn = draw(*printer);
        co_return drawn &&printerAnswers;
    }

    // Where the PDF printer writes its job.
    QString printedFile() const { return m_dir.filePath(QStringLiteral("printed.pdf")); }

    bool saves = true; // the dialog's answer: printed or saved
    bool printToPdf = false; // false: the picker is cancelled
    bool printerAnswers = true; // the printer's answer to a job
    std::optional<Completion<void>> dialogGate; // holds the dialog open while set
    std::optional<Completion<void>> pickerGate; // holds the printer picker open while set
    QStringList suggestedNames;
    QByteArray offered; // the bytes the dialog was given last
    int pickerOpened = 0;
    int jobs = 0;

private:
    QTemporaryDir m_dir;
};

} // namespace quorvel::test
