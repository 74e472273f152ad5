#pragma once

#include "core/database/sql_value.h"
#include "core/sync/sync_channels.h"
#include "core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorvel {

// One outbox row in the form in which it is sent.
struct SyncOutboxItem
{
    qint64 seq = 0;
    QString itemId;
    QString channel;
    QString entityType;
    QString entityId;
    SyncOp op = SyncOp::event;
    QString payloadJson;
    QDateTime clientTs; // UTC

    // The item of an outbox row, or none when the row cannot be read (an unknown operation, a
    // time that does not parse, a column of the wrong type or missing).
    static std::optional<SyncOutboxItem> fromRow(const SqlRow &row);

    // The item inside a push: itemId, channel, entityType, entityId, op, seq, clientTs and the
    // payload (null for a delete, or when the stored text does not decode).
    Json toWire() const;
};

} // namespace quorvel
