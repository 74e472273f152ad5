#pragma once

// A lab's switch to online mode at a real lab's size, through the offline-sync actions a PC sends:
// enrolment, migrate_begin, migrate_push in requests of 500 rows, migrate_finish. The rows are made
// by PostgreSQL (generate_series), not one by one, so tens of thousands cost a few seconds.

#include "backend_fixture.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace quorvel::backend::testing {

struct MigrationLoad
{
    TestUser user;
    std::string deviceToken;
    std::string migrationId;
    // The "expected" of migrate_finish as the PC computes it: count and id digest per table.
    nlohmann::json expected;
};

// A new lab set to online mode, its PC enrolled and a migration begun; then one patient, one
// report and `results` report results pushed into it.
MigrationLoad pushGeneratedResults(BackendFixture &backend, int results);

// A lab of `invoices` invoices switching to online mode: its PC enrolled and a migration begun, then
// each invoice with its patient, one or two lines and one or two payments (1.5 of each on average)
// made by PostgreSQL in the migration's name, as its pages leave them: the ids registered as
// delivered, the lab's figures left to the rebuild. `beforeCommit` runs while the rows are written
// and not yet committed, so that no other connection sees any of them. Finish it with
// finishMigration.
MigrationLoad migrateGeneratedInvoices(
    BackendFixture &backend, int invoices, const std::function<void()> &beforeCommit = {});

// Statistics of invoices, lines and payments as on a server of many labs whose tables one lab's rows
// do not bring to an analyze: taken before the lab's rows are committed (from migrateGeneratedInvoices'
// beforeCommit), each lab counted as having about one row, and autovacuum kept from taking them
// again until statisticsTakenAgain.
void statisticsFromBeforeTheLab(BackendFixture &backend);
void statisticsTakenAgain(BackendFixture &backend);

// One offline-sync request with the PC's token, waiting up to `timeoutSeconds` for the answer.
HttpResult callOfflineSync(
    BackendFixture &backend, const nlohmann::json &body, const std::string &deviceToken, int timeoutSeconds = 60);

// migrate_finish of the load with its expected counts and digests.
HttpResult finishMigration(BackendFixture &backend, const MigrationLoad &load, int timeoutSeconds = 60);

} // namespace quorvel::backend::testing
