#include "core/printing/printing_service.h"

#include "core/printing/save_folder.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTimer>

#include <chrono>
#include <stdexcept>

#include <qcoro/qcorosignal.h>

namespace quorvel {

namespace {

QWidget *dialogParent(QWidget *context)
{
    return context ? context->window() : nullptr;
}

// The document's bytes written where the user chose; that folder is where the next dialog opens.
void keepPdf(const QString &path, const PrintableDocument &document)
{
    PrintingService::savePdf(path, document.pdf());
    save_folder::remember(path);
}

QFileDialog *newSaveDialog(QWidget *window)
{
    auto *dialog = new QFileDialog(window);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({QStringLiteral("PDF documents (*.pdf)")});
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    return dialog;
}

class SystemPrintingService : public PrintingService
{
public:
    QCoro::Task<bool> saveAs(QWidget *context, PrintableDocument document) override
    {
        QWidget *window = dialogParent(context);
        // The dialog built ahead for this window, else one built now.
        QPointer<QFileDialog> dialog
            = m_prepared && m_prepared->parentWidget() == window ? m_prepared.data() : newSaveDialog(window);
        m_prepared.clear();
        dialog->setWindowTitle(document.name);
        dialog->setDirectory(save_folder::current());
        dialog->selectFile(document.name);
        dialog->open();
        const int outcome = co_await qCoro(dialog.data(), &QFileDialog::finished);
        if (!dialog)
            co_return false; // closed with its window
        const QStringList files = dialog->selectedFiles();
        dialog->deleteLater();
        // The next save's dialog, built while the user goes on.
        prepareSaveDialog(window);
        if (outcome != QDialog::Accepted || files.isEmpty())
            co_return false;
        keepPdf(files.first(), document);
        co_return true;
    }

    void prepareSaveDialog(QWidget *context) override
    {
        if (!context || m_preparingFor)
            return;
        m_preparingFor = context;
        // Once what the window is doing now is drawn and the user looks at it; by then `context`
        // stands in its window.
        QPointer<QWidget> from(context);
        QTimer::singleShot(kPrepareAfter, context, [this, from] {
            m_preparingFor.clear();
            QWidget *window = from ? dialogParent(from) : nullptr;
            if (!window || (m_prepared && m_prepared->parentWidget() == window))
                return;
            delete m_prepared.data();
            m_prepared = newSaveDialog(window);
        });
    }

    QCoro::Task<bool> print(QWidget *context, PrintableDocument document) override
    {
        // The printer lives as long as the dialog that holds a pointer to it.
        auto *printer = new QPrinter(QPrinter::HighResolution);
        printer->setDocName(document.name);
        // Printing to a file offers the same folder as every other save; a real printer, when
        // there is one, stays the dialog's first choice.
        const QString printerName = printer->printerName();
        printer->setOutputFileName(QDir(save_folder::current()).filePath(document.name));
        if (!printerName.isEmpty()) {
            printer->setOutputFormat(QPrinter::NativeFormat);
            printer->setPrinterName(printerName);
        }
        auto *dialog = new QPrintDialog(printer, dialogParent(context));
        QObject::connect(dialog, &QObject::destroyed, [printer] { delete printer; });
        QPointer<QPrintDialog> shown(dialog);
        dialog->setWindowTitle(document.name);
        dialog->setOption(QAbstractPrintDialog::PrintToFile, true);
        dialog->open();
        const int outcome = co_await qCoro(dialog, &QPrintDialog::finished);
        if (!shown)
            co_return false; // closed with its window
        // Deleted once the work below is done: nothing here waits.
        shown->deleteLater();
        if (outcome != QDialog::Accepted)
            co_return false;
        if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
            keepPdf(printer->outputFileName(), document);
            co_return true;
        }
        if (!document.print(*printer))
            throw std::runtime_error("the printer refused the document");
        co_return true;
    }

private:
    static constexpr std::chrono::milliseconds kPrepareAfter {400};

    QPointer<QFileDialog> m_prepared;
    QPointer<QWidget> m_preparingFor; // cleared when its widget goes before the timer fires
};

PrintingService *g_override = nullptr;

} // namespace

PrintingService &PrintingService::current()
{
    static SystemPrintingService system;
    return g_override ? *g_override : system;
}

void PrintingService::setCurrentForTesting(PrintingService *service)
{
    g_override = service;
}

void PrintingService::savePdf(const QString &path, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        throw std::runtime_error("no document to save");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("the document could not be written");
}

} // namespace quorvel
