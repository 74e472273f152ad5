#include "core/sync/sync_outbox_item.h"

#include "core/utils/date_time.h"

#include <cmath>
#include <limits>

namespace quorvel {

std::optional<SyncOutboxItem> SyncOutboxItem::fromRow(const SqlRow &row)
{
    try {
        SyncOutboxItem item;
        const SqlValue &seq = row.value(QStringLiteral("seq"));
        if (const std::optional<qint64> whole = seq.integer()) {
            item.seq = *whole;
        } else if (const std::optional<double> number = seq.real()) {
            if (!std::isfinite(*number) || std::abs(*number) > double(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            item.seq = qint64(*number);
        } else {
            return std::nullopt;
        }

        const SqlValue &attempts = row.value(QStringLiteral("attempts"));
        if (!attempts.isNull() && !attempts.number())
            return std::nullopt;
        const SqlValue &lastError = row.value(QStringLiteral("last_error"));
        if (!lastError.isNull() && !lastError.text())
            return std::nullopt;

        const auto text = [&row](const char *column) { return row.text(QString::fromLatin1(column)); };
        const std::optional<QString> itemId = text("item_id");
        const std::optional<QString> channel = text("channel");
        const std::optional<QString> entityType = text("entity_type");
        const std::optional<QString> entityId = text("entity_id");
        const std::optional<QString> payload = text("payload_json");
        const std::optional<QString> opName = text("op");
        const std::optional<QString> clientTs = text("client_ts");
        if (!itemId || !channel || !entityType || !entityId || !payload || !opName || !clientTs)
            return std::nullopt;
        const std::optional<SyncOp> op = syncOpFromName(*opName);
        const std::optional<QDateTime> time = parseIsoDateTime(*clientTs);
        if (!op || !time)
            return std::nullopt;

        item.itemId = *itemId;
        item.channel = *channel;
        item.entityType = *entityType;
        item.entityId = *entityId;
        item.op = *op;
        item.payloadJson = *payload;
        item.clientTs = time->toUTC();
        return item;
    } catch (...) {
        return std::nullopt;
    }
}

Json SyncOutboxItem::toWire() const
{
    Json payload = nullptr;
    if (op != SyncOp::delete_) {
        try {
            payload = parseJson(payloadJson);
        } catch (...) {
            payload = nullptr;
        }
    }
    Json wire = Json::object();
    wire["itemId"] = itemId;
    wire["channel"] = channel;
    wire["entityType"] = entityType;
    wire["entityId"] = entityId;
    wire["op"] = syncOpName(op);
    wire["seq"] = seq;
    wire["clientTs"] = toIsoUtc(clientTs);
    wire["payload"] = std::move(payload);
    return wire;
}

} // namespace quorvel
