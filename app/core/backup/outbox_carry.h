#pragma once

// What a restore takes along from the outbox of the database it replaces.
//
// A restore gives the lab its data as it was, and with it that data's outbox. Some waiting items
// are not the data's, though, but records of what already happened outside it, which no restore
// can undo; they go on into the restored outbox and are sent from there:
// - an activity-log entry (channel "audit"): someone did it, whatever the data now says;
// - the newest verification snapshot of a report token the restored data does not hold: its QR
//   code is on paper the patient holds, and only the server can answer for it now.
// Everything else stays behind, in the safety copy alone:
// - the PC's status (channel "heartbeat"): the next run reports the PC afresh;
// - a snapshot of a token the restored data holds: a change the restore undid; that data
//   answers for its own reports, and an edit of them queues their snapshot again;
// - a withdrawal of a token (a deleted patient's reports) and any snapshot it followed: the
//   deletion is one of the changes the restore undid.

#include "core/database/sqlite_database.h"

#include <vector>

namespace quorvel {

class OutboxCarry
{
public:
    // The items of `replaced`'s outbox that go on after a restore, in their sending order; none
    // when the file has no outbox.
    static std::vector<SqlRow> worldRecords(SqlExecutor &replaced);

    // Puts `records` into `restored`'s outbox, in one transaction and in their order, after the
    // items it already holds: each keeps its identity, times, state and attempts, and takes the
    // next number of the restored outbox. One the restored outbox already holds (the same item),
    // and a snapshot of a token the restored data holds, are left out; a snapshot carried
    // replaces the restored outbox's items of its token. Yields how many went in.
    static int carryInto(SqlExecutor &restored, const std::vector<SqlRow> &records);
};

} // namespace quorvel
