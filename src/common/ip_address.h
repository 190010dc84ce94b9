#pragma once
// IPv4 and IPv6 addresses and networks, parsed strictly (no leading zeros in IPv4 parts).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace corvale {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four
  // The link of a scoped IPv6 address ("eth0"): fe80::1 on two links is two devices.
  std::string zone;

  static std::optional<IpAddress> parse(std::string_view text);  // IPv6 may carry a "%zone" suffix
  bool is_loopback() const;     // 127.0.0.0/8, ::1, and IPv4-mapped 127.0.0.0/8
  bool is_unspecified() const;  // 0.0.0.0 or ::, "every address" to a listener
  std::optional<IpAddress> mapped_v4() const;  // the IPv4 address inside ::ffff:a.b.c.d
  std::string text() const;  // with "%zone" when it has one
};

// The address and port of an IPv4 or IPv6 socket address. An IPv4-mapped IPv6 address comes back
// as the IPv4 address it carries: a dual-stack listener sees its IPv4 clients that way, and they
// must be the same clients as on an IPv4 listener (loopback, networks, caps, what is shown). A
// scoped IPv6 address (a link-local client) keeps its link as the zone, by the interface's name
// (its number when the system names none).
struct SocketEndpoint {
  IpAddress address;
  int port = 0;
};
std::optional<SocketEndpoint> socket_endpoint(const sockaddr_storage& socket_address);

// How a client reached the server: directly (this computer and its own network), or forwarded
// by the reverse proxy on this computer (the public).
enum class ClientReach { direct, forwarded };

// The text under which the login limits and the caps per address count a client. A direct
// client counts by its whole address: on the church's own network every device has its own
// address in one shared /64, so the /64 would make all of them one client. A forwarded IPv6
// client other than ::1 counts by its /64 ("2001:db8:1:2::/64", a zone kept as
// "fe80::%eth0/64"): a subscriber may take any number of addresses of its prefix, so one of them
// alone says little. IPv4 clients, IPv4-mapped ones (as their IPv4 address) and ::1 count by the
// address either way, a zone stays part of the key, and text that is no address counts as it is.
std::string address_limit_key(std::string_view host, ClientReach reach);
// The /64 of a direct IPv6 client (as address_limit_key writes it for a forwarded one), under
// which the failures of all the network's addresses add up; "" for every other client.
std::string network_limit_key(std::string_view host);

struct IpNetwork {
  IpAddress base;
  int prefix = 0;

  static std::optional<IpNetwork> parse(std::string_view cidr);
  bool contains(const IpAddress& address) const;  // same family only
};

}  // namespace corvale
