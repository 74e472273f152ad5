#include "core/async/shared_task.h"

#include "core/diagnostics/startup_diagnostics.h"
#include "core/utils/errors.h"

namespace quorvel {

namespace {

QCoro::Task<> runDetached(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        StartupDiagnostics::log(what + QStringLiteral(" (non-fatal): ") + describeError(std::current_exception()));
    }
}

} // namespace

void fireAndForget(QCoro::Task<> task, const QString &what)
{
    runDetached(std::move(task), what);
}

} // namespace quorvel
