// Feeds arbitrary bytes to the reader of JSON from outside (request bodies, tokens, providers'
// answers) on a thread with the server's stack. It may refuse a text, but only as unreadable
// JSON, refused with the library's own words; what it reads must be what the library's own parse
// reads, nest no deeper than its bound, hold no more memory than it allows (checked against the
// allocator's own count, also with an allowance as small as the text's bytes allow), and write
// back to a text that reads the same.

#include "fuzz_require.h"
#include "fuzz_server_thread.h"

#include "outside_json.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

using namespace quorvel::backend;
using quorvel::fuzz::require;

namespace {

// Walked with a stack of its own: the depth is what is being checked.
int depthOf(const OrderedJson &value)
{
    int deepest = 0;
    std::vector<std::pair<const OrderedJson *, int>> pending {{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const OrderedJson &child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

void check(std::string_view text)
{
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
    OrderedJson value;
    try {
        value = parseOutsideJson(text);
    } catch (const JsonTooDeep &) {
        return;
    } catch (const JsonTooLarge &) {
        return;
    } catch (const OrderedJson::exception &error) {
        // Refused as the library refuses it (a syntax error, a number too large), with the same words.
        try {
            (void)OrderedJson::parse(text);
        } catch (const OrderedJson::exception &library) {
            require(std::string_view(library.what()) == error.what());
            return;
        }
        require(false);
    }
    // Only the value itself is still held.
    require(__sanitizer_get_current_allocated_bytes() - before <= outsideJsonAllowance(text.size()));
    require(depthOf(value) <= kMaxJsonDepth);
    require(value == OrderedJson::parse(text));
    // Every string read is UTF-8, so the value writes back, and reads back the same.
    require(parseOutsideJson(value.dump()) == value);

    // The bound itself, which short texts never come near with the default allowance: with no
    // more than its own bytes' worth allowed, the same text is read the same and holds no more,
    // or is refused as too large.
    const std::size_t tight = kJsonBytesPerTextByte * text.size();
    const std::size_t again = __sanitizer_get_current_allocated_bytes();
    try {
        const OrderedJson bounded = parseOutsideJson(text, tight);
        require(__sanitizer_get_current_allocated_bytes() - again <= tight);
        require(bounded == value);
    } catch (const JsonTooLarge &) { }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    quorvel::fuzz::ServerThread::run([text] { check(text); });
    return 0;
}
