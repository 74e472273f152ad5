// Measures the time from process start to the first painted frame of the launcher and of a
// bare Qt Widgets program (both quit right after that frame) and prints the ratio of their
// medians. Usage: bench_startup [runs]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double medianMillis(const QString &program, int runs, const QProcessEnvironment &env)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        process.start(program, {});
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            std::fprintf(stderr, "%s did not finish cleanly\n", qPrintable(program));
            return -1;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")));
    env.insert(QStringLiteral("QUORVEL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    // A PC set up for offline mode: the owner record puts the program in offline mode before its
    // first screen, the start a lab working offline sees every day.
    const QString support = home.path() + QStringLiteral("/" QUORVEL_COMPANY_NAME "/quorvel");
    QDir().mkpath(support);
    QFile owner(support + QStringLiteral("/offline_owner.json"));
    if (!owner.open(QIODevice::WriteOnly)
        || owner.write(R"({"ownerId":"00000000-0000-4000-8000-000000000001","deviceId":"bench-device",)"
                       R"("savedAt":"2026-01-01T00:00:00.000Z"})")
            < 0)
        return 1;
    owner.close();

    const QString bin = QStringLiteral(QUORVEL_BIN_DIR);
    // One warm-up run each, so the page cache is the same for both.
    medianMillis(bin + QStringLiteral("/quorvel"), 1, env);
    medianMillis(bin + QStringLiteral("/bench_bare_widgets"), 1, env);
    const double launcher = medianMillis(bin + QStringLiteral("/quorvel"), runs, env);
    const double bare = medianMillis(bin + QStringLiteral("/bench_bare_widgets"), runs, env);
    if (launcher < 0 || bare <= 0)
        return 1;
    std::printf("launcher first frame (offline mode): %.1f ms (median of %d)\n", launcher, runs);
    std::printf("bare Qt Widgets first frame: %.1f ms (median of %d)\n", bare, runs);
    std::printf("startup_ratio: %.2f\n", launcher / bare);
    return 0;
}
