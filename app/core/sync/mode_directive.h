#pragma once

// The server's word on which data mode a lab should use, as last received by this PC.

#include "core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorvel {

enum class DirectedMode { offline, online, unknown };

QString directedModeName(DirectedMode mode);

struct ModeDirective
{
    DirectedMode mode = DirectedMode::unknown;
    std::optional<QDateTime> serverTime; // UTC
    std::optional<QString> migrationState;
    std::optional<QDateTime> migrationVerifiedAt; // UTC
    QDateTime checkedAt; // UTC: when this PC received it

    // The answer of the directive action, received at `receivedAt`.
    static ModeDirective fromServer(const Json &answer, const QDateTime &receivedAt);

    // The saved form: mode, serverTime, migrationState, migrationVerifiedAt, checkedAt, in this
    // order, absent values as null.
    Json toJson() const;
    QString encode() const;
    // None for none, an empty text, or anything that is not a saved form with a checkedAt.
    static std::optional<ModeDirective> decode(const std::optional<QString> &text);

    bool operator==(const ModeDirective &other) const = default;
};

} // namespace quorvel
