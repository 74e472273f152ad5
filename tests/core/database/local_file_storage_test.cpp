/*
 * Exercises LocalFileStorage, which saves branding images into a branding folder under the support
 * directory and reads or deletes them by path; runTask waits on each asynchronous call. A
 * FakeClock fixed at one instant supplies the file names, so each save's path can be predicted
 * exactly and moved on a millisecond at a time. The tests cover naming and read-back, quiet
 * handling of absent paths, refusal of any path that resolves outside the folder or is not a plain
 * file, tag checks, a folder that cannot be created, and size bounds on reads.
 */
#include "core/database/local_file_storage.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

class LocalFileStorageTest : public AppSupportTest
{
protected:
    // Gives the branding folder itself when name is empty, otherwise a file inside it. Saved paths
    // are compared against this, so storage and test must agree on the folder.
    QString branding(const QString &name = {}) const
    {
        const QString folder = supportFile(QStringLiteral("branding"));
        return name.isEmpty() ? folder : QDir(folder).filePath(name);
    }

    // Creates missing parent folders first, so fixtures can be planted anywhere, including places
    // the storage must refuse. A failed open stops the test.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The fixed time in milliseconds since the epoch becomes the name prefix, so the first
    // lab-logo save is 1740819302123_lab-logo.png.
    FakeClock clock {QDateTime::fromMSecsSinceEpoch(1740819302123, Qt::UTC)};
    // Declared after clock on purpose: members are built in declaration order, and storage holds
    // the clock it is given.
    LocalFileStorage storage {clock};
};

// Fourteen bytes with an explicit length, so the embedded control bytes all count. The size-bound
// test compares a limited read against its first 8.
const QByteArray kPng("\x89PNG\r\n\x1a\n-logo-", 14);

} // namespace

TEST_F(LocalFileStorageTest, SavedImagesAreNamedByTimeAndTagAndReadBack)
{
    const QString first = runTask(storage.saveBrandingImage(kPng, QString::fromLatin1(LocalFileStorage::kLabLogoTag)));
    EXPECT_EQ(first, branding(QStringLiteral("1740819302123_lab-logo.png")));
    EXPECT_EQ(runTask(storage.readBrandingImage(first)), kPng);

    // One millisecond later the prefix becomes 1740819302124, so a second save under the same tag
    // gets a new file instead of overwriting the first.
    clock.advance(1ms);
    const QString second = runTask(storage.saveBrandingImage(QByteArray("other"), QStringLiteral("lab-logo")));
    EXPECT_EQ(second, branding(QStringLiteral("1740819302124_lab-logo.png")));
    EXPECT_TRUE(QFile::exists(first)) << "saving never deletes an earlier image";
    EXPECT_EQ(runTask(storage.readBrandingImage(second)), QByteArray("other"));
}

TEST_F(LocalFileStorageTest, MissingPathsReadAsNoneAndDeleteQuietly)
{
    // An absent path reads as none instead of throwing.
    EXPECT_EQ(runTask(storage.readBrandingImage(std::nullopt)), std::nullopt);
    const QString path = runTask(storage.saveBrandingImage(kPng, QStringLiteral("doctor-signature")));
    runTask(storage.deleteBrandingImage(path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(runTask(storage.readBrandingImage(path)), std::nullopt);
    runTask(storage.deleteBrandingImage(path)); // already gone: no error
    // An empty path is also accepted without error.
    runTask(storage.deleteBrandingImage(QString()));
}

TEST_F(LocalFileStorageTest, PathsOutsideTheBrandingFolderAreNeverReadOrDeleted)
{
    // Something of the lab's that a row, a restore or an import must not reach.
    const QString database = supportFile(QStringLiteral("quorvel_offline.db"));
    write(database, QByteArray("the lab's data"));
    write(branding(QStringLiteral("real.png")), kPng);
    write(supportFile(QStringLiteral("branding-other/x.png")), kPng);
    QDir().mkpath(branding(QStringLiteral("folder.png")));
    // A symbolic link named like an image inside the folder, pointing at the database outside it.
    ASSERT_TRUE(QFile::link(database, branding(QStringLiteral("link.png"))));

    struct Case
    {
        const char *label;
        QString path;
        QString mustSurvive;
    };
    // Each path either resolves outside the folder or is not a regular file. mustSurvive is what
    // the refused delete must leave in place, and every read must give none.
    const std::vector<Case> cases {
        {"a file beside the folder", database, database},
        {"a climb out of the folder", branding(QStringLiteral("../quorvel_offline.db")), database},
        {"a relative path", QStringLiteral("branding/real.png"), branding(QStringLiteral("real.png"))},
        {"a folder whose name starts the same", supportFile(QStringLiteral("branding-other/x.png")),
            supportFile(QStringLiteral("branding-other/x.png"))},
        {"a link inside the folder to a file outside", branding(QStringLiteral("link.png")), database},
        {"a folder inside the folder", branding(QStringLiteral("folder.png")), branding(QStringLiteral("folder.png"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(runTask(storage.readBrandingImage(c.path)), std::nullopt);
        runTask(storage.deleteBrandingImage(c.path));
        EXPECT_TRUE(QFileInfo::exists(c.mustSurvive));
    }
    // The refused delete must not remove even the link itself.
    EXPECT_TRUE(QFileInfo(branding(QStringLiteral("link.png"))).isSymLink());
    QFile db(database);
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    EXPECT_EQ(db.readAll(), QByteArray("the lab's data"));
    // At least four refusals must be logged with this prefix. The count is only a floor, not one
    // per case.
    EXPECT_TRUE(logMessages().filter(QStringLiteral("LocalFileStorage.deleteBrandingImage: refused ")).size() >= 4);
}

TEST_F(LocalFileStorageTest, TagsThatAreNotPlainWordsAreRefused)
{
    for (const QString &tag : {QStringLiteral("../../evil"), QStringLiteral("lab logo"), QString(),
             QStringLiteral("Lab-Logo"), QStringLiteral("a/b")}) {
        SCOPED_TRACE(tag.toStdString());
        EXPECT_THROW(runTask(storage.saveBrandingImage(kPng, tag)), LocalFileStorageError);
    }
    // No refused tag may leave a file behind.
    EXPECT_TRUE(QDir(branding()).entryList(QDir::Files).isEmpty());
}

TEST_F(LocalFileStorageTest, AFolderThatCannotBeCreatedFailsTheSave)
{
    // A regular file sitting where the folder should be makes creating the folder fail.
    write(branding(), QByteArray("a file where the folder should be"));
    EXPECT_THROW(runTask(storage.saveBrandingImage(kPng, QStringLiteral("lab-logo"))), LocalFileStorageError);
}

// Files past the read bound, one just past it and one far larger than memory (sparse, so they
// take no room on the disk): read whole they are none rather than an error, with nothing
// allocated for them first, and read with a limit they give their start.
TEST_F(LocalFileStorageTest, ALimitReadsOnlyTheStartAndAFileBeyondTheBoundReadsAsNone)
{
    // kMaxReadBytes + 1 is the smallest size past the bound. 1 << 40 is 1 TiB, which only works
    // because resize leaves the file sparse.
    for (const qint64 size : {LocalFileStorage::kMaxReadBytes + 1, qint64(1) << 40}) {
        SCOPED_TRACE(size);
        const QString path = branding(QStringLiteral("vast-%1.png").arg(size));
        write(path, kPng);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // Growing with resize leaves the kPng bytes at the start and the tail unwritten.
            ASSERT_TRUE(file.resize(size));
        }
        // A limit of 8 returns only the first 8 bytes, even of an oversized file. Reading it
        // whole, or with a limit equal to its size, gives none.
        EXPECT_EQ(runTask(storage.readBrandingImage(path, 8)), kPng.left(8));
        EXPECT_EQ(runTask(storage.readBrandingImage(path)), std::nullopt);
        EXPECT_EQ(runTask(storage.readBrandingImage(path, size)), std::nullopt);
    }

    const QString small = branding(QStringLiteral("small.png"));
    write(small, kPng);
    // A limit of 1 MiB, far above the file's 14 bytes, returns the whole file.
    EXPECT_EQ(runTask(storage.readBrandingImage(small, 1 << 20)), kPng);
}
