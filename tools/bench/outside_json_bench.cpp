// The parse of JSON from outside, on the shapes whose parsed form costs the most per byte of text.
// For 25 MB of each (the largest body a server function takes) prints the seconds the service's
// parse spends on it, whether it was read or refused as too large, and the peak of the bytes held on
// the heap during the parse per byte of text. Then the time to read all of 1 and 2 MB of
// `[{},{},...]` with no allowance, so that the reading itself is seen to grow with the length alone.
// Last, how much longer 2 MB takes than 1 MB (proportional: 2) and the seconds the service spends
// on 25 MB of `[{},{},...]`.
// Usage: bench_outside_json [runs of the small sizes; a fifth as many, at least 3, of 25 MB]

#include "outside_json.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using quorvel::backend::JsonTooLarge;
using quorvel::backend::OrderedJson;
using quorvel::backend::parseOutsideJson;

// Every allocation of the program passes here, so that the bytes the heap holds are known at any
// moment: the usable size of each block, which is what the allocator really gives (its own header
// of a word or two per block aside).
namespace {

std::atomic<std::size_t> heldBytes {0};
std::atomic<std::size_t> peakBytes {0};

std::size_t blockSize(void *block, std::size_t asked)
{
#ifdef __GLIBC__
    (void)asked;
    return malloc_usable_size(block);
#else
    (void)block;
    return asked;
#endif
}

void *take(std::size_t size)
{
    void *block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    const std::size_t held = heldBytes += blockSize(block, size);
    std::size_t peak = peakBytes.load();
    while (held > peak && !peakBytes.compare_exchange_weak(peak, held)) { }
    return block;
}

void give(void *block, std::size_t size)
{
    if (!block)
        return;
    heldBytes -= blockSize(block, size);
    std::free(block);
}

} // namespace

void *operator new(std::size_t size)
{
    return take(size);
}
void *operator new[](std::size_t size)
{
    return take(size);
}
void operator delete(void *block) noexcept
{
    give(block, 0);
}
void operator delete[](void *block) noexcept
{
    give(block, 0);
}
void operator delete(void *block, std::size_t size) noexcept
{
    give(block, size);
}
void operator delete[](void *block, std::size_t size) noexcept
{
    give(block, size);
}

namespace {

constexpr std::size_t kMb = 1u << 20;

// `item` repeated in an array of about `bytes`.
std::string repeated(std::string_view item, std::size_t bytes)
{
    std::string text = "[";
    text.reserve(bytes + item.size() + 2);
    while (text.size() + item.size() + 1 < bytes) {
        text.append(item);
        text += ',';
    }
    text.append(item);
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

struct Run
{
    double seconds = 0;
    bool read = false;
    double peakPerByte = 0; // peak bytes held during the parse, per byte of text
};

Run parse(const std::string &text, std::size_t allowance)
{
    Run run;
    const std::size_t before = heldBytes.load();
    peakBytes = before;
    const auto start = std::chrono::steady_clock::now();
    try {
        const auto value = parseOutsideJson(text, allowance);
        run.peakPerByte = double(peakBytes.load() - before) / double(text.size());
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (value.empty())
            std::abort();
        run.read = true;
    } catch (const JsonTooLarge &) {
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.peakPerByte = double(peakBytes.load() - before) / double(text.size());
    }
    return run;
}

// The parse the service runs: with the allowance its length gives.
Run serviceParse(const std::string &text)
{
    return parse(text, quorvel::backend::outsideJsonAllowance(text.size()));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

    struct Shape
    {
        const char *name;
        std::string text;
    };
    const std::vector<Shape> shapes = {
        {"[{},{},...]", repeated("{}", 25 * kMb)},
        {"[[],[],...]", repeated("[]", 25 * kMb)},
        {"[0,0,...]", repeated("0", 25 * kMb)},
        {"[null,null,...]", repeated("null", 25 * kMb)},
        {"[\"\",\"\",...]", repeated("\"\"", 25 * kMb)},
        {"[\"a\",\"b\",...]", repeated("\"a\"", 25 * kMb)},
        {"one object's members", oneObject(25 * kMb)},
        {"rows of three short members", repeated(R"({"category":"Rent","amount":12.5,"note":"March"})", 25 * kMb)},
        {"sync items",
            repeated(R"({"itemId":"6f1c2b9e-3a4d-4e5f-8a7b-9c0d1e2f3a4b","channel":"patients","entityType":"patient",)"
                     R"("entityId":"0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d","op":"upsert","seq":123456,)"
                     R"("clientTs":"2024-05-01T10:11:12.123Z","payload":{"full_name":"Bulk Patient","age":40}})",
                25 * kMb)},
    };
    double emptyObjects25 = 0;
    for (const Shape &shape : shapes) {
        std::vector<double> seconds;
        Run run = serviceParse(shape.text); // to warm the allocator
        for (int i = 0; i < std::max(3, runs / 5); ++i) {
            run = serviceParse(shape.text);
            seconds.push_back(run.seconds);
        }
        const Run all = parse(shape.text, kUnbounded);
        std::printf("%-28s 25 MB: %s in %.3f s, peak %.1f bytes per byte (read in full: %.3f s, peak %.1f)\n",
            shape.name, run.read ? "read" : "refused", median(seconds), run.peakPerByte, all.seconds, all.peakPerByte);
        if (&shape == &shapes.front())
            emptyObjects25 = median(seconds);
    }

    // Runs of the two sizes by turns, after one of each to warm the allocator, so that a change in
    // the machine's load weighs on both.
    const std::string one = repeated("{}", kMb);
    const std::string two = repeated("{}", 2 * kMb);
    parse(one, kUnbounded);
    parse(two, kUnbounded);
    std::vector<double> oneMb;
    std::vector<double> twoMb;
    for (int i = 0; i < runs; ++i) {
        oneMb.push_back(parse(one, kUnbounded).seconds);
        twoMb.push_back(parse(two, kUnbounded).seconds);
    }
    std::printf("[{},{},...] read in full, 1 MB: %.4f s\n", median(oneMb));
    std::printf("[{},{},...] read in full, 2 MB: %.4f s\n", median(twoMb));
    std::printf("outside_json_growth: %.2f\n", median(twoMb) / median(oneMb));
    std::printf("outside_json_25mb_s: %.3f\n", emptyObjects25);
    return 0;
}
