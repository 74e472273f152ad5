// The built application module hosted by a program that runs its own message loop, as the
// Windows program does: the module makes its QApplication from the arguments it is given, draws
// frames driven by the host's loop, and ends cleanly when the view is destroyed.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(EngineHost, AProgramWithItsOwnMessageLoopHostsTheModulesView)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The platform is named only among the arguments the module is given, so the view exists only
    // when those reach the QApplication the module makes.
    for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(variable));
    // The module's start-up reads and writes the user's folders: these are the test's own.
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(variable));
        ASSERT_TRUE(QDir().mkpath(folder));
        environment.insert(QString::fromLatin1(variable), folder);
    }
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // No session bus: the system's keyring stays out of reach.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));

    QProcess host;
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(QUORVEL_ENGINE_HOST),
        {QStringLiteral(QUORVEL_BIN_DIR "/data/app.so"), QStringLiteral("-platform"), QStringLiteral("offscreen"),
            QStringLiteral("Bäckerei \"Nord\"")});
    ASSERT_TRUE(host.waitForFinished(120000)) << "the host's loop never saw the frames it waits for";
    const QString output = QString::fromUtf8(host.readAllStandardOutput());
    const QString errors = QString::fromUtf8(host.readAllStandardError());
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << qPrintable(errors);
    EXPECT_EQ(host.exitCode(), 0) << qPrintable(errors);
    EXPECT_EQ(output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        QStringList({QStringLiteral("view window"), QStringLiteral("frame drawn"), QStringLiteral("frame redrawn"),
            QStringLiteral("view destroyed")}))
        << qPrintable(errors);
}
