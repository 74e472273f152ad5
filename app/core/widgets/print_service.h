#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

class QPrinter;
class QWidget;

namespace quorvel {

// A finished document the user may print or save: its file name, its PDF bytes as they are saved,
// and the same pages drawn on a printer set up by the dialog.
struct PrintableDocument
{
    QString name; // "INV-00012_receipt.pdf"
    std::function<QByteArray()> pdf;
    std::function<bool(QPrinter &printer)> print;
};

// The system's print-or-save dialog, behind an interface so tests can answer it.
class PrintService
{
public:
    virtual ~PrintService() = default;

    // Completes when the dialog is finished, whether the user printed, saved or cancelled. Throws
    // when the dialog cannot be shown, the file cannot be written or the printer fails.
    virtual QCoro::Task<> printOrSave(QWidget *context, PrintableDocument document) = 0;

    // The service in use: the system's, unless a test has put another in its place.
    static PrintService &current();
    static void setCurrentForTesting(PrintService *service);

    // Saving as PDF writes these bytes whole or not at all.
    static void savePdf(const QString &path, const QByteArray &bytes);
};

} // namespace quorvel
