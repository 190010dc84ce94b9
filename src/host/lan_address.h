#pragma once
// The IPv4 address under which other machines on the local network reach this computer: the
// active physical interface's address when one is found, else the best of the host name's
// addresses and the local end of a route probe, preferring the private LAN ranges.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ip_address.h"
#include "common/regex.h"

namespace corvale::host {

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, in this order.
extern const std::vector<IpNetwork> _PRIVATE_LAN_NETWORKS;
// Name fragments of tunnels, VPNs, proxy tools, container links and virtual machines, as whole
// tokens, caseless.
extern const Regex _VIRTUAL_NETWORK_NAME_RE;

// Runs a program found on PATH (no shell) with a 2 s limit: its standard output, CR LF and CR
// made LF and trimmed, when it exits with status 0; the empty text on any failure (not found,
// non-zero status, time-out, after which its whole process group is killed). Standard error is
// discarded. `words` must hold at least the program name.
std::string _network_command(const std::vector<std::string>& words);

// An IPv4 address in strict dotted-quad form (surrounding white space allowed) that is not
// loopback, link-local, multicast or 0.0.0.0. Null and everything else are not usable.
bool _usable_ipv4(const std::optional<std::string>& value);

// Whether the names of one adapter, joined by single spaces (null counts as empty), carry a
// fragment of _VIRTUAL_NETWORK_NAME_RE.
bool _virtual_network_name(const std::vector<std::optional<std::string>>& names);

// The first usable candidate inside a private LAN range, else the first usable one, else
// nothing; candidates are returned unchanged.
std::optional<std::string> _fallback_ipv4(const std::vector<std::string>& candidates);

// One IPv4 address of an interface, as the system lists it.
struct NetworkInterface {
  std::string name;
  std::string ipv4;
  bool up = false;
  bool running = false;
  bool loopback = false;
  bool has_device = false;  // backed by hardware (/sys/class/net/<name>/device exists)
};

// Where the resolution gets its facts. A member left empty uses the system.
struct LanAddressSources {
  std::function<std::vector<NetworkInterface>()> interfaces;
  std::function<std::string()> default_route_interface;  // "" when there is no default route
  std::function<std::string(const std::vector<std::string>&)> command;  // the macOS tools
  std::function<std::vector<std::string>()> host_name_addresses;
  std::function<std::optional<std::string>()> probe_address;
};
// Tests install fakes; a default-constructed value restores the system sources.
void set_lan_address_sources_for_tests(LanAddressSources sources);
// The system's own sources, every member set.
LanAddressSources system_lan_address_sources();

// The interface of the default route with the lowest metric in /proc/net/route text, or "".
std::string default_route_interface_in(std::string_view proc_net_route);

// The physical steps of Linux and macOS; _physical_lan_ip runs the one of this system.
std::optional<std::string> linux_physical_lan_ip();
std::optional<std::string> mac_physical_lan_ip();

// Resolved afresh at every call (no cache), so a changed network shows at once.
std::optional<std::string> lan_ip();

}  // namespace corvale::host
