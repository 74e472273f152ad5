#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QPrinter;
class QWidget;

namespace quorvel {

// The system's printing: the print-or-save dialog for a finished PDF, the printer picker and a
// job on the chosen printer. Behind an interface so tests can answer the dialogs.
class PrintingService
{
public:
    virtual ~PrintingService() = default;

    // Offers the document under `suggestedName`; true when it was printed or saved, false when
    // the dialog was closed without either. `document` is asked for the bytes only when needed.
    virtual QCoro::Task<bool> printOrSave(QWidget *context, QString suggestedName, std::function<QByteArray()> document)
        = 0;
    // The printer the user chose, set up as chosen; none when the picker was cancelled.
    virtual QCoro::Task<std::shared_ptr<QPrinter>> pickPrinter(QWidget *context) = 0;
    // Runs one job on `printer`; `draw` puts the pages on it and says whether it could.
    virtual QCoro::Task<bool> printDirect(std::shared_ptr<QPrinter> printer, std::function<bool(QPrinter &)> draw) = 0;

    // The service in use: the system's, unless a test has put another in its place.
    static PrintingService &current();
    static void setCurrentForTesting(PrintingService *service);
};

} // namespace quorvel
