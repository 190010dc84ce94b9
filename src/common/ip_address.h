#pragma once
// IPv4 and IPv6 addresses and networks, parsed strictly (no leading zeros in IPv4 parts).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvale {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  static std::optional<IpAddress> parse(std::string_view text);  // IPv6 may carry a "%zone" suffix
  bool is_loopback() const;       // 127.0.0.0/8, ::1, and IPv4-mapped 127.0.0.0/8
  std::optional<IpAddress> mapped_v4() const;  // the IPv4 address inside ::ffff:a.b.c.d
  std::string text() const;
};

struct IpNetwork {
  IpAddress base;
  int prefix = 0;

  static std::optional<IpNetwork> parse(std::string_view cidr);
  bool contains(const IpAddress& address) const;  // same family only
};

}  // namespace corvale
