#include "core/sync/sync_channels.h"

namespace quorvel {

QString syncOpName(SyncOp op)
{
    switch (op) {
    case SyncOp::upsert:
        return QStringLiteral("upsert");
    case SyncOp::delete_:
        return QStringLiteral("delete");
    case SyncOp::event:
        return QStringLiteral("event");
    }
    return {};
}

std::optional<SyncOp> syncOpFromName(const QString &name)
{
    for (SyncOp op : {SyncOp::upsert, SyncOp::delete_, SyncOp::event}) {
        if (syncOpName(op) == name)
            return op;
    }
    return std::nullopt;
}

const std::vector<SyncChannel> &SyncChannels::all()
{
    static const std::vector<SyncChannel> channels {
        {QString::fromLatin1(kHeartbeat), QStringLiteral("PC status"),
            QStringLiteral("Quorvel app version, local database version and how many items are waiting to be sent. No "
                           "patient, report or billing data."),
            true, true, true},
        {QString::fromLatin1(kReportVerification), QStringLiteral("Report QR verification"),
            QStringLiteral(
                "For each report with a QR code: the lab name, the patient's name and ID, the test name, the "
                "status, the dates, and the doctor and technician names \u2014 so a patient can verify the "
                "report by scanning its QR code. Never test results, phone numbers or billing."),
            true, true, false},
        {QString::fromLatin1(kAudit), QStringLiteral("Activity log"),
            QStringLiteral(
                "Who did what and when (sign-ins, patient and report changes, PDFs, backups, settings), with "
                "the record it was about. Changes to patient details are listed by field name only, never the "
                "values. No test results."),
            true, false, false},
    };
    return channels;
}

const SyncChannel *SyncChannels::byName(const QString &name)
{
    for (const SyncChannel &channel : all()) {
        if (channel.name == name)
            return &channel;
    }
    return nullptr;
}

} // namespace quorvel
