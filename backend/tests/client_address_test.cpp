// Who a request comes from behind trusted fronts: the right-most address of X-Forwarded-For that
// no trusted front wrote, an IPv6 client as its /64, and nothing a client writes in the header
// moves it to another share.

#include "client_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::backend {
namespace {

TrustedProxies fronts(const std::vector<std::string> &blocks)
{
    std::vector<AddressBlock> parsed;
    for (const std::string &block : blocks) {
        const auto one = AddressBlock::parse(block);
        EXPECT_TRUE(one) << block;
        if (one)
            parsed.push_back(*one);
    }
    return TrustedProxies(std::move(parsed));
}

std::string clientOf(const TrustedProxies &trusted, const std::string &peer, const std::vector<std::string> &fields)
{
    const auto address = IpAddress::parse(peer);
    EXPECT_TRUE(address) << peer;
    const std::vector<std::string_view> views(fields.begin(), fields.end());
    return clientKey(trusted.clientOf(address.value_or(IpAddress {}), views));
}

TEST(ClientAddress, TheClientIsTheRightMostAddressNoTrustedFrontWrote)
{
    const TrustedProxies trusted = fronts({"127.0.0.1", "10.1.0.0/16", "2001:db8:f::/48"});
    struct Case
    {
        const char *name;
        std::string peer;
        std::vector<std::string> forwardedFor;
        std::string client;
    };
    const std::vector<Case> cases {
        {"an untrusted peer is the client, whatever it says", "198.51.100.7", {"203.0.113.9"}, "198.51.100.7"},
        {"a front without the header is the client", "127.0.0.1", {}, "127.0.0.1"},
        {"the address a front appended", "127.0.0.1", {"203.0.113.9"}, "203.0.113.9"},
        {"what the client wrote before it is not believed", "127.0.0.1", {"192.0.2.1, 203.0.113.9"}, "203.0.113.9"},
        {"a chain of fronts is walked", "127.0.0.1", {"192.0.2.1, 203.0.113.9, 10.1.4.4"}, "203.0.113.9"},
        {"several fields are one list, in order", "127.0.0.1", {"192.0.2.1", "203.0.113.9, 10.1.4.4", "10.1.2.2"},
            "203.0.113.9"},
        {"spaces and empty elements mean nothing", "127.0.0.1", {" ,203.0.113.9 ,\t, ", ""}, "203.0.113.9"},
        {"every address trusted: the left-most", "127.0.0.1", {"10.1.9.9, 10.1.4.4"}, "10.1.9.9"},
        {"an entry that is no address ends the walk at the front that passed it on", "127.0.0.1",
            {"203.0.113.9, 10.1.4.4, unknown, 10.1.2.2"}, "10.1.2.2"},
        {"a malformed right-most entry leaves the peer", "127.0.0.1", {"203.0.113.9, 203.0.113.10:443"}, "127.0.0.1"},
        {"an address with a port is not an address", "127.0.0.1", {"[2001:db8::1]"}, "127.0.0.1"},
        {"an IPv6 client is its /64", "127.0.0.1", {"2001:db8:1:2:aaaa:bbbb:cccc:dddd"}, "2001:db8:1:2::/64"},
        {"an IPv4-mapped client is the IPv4 address", "127.0.0.1", {"::ffff:203.0.113.9"}, "203.0.113.9"},
        {"an IPv6 front", "2001:db8:f:1::5", {"203.0.113.9"}, "203.0.113.9"},
        {"an IPv6 peer outside the fronts is its /64", "2001:db8:e:1::5", {"203.0.113.9"}, "2001:db8:e:1::/64"},
        {"an IPv4-mapped peer is a front when its IPv4 address is", "::ffff:127.0.0.1", {"203.0.113.9"}, "203.0.113.9"},
        {"a NUL in an entry", "127.0.0.1", {std::string("203.0.113.9\0", 12)}, "127.0.0.1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clientOf(trusted, c.peer, c.forwardedFor), c.client) << c.name;
    // Without fronts, the header means nothing.
    EXPECT_EQ(clientOf(TrustedProxies(), "127.0.0.1", {"203.0.113.9"}), "127.0.0.1");
}

TEST(ClientAddress, BlocksAreAddressesWithAnOptionalPrefix)
{
    struct Case
    {
        std::string text;
        std::string block; // empty: refused
    };
    const std::vector<Case> cases {
        {"127.0.0.1", "127.0.0.1/32"},
        {"10.1.2.3/16", "10.1.0.0/16"},
        {" 10.0.0.0/8 ", "10.0.0.0/8"},
        {"2001:db8::1", "2001:db8::1/128"},
        {"2001:db8:1:2:3::/64", "2001:db8:1:2::/64"},
        {"::ffff:10.0.0.0/104", "10.0.0.0/8"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"10.0.0.0/33", ""},
        {"2001:db8::/129", ""},
        {"10.0.0.0/", ""},
        {"10.0.0.0/-1", ""},
        {"10.0.0.0/8/8", ""},
        {"10.0.0", ""},
        {"010.0.0.1", ""},
        {"example.org", ""},
        {"", ""},
        {"fe80::1%eth0", ""},
    };
    for (const Case &c : cases) {
        const auto block = AddressBlock::parse(c.text);
        EXPECT_EQ(block ? block->text() : std::string(), c.block) << c.text;
    }
    const auto block = AddressBlock::parse("10.1.0.0/16");
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->contains(*IpAddress::parse("10.1.255.3")));
    EXPECT_FALSE(block->contains(*IpAddress::parse("10.2.0.1")));
    EXPECT_FALSE(block->contains(*IpAddress::parse("::a01:1"))) << "an IPv6 address is in no IPv4 block";
}

} // namespace
} // namespace quorvel::backend
