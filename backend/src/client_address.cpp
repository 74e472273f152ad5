/*
 * Turns address text into IpAddress values, folding IPv4-mapped IPv6 into IPv4, and parses CIDR
 * blocks, storing each with its host bits cleared. Those blocks answer membership tests and
 * whether they cover a whole address family. Client keys group IPv6 by /64 and networks by /48.
 * TrustedProxies walks X-Forwarded-For right to left through its fixed block list to find the
 * client.
 */
#include "client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorvel::backend {

namespace {

// Mapped form: ten zero bytes, then 0xff 0xff, then the IPv4 address.
bool isV4Mapped(const std::array<std::uint8_t, 16> &bytes)
{
    static constexpr std::array<std::uint8_t, 12> kPrefix {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(kPrefix.begin(), kPrefix.end(), bytes.begin());
}

// Clears every bit of `address` past the first `prefix`.
IpAddress maskedTo(IpAddress address, int prefix)
{
    for (int i = 0; i < address.bits() / 8; ++i) {
        // Bits of this byte inside the prefix: with prefix 20, byte 2 keeps 4 bits, bytes 0–1 keep
        // 8 and byte 3 keeps 0.
        const int kept = std::clamp(prefix - i * 8, 0, 8);
        // 0xff00 >> kept, cut to a byte, is a mask of `kept` high bits: kept 4 gives 0xf0, kept 0
        // gives 0x00, kept 8 gives 0xff.
        address.bytes[static_cast<std::size_t>(i)] &= static_cast<std::uint8_t>(0xff00u >> kept);
    }
    return address;
}

// Sets every bit of `address` past the first `prefix`: the last address of its block.
IpAddress lastOf(IpAddress address, int prefix)
{
    for (int i = 0; i < address.bits() / 8; ++i) {
        const int kept = std::clamp(prefix - i * 8, 0, 8);
        // The complement of maskedTo's mask: kept 4 sets the low bits with 0x0f.
        address.bytes[static_cast<std::size_t>(i)] |= static_cast<std::uint8_t>(0xffu >> kept);
    }
    return address;
}

// The address after `address`; false when it is the family's last.
bool advance(IpAddress &address)
{
    // Counts up from the last byte with carry; false only when every byte wrapped to zero, which
    // means the address was all ones.
    for (int i = address.bits() / 8 - 1; i >= 0; --i)
        if (++address.bytes[static_cast<std::size_t>(i)] != 0)
            return true;
    return false;
}

std::string_view trimmedAddressText(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text)
{
    // inet_pton reads a NUL-terminated string: copied, and the longest address text bounds it.
    char buffer[INET6_ADDRSTRLEN + 1];
    // Longer text cannot be an address and leaves no room for the NUL; an embedded NUL would make
    // inet_pton read less than was given.
    if (text.empty() || text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    std::array<std::uint8_t, 4> v4 {};
    if (::inet_pton(AF_INET, buffer, v4.data()) == 1)
        return fromV4(v4);
    std::array<std::uint8_t, 16> v6 {};
    if (::inet_pton(AF_INET6, buffer, v6.data()) == 1)
        return fromV6(v6);
    return std::nullopt;
}

IpAddress IpAddress::fromV4(const std::array<std::uint8_t, 4> &bytes)
{
    IpAddress address;
    std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
    return address;
}

IpAddress IpAddress::fromV6(const std::array<std::uint8_t, 16> &bytes)
{
    if (isV4Mapped(bytes))
        return fromV4({bytes[12], bytes[13], bytes[14], bytes[15]});
    IpAddress address;
    address.v4 = false;
    address.bytes = bytes;
    return address;
}

std::string IpAddress::text() const
{
    char buffer[INET6_ADDRSTRLEN];
    if (!::inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer))
        return {};
    return buffer;
}

std::optional<AddressBlock> AddressBlock::parse(std::string_view text)
{
    text = trimmedAddressText(text);
    const std::size_t slash = text.find('/');
    const auto address = IpAddress::parse(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    AddressBlock block;
    // Without a slash the block is the single address, with a full-length prefix.
    block.prefix = address->bits();
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        // At most three digits keeps `bits` below 1000, so the sum below cannot overflow.
        if (digits.empty() || digits.size() > 3
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int bits = 0;
        for (const char c : digits)
            bits = bits * 10 + (c - '0');
        // An IPv4-mapped block (::ffff:10.0.0.0/104) is the IPv4 block it maps.
        if (address->v4 && text.find(':') != std::string_view::npos)
            bits -= 96;
        // A mapped block is given in IPv6 bits: /104 becomes /8, and anything under /96 goes
        // negative and is refused.
        if (bits < 0 || bits > address->bits())
            return std::nullopt;
        block.prefix = bits;
    }
    // Stored masked, so contains only has to mask the candidate and compare.
    block.first = maskedTo(*address, block.prefix);
    return block;
}

bool AddressBlock::contains(const IpAddress &address) const
{
    // An IPv4 and an IPv6 address never share a block, even when their bytes agree.
    return address.v4 == first.v4 && maskedTo(address, prefix) == first;
}

std::string AddressBlock::text() const
{
    return first.text() + "/" + std::to_string(prefix);
}

bool coverEveryAddress(const std::vector<AddressBlock> &blocks, bool v4)
{
    std::vector<std::pair<IpAddress, IpAddress>> spans; // first and last address
    for (const AddressBlock &block : blocks)
        if (block.first.v4 == v4)
            spans.emplace_back(block.first, lastOf(block.first, block.prefix));
    if (!v4) {
        // No IPv6 block can hold an IPv4-mapped address: that part is not IPv6's to cover.
        IpAddress mapped;
        mapped.v4 = false;
        mapped.bytes[10] = mapped.bytes[11] = 0xff;
        spans.emplace_back(mapped, lastOf(mapped, 96));
    }
    // Sorted by first address, the spans are swept once, pushing `uncovered` past each span that
    // reaches it.
    std::sort(spans.begin(), spans.end(), [](const auto &a, const auto &b) { return a.first.bytes < b.first.bytes; });
    IpAddress uncovered; // the lowest address no span seen so far holds
    uncovered.v4 = v4;
    for (const auto &[first, last] : spans) {
        // This span starts beyond `uncovered`, so that address lies in no block and there is a
        // gap.
        if (first.bytes > uncovered.bytes)
            return false;
        if (last.bytes >= uncovered.bytes) {
            uncovered = last;
            // When advance fails, a span ended at the family's last address with no gap before it,
            // so the family is covered.
            if (!advance(uncovered))
                return true;
        }
    }
    // Every span ended before the family's last address.
    return false;
}

std::string clientKey(const IpAddress &address)
{
    if (address.v4)
        return address.text();
    // Every address in one /64 gets the same key, such as "2001:db8:1:2::/64".
    return maskedTo(address, 64).text() + "/64";
}

std::string networkOf(std::string_view client)
{
    const std::optional<AddressBlock> block = AddressBlock::parse(client);
    // IPv4 keys and text that is not an address are returned unchanged.
    if (!block || block->first.v4)
        return std::string(client);
    return maskedTo(block->first, kIpv6NetworkBits).text() + "/" + std::to_string(kIpv6NetworkBits);
}

TrustedProxies::TrustedProxies(std::vector<AddressBlock> blocks)
    : m_blocks(std::move(blocks))
{ }

bool TrustedProxies::trusts(const IpAddress &address) const
{
    return std::any_of(
        m_blocks.begin(), m_blocks.end(), [&](const AddressBlock &block) { return block.contains(address); });
}

IpAddress TrustedProxies::clientOf(const IpAddress &peer, const std::vector<std::string_view> &forwardedFor) const
{
    // An untrusted peer's header is ignored.
    if (!trusts(peer))
        return peer;
    IpAddress last = peer;
    // The fields as one comma-separated list, read from its right end; empty elements are allowed
    // in a list and mean nothing.
    for (auto field = forwardedFor.rbegin(); field != forwardedFor.rend(); ++field) {
        std::string_view rest = *field;
        while (!rest.empty()) {
            const std::size_t comma = rest.rfind(',');
            const std::string_view entry
                = trimmedAddressText(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
            if (entry.empty())
                continue;
            const auto address = IpAddress::parse(entry);
            // A non-address entry ends the walk at the last address read, so the client cannot
            // choose what comes after it.
            if (!address)
                return last;
            if (!trusts(*address))
                return *address;
            last = *address;
        }
    }
    // Every entry was a trusted front, or there were none: the left-most address read, or the
    // peer.
    return last;
}

} // namespace quorvel::backend
