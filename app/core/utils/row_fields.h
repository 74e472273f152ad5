#pragma once

// Reading the columns of a row map (a local row or a backend row as JSON) into entity fields.
// Each throws std::runtime_error naming the column when the value is missing or of the wrong
// kind, so a row that cannot be read fails the read that met it.

#include "core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorvel::row_fields {

QString text(const Json &row, const char *key);
std::optional<QString> textOrNone(const Json &row, const char *key); // missing or null: none
double number(const Json &row, const char *key);
std::optional<double> numberOrNone(const Json &row, const char *key);
// An ISO-8601 date and time.
QDateTime time(const Json &row, const char *key);
// Booleans (backend) or integers (local): null or missing is none, 0 and false are false.
std::optional<bool> flagOrNone(const Json &row, const char *key);

} // namespace quorvel::row_fields
