// Backups taken while another process writes the database and is killed at random moments: a
// backup reported saved must always verify, and the live file must stay sound.

#include "backup_test_support.h"

#include "core/database/sqlite_database.h"

#include <chrono>
#include <cstdio>
#include <random>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace quorvel;
using namespace quorvel::test;

#ifdef Q_OS_UNIX

namespace {

// The child: writes rows through the app's database layer, one transaction after another, until
// it is killed. Never returns.
[[noreturn]] void writeForever(const QString &path, unsigned seed)
{
    try {
        std::shared_ptr<SqliteDatabase> db = SqliteDatabase::open(path);
        db->execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
        std::mt19937 random(seed);
        for (qint64 i = 0;; ++i) {
            const int rows = 1 + int(random() % 20);
            db->transaction([&](SqlTransaction &txn) {
                for (int r = 0; r < rows; ++r) {
                    txn.execute(
                        QStringLiteral("insert or replace into local_counters (name, next_value) values (?, ?)"),
                        {QStringLiteral("w%1").arg(random() % 300), QByteArray(int(random() % 3000), 'q')});
                }
            });
        }
    } catch (...) { }
    ::_exit(0);
}

} // namespace

TEST_F(BackupTest, BackupsReportedSavedVerifyWhileAWriterIsKilledAtRandomMoments)
{
    seedLive(QStringLiteral("crash"));
    runTask(LocalDatabase::close());
    const unsigned seed = std::random_device()();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const QStringList steps = {QStringLiteral("snapshot"), QStringLiteral("vacuum"), QStringLiteral("branding"),
        QStringLiteral("inspect"), QStringLiteral("manifest"), QStringLiteral("publish")};

    // Up to 200 rounds, fewer on a slow machine: after the first 20, no new round starts once the
    // time budget is spent.
    constexpr int kRounds = 200;
    constexpr int kAlwaysRounds = 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    int saved = 0;
    int rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (round >= kAlwaysRounds && std::chrono::steady_clock::now() >= deadline)
            break;
        ++rounds;
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            writeForever(livePath(), seed + unsigned(round));

        // The writer dies at a random step of the backup (or before it starts).
        const QString killAt = random() % 7 == 0 ? QString() : steps.at(int(random() % steps.size()));
        bool killed = false;
        auto kill = [&] {
            if (!killed) {
                ::kill(child, SIGKILL);
                killed = true;
            }
        };
        if (killAt.isEmpty())
            kill();
        faultHook = [&](const QString &step) {
            if (step == killAt)
                kill();
        };
        std::optional<LocalBackupInfo> made;
        try {
            made = runTask(service->createBackup(round % 2 ? LocalBackupKind::manual : LocalBackupKind::automatic));
        } catch (const LocalBackupException &) {
            // Not saved, and not reported saved: allowed.
        }
        faultHook = nullptr;
        kill();
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        clock.advance(std::chrono::seconds(1));
        if (made) {
            ++saved;
            EXPECT_EQ(failureOf(service->verifyBackup(*made)), QString()) << made->folderName.toStdString();
        }
    }
    EXPECT_GT(saved, 0);
    RecordProperty("rounds", rounds);
    RecordProperty("saved", saved);
    std::printf("backup kill rounds: %d, saved: %d\n", rounds, saved);
    for (const LocalBackupInfo &info : list())
        EXPECT_EQ(failureOf(service->verifyBackup(info)), QString()) << info.folderName.toStdString();
    EXPECT_EQ(runTask(LocalDatabase::open())->integrityCheck(), QStringList(QStringLiteral("ok")));
}

#endif
