#include "core/backend/repository_failures.h"

#include <QDebug>

namespace quorvel {

void logRepositoryFailure(const RepositoryOperation &where, std::exception_ptr error, bool online)
{
    if (online)
        return;
    qWarning().noquote()
        << QStringLiteral("%1.%2 failed: ").arg(QLatin1String(where.repository), QLatin1String(where.operation))
            + describeError(error);
}

} // namespace quorvel
