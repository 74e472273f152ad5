// Saving a document from the print-or-save dialog: the whole file or, on any failure, the old
// file left as it was and an error for the caller to report.

#include "core/async/shared_task.h"
#include "core/printing/printing_service.h"
#include "core/printing/save_folder.h"
#include "core/widgets/print_service.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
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

// HOME pointed at a fresh folder for the length of a test.
class FreshHome
{
public:
    FreshHome()
        : m_old(qgetenv("HOME"))
    {
        qputenv("HOME", m_dir.path().toLocal8Bit());
        save_folder::forget();
    }
    ~FreshHome()
    {
        qputenv("HOME", m_old);
        save_folder::forget();
    }
    QString path() const { return QDir(m_dir.path()).canonicalPath(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

template<typename Dialog>
QPointer<Dialog> shownDialog()
{
    QPointer<Dialog> dialog;
    test::processEventsUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<Dialog *>(w); d && d->isVisible())
                dialog = d;
        }
        return !dialog.isNull();
    });
    return dialog;
}

QString canonical(const QString &folder)
{
    return QDir(folder).canonicalPath();
}

// The report's save dialog and the receipt's print-or-save dialog open in the same folder: the
// Documents folder when the home has one, else home (never the program's working folder), and the
// folder of the last save after that.
TEST(SaveDialogs, OpenInDocumentsElseHomeThenInTheFolderOfTheLastSave)
{
    FreshHome home;
    const auto reportDialog = [](std::function<void(QFileDialog &)> answer) {
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            QCoro::Task<bool> saving = PrintingService::current().printOrSave(
                nullptr, QStringLiteral("PT-00001_CBC_report.pdf"), [] { return QByteArray("%PDF-1.4"); });
            co_await std::move(saving);
            done = true;
        };
        fireAndForget(run(), QStringLiteral("test"));
        QPointer<QFileDialog> dialog = shownDialog<QFileDialog>();
        EXPECT_TRUE(dialog);
        QString folder;
        if (dialog) {
            folder = canonical(dialog->directory().absolutePath());
            answer(*dialog);
        }
        EXPECT_TRUE(test::processEventsUntil([&] { return done; }));
        return folder;
    };
    const auto receiptFolder = [] {
        bool done = false;
        PrintableDocument document {QStringLiteral("INV-00007_receipt.pdf"), [] { return QByteArray("%PDF-1.4"); },
            [](QPrinter &) { return true; }};
        auto run = [&]() -> QCoro::Task<> {
            QCoro::Task<> printing = PrintService::current().printOrSave(nullptr, document);
            co_await std::move(printing);
            done = true;
        };
        fireAndForget(run(), QStringLiteral("test"));
        QPointer<QPrintDialog> dialog = shownDialog<QPrintDialog>();
        EXPECT_TRUE(dialog);
        QString folder;
        if (dialog) {
            folder = canonical(QFileInfo(dialog->printer()->outputFileName()).absolutePath());
            dialog->reject();
        }
        EXPECT_TRUE(test::processEventsUntil([&] { return done; }));
        return folder;
    };
    const auto cancel = [](QFileDialog &dialog) { dialog.reject(); };

    EXPECT_EQ(reportDialog(cancel), home.path()) << "a new home has no Documents folder";
    EXPECT_EQ(receiptFolder(), home.path());
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    const QString documents = home.path() + QStringLiteral("/Documents");
    EXPECT_EQ(reportDialog(cancel), documents);
    EXPECT_EQ(receiptFolder(), documents);

    QTemporaryDir elsewhere;
    const QString saved = elsewhere.filePath(QStringLiteral("PT-00001_CBC_report.pdf"));
    reportDialog([&](QFileDialog &dialog) {
        dialog.selectFile(saved);
        static_cast<QDialog &>(dialog).accept(); // as its Save button does
    });
    EXPECT_TRUE(QFile::exists(saved));
    EXPECT_EQ(reportDialog(cancel), canonical(elsewhere.path()));
    EXPECT_EQ(receiptFolder(), canonical(elsewhere.path()));
}

TEST(SaveDialogs, TheFolderRule)
{
    QTemporaryDir root;
    const QString documents = root.filePath(QStringLiteral("Documents"));
    const QString last = root.filePath(QStringLiteral("Reports"));
    const QString home = root.path();
    ASSERT_TRUE(QDir().mkpath(documents));
    ASSERT_TRUE(QDir().mkpath(last));
    const QString gone = root.filePath(QStringLiteral("gone"));
    const struct
    {
        QString last;
        QString documents;
        QString expected;
    } cases[] = {{QString(), documents, documents}, {QString(), gone, home}, {QString(), QString(), home},
        {last, documents, last}, {gone, documents, documents}, {gone, gone, home}};
    for (const auto &c : cases) {
        SCOPED_TRACE((c.last + QStringLiteral(" | ") + c.documents).toStdString());
        EXPECT_EQ(save_folder::choose(c.last, c.documents, home), c.expected);
    }
}

} // namespace
} // namespace quorvel
