// One main for every test: a QApplication on the offscreen platform (forced here, because the
// binary also runs outside CTest, for example to list its tests).
#include "core/diagnostics/startup_diagnostics.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setOrganizationName(QStringLiteral("QuorvelTests"));
    QApplication::setApplicationName(QStringLiteral("quorvel-tests"));
    QApplication app(argc, argv);
    quorvel::StartupDiagnostics::setConsoleEnabled(qEnvironmentVariableIsSet("QUORVEL_TEST_CONSOLE"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
