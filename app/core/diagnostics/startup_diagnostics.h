#pragma once

#include <QString>

namespace quorvel {

// The one diagnostic log of the process: every line goes to the console at once and is
// appended to `quorvel_startup.log` in the application-support folder in the background, in
// the order of the calls. It never throws and never makes its caller wait.
class StartupDiagnostics
{
public:
    static constexpr qint64 kMaxSizeAtStart = 204800;

    static void log(const QString &message);

    // The full line as written: local ISO-8601 time, two blanks, the message.
    static QString formatLine(const QString &message);

    // Writes whatever is still queued, now. Called at exit; tests use it to read the file.
    static void flush();

    // Forgets the open file and anything queued, as a new process would start.
    static void resetForTesting();

    // Silences the console copy (tests that log thousands of lines).
    static void setConsoleEnabled(bool enabled);

    static QString logFileName() { return QStringLiteral("quorvel_startup.log"); }
};

} // namespace quorvel
