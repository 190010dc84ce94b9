#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "common/ip_address.h"

using namespace corvale;

namespace {

sockaddr_storage socket_address(const char* text, int port, unsigned scope = 0) {
  sockaddr_storage out{};
  if (std::strchr(text, ':')) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    v6.sin6_scope_id = scope;
    EXPECT_EQ(::inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::inet_pton(AF_INET, text, &v4.sin_addr), 1) << text;
  }
  return out;
}

}  // namespace

// A dual-stack listener's IPv4 clients must be named, tested and counted as on an IPv4 listener.
TEST(SocketEndpoint, Ipv4MappedClientsComeBackAsTheirIpv4Address) {
  struct Case { const char* peer; const char* text; bool v6; bool loopback; };
  for (const Case& c : std::initializer_list<Case>{
           {"192.168.1.20", "192.168.1.20", false, false},
           {"::ffff:192.168.1.20", "192.168.1.20", false, false},
           {"::ffff:127.0.0.1", "127.0.0.1", false, true},
           {"::1", "::1", true, true},
           {"fd12:3456::7", "fd12:3456::7", true, false},
           {"::192.168.1.20", "::192.168.1.20", true, false},  // the old compatible form is no IPv4 client
       }) {
    SCOPED_TRACE(c.peer);
    std::optional<SocketEndpoint> endpoint = socket_endpoint(socket_address(c.peer, 40123));
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->address.text(), c.text);
    EXPECT_EQ(endpoint->address.v6, c.v6);
    EXPECT_EQ(endpoint->address.is_loopback(), c.loopback);
    EXPECT_EQ(endpoint->port, 40123);
  }
  sockaddr_storage local{};
  local.ss_family = AF_UNIX;
  EXPECT_FALSE(socket_endpoint(local)) << "not an IP socket";
}

// A link-local client is known by its address on its link: the kernel gives the link as the
// socket address's scope, which becomes the zone, so fe80::1 on two links is two devices for the
// caps and the login limits, each link its own network.
TEST(SocketEndpoint, AScopedClientKeepsItsLinkAsTheZone) {
  unsigned loopback = ::if_nametoindex("lo");
  ASSERT_NE(loopback, 0u) << "every network namespace has its loopback";
  unsigned unnamed = 100000;
  char name[IF_NAMESIZE] = {};
  while (::if_indextoname(unnamed, name)) ++unnamed;
  const std::string numbered = "fe80::1%" + std::to_string(unnamed);
  struct Case { const char* peer; unsigned scope; std::string text, direct, network; };
  for (const Case& c : std::initializer_list<Case>{
           {"fe80::1", loopback, "fe80::1%lo", "fe80::1%lo", "fe80::%lo/64"},
           {"fe80::1", unnamed, numbered, numbered, "fe80::%" + std::to_string(unnamed) + "/64"},
           {"fe80::1", 0, "fe80::1", "fe80::1", "fe80::/64"},
           {"::ffff:192.168.1.20", loopback, "192.168.1.20", "192.168.1.20", ""},
       }) {
    SCOPED_TRACE(c.text);
    std::optional<SocketEndpoint> endpoint = socket_endpoint(socket_address(c.peer, 40123, c.scope));
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->address.text(), c.text);
    EXPECT_EQ(address_limit_key(endpoint->address.text(), ClientReach::direct), c.direct);
    EXPECT_EQ(network_limit_key(endpoint->address.text()), c.network);
    std::optional<IpAddress> again = IpAddress::parse(endpoint->address.text());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), c.text) << "the text reads back as the same address";
  }
}

// A direct client counts by its own address (each device of the church's one /64 is itself),
// with the /64 of a direct IPv6 client as the network whose failures add up; a forwarded IPv6
// client counts by its /64, as a subscriber may use any address of its prefix. Text that is no
// address stays as it came and has no network.
TEST(AddressLimitKey, ADirectClientCountsByItsAddressAndAForwardedIpv6ClientByItsNetwork) {
  struct Case { const char* host; const char* direct; const char* forwarded; const char* network; };
  for (const Case& c : std::initializer_list<Case>{
           {"203.0.113.9", "203.0.113.9", "203.0.113.9", ""},
           {"127.0.0.1", "127.0.0.1", "127.0.0.1", ""},
           {"::ffff:203.0.113.9", "203.0.113.9", "203.0.113.9", ""},
           {"::FFFF:192.168.1.20", "192.168.1.20", "192.168.1.20", ""},
           {"::1", "::1", "::1", ""},
           {"0:0:0:0:0:0:0:1", "::1", "::1", ""},
           {"fd71::40", "fd71::40", "fd71::/64", "fd71::/64"},
           {"fd71::41", "fd71::41", "fd71::/64", "fd71::/64"},
           {"fd71:0:0:1::40", "fd71:0:0:1::40", "fd71:0:0:1::/64", "fd71:0:0:1::/64"},
           {"2001:DB8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64",
            "2001:db8:1:2::/64"},
           {"::192.168.1.20", "::192.168.1.20", "::/64", "::/64"},  // the old compatible form is an IPv6 address
           // A zone names the link: the same network on two links is two networks.
           {"fe80::1%eth0", "fe80::1%eth0", "fe80::%eth0/64", "fe80::%eth0/64"},
           {"fe80::2%eth0", "fe80::2%eth0", "fe80::%eth0/64", "fe80::%eth0/64"},
           {"fe80::1%wlan0", "fe80::1%wlan0", "fe80::%wlan0/64", "fe80::%wlan0/64"},
           {"::1%lo", "::1%lo", "::1%lo", ""},
           {"", "", "", ""},
           {"not an address", "not an address", "not an address", ""},
           {"[fd71::40]", "[fd71::40]", "[fd71::40]", ""},
           {"203.0.113.9:443", "203.0.113.9:443", "203.0.113.9:443", ""},
           {"fe80::1%", "fe80::1%", "fe80::1%", ""},
           {"010.0.0.1", "010.0.0.1", "010.0.0.1", ""},
       }) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(address_limit_key(c.host, ClientReach::direct), c.direct);
    EXPECT_EQ(address_limit_key(c.host, ClientReach::forwarded), c.forwarded);
    EXPECT_EQ(network_limit_key(c.host), c.network);
  }
}
