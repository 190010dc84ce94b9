#include "host/lan_address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/clock.h"
#include "common/text.h"

extern char** environ;

namespace corvale::host {

namespace {

constexpr double _COMMAND_TIME_LIMIT = 2.0;

std::vector<IpNetwork> _networks(std::initializer_list<const char*> texts) {
  std::vector<IpNetwork> out;
  for (const char* text : texts) out.push_back(*IpNetwork::parse(text));
  return out;
}

std::mutex _sources_lock;
LanAddressSources _sources;

// The installed sources, each empty member filled with the system's.
LanAddressSources _current_sources() {
  LanAddressSources sources;
  {
    std::lock_guard guard(_sources_lock);
    sources = _sources;
  }
  LanAddressSources system = system_lan_address_sources();
  if (!sources.interfaces) sources.interfaces = system.interfaces;
  if (!sources.default_route_interface) sources.default_route_interface = system.default_route_interface;
  if (!sources.command) sources.command = system.command;
  if (!sources.host_name_addresses) sources.host_name_addresses = system.host_name_addresses;
  if (!sources.probe_address) sources.probe_address = system.probe_address;
  return sources;
}

std::vector<NetworkInterface> _system_interfaces() {
  std::vector<NetworkInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
    NetworkInterface item;
    item.name = entry->ifa_name;
    item.ipv4 = text;
    item.up = entry->ifa_flags & IFF_UP;
    item.running = entry->ifa_flags & IFF_RUNNING;
    item.loopback = entry->ifa_flags & IFF_LOOPBACK;
    item.has_device = ::access(("/sys/class/net/" + item.name + "/device").c_str(), F_OK) == 0;
    out.push_back(std::move(item));
  }
  ::freeifaddrs(list);
  return out;
}

std::string _system_default_route_interface() {
  std::ifstream in("/proc/net/route");
  std::stringstream text;
  text << in.rdbuf();
  return default_route_interface_in(text.str());
}

std::vector<std::string> _system_host_name_addresses() {
  std::vector<std::string> out;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return out;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    auto* address = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) out.push_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

// Connecting a datagram socket sends nothing: the system only picks the route and the local
// address a packet to that destination would use. 192.0.2.1 is a documentation address that
// is never routed on the internet.
std::optional<std::string> _system_probe_address() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create the address probe socket");
  std::optional<std::string> out;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
      out = text;
  }
  ::close(fd);
  return out;
}

std::string _run_command(const std::vector<std::string>& words) { return _current_sources().command(words); }

}  // namespace

const std::vector<IpNetwork> _PRIVATE_LAN_NETWORKS = _networks({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"});

const Regex _VIRTUAL_NETWORK_NAME_RE(
    R"((?:^|[\s_-])(?:tun\d*|tap\d*|wg\d*|wintun|wireguard|clash|mihomo|sing-box|tailscale|zerotier|openvpn|docker\d*|br|veth[0-9a-f]{4,}|vmware|virtualbox|vbox|loopback)(?:$|[\s_()/-]))",
    Regex::CASELESS);

std::string _network_command(const std::vector<std::string>& words) {
  if (words.empty()) throw std::invalid_argument("_network_command needs a program name");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // Standard error goes nowhere: a full, unread pipe could otherwise stall the tool.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so a time-out ends whatever the tool started as well.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return "";
  }

  double deadline = Clock::monotonic() + _COMMAND_TIME_LIMIT;
  auto remaining_ms = [&] { return static_cast<int>(std::max(0.0, (deadline - Clock::monotonic()) * 1000.0)); };
  std::string output;
  bool timed_out = false;
  char buffer[4096];
  while (true) {
    int millis = remaining_ms();
    pollfd entry{pipe_fds[0], POLLIN, 0};
    int ready = millis > 0 ? ::poll(&entry, 1, millis) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);

  int status = 0;
  bool ended = false;
  while (!timed_out) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ended = true;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (remaining_ms() <= 0) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return "";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return trim(replace_all(replace_all(output, "\r\n", "\n"), "\r", "\n"));
}

bool _usable_ipv4(const std::optional<std::string>& value) {
  if (!value) return false;
  auto address = IpAddress::parse(trim(*value));
  if (!address || address->v6) return false;
  const auto& b = address->bytes;
  if (b[0] == 127) return false;                                   // loopback
  if (b[0] == 169 && b[1] == 254) return false;                    // link-local
  if (b[0] >= 224 && b[0] <= 239) return false;                    // multicast
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return false;  // unspecified
  return true;
}

bool _virtual_network_name(const std::vector<std::optional<std::string>>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) joined += ' ';
    if (names[i]) joined += *names[i];
  }
  return _VIRTUAL_NETWORK_NAME_RE.contains(joined);
}

std::optional<std::string> _fallback_ipv4(const std::vector<std::string>& candidates) {
  std::vector<std::string> retained;
  for (const auto& candidate : candidates)
    if (_usable_ipv4(candidate) && std::find(retained.begin(), retained.end(), candidate) == retained.end())
      retained.push_back(candidate);
  for (const auto& candidate : retained) {
    auto address = IpAddress::parse(trim(candidate));
    for (const auto& network : _PRIVATE_LAN_NETWORKS)
      if (network.contains(*address)) return candidate;
  }
  if (retained.empty()) return std::nullopt;
  return retained.front();
}

LanAddressSources system_lan_address_sources() {
  return {_system_interfaces, _system_default_route_interface, _network_command, _system_host_name_addresses,
          _system_probe_address};
}

void set_lan_address_sources_for_tests(LanAddressSources sources) {
  std::lock_guard guard(_sources_lock);
  _sources = std::move(sources);
}

std::string default_route_interface_in(std::string_view proc_net_route) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first line is the header.
  std::istringstream lines{std::string(proc_net_route)};
  std::string line;
  std::getline(lines, line);
  std::string best;
  long best_metric = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refs, use;
    long metric = 0;
    if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric)) continue;
    if (destination != "00000000") continue;
    if (best.empty() || metric < best_metric) {
      best = name;
      best_metric = metric;
    }
  }
  return best;
}

// Linux has no tool to ask, so the physical step reads the interface table: an interface that
// is up, running, not loopback, backed by a device and not named like a tunnel, VPN, bridge or
// container link. The interface of the default route is preferred, then the others in name
// order; within one interface its addresses in the system's order.
std::optional<std::string> linux_physical_lan_ip() {
  LanAddressSources sources = _current_sources();
  std::vector<NetworkInterface> interfaces = sources.interfaces();
  std::string preferred = sources.default_route_interface();
  std::map<std::string, std::vector<std::string>> addresses;  // name order
  for (const auto& item : interfaces) {
    if (!item.up || !item.running || item.loopback || !item.has_device) continue;
    if (_virtual_network_name({item.name})) continue;
    addresses[item.name].push_back(item.ipv4);
  }
  std::vector<std::string> order;
  if (addresses.count(preferred)) order.push_back(preferred);
  for (const auto& [name, list] : addresses)
    if (name != preferred) order.push_back(name);
  for (const auto& name : order)
    for (const auto& address : addresses[name])
      if (_usable_ipv4(address)) return address;
  return std::nullopt;
}

std::optional<std::string> mac_physical_lan_ip() {
  static const Regex interface_line(R"(^\s*interface:\s*(\S+))", Regex::MULTILINE);
  static const Regex ethernet_name(R"(en\d+)");
  std::vector<std::string> names;
  if (auto found = interface_line.search(_run_command({"route", "-n", "get", "default"}))) names.push_back(found->group(1));
  for (int i = 0; i < 10; ++i) {
    std::string name = "en" + std::to_string(i);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // Only en interfaces decide: a default route through a tunnel or bridge is passed over.
  for (const auto& name : names) {
    if (!ethernet_name.full_match(name)) continue;
    std::string address = _run_command({"ipconfig", "getifaddr", name});
    if (_usable_ipv4(address)) return address;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> _physical_lan_ip() {
#ifdef __APPLE__
  return mac_physical_lan_ip();
#else
  return linux_physical_lan_ip();
#endif
}

// The physical step, else the fallback over the host name's addresses and the probe.
// Throws std::system_error only when the probe socket cannot be created.
std::optional<std::string> _resolve_lan_ip() {
  if (auto physical = _physical_lan_ip()) return physical;
  LanAddressSources sources = _current_sources();
  std::vector<std::string> candidates = sources.host_name_addresses();
  if (auto probe = sources.probe_address()) candidates.push_back(*probe);
  return _fallback_ipv4(candidates);
}

}  // namespace

std::optional<std::string> lan_ip() { return _resolve_lan_ip(); }

}  // namespace corvale::host
