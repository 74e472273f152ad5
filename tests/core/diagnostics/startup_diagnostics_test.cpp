#include "core/diagnostics/startup_diagnostics.h"

#include "support/test_support.h"

#include <QFile>
#include <QRegularExpression>

#include <thread>
#include <vector>

using namespace quorvel;

class StartupDiagnosticsTest : public quorvel::test::AppSupportTest
{
protected:
    void writeOldLog(qint64 size)
    {
        QFile file(supportFile(StartupDiagnostics::logFileName()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
    }
    qint64 logSize() const { return QFileInfo(supportFile(StartupDiagnostics::logFileName())).size(); }
};

TEST_F(StartupDiagnosticsTest, LineIsLocalIsoTimeTwoBlanksAndTheMessage)
{
    const QString line = StartupDiagnostics::formatLine(QStringLiteral("LocalDatabase.open: opened OK"));
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}  LocalDatabase\.open: opened OK$)"));
    EXPECT_TRUE(shape.match(line).hasMatch()) << qPrintable(line);
    // Local time, without a zone designator.
    const QDateTime written = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    EXPECT_LE(qAbs(written.secsTo(QDateTime::currentDateTime())), 5);
}

TEST_F(StartupDiagnosticsTest, LogReturnsAtOnceAndTheLinesAreWrittenInOrderAfterwards)
{
    StartupDiagnostics::log(QStringLiteral("A: first"));
    StartupDiagnostics::log(QStringLiteral("B: second\nwith a stack line"));
    StartupDiagnostics::log(QStringLiteral("C: third"));
    // Nothing is written by the call itself; the event loop has it written on a worker thread.
    EXPECT_FALSE(QFile::exists(supportFile(StartupDiagnostics::logFileName())));
    ASSERT_TRUE(test::processEventsUntil([&] { return logSize() > 0; }));
    EXPECT_EQ(logMessages(),
        (QStringList {
            QStringLiteral("A: first"), QStringLiteral("B: second\nwith a stack line"), QStringLiteral("C: third")}));
    EXPECT_TRUE(logContent().endsWith(QStringLiteral("C: third\n")));
}

TEST_F(StartupDiagnosticsTest, ConcurrentWritersKeepTheirOwnOrder)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                StartupDiagnostics::log(QStringLiteral("W%1: %2").arg(t).arg(i));
        });
    // Drain from this thread meanwhile, as the event loop would.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        StartupDiagnostics::flush();
    }
    for (auto &th : threads)
        th.join();
    const QStringList lines = logMessages();
    ASSERT_EQ(lines.size(), kThreads * kLines);
    std::vector<int> next(kThreads, 0);
    for (const QString &line : lines) {
        const int writer = line.mid(1, 1).toInt();
        EXPECT_EQ(line, QStringLiteral("W%1: %2").arg(writer).arg(next[size_t(writer)]));
        ++next[size_t(writer)];
    }
}

TEST_F(StartupDiagnosticsTest, SizeRuleAtTheFirstWriteOfAProcess)
{
    struct Case
    {
        qint64 oldSize;
        bool deleted;
    };
    for (const Case c : {Case {204800, false}, Case {204801, true}, Case {10, false}}) {
        StartupDiagnostics::resetForTesting(); // a new process
        writeOldLog(c.oldSize);
        StartupDiagnostics::log(QStringLiteral("main: start"));
        const QString content = logContent();
        if (c.deleted) {
            EXPECT_TRUE(content.endsWith(QStringLiteral("  main: start\n")));
            EXPECT_FALSE(content.contains(QLatin1Char('x'))) << "old content must be gone";
            EXPECT_EQ(logMessages().size(), 1);
        } else {
            EXPECT_EQ(logSize(), c.oldSize + StartupDiagnostics::formatLine(QStringLiteral("main: start")).size() + 1)
                << c.oldSize;
        }
        // During the run the file grows without a limit.
        const qint64 before = logSize();
        StartupDiagnostics::log(QString(300000, QLatin1Char('y')));
        StartupDiagnostics::log(QStringLiteral("main: after"));
        StartupDiagnostics::flush();
        EXPECT_GT(logSize(), before + 300000);
    }
}

TEST_F(StartupDiagnosticsTest, UnusableFolderNeverThrowsAndTheNextProcessTriesAgain)
{
    // A plain file where the folder should be: it cannot be created.
    const QString blocked = supportFile(QStringLiteral("blocked"));
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    AppPaths::setOverrideForTesting(blocked + QStringLiteral("/inner"));
    EXPECT_NO_THROW(StartupDiagnostics::log(QStringLiteral("main: lost line")));
    EXPECT_NO_THROW(StartupDiagnostics::flush());

    AppPaths::setOverrideForTesting(supportDir());
    StartupDiagnostics::log(QStringLiteral("main: also lost")); // the file stays out of use for this run
    StartupDiagnostics::flush();
    EXPECT_FALSE(QFile::exists(supportFile(StartupDiagnostics::logFileName())));

    StartupDiagnostics::resetForTesting();
    StartupDiagnostics::log(QStringLiteral("main: next run"));
    EXPECT_EQ(logMessages(), QStringList {QStringLiteral("main: next run")});
}
