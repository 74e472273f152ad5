#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace quorvel {

// The operation of an outbox item, stored and sent by its name.
enum class SyncOp {
    upsert,
    delete_, // "delete"
    event,
};

QString syncOpName(SyncOp op);
// The operation whose name equals `name` exactly, or none.
std::optional<SyncOp> syncOpFromName(const QString &name);

// The answer of SyncOutbox::enqueue.
enum class SyncEnqueueResult {
    queued,
    channelDisabled, // not one of the channels, or switched off
    invalidPayload, // the payload cannot be written as JSON
    tooLarge, // the payload is over the limit
};

// One kind of data that may leave the PC.
struct SyncChannel
{
    QString name; // the key in outbox rows, on the wire and in the consent key
    QString title; // the short label shown to the user
    QString description; // what the channel sends, shown under its switch
    bool enabledByDefault; // the consent while the user has not chosen
    bool replacesPendingUpserts; // a new upsert removes every earlier item of the same record
    bool internal; // left out of the counts shown to the user
};

class SyncChannels
{
public:
    static constexpr const char *kHeartbeat = "heartbeat";
    static constexpr const char *kReportVerification = "report_verification";
    static constexpr const char *kAudit = "audit";

    // The fixed channels, in the order batches collect them and the status card lists them.
    static const std::vector<SyncChannel> &all();
    // The channel whose name equals `name` exactly, or null.
    static const SyncChannel *byName(const QString &name);
};

} // namespace quorvel
