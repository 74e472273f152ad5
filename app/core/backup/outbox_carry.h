#pragma once

// What a restore takes along from the outbox of the database it replaces.
//
// A restore gives the lab its data as it was, and with it that data's outbox. Some waiting items
// are not the data's, though, but records of what already happened outside it, which no restore
// can undo; they go on into the restored outbox and are sent from there:
// - an activity-log entry (channel "audit"): someone did it, whatever the data now says;
// - the newest item of a report token the restored data does not hold, a snapshot or a
//   withdrawal (a deleted patient's reports): its QR code is on paper the patient holds, only the
//   server can answer for it now, and no data left here will ever withdraw it (the server's
//   withdrawal of a token it does not know does nothing).
// Everything else stays behind, in the safety copy alone:
// - the PC's status (channel "heartbeat"): the next run reports the PC afresh;
// - any item of a token the restored data holds, and an older item of any token: a change the
//   restore undid, or one superseded; that data answers for its own reports, and an edit or a
//   deletion of them queues their item again.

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
    // and an item of a token the restored data holds, are left out; an item of a token carried
    // replaces the restored outbox's items of its token. Yields how many went in.
    static int carryInto(SqlExecutor &restored, const std::vector<SqlRow> &records);
};

} // namespace quorvel
