// Saving a document from the print-or-save dialog: the whole file or, on any failure, the old
// file left as it was and an error for the caller to report.

#include "core/async/shared_task.h"
#include "core/widgets/print_service.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PrintServiceSave, ReplacesTheFileWholeOrLeavesItAsItWas)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("INV-00012_receipt.pdf"));
    PrintService::savePdf(path, QByteArray("%PDF-old"));
    PrintService::savePdf(path, QByteArray("%PDF-new"));
    EXPECT_EQ(contentsOf(path), QByteArray("%PDF-new"));

    EXPECT_THROW(PrintService::savePdf(path, QByteArray()), std::runtime_error) << "nothing built, nothing saved";
    EXPECT_EQ(contentsOf(path), QByteArray("%PDF-new"));

    const QString missingFolder = folder.filePath(QStringLiteral("gone/receipt.pdf"));
    EXPECT_THROW(PrintService::savePdf(missingFolder, QByteArray("%PDF-1.4")), std::runtime_error);
    EXPECT_FALSE(QFile::exists(missingFolder));

    // A folder where the file should be: refused, the folder untouched.
    const QString folderInTheWay = folder.filePath(QStringLiteral("taken.pdf"));
    ASSERT_TRUE(QDir().mkdir(folderInTheWay));
    EXPECT_THROW(PrintService::savePdf(folderInTheWay, QByteArray("%PDF-1.4")), std::runtime_error);
    EXPECT_TRUE(QFileInfo(folderInTheWay).isDir());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList({QStringLiteral("INV-00012_receipt.pdf")}))
        << "no temporary file left behind";
}

TEST(SystemPrintService, ShowsTheDocumentsNameAndACancelDoesNothing)
{
    bool drawn = false;
    bool done = false;
    PrintableDocument document {QStringLiteral("INV-00007_receipt.pdf"), [] { return QByteArray("%PDF-1.4"); },
        [&](QPrinter &) { return drawn = true; }};
    auto run = [&]() -> QCoro::Task<> {
        QCoro::Task<> printing = PrintService::current().printOrSave(nullptr, document);
        co_await std::move(printing);
        done = true;
    };
    fireAndForget(run(), QStringLiteral("test"));
    QPointer<QPrintDialog> dialog;
    ASSERT_TRUE(test::processEventsUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QPrintDialog *>(w); d && d->isVisible())
                dialog = d;
        }
        return !dialog.isNull();
    }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("INV-00007_receipt.pdf"));
    EXPECT_EQ(dialog->printer()->docName(), QStringLiteral("INV-00007_receipt.pdf"));
    dialog->reject();
    ASSERT_TRUE(test::processEventsUntil([&] { return done && dialog.isNull(); }));
    EXPECT_FALSE(drawn);
}

} // namespace
} // namespace quorvel
