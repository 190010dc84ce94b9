// Client address and proxy trust: who the client is, whether a trusted local reverse proxy
// forwarded the request, whether it reached us over HTTPS, and the address-based waivers.
#include <algorithm>
#include <iterator>
#include <mutex>

#include "common/ip_address.h"
#include "common/text.h"
#include "core/records.h"
#include "security/network_settings.h"
#include "web/handler.h"
#include "web/url_parts.h"

namespace corvale::web {

namespace {

// A single one of these with a value is enough to mark a request from a loopback peer as
// forwarded; the exemptions and limits below build on that decision.
constexpr std::string_view _PROXY_HEADERS[] = {"X-Real-IP", "X-Forwarded-For", "X-Forwarded-Proto"};

std::string _strip_brackets(std::string text) {
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.erase(text.begin());
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.pop_back();
  return text;
}

bool _link_local(const IpAddress& address) {
  // An IPv4 address wrapped in IPv6 is judged by its IPv4 bytes.
  if (auto v4 = address.mapped_v4()) return _link_local(*v4);
  if (!address.v6) return address.bytes[0] == 169 && address.bytes[1] == 254;
  // fe80::/10 fixes only the top two bits of the second byte: 0x9a & 0xc0 is 0x80 and matches,
  // 0xc0 & 0xc0 is 0xc0 and does not.
  return address.bytes[0] == 0xfe && (address.bytes[1] & 0xc0) == 0x80;
}

bool _loopback(const IpAddress& address) {
  if (auto v4 = address.mapped_v4()) return v4->is_loopback();
  return address.is_loopback();
}

bool _in_local_display_networks(const IpAddress& address) {
  static const std::vector<IpNetwork> networks = [] {
    std::vector<IpNetwork> parsed;
    // Each entry must be a valid CIDR, as the parse result is dereferenced unchecked.
    for (std::string_view cidr : LOCAL_DISPLAY_NETWORKS) parsed.push_back(*IpNetwork::parse(cidr));
    return parsed;
  }();
  for (const IpNetwork& network : networks)
    if (network.base.v6 == address.v6 && network.contains(address)) return true;
  return false;
}

}  // namespace

std::string Handler::_peer_ip() const { return connection_.peer_host(); }

// Headers count only when the peer is loopback, so a remote client cannot choose its own address
// by sending them. The answer is cached, so header_fields must be filled before the first call.
bool Handler::_trusted_proxy_headers() const {
  if (!trusted_proxy_headers_) {
    auto peer = IpAddress::parse(_peer_ip());
    auto present = [&](std::string_view name) { return !header_value(name).empty(); };
    trusted_proxy_headers_ =
        peer && _loopback(*peer) && std::any_of(std::begin(_PROXY_HEADERS), std::end(_PROXY_HEADERS), present);
  }
  return *trusted_proxy_headers_;
}

std::string Handler::_forwarded_client_ip() const {
  if (!_trusted_proxy_headers()) return {};
  std::vector<std::string> candidates{header_value("X-Real-IP")};
  std::string forwarded_for = header_value("X-Forwarded-For");
  if (!forwarded_for.empty()) {
    // Proxies append to this list, so the last entry comes from the nearest one, while earlier
    // ones may be the client's own claims: "a, b, c" gives "c".
    std::size_t comma = forwarded_for.rfind(',');
    candidates.push_back(trim(comma == std::string::npos ? forwarded_for : forwarded_for.substr(comma + 1)));
  }
  for (const std::string& candidate : candidates) {
    std::string text = _strip_brackets(trim(candidate));
    if (auto address = IpAddress::parse(text)) return address->text();
  }
  return {};
}

std::string Handler::_client_ip() const {
  std::string forwarded = _forwarded_client_ip();
  // A trusted proxy that names no usable client leaves its own loopback address here.
  return forwarded.empty() ? _peer_ip() : forwarded;
}

security::LimitKey Handler::_client_limit_key() const {
  std::string client = _client_ip();
  // Only a direct client is also counted under its network.
  if (_forwarded_request()) return {address_limit_key(client, ClientReach::forwarded), ""};
  return {address_limit_key(client, ClientReach::direct), network_limit_key(client)};
}

bool Handler::_forwarded_request() const { return _trusted_proxy_headers(); }

bool Handler::_https_request() const {
  // The hop from the proxy says nothing about the client's own connection, so the header alone
  // decides; without it the request counts as plain HTTP.
  if (_forwarded_request()) return ascii_lower(header_value("X-Forwarded-Proto")) == "https";
  return connection_.tls();
}

bool Handler::_is_local() const {
  auto address = IpAddress::parse(_client_ip());
  return address && _loopback(*address);
}

// _is_local alone is not enough, because a forwarded request can also end up with a loopback
// address.
bool Handler::_local_exempt() const { return _is_local() && !_forwarded_request(); }

bool Handler::_access_auth_exempt() const { return _local_exempt(); }

bool Handler::_requires_key() const { return REQUIRE_KEY.load() || _forwarded_request(); }

bool Handler::_host_is_loopback() const {
  if (!host_is_loopback_) {
    HostName host = url_host_name(trim(header_value("Host")));
    host_is_loopback_ = host.parsed && host.name && security::is_loopback_host(Json(*host.name));
  }
  return *host_is_loopback_;
}

// An outside name that resolves to this computer still arrives from a loopback peer, but the Host
// header gives it away.
bool Handler::_loopback_waiver() const { return _access_auth_exempt() && _host_is_loopback(); }

bool Handler::_local_network_display_exempt() const {
  // _client_ip would fall back to the proxy's address here; an unnamed forwarded client must stay
  // empty and be refused.
  std::string source = _forwarded_request() ? _forwarded_client_ip() : _peer_ip();
  if (source.empty()) return false;
  auto address = IpAddress::parse(source);
  if (!address) return false;
  // A forwarded loopback address proves nothing: a tunnel or a second proxy on this computer
  // makes every outside client look local.
  if (_loopback(*address)) return _loopback_waiver();
  bool allowed;
  {
    // The lock covers only the reading of the setting.
    std::lock_guard guard(CONFIG_LOCK);
    allowed = truthy(member(security::norm_network_config(member(CONFIG, "network")), "displayLanPasswordless"));
  }
  if (!allowed) return false;
  if (_link_local(*address)) return true;
  // An IPv4-mapped address is IPv6 here: only fc00::/7 applies to it.
  return _in_local_display_networks(*address);
}

std::int64_t Handler::_lyrics_import_source_limit() const {
  return _local_exempt() ? MAX_LYRICS_MEDIA_LOCAL_SOURCE : MAX_LYRICS_MEDIA_REMOTE_SOURCE;
}

const LyricsMediaLimits& Handler::_lyrics_media_limits() const {
  return _local_exempt() ? LYRICS_MEDIA_LOCAL_LIMITS : LYRICS_MEDIA_REMOTE_LIMITS;
}

std::string Handler::_lyrics_import_source_limit_label() const {
  // Whole units, rounded down: 500 stays "500 MB", 2048 becomes "2 GB".
  std::int64_t size_mb = _lyrics_import_source_limit() / MB;
  return size_mb >= 1024 ? std::to_string(size_mb / 1024) + " GB" : std::to_string(size_mb) + " MB";
}

std::int64_t Handler::_lyrics_import_json_limit() const {
  return _local_exempt() ? MAX_LYRICS_MEDIA_LOCAL_JSON_BODY : MAX_LYRICS_MEDIA_REMOTE_JSON_BODY;
}

}  // namespace corvale::web
