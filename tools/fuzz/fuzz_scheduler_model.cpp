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
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string fault
        = quorvel::backend::testing::runSchedulerModel(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!fault.empty()) {
        std::fprintf(stderr, "scheduler model: %s\n", fault.c_str());
        quorvel::fuzz::require(false);
    }
    return 0;
}
