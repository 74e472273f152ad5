/*
 * Runs copies of the launcher binary from a temporary folder, with a chosen test module copied in
 * as data/app.so, and checks how the process ends. launch lays out the folder, starts the program,
 * waits up to 30 seconds, and returns the exit code, exit status and standard error.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct LauncherRun
{
    // These defaults remain when the folder could not be prepared or the process did not finish in
    // time.
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString errors;
};

// Runs a copy of the launcher with `module` as its application module.
LauncherRun launch(const QString &module)
{
    LauncherRun run;
    // The temporary folder and its copies are removed when dir goes out of scope at return.
    QTemporaryDir dir;
    if (!QDir(dir.path()).mkpath(QStringLiteral("data"))
        || !QFile::copy(QStringLiteral(QUORVEL_BIN_DIR "/quorvel"), dir.filePath(QStringLiteral("quorvel")))
        || !QFile::copy(QStringLiteral(QUORVEL_TEST_MODULES "/") + module, dir.filePath(QStringLiteral("data/app.so"))))
        return run;
    QProcess process;
    process.start(dir.filePath(QStringLiteral("quorvel")), {});
    if (!process.waitForFinished(30000))
        return run;
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

TEST(Launcher, RunsTheModulesEntryPointAndRefusesAModuleThatNeedsAMissingFunction)
{
    const LauncherRun loadable = launch(QStringLiteral("test_module_loadable.so"));
    EXPECT_EQ(loadable.status, QProcess::NormalExit);
    // 7 is the module's own return value, passed through as the program's exit code.
    EXPECT_EQ(loadable.exitCode, 7) << "the entry point's code is the program's";
    EXPECT_TRUE(loadable.errors.isEmpty()) << qPrintable(loadable.errors);

    // Stopped at load with a message, not once the call is reached.
    const LauncherRun missing = launch(QStringLiteral("test_module_missing_symbol.so"));
    EXPECT_EQ(missing.status, QProcess::NormalExit);
    // A module that needs an undefined function fails at load with exit code 1 and a message
    // naming that function.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.errors.contains(QStringLiteral("cannot load the application module")))
        << qPrintable(missing.errors);
    EXPECT_TRUE(missing.errors.contains(QStringLiteral("quorvel_function_no_library_has")))
        << qPrintable(missing.errors);
}
