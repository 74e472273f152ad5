// Who a request comes from behind trusted fronts: the right-most address of X-Forwarded-For that
// no trusted front wrote, an IPv6 client as its /64, and nothing a client writes in the header
// moves it to another share.

#include "client_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::backend {
namespace {

// Parses each block text. One that does not parse fails the test, but the loop carries on without
// it, and the trusted set is built from the rest in the given order.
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

// Returns the client key for a request from `peer` with the given X-Forwarded-For fields, one
// string per header field. An unparsable peer fails the test and falls back to a default address,
// so the call still runs.
std::string clientOf(const TrustedProxies &trusted, const std::string &peer, const std::vector<std::string> &fields)
{
    const auto address = IpAddress::parse(peer);
    EXPECT_TRUE(address) << peer;
    // The views point into `fields`, which outlives the call, so they stay valid while clientOf
    // reads them.
    const std::vector<std::string_view> views(fields.begin(), fields.end());
    return clientKey(trusted.clientOf(address.value_or(IpAddress {}), views));
}

TEST(ClientAddress, TheClientIsTheRightMostAddressNoTrustedFrontWrote)
{
    // The trusted set is one loopback address, an IPv4 /16 and an IPv6 /48, so fronts of both
    // families are covered.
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
    // The case name goes with each failure, since this loop has no trace of its own.
    for (const Case &c : cases)
        EXPECT_EQ(clientOf(trusted, c.peer, c.forwardedFor), c.client) << c.name;
    // Without fronts, the header means nothing.
    EXPECT_EQ(clientOf(TrustedProxies(), "127.0.0.1", {"203.0.113.9"}), "127.0.0.1");
}

// Checks how block text is parsed and printed. Host bits are cleared, a missing prefix becomes the
// full length and spaces around are dropped. An IPv4-mapped block prints as its IPv4 block with 96
// taken off the prefix, so /104 becomes /8.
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
        // A refused text prints as empty, which matches the expected empty string.
        EXPECT_EQ(block ? block->text() : std::string(), c.block) << c.text;
    }
    const auto block = AddressBlock::parse("10.1.0.0/16");
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->contains(*IpAddress::parse("10.1.255.3")));
    EXPECT_FALSE(block->contains(*IpAddress::parse("10.2.0.1")));
    EXPECT_FALSE(block->contains(*IpAddress::parse("::a01:1"))) << "an IPv6 address is in no IPv4 block";
}

// The blocks that together hold every address of `hole`'s family but those of `hole`: for each bit
// of its prefix, the block that first differs from it there.
std::vector<std::string> everyAddressBut(const AddressBlock &hole)
{
    std::vector<std::string> around;
    // One block per prefix bit; a /0 hole yields none, as nothing is left to cover.
    for (int bit = 0; bit < hole.prefix; ++bit) {
        IpAddress other = hole.first;
        // Flips bit `bit` of the first address, counting from the top of byte 0; bit 9, for
        // example, is 0x40 of byte 1.
        other.bytes[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
        around.push_back(other.text() + "/" + std::to_string(bit + 1));
    }
    return around;
}

std::vector<std::string> everyAddressBut(const std::string &hole)
{
    // A hole that does not parse fails the test and yields an empty list, which covers nothing.
    const auto block = AddressBlock::parse(hole);
    EXPECT_TRUE(block) << hole;
    return block ? everyAddressBut(*block) : std::vector<std::string> {};
}

// Joins two block lists in order; the left one is taken by value and appended to, so the caller's
// list is untouched.
std::vector<std::string> operator+(std::vector<std::string> blocks, const std::vector<std::string> &more)
{
    blocks.insert(blocks.end(), more.begin(), more.end());
    return blocks;
}

// Trusting every address is refused however it is written: in one block or in several that
// together leave no address out. IPv4-mapped addresses are IPv4 ones, so an IPv6 block never holds
// them and the IPv6 blocks need not either.
TEST(ClientAddress, BlocksThatTogetherHoldEveryAddressAreTold)
{
    // ::ffff:0:0/96 as the IPv6 block it would be: written so, it is the IPv4 block 0.0.0.0/0.
    AddressBlock mapped {IpAddress {false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}}, 96};
    // One block per bit of the /96 prefix.
    const std::vector<std::string> aroundMapped = everyAddressBut(mapped);
    ASSERT_EQ(aroundMapped.size(), 96u);
    // Entry 80 flips the top bit of byte 10, turning 0xff into 0x7f. At /81, every later bit is
    // cleared, including byte 10's remaining bits and all of byte 11, so the block prints as
    // ::/81.
    EXPECT_EQ(AddressBlock::parse(aroundMapped[80])->text(), "::/81");
    struct Case
    {
        const char *name;
        std::vector<std::string> blocks;
        bool everyV4;
        bool everyV6;
    };
    // "less ::/81" drops one of the blocks around the mapped range and leaves that block's
    // addresses uncovered, so neither family is held whole.
    const std::vector<Case> cases {
        {"none", {}, false, false},
        {"one front", {"127.0.0.1", "::1"}, false, false},
        {"every IPv4 address in one block", {"0.0.0.0/0"}, true, false},
        {"every IPv6 address in one block", {"::/0"}, false, true},
        {"two halves", {"0.0.0.0/1", "128.0.0.0/1"}, true, false},
        {"two halves, the upper first", {"128.0.0.0/1", "0.0.0.0/1"}, true, false},
        {"quarters and blocks inside them", {"64.0.0.0/2", "10.0.0.0/8", "0.0.0.0/2", "128.0.0.0/1", "0.0.0.0/1"}, true,
            false},
        {"an IPv4-mapped half and an IPv4 half", {"::ffff:0.0.0.0/97", "128.0.0.0/1"}, true, false},
        {"the IPv4-mapped block of every IPv4 address", {"::ffff:0:0/96"}, true, false},
        {"a half", {"0.0.0.0/1"}, false, false},
        {"a half and a quarter", {"0.0.0.0/1", "128.0.0.0/2"}, false, false},
        {"a gap in the middle", {"0.0.0.0/1", "192.0.0.0/2"}, false, false},
        {"all but the last address", everyAddressBut("255.255.255.255"), false, false},
        {"all but the last address, and it",
            everyAddressBut("255.255.255.255") + std::vector<std::string> {"255.255.255.255"}, true, false},
        {"all but the first address", everyAddressBut("0.0.0.0"), false, false},
        {"an IPv4 half and an IPv6 half", {"0.0.0.0/1", "8000::/1"}, false, false},
        {"two IPv6 halves", {"::/1", "8000::/1"}, false, true},
        {"every IPv6 address but the IPv4-mapped ones", aroundMapped, false, true},
        {"less ::/81",
            std::vector<std::string>(aroundMapped.begin(), aroundMapped.begin() + 80)
                + std::vector<std::string>(aroundMapped.begin() + 81, aroundMapped.end()),
            false, false},
        {"every IPv6 address but 2001:db8::/32", everyAddressBut("2001:db8::/32"), false, false},
        {"all but the last IPv6 address", everyAddressBut("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The blocks are parsed as they are for a trusted set, so an IPv4-mapped block counts as
        // IPv4 here.
        const TrustedProxies trusted = fronts(c.blocks);
        // The flag picks the family: true asks about every IPv4 address, false about every IPv6
        // one.
        EXPECT_EQ(coverEveryAddress(trusted.blocks(), true), c.everyV4);
        EXPECT_EQ(coverEveryAddress(trusted.blocks(), false), c.everyV6);
    }
}


// Turns go by network: an IPv4 address is its own, the /64s of one IPv6 /48 are one network.
TEST(ClientAddress, AClientsNetworkIsItsAddressOrItsIpv6Slash48)
{
    // Each pair is a client key and the network it takes turns as; "(none)" passes through
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"2001:db8:1:2::/64", "2001:db8:1::/48"},
        {"2001:db8:1:ffff::/64", "2001:db8:1::/48"},
        {"2001:db8:2:2::/64", "2001:db8:2::/48"},
        {"(none)", "(none)"},
    };
    for (const auto &[client, network] : cases)
        EXPECT_EQ(networkOf(client), network) << client;
    // The key a peer gets is the key its network is made from.
    const auto address = IpAddress::parse("2001:db8:1:2:3:4:5:6");
    ASSERT_TRUE(address);
    // 2001:db8:1:2:3:4:5:6 is keyed as 2001:db8:1:2::/64, and networkOf widens that key to its
    // /48.
    EXPECT_EQ(networkOf(clientKey(*address)), "2001:db8:1::/48");
}
} // namespace
} // namespace quorvel::backend
