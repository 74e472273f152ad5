#pragma once

// A lab's switch to online mode at a real lab's size, through the offline-sync actions a PC sends:
// enrolment, migrate_begin, migrate_push in requests of 500 rows, migrate_finish. The rows are made
// by PostgreSQL (generate_series), not one by one, so tens of thousands cost a few seconds.

#include "backend_fixture.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace quorvel::backend::testing {

struct MigrationLoad
{
    TestUser user;
    std::string deviceToken;
    std::string migrationId;
    // The "expected" of migrate_finish as the PC computes it: count and id digest per table.
    nlohmann::json expected;
    // How long its pushes waited, refused for the PC's rate of requests, before they were sent again.
    double rateLimitedSeconds = 0;
};

// A new lab set to online mode, its PC enrolled and a migration begun; then one patient, one
// report and `results` report results pushed into it.
MigrationLoad pushGeneratedResults(BackendFixture &backend, int results);

// A new lab set to online mode, its PC enrolled and a migration begun.
MigrationLoad beginMigration(BackendFixture &backend, const std::string &labName);

// A lab of `invoices` invoices switching to online mode: its PC enrolled and a migration begun, then
// its 20 doctors and each invoice with its patient (three in four sent by a doctor), one or two lines
// and none to two payments (1.5 lines and 1.3 payments on average; one invoice in seven unpaid)
// made by PostgreSQL in the migration's name, as its pages leave them: the ids registered as
// delivered, the lab's figures left to the rebuild. `beforeCommit` runs while the rows are written
// and not yet committed, so that no other connection sees any of them. Finish it with
// finishMigration.
MigrationLoad migrateGeneratedInvoices(
    BackendFixture &backend, int invoices, const std::function<void()> &beforeCommit = {});

// The same lab, with five technicians and a report of two results for each patient besides, sent
// through migrate_push as a PC sends it: parents first, 500 rows a request, a request refused for
// the PC's rate of requests sent again after the wait it asks for. The rows are made by PostgreSQL.
// `pushed` is told each table's time once its last page is answered: its requests' time, without
// those waits (the load's rateLimitedSeconds).
void pushGeneratedLab(BackendFixture &backend, MigrationLoad &load, int invoices,
    const std::function<void(const std::string &table, double seconds)> &pushed = {});

// What the planner knows of a lab's tables when the lab's rows come, on a server of many labs whose
// tables one lab's rows do not bring to an analyze.
enum class StaleStatistics {
    // Taken before the lab came: the other labs counted as they are, the lab in none of the lists of
    // common values.
    analyzedBeforeTheLab,
    // Each lab counted as having about one row, as on a server of many small labs (and in this
    // project's tests, which make many labs of a few rows).
    eachLabOneRow,
};

// Such statistics of every table a lab's switch writes, taken over a few hundred small labs made
// once (and whatever the database holds) but without the lab's rows: before they are committed
// (from migrateGeneratedInvoices' beforeCommit) or pushed. Autovacuum is kept from taking them again
// until statisticsTakenAgain.
void statisticsFromBeforeTheLab(BackendFixture &backend, StaleStatistics kind = StaleStatistics::eachLabOneRow);
void statisticsTakenAgain(BackendFixture &backend);

// One offline-sync request with the PC's token, waiting up to `timeoutSeconds` for the answer.
HttpResult callOfflineSync(
    BackendFixture &backend, const nlohmann::json &body, const std::string &deviceToken, int timeoutSeconds = 60);

// migrate_finish of the load with its expected counts and digests.
HttpResult finishMigration(BackendFixture &backend, const MigrationLoad &load, int timeoutSeconds = 60);

// A request of a screen that lists a lab's rows a page at a time, as the program sends it
// (BillingRemoteDataSource, PatientRemoteDataSource): without its page, and the columns its pages
// go by. A Billing search picks invoices, which the program then reads as its list does.
struct ListRequest
{
    std::string name;
    std::string request; // after /rest/v1/
    std::vector<std::string> order;
    bool picksInvoices = false;
};

// The lab's lists right after a switch: the Financial Sheet's payments of [from, to), the invoices,
// Billing's unpaid, partly paid and paid invoices, and the patients.
std::vector<ListRequest> listRequests(const std::string &labId, const std::string &from, const std::string &to);

// The invoices as Billing lists them; with `ids`, those invoices only (a search's picked page).
std::string invoicesRequest(const std::string &labId, const std::vector<std::string> &ids = {});

// The first page of `rows` rows of a list, or the page past the row `after`, by the list's order
// columns, as the program asks for it (PostgrestQuery::pagePast): the first column at most the
// row's, and past the row by all of them.
std::string pageOf(const std::vector<std::string> &order, const nlohmann::json &after, int rows = 100);

} // namespace quorvel::backend::testing
