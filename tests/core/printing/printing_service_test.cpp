// The system's printing, both ways: the writer behind every save (the whole file or, on any
// failure, the old file left as it was and an error for the caller to report), the print dialog,
// and the folder both dialogs open in.

#include "core/async/shared_task.h"
#include "core/printing/printing_service.h"
#include "core/printing/save_folder.h"
#include "core/widgets/file_picker.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace quorvel {
namespace {

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PrintingServiceSave, ReplacesTheFileWholeOrLeavesItAsItWas)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("INV-00012_receipt.pdf"));
    PrintingService::savePdf(path, QByteArray("%PDF-old"));
    PrintingService::savePdf(path, QByteArray("%PDF-new"));
    EXPECT_EQ(contentsOf(path), QByteArray("%PDF-new"));

    EXPECT_THROW(PrintingService::savePdf(path, QByteArray()), std::runtime_error) << "nothing built, nothing saved";
    EXPECT_EQ(contentsOf(path), QByteArray("%PDF-new"));

    const QString missingFolder = folder.filePath(QStringLiteral("gone/receipt.pdf"));
    EXPECT_THROW(PrintingService::savePdf(missingFolder, QByteArray("%PDF-1.4")), std::runtime_error);
    EXPECT_FALSE(QFile::exists(missingFolder));

    // A folder where the file should be: refused, the folder untouched.
    const QString folderInTheWay = folder.filePath(QStringLiteral("taken.pdf"));
    ASSERT_TRUE(QDir().mkdir(folderInTheWay));
    EXPECT_THROW(PrintingService::savePdf(folderInTheWay, QByteArray("%PDF-1.4")), std::runtime_error);
    EXPECT_TRUE(QFileInfo(folderInTheWay).isDir());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList({QStringLiteral("INV-00012_receipt.pdf")}))
        << "no temporary file left behind";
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

enum class Way { saveAs, print };

// Asks the system's service one way; the answer lands in the returned value once the dialog is done.
std::shared_ptr<std::optional<bool>> ask(Way way, PrintableDocument document, QWidget *context = nullptr)
{
    auto answer = std::make_shared<std::optional<bool>>();
    auto run = [](Way way, PrintableDocument document, std::shared_ptr<std::optional<bool>> answer,
                   QWidget *context) -> QCoro::Task<> {
        PrintingService &service = PrintingService::current();
        QCoro::Task<bool> asking = way == Way::saveAs ? service.saveAs(context, std::move(document))
                                                      : service.print(context, std::move(document));
        *answer = co_await std::move(asking);
    };
    fireAndForget(run(way, std::move(document), answer, context), QStringLiteral("test"));
    return answer;
}

TEST(SystemPrintDialog, ShowsTheDocumentsNameAndACancelDoesNothing)
{
    bool drawn = false;
    bool built = false;
    const auto printed = ask(Way::print,
        PrintableDocument {QStringLiteral("INV-00007_receipt.pdf"),
            [&] {
                built = true;
                return QByteArray("%PDF-1.4");
            },
            [&](QPrinter &) { return drawn = true; }});
    QPointer<QPrintDialog> dialog = shownDialog<QPrintDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("INV-00007_receipt.pdf"));
    EXPECT_EQ(dialog->printer()->docName(), QStringLiteral("INV-00007_receipt.pdf"));
    EXPECT_TRUE(dialog->testOption(QAbstractPrintDialog::PrintToFile));
    dialog->reject();
    ASSERT_TRUE(test::processEventsUntil([&] { return printed->has_value() && dialog.isNull(); }));
    EXPECT_EQ(*printed, false);
    EXPECT_FALSE(drawn);
    EXPECT_FALSE(built);
}

// Both ways open in the same folder under the document's name: the Documents folder when the
// home has one, else home (never the program's working folder), and the folder of the last save
// after that.
TEST(SaveDialogs, OpenInDocumentsElseHomeThenInTheFolderOfTheLastSave)
{
    FreshHome home;
    const PrintableDocument report {QStringLiteral("PT-00001_CBC_report.pdf"), [] { return QByteArray("%PDF-report"); },
        [](QPrinter &) { return true; }};
    const PrintableDocument receipt {QStringLiteral("INV-00007_receipt.pdf"), [] { return QByteArray("%PDF-receipt"); },
        [](QPrinter &) { return true; }};
    // The folder the save dialog opened in; `answer` closes it.
    const auto saveDialog = [&](std::function<void(QFileDialog &)> answer, std::optional<bool> *kept = nullptr) {
        const auto result = ask(Way::saveAs, report);
        QPointer<QFileDialog> dialog = shownDialog<QFileDialog>();
        EXPECT_TRUE(dialog);
        QString folder;
        if (dialog) {
            folder = canonical(dialog->directory().absolutePath());
            EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(), report.name);
            answer(*dialog);
        }
        EXPECT_TRUE(test::processEventsUntil([&] { return result->has_value(); }));
        if (kept)
            *kept = *result;
        return folder;
    };
    // The folder the print dialog's file output was preset in; the dialog is cancelled.
    const auto printDialog = [&] {
        const auto result = ask(Way::print, receipt);
        QPointer<QPrintDialog> dialog = shownDialog<QPrintDialog>();
        EXPECT_TRUE(dialog);
        QString folder;
        if (dialog) {
            const QFileInfo output(dialog->printer()->outputFileName());
            EXPECT_EQ(output.fileName(), receipt.name);
            folder = canonical(output.absolutePath());
            dialog->reject();
        }
        EXPECT_TRUE(test::processEventsUntil([&] { return result->has_value(); }));
        EXPECT_EQ(*result, false);
        return folder;
    };
    const auto cancel = [](QFileDialog &dialog) { dialog.reject(); };

    std::optional<bool> kept;
    EXPECT_EQ(saveDialog(cancel, &kept), home.path()) << "a new home has no Documents folder";
    EXPECT_EQ(kept, false);
    EXPECT_EQ(printDialog(), home.path());
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    const QString documents = home.path() + QStringLiteral("/Documents");
    EXPECT_EQ(saveDialog(cancel), documents);
    EXPECT_EQ(printDialog(), documents);

    QTemporaryDir elsewhere;
    const QString saved = elsewhere.filePath(QStringLiteral("PT-00001_CBC_report.pdf"));
    saveDialog(
        [&](QFileDialog &dialog) {
            dialog.selectFile(saved);
            static_cast<QDialog &>(dialog).accept(); // as its Save button does
        },
        &kept);
    EXPECT_EQ(kept, true);
    EXPECT_EQ(contentsOf(saved), QByteArray("%PDF-report"));
    EXPECT_EQ(saveDialog(cancel), canonical(elsewhere.path()));
    EXPECT_EQ(printDialog(), canonical(elsewhere.path()));
}

// "Print to File (PDF)" writes the document's own bytes, as saving does, rather than pages drawn
// again; the next dialog opens in that file's folder.
TEST(SystemPrintDialog, PrintToFileWritesTheDocumentsOwnBytes)
{
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "a printer is installed: accepting the dialog would print on it";
    FreshHome home;
    bool drawn = false;
    const auto printed = ask(Way::print,
        PrintableDocument {QStringLiteral("INV-00007_receipt.pdf"), [] { return QByteArray("%PDF-receipt"); },
            [&](QPrinter &) { return drawn = true; }});
    QPointer<QPrintDialog> dialog = shownDialog<QPrintDialog>();
    ASSERT_TRUE(dialog);
    dialog->accept(); // with no printer, its one choice is the file
    ASSERT_TRUE(test::processEventsUntil([&] { return printed->has_value(); }));
    EXPECT_EQ(*printed, true);
    EXPECT_FALSE(drawn);
    EXPECT_EQ(contentsOf(home.path() + QStringLiteral("/INV-00007_receipt.pdf")), QByteArray("%PDF-receipt"));
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    EXPECT_EQ(canonical(save_folder::current()), home.path()) << "the folder of the last save, not Documents";
}

// The save dialog is built ahead for the window that will ask for it, used by the next save and
// built again after it; a widget that goes before its dialog is built leaves nothing behind.
TEST(SystemSaveDialog, IsBuiltAheadForItsWindowAndBuiltAgainAfterEachSave)
{
    FreshHome home;
    const auto prepared = [](QWidget &window) { return window.findChild<QFileDialog *>(); };
    {
        auto *gone = new QWidget;
        PrintingService::current().prepareSaveDialog(gone);
        delete gone; // its timer goes with it
    }
    QWidget window;
    window.resize(800, 600);
    auto *screen = new QWidget(&window);
    window.show();
    PrintingService::current().prepareSaveDialog(screen);
    ASSERT_TRUE(test::processEventsUntil([&] { return prepared(window) != nullptr; }));
    QPointer<QFileDialog> ahead = prepared(window);
    EXPECT_FALSE(ahead->isVisible());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto saved = ask(Way::saveAs,
            PrintableDocument {QStringLiteral("PT-00001_CBC_report.pdf"), [] { return QByteArray("%PDF"); }, {}},
            screen);
        QPointer<QFileDialog> dialog = shownDialog<QFileDialog>();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog.data(), ahead.data()) << "the dialog built ahead";
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("PT-00001_CBC_report.pdf"));
        EXPECT_EQ(canonical(dialog->directory().path()), home.path());
        dialog->reject();
        ASSERT_TRUE(test::processEventsUntil([&] { return saved->has_value(); }));
        ASSERT_TRUE(test::processEventsUntil([&] { return ahead.isNull() && prepared(window) != nullptr; }))
            << "the used one goes, the next is built";
        ahead = prepared(window);
    }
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

    // A picture's folders: Pictures before Documents, each only when it is there.
    const QString pictures = root.filePath(QStringLiteral("Pictures"));
    ASSERT_TRUE(QDir().mkpath(pictures));
    const struct
    {
        QString last;
        QStringList preferred;
        QString expected;
    } pictureCases[] = {{QString(), {pictures, documents}, pictures}, {QString(), {gone, documents}, documents},
        {last, {pictures, documents}, last}, {gone, {gone, gone}, home}, {QString(), {}, home}};
    for (const auto &c : pictureCases) {
        SCOPED_TRACE((c.last + QStringLiteral(" | ") + c.preferred.join(QLatin1Char(','))).toStdString());
        EXPECT_EQ(save_folder::choose(c.last, c.preferred, home), c.expected);
    }
}

// The picture picker (the sign-up's logo, Report Settings, signatures) never opens in the
// program's own folder: home, then Documents, then Pictures as they appear, then the folder of the
// last picture picked.
TEST(SystemPicturePicker, OpensByTheSaveFolderRuleAndRemembersThePickedFolder)
{
    FreshHome home;
    const auto openedIn = [](bool accept, const QString &choose = {}) {
        auto picked = std::make_shared<std::optional<std::optional<QString>>>();
        auto run = [](std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> picking = FilePicker::current().pickImage(nullptr);
            *out = co_await std::move(picking);
        };
        fireAndForget(run(picked), QStringLiteral("test"));
        QPointer<QFileDialog> dialog = shownDialog<QFileDialog>();
        if (!dialog)
            return QStringLiteral("(no dialog)");
        const QString folder = canonical(dialog->directory().path());
        if (accept) {
            dialog->selectFile(choose);
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
        test::processEventsUntil([&] { return picked->has_value(); });
        return folder;
    };
    EXPECT_EQ(openedIn(false), home.path());
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    EXPECT_EQ(openedIn(false), home.path() + QStringLiteral("/Documents"));
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Pictures")));
    EXPECT_EQ(openedIn(false), home.path() + QStringLiteral("/Pictures"));

    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("logos")));
    const QString logo = home.path() + QStringLiteral("/logos/lab.png");
    QFile file(logo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
    file.close();
    openedIn(true, logo);
    EXPECT_EQ(openedIn(false), home.path() + QStringLiteral("/logos")) << "the folder last picked from";
    EXPECT_EQ(canonical(save_folder::current()), home.path() + QStringLiteral("/logos")) << "one rule for both";
}

} // namespace
} // namespace quorvel
