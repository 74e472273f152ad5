#pragma once

// Diagnostic lines of the notifications name what failed by its kind only: the messages of
// backend errors may quote what was sent, and phone numbers and message texts are the
// patient's own.

#include "core/backend/backend_errors.h"
#include "core/diagnostics/startup_diagnostics.h"

#include <exception>

namespace quorvel::notification_diagnostics {

// "FunctionException, HTTP 404", "TransportError", "std::runtime_error".
inline QString failureKind(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &e) {
        return e.status() ? QStringLiteral("%1, HTTP %2").arg(e.typeName()).arg(e.status()) : e.typeName();
    } catch (...) {
        return errorTypeName(error);
    }
}

inline void log(const QString &what, std::exception_ptr error)
{
    StartupDiagnostics::log(what + QStringLiteral(" (") + failureKind(error) + QLatin1Char(')'));
}

} // namespace quorvel::notification_diagnostics
