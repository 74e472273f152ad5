#pragma once

#include <QString>

namespace quorvel {

// Where an entered result lies against its reference range.
enum class ResultFlag { normal, high, low, unknown };

// The text a flag is stored and shown as ("Normal", "High", "Low", "Unknown").
QString resultFlagText(ResultFlag flag);

// Reads a stored flag text; anything but the exact "Normal", "High" or "Low" is unknown.
ResultFlag resultFlagFromText(const QString &text);

} // namespace quorvel
