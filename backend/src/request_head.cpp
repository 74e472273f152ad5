#include "request_head.h"

#include "http_util.h"
#include "rest_query.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::backend {

namespace {

// What the allocator adds to each block, and its rounding.
constexpr std::size_t kBlockOverhead = 16;
// A node of a std::multimap beside its value.
constexpr std::size_t kTreeNode = 32;
// Beast's block of one field beside its text: its list and tree links, offsets and separators.
constexpr std::size_t kBeastField = 80;

std::size_t block(std::size_t bytes)
{
    return (bytes + kBlockOverhead + 15) / 16 * 16;
}

// The heap block behind a string (none while it fits in the string itself).
std::size_t allocated(const std::string &text)
{
    return text.capacity() > std::string().capacity() ? block(text.capacity() + 1) : 0;
}

// How often `c` occurs in a query's text, as sent or percent-encoded (`encoded`: its two hex
// digits, upper case).
std::size_t occurrences(std::string_view text, char c, std::string_view encoded)
{
    std::size_t found = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == c)
            ++found;
        else if (text[at] == '%' && at + 2 < text.size()
            && std::toupper(static_cast<unsigned char>(text[at + 1])) == encoded[0]
            && std::toupper(static_cast<unsigned char>(text[at + 2])) == encoded[1])
            ++found;
    }
    return found;
}

// What REST makes of the query's lists: every item of every list a target can make is charged
// here, from the text, before any is built.
std::size_t restQueryCost(std::string_view query)
{
    std::size_t cost = 0;
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t amp = query.find('&', start);
        const std::string_view pair = query.substr(start, amp == std::string_view::npos ? query.npos : amp - start);
        const std::size_t equals = pair.find('=');
        const std::string key = urlDecode(pair.substr(0, equals), true);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        const std::size_t commas = occurrences(value, ',', "2C");
        if (key == "select") {
            const std::size_t embeds = occurrences(value, '(', "28");
            cost += (1 + commas + embeds) * kHeldPerSelectItem + embeds * kHeldPerEmbed;
        } else if (key == "columns" || key == "on_conflict") {
            cost += (1 + commas) * kHeldPerColumnItem;
        } else {
            const std::string_view last = std::string_view(key).substr(key.rfind('.') + 1);
            if (last == "order") {
                cost += commas * kHeldPerListItem;
            } else {
                // A filter's commas divide `in.(…)` values; a logic tree's divide its conditions too, of
                // which there are no more than kMaxLogicConditions.
                cost += commas * kHeldPerInValue;
                if (last == "or" || last == "and")
                    cost += std::min<std::size_t>(commas, kMaxLogicConditions) * kHeldPerListItem;
            }
            if (occurrences(value, '.', "2E") > 0)
                cost += kHeldPerRestFilter;
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return cost;
}

} // namespace

httplib::Request requestHeadOf(const boost::beast::http::request_header<> &header)
{
    httplib::Request head;
    head.method = std::string(header.method_string());
    head.target = std::string(header.target());
    head.version = header.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    // The map compares names a character at a time through tolower, log n times a field: names alike
    // but for their end would cost their length each time. Lowered once and sorted with memcmp
    // (stably, namesakes in the order sent), each field is then placed after the last at one
    // comparison, in the order the map's own insertions give.
    struct Field
    {
        std::string lowered;
        std::string_view name;
        std::string_view value;
    };
    std::vector<Field> fields;
    fields.reserve(static_cast<std::size_t>(std::distance(header.begin(), header.end())));
    for (const auto &field : header) {
        const std::string_view name(field.name_string().data(), field.name_string().size());
        Field &added
            = fields.emplace_back(Field {std::string(name), name, {field.value().data(), field.value().size()}});
        for (char &c : added.lowered)
            c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    }
    std::stable_sort(
        fields.begin(), fields.end(), [](const Field &a, const Field &b) { return a.lowered < b.lowered; });
    for (const Field &field : fields)
        head.headers.emplace_hint(head.headers.end(), std::string(field.name), std::string(field.value));
    head.path = urlDecode(std::string_view(head.target).substr(0, head.target.find('?')), false);
    return head;
}

std::size_t headCost(const httplib::Request &head)
{
    // Beast keeps the method and target in one block, and each field with its text in one block.
    std::size_t cost = block(head.method.size() + head.target.size() + 2);
    cost += allocated(head.method) + allocated(head.target) + allocated(head.path) + allocated(head.version);
    cost += kHeldPerHeadByte * head.target.size();
    for (const auto &[name, value] : head.headers)
        cost += block(kBeastField + name.size() + value.size())
            + block(kTreeNode + sizeof(std::pair<const std::string, std::string>)) + allocated(name) + allocated(value)
            + kHeldPerHeadByte * (name.size() + value.size());
    const std::size_t question = head.target.find('?');
    if (question != std::string::npos) {
        const std::string_view query = std::string_view(head.target).substr(question + 1);
        std::size_t keys = 1;
        for (const char c : query)
            keys += c == '&' ? 1 : 0;
        cost += keys * kHeldPerQueryKey + 2 * query.size();
        // Only REST makes lists of a query.
        if (head.path.rfind("/rest/v1/", 0) == 0)
            cost += restQueryCost(query);
    }
    return cost;
}

} // namespace quorvel::backend
