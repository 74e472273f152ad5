#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::backend::testing {

// How often a run reached the states of a read cut short (PgPool's preemption), which need a full
// pool and a network holding none waiting beside one holding two reads.
struct SchedulerModelReach
{
    std::size_t cutShort = 0; // statements of reads cut short
    std::size_t handedToNone = 0; // places they gave back, taken by a network holding none
    std::size_t waitedAgain = 0; // reads cut short back in the pool's line
    std::size_t ranAgain = 0; // of those, run again with a place
    std::size_t leftWhileWaitingAgain = 0; // of those, whose clients left as they waited again
    std::size_t stoppedWhileWaitingAgain = 0; // of those, waiting again when a stop came
    std::size_t cutAgain = 0; // statements cut short of reads cut short before
    std::size_t answeredBusy = 0; // reads cut short for the last time, answered 503 and not back in line

    SchedulerModelReach &operator+=(const SchedulerModelReach &other);
};

// Drives the scheduler, its share lines and a pool (whose connections reach no server: the places it
// hands and leases are the fake database) through a long sequence of steps picked by `choose(n)` (a
// number below n): requests arriving from a few networks and accounts, some of them reads, taking
// shares (an address's, an account's, an account's password check), waiting for a connection,
// running a statement for a while, a read's statement cut short for a network holding none and the
// read waiting for its turn again, ending answered or to run again later, clients leaving in every
// state, and a stop at any point. After every step it checks that every place is held by exactly one
// live request and none is lost, that no place is free while a request that may take it waits, that
// every request ends exactly once, that no read is cut short more than PgRequest::kMostCuts times,
// that the read cut short was one of its network's cut the fewest times (the newest of those), that
// a read is refused a place again (answered 503) only after its last cut and that the place of one
// cut short goes to a network holding none; at the end, that everything has ended and been given back,
// and that a stop returned. Returns what did not hold (empty when everything did), with the step it
// failed at; `reach`, when given, adds what the run reached. Without `statements` it runs the steps
// the model had before statements were leased (how inputs kept before then replay).
std::string runSchedulerModel(const std::function<std::size_t(std::size_t n)> &choose, std::size_t steps,
    SchedulerModelReach *reach = nullptr, bool statements = true);

// The same with each choice a byte of `choices` (a zero past their end), for as many steps as a few
// times their number (2,000 at most): how the fuzz target and a kept input run it.
std::string runSchedulerModel(std::string_view choices, bool statements = true);

// The same with choices from a seeded generator.
std::string runSchedulerModel(std::uint64_t seed, std::size_t steps, SchedulerModelReach *reach = nullptr);

} // namespace quorvel::backend::testing
