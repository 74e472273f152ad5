// The parse of JSON from outside, on the shape that costs the library's own builder the most: an
// array of empty objects. Prints the median time for 1, 2 and 25 MB of it and for 25 MB of one
// object's members, then, last, how much longer 2 MB takes than 1 MB (proportional: 2) and the
// seconds for 25 MB, the largest body a server function takes.
// Usage: bench_outside_json [runs]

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

double medianSeconds(const std::string &text, int runs)
{
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto value = parseOutsideJson(text);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (value.empty())
            std::abort();
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr std::size_t kMb = 1u << 20;
    const double oneMb = medianSeconds(emptyObjects(kMb), runs);
    const double twoMb = medianSeconds(emptyObjects(2 * kMb), runs);
    const double big = medianSeconds(emptyObjects(25 * kMb), runs);
    const double members = medianSeconds(oneObject(25 * kMb), runs);
    std::printf("empty objects, 1 MB: %.4f s\n", oneMb);
    std::printf("empty objects, 2 MB: %.4f s\n", twoMb);
    std::printf("empty objects, 25 MB: %.3f s\n", big);
    std::printf("members of one object, 25 MB: %.3f s\n", members);
    std::printf("outside_json_growth: %.2f\n", twoMb / oneMb);
    std::printf("outside_json_25mb_s: %.3f\n", big);
    return 0;
}
