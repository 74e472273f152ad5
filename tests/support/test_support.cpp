#include "support/test_support.h"

#include "core/database/local_database.h"

#include <QFile>
#include <QRegularExpression>

namespace quorvel::test {

bool processEventsUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void AppSupportTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // The process keeps one database open: one an earlier test left open lies in that test's
    // folder, and would be handed out here in place of this test's own.
    runTask(LocalDatabase::close());
    AppPaths::setOverrideForTesting(m_dir.path());
    StartupDiagnostics::resetForTesting();
}

void AppSupportTest::TearDown()
{
    StartupDiagnostics::flush();
    StartupDiagnostics::resetForTesting();
    AppPaths::setOverrideForTesting({});
}

QString AppSupportTest::supportFile(const QString &name) const
{
    return m_dir.filePath(name);
}

QString AppSupportTest::logContent()
{
    StartupDiagnostics::flush();
    QFile file(supportFile(StartupDiagnostics::logFileName()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList AppSupportTest::logMessages()
{
    static const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}  )"));
    QStringList messages;
    for (QString line : logContent().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (stamp.match(line).hasMatch())
            messages.append(line.mid(25));
        else if (!messages.isEmpty())
            messages.last() += QLatin1Char('\n') + line; // a message with a line break
    }
    return messages;
}

void FakeClock::singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn)
{
    const qint64 due = m_now.toMSecsSinceEpoch() + delay.count();
    m_timers.emplace(std::make_pair(due, m_sequence++), Timer{context, context != nullptr, std::move(fn)});
}

void FakeClock::advance(std::chrono::milliseconds by)
{
    const qint64 end = m_now.toMSecsSinceEpoch() + by.count();
    while (!m_timers.empty() && m_timers.begin()->first.first <= end) {
        auto node = m_timers.extract(m_timers.begin());
        m_now = QDateTime::fromMSecsSinceEpoch(node.key().first, Qt::UTC);
        if (node.mapped().hasContext && !node.mapped().context)
            continue;
        node.mapped().fn();
    }
    m_now = QDateTime::fromMSecsSinceEpoch(end, Qt::UTC);
}

} // namespace quorvel::test
