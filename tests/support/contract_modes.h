#pragma once

// The stores a repository contract runs against: the local database, a real quorvel-backend, and
// the in-memory fake that screen tests put in the repository's place. A fake that answers
// differently from both stores fails the contract as they would.

#include "core/async/clock.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::test {

enum class ContractMode { offline, online, fake };

inline std::string contractModeName(ContractMode mode)
{
    static const char *const names[] = {"Offline", "Online", "Fake"};
    return names[int(mode)];
}

// Names the parameters of a suite instantiated over the modes.
struct ContractModeName
{
    std::string operator()(const ::testing::TestParamInfo<ContractMode> &info) const
    {
        return contractModeName(info.param);
    }
};

// The fakes of two labs, their times from `clock`.
template<typename Fake>
std::pair<std::shared_ptr<Fake>, std::shared_ptr<Fake>> twoFakeLabs(const Clock &clock)
{
    auto first = std::make_shared<Fake>();
    auto second = std::make_shared<Fake>();
    first->clock = &clock;
    second->clock = &clock;
    return {first, second};
}

// The cases of a contract that an in-memory store cannot honour, by case name, with the reason.
using FakeExclusions = std::map<std::string, std::string>;

// Why the running case does not apply to the fake, when it is one of `exclusions`.
inline std::optional<std::string> fakeCannotRun(const FakeExclusions &exclusions)
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    name = name.substr(0, name.find('/'));
    const auto found = exclusions.find(name);
    if (found == exclusions.end())
        return std::nullopt;
    return found->second;
}

} // namespace quorvel::test
