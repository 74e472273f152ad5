#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

class QPrinter;
class QWidget;

namespace quorvel {

// A finished document the user may save or print: its file name, its PDF bytes as they are saved,
// and the same pages drawn on a printer set up by the print dialog. The bytes are asked for only
// when a file is written.
struct PrintableDocument
{
    QString name; // "INV-00012_receipt.pdf"
    std::function<QByteArray()> pdf;
    std::function<bool(QPrinter &printer)> print;
};

// The system's printing, asked one of two ways: save the PDF where the user chooses, or print it
// through the print dialog. Both open in the folder of the last save under the document's name.
// Behind an interface so tests can answer the dialogs.
class PrintingService
{
public:
    virtual ~PrintingService() = default;

    // The save dialog. True when the file was written, false when the dialog was closed without
    // saving; throws when the file cannot be written.
    virtual QCoro::Task<bool> saveAs(QWidget *context, PrintableDocument document) = 0;
    // The print dialog: a printer gets the pages drawn for it, "Print to File (PDF)" gets the
    // document's own bytes. True when printed or written, false when the dialog was cancelled;
    // throws when the file cannot be written or the printer refuses the document.
    virtual QCoro::Task<bool> print(QWidget *context, PrintableDocument document) = 0;
    // Builds the save dialog for `context`'s window ahead of the next saveAs, once the window is
    // idle, so that Save opens without building it (tens of milliseconds). Does nothing when one
    // is ready or a test answers the dialogs.
    virtual void prepareSaveDialog(QWidget *context) { Q_UNUSED(context); }

    // The service in use: the system's, unless a test has put another in its place.
    static PrintingService &current();
    static void setCurrentForTesting(PrintingService *service);

    // Every PDF the user saves is written through here: whole or not at all.
    static void savePdf(const QString &path, const QByteArray &bytes);
};

} // namespace quorvel
