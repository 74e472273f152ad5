// One main for every test: a QApplication on the offscreen platform (forced here, because the
// binary also runs outside CTest, for example to list its tests).
#include "core/config/app_paths.h"
#include "core/diagnostics/startup_diagnostics.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Every folder a test may write to lies in here, including the application-support folder
    // between tests that set their own.
    QTemporaryDir userFolders;
    if (!userFolders.isValid())
        return 1;
    quorvel::AppPaths::sandboxUserFolders(userFolders.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setOrganizationName(QStringLiteral("QuorvelTests"));
    QApplication::setApplicationName(QStringLiteral("quorvel-tests"));
    QApplication app(argc, argv);
    quorvel::StartupDiagnostics::setConsoleEnabled(qEnvironmentVariableIsSet("QUORVEL_TEST_CONSOLE"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
