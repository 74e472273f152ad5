#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::backend {

// An IPv4 or IPv6 address. An IPv4-mapped IPv6 address (::ffff:a.b.c.d, as a dual-stack socket
// reports an IPv4 peer) is the IPv4 address it maps.
struct IpAddress
{
    bool v4 = true;
    std::array<std::uint8_t, 16> bytes {}; // an IPv4 address in the first four

    // The text of an address alone (no brackets, port, zone or prefix); nullopt for anything else.
    static std::optional<IpAddress> parse(std::string_view text);
    static IpAddress fromV4(const std::array<std::uint8_t, 4> &bytes);
    static IpAddress fromV6(const std::array<std::uint8_t, 16> &bytes);

    int bits() const { return v4 ? 32 : 128; }
    std::string text() const;
    bool operator==(const IpAddress &other) const = default;
};

// ADDRESS or ADDRESS/BITS.
struct AddressBlock
{
    IpAddress first; // the block's bits past the prefix cleared
    int prefix = 0;

    // nullopt for text that is not an address with an optional prefix of at most the address's
    // bits; bits past the prefix are ignored, as routers do.
    static std::optional<AddressBlock> parse(std::string_view text);
    bool contains(const IpAddress &address) const;
    std::string text() const;
};

// Whether `blocks` together hold every IPv4 address (`v4`), or every IPv6 address. An IPv4-mapped
// address (::ffff:0:0/96) is its IPv4 address here, so every IPv6 address is every one outside it.
bool coverEveryAddress(const std::vector<AddressBlock> &blocks, bool v4);

// Who a client is for every share: an IPv4 address, or the /64 an IPv6 address lies in (a host is
// given a /64 and may use any address in it, so one address of it is no client of its own).
std::string clientKey(const IpAddress &address);

// The network a client (clientKey's text) takes its turns in: an IPv4 address is its own; an IPv6
// client is its /48, the block a site is commonly given, in which a host can make as many /64s as
// it likes. Text that is not a client's key is its own network.
std::string networkOf(std::string_view client);
// How many bits of an IPv6 address make a network.
constexpr int kIpv6NetworkBits = 48;

// The fronts (reverse proxies that terminate TLS) whose X-Forwarded-For is believed.
class TrustedProxies
{
public:
    TrustedProxies() = default;
    explicit TrustedProxies(std::vector<AddressBlock> blocks);

    bool empty() const { return m_blocks.empty(); }
    bool trusts(const IpAddress &address) const;
    const std::vector<AddressBlock> &blocks() const { return m_blocks; }

    // The address a request comes from, given its peer and the values of its X-Forwarded-For
    // fields in order. An untrusted peer is the client, whatever it says. Each front appends the
    // address it was reached from, so the list is read from the right: every trusted address is one
    // more front, and the first untrusted one is the client (whatever a client wrote further left
    // is its own say). When every address is trusted, the left-most is the client. An entry that is
    // not an address (a front that passed on what it was sent) ends the walk: the client is the
    // front that handed it on, the last address read, so a client cannot pick its share by it.
    IpAddress clientOf(const IpAddress &peer, const std::vector<std::string_view> &forwardedFor) const;

private:
    std::vector<AddressBlock> m_blocks;
};

} // namespace quorvel::backend
