// Measures the time from process start to the first painted frame of the launcher (started in
// offline mode) and of a bare Qt Widgets program, and prints the ratio of their medians. Each
// program reports the moment its first paint begins (for the launcher: the splash page, whose
// mark then fades in from transparent) and quits; quitting is not timed. Usage:
// bench_startup [runs]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// One start of `program`: milliseconds from starting the process to its first frame, or -1.
double firstFrameMillis(const QString &program, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto started = std::chrono::steady_clock::now().time_since_epoch();
    process.start(program, {});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s did not finish cleanly\n", qPrintable(program));
        return -1;
    }
    // The program prints the steady-clock time of its first frame; what it does after that
    // (quitting, unloading) is not part of the start-up.
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    const QByteArray prefix("first_frame_steady_ns: ");
    auto line
        = std::find_if(lines.begin(), lines.end(), [&prefix](const QByteArray &l) { return l.startsWith(prefix); });
    if (line == lines.end()) {
        std::fprintf(stderr, "%s did not report its first frame\n", qPrintable(program));
        return -1;
    }
    const long long frame = line->mid(prefix.size()).trimmed().toLongLong();
    const long long start = std::chrono::duration_cast<std::chrono::nanoseconds>(started).count();
    return double(frame - start) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(
        QStringLiteral("QT_QPA_PLATFORM"), env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")));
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
    const QString launcherPath = bin + QStringLiteral("/quorvel");
    const QString barePath = bin + QStringLiteral("/bench_bare_widgets");
    // One warm-up run each, so the page cache is the same for both; then the two take turns, so
    // that a change in the machine's load touches both alike.
    if (firstFrameMillis(launcherPath, env) < 0 || firstFrameMillis(barePath, env) < 0)
        return 1;
    std::vector<double> launcherTimes;
    std::vector<double> bareTimes;
    for (int i = 0; i < runs; ++i) {
        launcherTimes.push_back(firstFrameMillis(launcherPath, env));
        bareTimes.push_back(firstFrameMillis(barePath, env));
        if (launcherTimes.back() < 0 || bareTimes.back() <= 0)
            return 1;
    }
    const double launcher = median(launcherTimes);
    const double bare = median(bareTimes);
    std::printf("launcher first frame (offline mode): %.1f ms (median of %d)\n", launcher, runs);
    std::printf("bare Qt Widgets first frame: %.1f ms (median of %d)\n", bare, runs);
    std::printf("startup_ratio: %.2f\n", launcher / bare);
    return 0;
}
