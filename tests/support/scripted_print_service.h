#pragma once

#include "core/widgets/print_service.h"

#include <QPrinter>
#include <QTemporaryDir>

#include <stdexcept>

namespace quorvel::test {

// Answers the print-or-save dialog as a test tells it to: save the PDF to a file, print on a
// PDF-file printer (the drawing path a real printer gets), cancel, or fail to open. It keeps the
// name and bytes it was offered. While it lives it is the service every screen uses.
class ScriptedPrintService : public PrintService
{
public:
    enum class Answer { save, print, cancel, fail };

    ScriptedPrintService() { PrintService::setCurrentForTesting(this); }
    ~ScriptedPrintService() override { PrintService::setCurrentForTesting(nullptr); }
    ScriptedPrintService(const ScriptedPrintService &) = delete;
    ScriptedPrintService &operator=(const ScriptedPrintService &) = delete;

    QCoro::Task<> printOrSave(QWidget *, PrintableDocument document) override
    {
        ++opened;
        if (answer == Answer::fail)
            throw std::runtime_error("print dialog unavailable");
        documentName = document.name;
        offeredPdf = document.pdf();
        if (answer == Answer::save) {
            PrintService::savePdf(outputPath(), offeredPdf);
        } else if (answer == Answer::print) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(outputPath());
            if (!document.print(printer))
                throw std::runtime_error("printer failed");
        }
        co_return;
    }

    // Where a saved or printed document lands.
    QString outputPath() const { return m_folder.filePath(QStringLiteral("out.pdf")); }

    Answer answer = Answer::save;
    int opened = 0;
    QString documentName;
    QByteArray offeredPdf;

private:
    QTemporaryDir m_folder;
};

} // namespace quorvel::test
