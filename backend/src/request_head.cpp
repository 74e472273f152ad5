#include "request_head.h"

#include "http_util.h"

#include <string_view>
#include <utility>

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

} // namespace

httplib::Request requestHeadOf(const boost::beast::http::request_header<> &header)
{
    httplib::Request head;
    head.method = std::string(header.method_string());
    head.target = std::string(header.target());
    head.version = header.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto &field : header)
        head.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    head.path = urlDecode(std::string_view(head.target).substr(0, head.target.find('?')), false);
    return head;
}

std::size_t headCost(const httplib::Request &head)
{
    // Beast keeps the method and target in one block, and each field with its text in one block.
    std::size_t cost = block(head.method.size() + head.target.size() + 2);
    cost += allocated(head.method) + allocated(head.target) + allocated(head.path) + allocated(head.version);
    for (const auto &[name, value] : head.headers)
        cost += block(kBeastField + name.size() + value.size())
            + block(kTreeNode + sizeof(std::pair<const std::string, std::string>)) + allocated(name) + allocated(value);
    const std::size_t question = head.target.find('?');
    if (question != std::string::npos) {
        const std::string_view query = std::string_view(head.target).substr(question + 1);
        std::size_t keys = 1;
        for (const char c : query)
            keys += c == '&' ? 1 : 0;
        cost += keys * kHeldPerQueryKey + 2 * query.size();
    }
    return cost;
}

} // namespace quorvel::backend
