/*
 * Parses, classifies and prints IP addresses, and derives from them the keys under which clients
 * are counted. Addresses are held as bytes in network order, whether they come from text or from a
 * socket, so tests and masks work byte by byte. The limit keys go through parse and text, so that
 * different spellings of one address give one key. IPv4-mapped addresses are reduced to IPv4 in
 * socket_endpoint and in the keys, while parse and IpNetwork::contains treat them as IPv6.
 */
#include "common/ip_address.h"

#include <arpa/inet.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>

namespace corvale {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  IpAddress out;
  std::string copy(text);
  if (copy.find(':') != std::string::npos) {
    std::size_t zone = copy.find('%');
    if (zone != std::string::npos) {
      if (zone + 1 == copy.size()) return std::nullopt;
      out.zone = copy.substr(zone + 1);
      copy.resize(zone);
    }
    out.v6 = true;
    if (inet_pton(AF_INET6, copy.c_str(), out.bytes.data()) != 1) return std::nullopt;
    return out;
  }
  // Four decimal parts of 0..255 without leading zeros.
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = copy.find('.', pos);
    if (part < 3 && end == std::string::npos) return std::nullopt;
    if (part == 3) {
      if (end != std::string::npos) return std::nullopt;
      end = copy.size();
    }
    std::string_view piece(copy.data() + pos, end - pos);
    // At most three digits, so the value cannot overflow; "0" passes and "01" does not.
    if (piece.empty() || piece.size() > 3 || (piece.size() > 1 && piece[0] == '0')) return std::nullopt;
    unsigned value = 0;
    auto r = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (r.ec != std::errc() || r.ptr != piece.data() + piece.size() || value > 255) return std::nullopt;
    out.bytes[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    pos = end + 1;
  }
  return out;
}

std::optional<IpAddress> IpAddress::mapped_v4() const {
  if (!v6) return std::nullopt;
  // The layout is ten zero bytes, two of 0xFF, then the four IPv4 bytes.
  for (int i = 0; i < 10; ++i)
    if (bytes[static_cast<std::size_t>(i)] != 0) return std::nullopt;
  if (bytes[10] != 0xFF || bytes[11] != 0xFF) return std::nullopt;
  IpAddress v4;
  for (int i = 0; i < 4; ++i) v4.bytes[static_cast<std::size_t>(i)] = bytes[static_cast<std::size_t>(12 + i)];
  return v4;
}

bool IpAddress::is_loopback() const {
  if (!v6) return bytes[0] == 127;
  // The extracted address is IPv4, so this recursion ends after one step.
  if (auto v4 = mapped_v4()) return v4->is_loopback();
  for (int i = 0; i < 15; ++i)
    if (bytes[static_cast<std::size_t>(i)] != 0) return false;
  return bytes[15] == 1;
}

bool IpAddress::is_unspecified() const {
  for (std::size_t i = 0; i < (v6 ? 16u : 4u); ++i)
    if (bytes[i] != 0) return false;
  return true;
}

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return v6 && !zone.empty() ? std::string(buffer) + "%" + zone : std::string(buffer);
}

std::optional<SocketEndpoint> socket_endpoint(const sockaddr_storage& socket_address) {
  SocketEndpoint endpoint;
  if (socket_address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(socket_address);
    std::memcpy(endpoint.address.bytes.data(), &v4.sin_addr, 4);
    endpoint.port = ntohs(v4.sin_port);
    return endpoint;
  }
  if (socket_address.ss_family != AF_INET6) return std::nullopt;
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(socket_address);
  endpoint.address.v6 = true;
  std::memcpy(endpoint.address.bytes.data(), &v6.sin6_addr, 16);
  endpoint.port = ntohs(v6.sin6_port);
  if (auto v4 = endpoint.address.mapped_v4()) {
    endpoint.address = *v4;
  } else if (v6.sin6_scope_id != 0) {
    char name[IF_NAMESIZE] = {};
    endpoint.address.zone = ::if_indextoname(v6.sin6_scope_id, name) ? std::string(name) : std::to_string(v6.sin6_scope_id);
  }
  return endpoint;
}

namespace {

// The key of `host`: its whole address, or for an IPv6 address other than ::1 its /64 when
// `network` is set; IPv4-mapped addresses as their IPv4 address.
std::string _limit_key(std::string_view host, bool network) {
  std::optional<IpAddress> address = IpAddress::parse(host);
  if (!address) return std::string(host);
  if (std::optional<IpAddress> v4 = address->mapped_v4()) return v4->text();
  if (!network || !address->v6 || address->is_loopback()) return address->text();
  constexpr int network_bytes = 8;
  // The last eight bytes are cleared: 2001:db8:1:2:3::9 becomes 2001:db8:1:2::, to which "/64" is
  // added. Clients of one /64 thus share a key.
  std::fill(address->bytes.begin() + network_bytes, address->bytes.end(), 0);
  return address->text() + "/64";
}

}  // namespace

std::string address_limit_key(std::string_view host, ClientReach reach) {
  return _limit_key(host, reach == ClientReach::forwarded);
}

std::string network_limit_key(std::string_view host) {
  std::string whole = _limit_key(host, false);
  std::string network = _limit_key(host, true);
  // Both keys are equal for IPv4, ::1 and text that is no address. There is no wider network to
  // count then, and the result is empty.
  return network == whole ? std::string() : network;
}

std::optional<IpNetwork> IpNetwork::parse(std::string_view cidr) {
  std::size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto base = IpAddress::parse(cidr.substr(0, slash));
  if (!base) return std::nullopt;
  int prefix = -1;
  auto digits = cidr.substr(slash + 1);
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || prefix < 0 || prefix > (base->v6 ? 128 : 32))
    return std::nullopt;
  return IpNetwork{*base, prefix};
}

bool IpNetwork::contains(const IpAddress& address) const {
  if (address.v6 != base.v6) return false;
  int remaining = prefix;
  for (std::size_t i = 0; remaining > 0; ++i, remaining -= 8) {
    // For a /20 the first two bytes are compared whole; the third has 4 bits left, and 0xFF << 4
    // is cut to the mask 0xF0. A /0 never enters the loop and matches the whole family.
    std::uint8_t mask = remaining >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - remaining));
    if ((address.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
  }
  return true;
}

}  // namespace corvale
