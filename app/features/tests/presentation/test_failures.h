#pragma once

#include <QString>

#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// The sentence a failed catalogue operation shows: the TestFailure's own, else `fallback`.
QString testFailureMessage(std::exception_ptr error, const QString &fallback);

// Runs `change` to its end: none when it succeeded, else the sentence its failure shows.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> change, QString fallback);

} // namespace quorvel
