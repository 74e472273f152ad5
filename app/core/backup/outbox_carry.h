#pragma once

// What a restore takes along from the outbox of the database it replaces, and what it queues
// afresh there: after a restore the server answers every report token as the restored data holds
// it, both ways.
//
// A restore gives the lab its data as it was, and with it that data's outbox. Some waiting items
// are not the data's, though, but records of what already happened outside it, which no restore
// can undo; they go on into the restored outbox and are sent from there:
// - an activity-log entry (channel "audit"): someone did it, whatever the data now says;
// - the newest item of a report token the restored data does not hold, a snapshot or a
//   withdrawal (a report released after the backup, or deleted since), unless the token is
//   withdrawn (below): its QR code is on paper the patient holds, only the server can answer for
//   it now, and no data left here will ever send it again (the server's withdrawal of a token it
//   does not know does nothing).
// Everything else stays behind, in the safety copy alone:
// - the PC's status (channel "heartbeat"): the next run reports the PC afresh;
// - any item of a token the restored data holds, and an older item of any token: a change the
//   restore undid, or one superseded; that data answers for its own reports.
//
// The server, though, still answers a token the restored data holds with whatever the replaced
// data sent last (a rename, a result saved or a withdrawal after the backup), and nothing in the
// restored data would send it again. So the restored data's snapshot of a token it holds is queued
// afresh, as a results save queues it, when the token may answer otherwise on the server:
// - a row its snapshot is read from (the report, its patient, the patient's doctor, the report's
//   technician, the lab's profile) is missing from the replaced data or differs there, in a value
//   the snapshot shows or joins by: a deleted patient, a rename, a result saved again, a doctor
//   renamed or a technician deleted after the backup;
// - or the replaced outbox holds an item of the token that the restored outbox does not (queued
//   after the backup, waiting or refused): what was sent of it before is not known here.
// A token whose rows are the same in both, with no such item, already answers as the restored
// data would, and nothing is queued for it: a restore queues what it changed, not every report.
// (A change of the lab's name after the backup is one for every report.)
//
// The other way, a token the restored data does not hold. What a restored file tells of it is what
// the data itself records: the tokens it withdrew, written with the patient's deletion that
// withdrew them (LocalDatabase::kWithdrawnTokensTable) and carried in the data through every
// backup, restore and safety copy. No time tells it: a backup's time is when its file was made,
// and a safety copy made today can hold the data of a restore of last month.
// - A token the restored data records, it had and deleted (a patient deleted after a backup, that
//   backup restored, then the safety copy of that restore). It is withdrawn: a withdrawal is
//   queued afresh in place of every item of it in either outbox, since an older withdrawal would
//   be stale on the server beside a snapshot sent after it. Not when the replaced data records it
//   too: it was withdrawn while that data was in use (at the deletion, or at the restore that
//   brought that data back), and only a restore makes a token answer again.
// - Any other, the restored data never knew: a report released in another line of the lab's
//   history (after the backup, or after a restore of an older one), on paper the patient holds.
//   The restored data has no ground to disown a true record of what the lab handed out: the token
//   keeps answering as it does (shown or withdrawn), nothing is queued for it, and its newest
//   waiting item is carried (above).
// Data from a build before the record, and a deletion such a build made, record nothing: the safe
// reading, as a token is never withdrawn that the data cannot show it withdrew. Going back and
// forth over a deletion made by this build withdraws the report again each time the data that
// deleted it is restored.
//
// With no replaced data to compare with (no live file, or one that cannot be read), every token
// the restored data holds may differ, and every token it records withdrawn is withdrawn again. A
// token the restored data makes no snapshot of (no patient row) gets nothing, as a results save
// would queue nothing for it. A restore that queued snapshots or withdrawals asks for an early
// sync run, as a deleted patient's withdrawals do.
//
// An outbox item names its token by the token's hash alone, so the restored report holding it is
// found by hashing the restored data's tokens. The comparison names the holders of the tokens it
// finds; the tokens left, of the items that may be carried and of those queued after the backup,
// are looked for together, in one pass in which SQLite hashes every restored token, and only when
// any are left: a restore hashes a large lab's tokens once at most. The record of withdrawn tokens
// is kept by hash too, and matched with the replaced data's record by its key.

#include "core/database/sqlite_database.h"

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

class OutboxCarry
{
public:
    // What a restore took along.
    struct Taken
    {
        int items = 0; // waiting items of the replaced outbox carried on
        int snapshots = 0; // tokens whose snapshot was queued again
        int withdrawals = 0; // tokens of the replaced data whose withdrawal was queued

        bool queuedAny() const { return snapshots > 0 || withdrawals > 0; }
    };

    // The items of `replaced`'s outbox that go on after a restore, in their sending order; none
    // when the file has no outbox.
    static std::vector<SqlRow> worldRecords(SqlExecutor &replaced);

    // Writes into `restored` what a restore takes along (above), comparing with the database file
    // at `replaced`, attached for the comparison; none compares with nothing. A restored copy
    // without the record of withdrawn tokens gets it, empty.
    // First `records` (worldRecords of the replaced file) go into its outbox, in one transaction
    // and in their order, after the items it already holds: each keeps its identity, times, state
    // and attempts, and takes the next number of the restored outbox. One the restored outbox
    // already holds (the same item), an item of a token the restored data holds and one of a token
    // withdrawn are left out; an item of a token carried replaces the restored outbox's items of
    // its token. Then, in one transaction, the restored data's snapshot of each token it holds
    // that may answer otherwise on the server, and the withdrawal of each token it records
    // withdrawn that the replaced data does not, are queued; none while the channel is off. When `replaced` cannot
    // be compared, `compareFailed` is told and every token the restored data holds is queued
    // (without it, this throws having written nothing); a failure to write throws.
    static Taken takeAlong(SqliteDatabase &restored, const std::vector<SqlRow> &records,
        const std::optional<QString> &replaced, const std::function<void(std::exception_ptr)> &compareFailed = {});
};

} // namespace quorvel
