#include "core/printing/printing_service.h"

#include "core/printing/save_folder.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>

#include <qcoro/qcorosignal.h>

namespace quorvel {

namespace {

class SystemPrintingService : public PrintingService
{
public:
    QCoro::Task<bool> printOrSave(
        QWidget *context, QString suggestedName, std::function<QByteArray()> document) override
    {
        const QString folder = save_folder::current();
        QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr,
            QStringLiteral("Save or print the report"), QDir(folder).filePath(suggestedName));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilters({QStringLiteral("PDF documents (*.pdf)")});
        dialog->setDefaultSuffix(QStringLiteral("pdf"));
        dialog->open();
        const int outcome = co_await qCoro(dialog.data(), &QFileDialog::finished);
        if (!dialog)
            co_return false;
        const QStringList files = dialog->selectedFiles();
        dialog->deleteLater();
        if (outcome != QDialog::Accepted || files.isEmpty())
            co_return false;
        QSaveFile file(files.first());
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("the PDF file cannot be written");
        const QByteArray bytes = document();
        if (file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error("the PDF file cannot be written");
        save_folder::remember(files.first());
        co_return true;
    }

    QCoro::Task<std::shared_ptr<QPrinter>> pickPrinter(QWidget *context) override
    {
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), context ? context->window() : nullptr);
        dialog->open();
        const int outcome = co_await qCoro(dialog.data(), &QDialog::finished);
        if (dialog)
            dialog->deleteLater();
        if (outcome != QDialog::Accepted)
            co_return std::shared_ptr<QPrinter>();
        co_return printer;
    }

    QCoro::Task<bool> printDirect(std::shared_ptr<QPrinter> printer, std::function<bool(QPrinter &)> draw) override
    {
        co_return draw(*printer);
    }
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

} // namespace quorvel
