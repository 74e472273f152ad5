#include "core/widgets/print_service.h"

#include "core/printing/save_folder.h"

#include <QDir>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>

#include <stdexcept>

#include <qcoro/qcorosignal.h>

namespace quorvel {

namespace {

// Qt's print dialog: a printer, or "Print to File (PDF)" under the document's name.
class SystemPrintService : public PrintService
{
public:
    QCoro::Task<> printOrSave(QWidget *context, PrintableDocument document) override
    {
        // The printer lives as long as the dialog that holds a pointer to it.
        auto *printer = new QPrinter(QPrinter::HighResolution);
        printer->setDocName(document.name);
        // Saving as PDF offers the same folder as every other save; a real printer, when there is
        // one, stays the dialog's first choice.
        const QString printerName = printer->printerName();
        printer->setOutputFileName(QDir(save_folder::current()).filePath(document.name));
        if (!printerName.isEmpty()) {
            printer->setOutputFormat(QPrinter::NativeFormat);
            printer->setPrinterName(printerName);
        }
        auto *dialog = new QPrintDialog(printer, context ? context->window() : nullptr);
        QObject::connect(dialog, &QObject::destroyed, [printer] { delete printer; });
        QPointer<QPrintDialog> shown(dialog);
        dialog->setWindowTitle(document.name);
        dialog->setOption(QAbstractPrintDialog::PrintToFile, true);
        dialog->open();
        const int outcome = co_await qCoro(dialog, &QPrintDialog::finished);
        if (!shown)
            co_return; // closed with its window
        // Deleted once the work below is done: nothing here waits.
        shown->deleteLater();
        if (outcome != QDialog::Accepted)
            co_return;
        // Saving keeps the document's own bytes; a printer gets the same pages drawn for it.
        if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
            savePdf(printer->outputFileName(), document.pdf());
            save_folder::remember(printer->outputFileName());
            co_return;
        }
        if (!document.print(*printer))
            throw std::runtime_error("the printer refused the document");
    }
};

PrintService *g_override = nullptr;

} // namespace

PrintService &PrintService::current()
{
    static SystemPrintService system;
    return g_override ? *g_override : system;
}

void PrintService::setCurrentForTesting(PrintService *service)
{
    g_override = service;
}

void PrintService::savePdf(const QString &path, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        throw std::runtime_error("no document to save");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("the document could not be written");
}

} // namespace quorvel
