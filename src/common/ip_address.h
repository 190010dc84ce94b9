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

  static std::optional<IpAddress> parse(std::string_view text);  // IPv6 may carry a "%zone" suffix
  bool is_loopback() const;
  bool is_unspecified() const;    // 0.0.0.0 or ::, "every address" to a listener       // 127.0.0.0/8, ::1, and IPv4-mapped 127.0.0.0/8
  std::optional<IpAddress> mapped_v4() const;  // the IPv4 address inside ::ffff:a.b.c.d
  std::string text() const;
};

// The address and port of an IPv4 or IPv6 socket address. An IPv4-mapped IPv6 address comes back
// as the IPv4 address it carries: a dual-stack listener sees its IPv4 clients that way, and they
// must be the same clients as on an IPv4 listener (loopback, networks, caps, what is shown).
struct SocketEndpoint {
  IpAddress address;
  int port = 0;
};
std::optional<SocketEndpoint> socket_endpoint(const sockaddr_storage& socket_address);

struct IpNetwork {
  IpAddress base;
  int prefix = 0;

  static std::optional<IpNetwork> parse(std::string_view cidr);
  bool contains(const IpAddress& address) const;  // same family only
};

}  // namespace corvale
