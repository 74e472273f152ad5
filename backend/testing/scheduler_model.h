#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::backend::testing {

// Drives the scheduler, its share lines and a pool (which never connects: the places it hands are
// the fake database) through a long sequence of steps picked by `choose(n)` (a number below n):
// requests arriving from a few networks and accounts, taking shares (an address's, an account's,
// an account's password check), waiting for a connection, running a statement for a while, ending
// answered or to run again later, clients leaving in every state, and a stop at any point. After
// every step it checks that every place is held by exactly one live request and none is lost, that
// no place is free while a request that may take it waits, and that every request ends exactly once;
// at the end, that everything has ended and been given back, and that a stop returned. Returns what
// did not hold (empty when everything did), with the step it failed at.
std::string runSchedulerModel(const std::function<std::size_t(std::size_t n)> &choose, std::size_t steps);

// The same with each choice a byte of `choices` (a zero past their end), for as many steps as a few
// times their number (2,000 at most): how the fuzz target and a kept input run it.
std::string runSchedulerModel(std::string_view choices);

// The same with choices from a seeded generator.
std::string runSchedulerModel(std::uint64_t seed, std::size_t steps);

} // namespace quorvel::backend::testing
