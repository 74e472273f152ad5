// Feeds the scheduler model's choices from the fuzzer's bytes: each byte (or, past the input's end,
// a zero) picks the next step, so that the fuzzer looks for the sequence of arrivals, waits, ends,
// clients leaving and stops that loses a place, leaves one idle while a request that may take it
// waits, ends a request twice or keeps a stop from returning. Whatever fails stops the fuzzer with
// the input kept.

#include "fuzz_require.h"

#include "scheduler_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t at = 0;
    const std::function<std::size_t(std::size_t)> choose = [&](std::size_t n) -> std::size_t {
        const std::size_t byte = at < size ? data[at] : 0;
        ++at;
        return byte % n;
    };
    // Past the input's end the choices repeat one step: a few times the input's length is enough.
    const std::string fault = quorvel::backend::testing::runSchedulerModel(choose, 4 * size + 16);
    if (!fault.empty()) {
        std::fprintf(stderr, "scheduler model: %s\n", fault.c_str());
        quorvel::fuzz::require(false);
    }
    return 0;
}
