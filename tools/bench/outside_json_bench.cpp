// The parse of JSON from outside, on the shape that cost the library's own builder the most: an
// array of empty objects. Prints the median time for 1, 2 and 25 MB of it and for 25 MB of one
// object's members, then, last, how much longer 2 MB takes than 1 MB (proportional: 2) and the
// seconds for 25 MB, the largest body a server function takes.
// Usage: bench_outside_json [runs of the small sizes; a fifth as many of 25 MB]

#include "outside_json.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using quorvel::backend::parseOutsideJson;

namespace {

// "[{},{},...]" of about `bytes`.
std::string emptyObjects(std::size_t bytes)
{
    std::string text = "[{}";
    text.reserve(bytes + 3);
    while (text.size() + 3 < bytes)
        text += ",{}";
    return text + "]";
}

// {"k0":0,"k1":0,...} of about `bytes`.
std::string oneObject(std::size_t bytes)
{
    std::string text = "{";
    text.reserve(bytes + 32);
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text.append(i > 0 ? ",\"k" : "\"k").append(std::to_string(i)).append("\":0");
    return text + "}";
}

double secondsToParse(const std::string &text)
{
    const auto start = std::chrono::steady_clock::now();
    const auto value = parseOutsideJson(text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (value.empty())
        std::abort();
    return seconds;
}

double median(std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    constexpr std::size_t kMb = 1u << 20;
    const std::string one = emptyObjects(kMb);
    const std::string two = emptyObjects(2 * kMb);
    // Runs of the two sizes by turns, after one of each to warm the allocator, so that a change in
    // the machine's load weighs on both.
    secondsToParse(one);
    secondsToParse(two);
    std::vector<double> oneMb;
    std::vector<double> twoMb;
    for (int i = 0; i < runs; ++i) {
        oneMb.push_back(secondsToParse(one));
        twoMb.push_back(secondsToParse(two));
    }
    std::vector<double> big;
    std::vector<double> members;
    const std::string bigText = emptyObjects(25 * kMb);
    const std::string membersText = oneObject(25 * kMb);
    for (int i = 0; i < std::max(1, runs / 5); ++i) {
        big.push_back(secondsToParse(bigText));
        members.push_back(secondsToParse(membersText));
    }
    std::printf("empty objects, 1 MB: %.4f s\n", median(oneMb));
    std::printf("empty objects, 2 MB: %.4f s\n", median(twoMb));
    std::printf("empty objects, 25 MB: %.3f s\n", median(big));
    std::printf("members of one object, 25 MB: %.3f s\n", median(members));
    std::printf("outside_json_growth: %.2f\n", median(twoMb) / median(oneMb));
    std::printf("outside_json_25mb_s: %.3f\n", median(big));
    return 0;
}
