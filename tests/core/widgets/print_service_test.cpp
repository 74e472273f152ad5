// Saving a document from the print-or-save dialog: the whole file or, on any failure, the old
// file left as it was and an error for the caller to report.

#include "core/widgets/print_service.h"

#include <QDir>
#include <QFile>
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

} // namespace
} // namespace quorvel
