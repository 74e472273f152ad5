#include "core/utils/durable_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace quorvel;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writePlainly(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The same bytes repeated up to `size`, different for each `seed`, so a mix of two is noticed.
QByteArray pattern(char seed, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 23);
    return bytes;
}

#ifdef Q_OS_UNIX
// Runs `work` in a child process and answers its exit code, or -1 when it did not exit by itself.
int inChild(const std::function<int()> &work)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(work());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

} // namespace

TEST(DurableFilesTest, TheFileHoldsExactlyTheNewBytesAndNothingElseIsLeftBeside)
{
    const struct
    {
        const char *what;
        std::optional<QByteArray> before;
        QByteArray after;
    } cases[] = {
        {"a new file", std::nullopt, "{\"a\":1}"},
        {"a longer file replaced by a shorter one", pattern('a', 100000), "short"},
        {"a shorter file replaced by a longer one", QByteArray("x"), pattern('k', 3 << 20)},
        {"emptied", QByteArray("something"), QByteArray()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        if (c.before)
            writePlainly(path, *c.before);
        EXPECT_EQ(writeFileDurably(path, c.after), std::nullopt);
        EXPECT_EQ(readFile(path), c.after);
        EXPECT_EQ(entriesOf(dir.path()), QStringList(QStringLiteral("settings.json")));
    }
}

TEST(DurableFilesTest, AFailedWriteKeepsTheOldFileWholeAndRemovesItsNewFile)
{
    const QByteArray old = pattern('o', 5000);
    const struct
    {
        const char *what;
        // Spoils the folder holding `path` (which holds `old`); false when this cannot be shown here.
        std::function<bool(const QString &path)> spoil;
        // Writes through the writer and answers whether it reported a failure.
        std::function<bool(const QString &path)> write;
    } cases[] = {
        {"the folder cannot be written",
            [](const QString &path) {
#ifdef Q_OS_UNIX
                if (::geteuid() == 0)
                    return false; // root writes into read-only folders regardless
#endif
                return QFile::setPermissions(QFileInfo(path).absolutePath(), QFile::ReadOwner | QFile::ExeOwner);
            },
            [](const QString &path) { return writeFileDurably(path, "new").has_value(); }},
#ifdef Q_OS_UNIX
        // The disk fills up part way through the new bytes: a file size limit stops the write
        // there, in a child, so this process keeps its own limits.
        {"the write stops part way", [](const QString &) { return true; },
            [](const QString &path) {
                return inChild([&] {
                    ::signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit {64 * 1024, 64 * 1024};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                    return writeFileDurably(path, pattern('n', 1 << 20)) ? 7 : 0;
                }) == 7;
            }},
#endif
        // The new file is written, but what is at the path cannot be replaced by it.
        {"the path is a folder", [](const QString &path) { return QFile::remove(path) && QDir().mkdir(path); },
            [](const QString &path) { return writeFileDurably(path, "new").has_value(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("lab"));
        ASSERT_TRUE(QDir().mkdir(folder));
        const QString path = QDir(folder).filePath(QStringLiteral("settings.json"));
        writePlainly(path, old);
        if (!c.spoil(path)) {
            std::printf("skipped: %s\n", c.what);
            continue;
        }
        EXPECT_TRUE(c.write(path)) << "a failure must be reported";
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (QFileInfo(path).isDir())
            EXPECT_TRUE(QDir(path).isEmpty()) << "the folder in the way is left as it was";
        else
            EXPECT_TRUE(readFile(path) == old) << "the old file is now " << readFile(path).size() << " bytes";
        EXPECT_EQ(entriesOf(folder), QStringList(QStringLiteral("settings.json"))) << "no new file is left behind";
    }
}

TEST(DurableFilesTest, AFolderThatDoesNotExistIsNotMadeAndTheFailureSaysWhy)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("missing/settings.json"));
    const std::optional<QString> failure = writeFileDurably(path, "new");
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isEmpty());
    EXPECT_TRUE(entriesOf(root.path()).isEmpty());
}

#ifdef Q_OS_UNIX

// A process that writes the file again and again is killed at random moments: whatever moment it
// dies at, the file holds one whole version, and nothing but new files of the writer's own naming
// is left beside it.
TEST(DurableFilesTest, AWriterKilledAtRandomMomentsNeverLeavesAPartOfAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // Two versions of different sizes, so a mix or a cut shows.
    const QByteArray versions[] = {pattern('a', 400 * 1024), pattern('B', 150 * 1024 + 7)};
    ASSERT_EQ(writeFileDurably(path, versions[0]), std::nullopt);

    // Kills fall anywhere in up to six writes' time, most of them inside a write.
    QElapsedTimer timing;
    timing.start();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(writeFileDurably(path, versions[i % 2]), std::nullopt);
    const qint64 spanUs = std::max<qint64>(1000, timing.nsecsElapsed() / 1000 / 4 * 6);

    const unsigned seed = std::random_device()();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // Up to 300 rounds, fewer on a slow machine: after the first 20, no new round starts once the
    // time budget is spent.
    constexpr int kRounds = 300;
    constexpr int kAlwaysRounds = 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int rounds = 0;
    long completedWrites = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (round >= kAlwaysRounds && std::chrono::steady_clock::now() >= deadline)
            break;
        ++rounds;
        SCOPED_TRACE(round);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            // "s" once it starts writing, then "w" after each write that completed.
            if (::write(pipeEnds[1], "s", 1) != 1)
                ::_exit(4);
            for (int i = 0;; ++i) {
                if (writeFileDurably(path, versions[i % 2]))
                    ::_exit(3);
                if (::write(pipeEnds[1], "w", 1) != 1)
                    ::_exit(4);
            }
        }
        ::close(pipeEnds[1]);
        // The time to start the child is not part of the span.
        pollfd started {pipeEnds[0], POLLIN, 0};
        EXPECT_EQ(::poll(&started, 1, 10000), 1) << "the writer did not start";
        ::usleep(useconds_t(random() % spanUs));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);
        ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            completedWrites += std::count(buffer, buffer + got, 'w');
        ::close(pipeEnds[0]);

        const QByteArray now = readFile(path);
        ASSERT_TRUE(now == versions[0] || now == versions[1]) << "a file of " << now.size() << " bytes";
    }
    for (const QString &name : entriesOf(dir.path())) {
        if (name != QStringLiteral("preferences.json")) {
            EXPECT_TRUE(name.startsWith(QStringLiteral("preferences.json.")) && name.endsWith(QStringLiteral(".tmp")))
                << name.toStdString();
        }
    }
    RecordProperty("rounds", rounds);
    RecordProperty("writes", int(completedWrites));
    std::printf("durable write kill rounds: %d, completed writes: %ld, kills within %lld us\n", rounds, completedWrites,
        static_cast<long long>(spanUs));
    EXPECT_GT(completedWrites, 0) << "the writer never finished a write before it was killed";
}

#endif
