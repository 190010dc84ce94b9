#include <gtest/gtest.h>

#include <chrono>

#include "host/lan_address.h"
#include "host_support.h"
#include "support/time_limit.h"

using namespace corvale;
using namespace corvale::testing_host;
using host::NetworkInterface;

TEST(NetworkCommand, OutputOnlyOnSuccess) {
  struct Case { const char* script; std::string expected; };
  for (const Case& c : std::initializer_list<Case>{
         {"printf '  192.168.1.4\\n'", "192.168.1.4"},
         {"printf 'a\\r\\nb\\rc\\r\\n'", "a\nb\nc"},
         {"printf '192.168.1.4\\n'; exit 1", ""},
         {"printf '  \\n'", ""},
         {"echo noise >&2; echo out", "out"}}) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(host::_network_command({"sh", "-c", c.script}), c.expected);
  }
  EXPECT_EQ(host::_network_command({"corvale-no-such-tool-here"}), "");
}

TEST(NetworkCommand, HangingToolIsKilledWithWhatItStarted) {
  TempDir dir;
  auto marker = dir.path() / "grandchild.pid";
  auto started = std::chrono::steady_clock::now();
  // The grandchild keeps the output open; both must be gone after the limit.
  std::string script = "sleep 30 & echo $! > '" + marker.string() + "'; echo early; wait";
  EXPECT_EQ(host::_network_command({"sh", "-c", script}), "");
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(elapsed, 1.9);
  EXPECT_LT(elapsed, 2.0 + time_limit(2.0));
  pid_t grandchild = std::stoi(read_text(marker));
  // Killed processes may linger for a moment as zombies of init; give them that moment.
  EXPECT_TRUE(wait_until([&] {
    std::string state = read_text("/proc/" + std::to_string(grandchild) + "/stat");
    return state.empty() || state.find(") Z") != std::string::npos;
  }, 2, std::chrono::milliseconds(20)));
}

TEST(UsableIpv4, OnlyAddressesOthersCanReach) {
  struct Case { std::optional<std::string> value; bool usable; };
  for (const Case& c : std::initializer_list<Case>{
         {"192.168.1.20", true}, {" 10.0.0.5\n", true}, {"203.0.113.9", true}, {"0.1.2.3", true},
         {"100.64.0.1", true}, {"255.255.255.255", true}, {"127.0.0.1", false}, {"169.254.10.1", false},
         {"224.0.0.251", false}, {"239.255.255.250", false}, {"0.0.0.0", false}, {"192.168.001.1", false},
         {"192.168.1.256", false}, {"1.2.3", false}, {"1.2.3.4.5", false}, {"192.168.1.1/24", false},
         {"3232235777", false}, {"localhost", false}, {"::1", false}, {"fe80::1", false},
         {"::ffff:192.168.1.1", false}, {"", false}, {std::nullopt, false}}) {
    SCOPED_TRACE(c.value.value_or("(null)"));
    EXPECT_EQ(host::_usable_ipv4(c.value), c.usable);
  }
}

TEST(VirtualNetworkName, WholeTokensOnly) {
  using Names = std::vector<std::optional<std::string>>;
  struct Case { Names names; bool virtual_name; };
  for (const Case& c : std::initializer_list<Case>{
         {{"tun0"}, true}, {{"utun3"}, false}, {{"TAP-Windows Adapter V9"}, true}, {{"br-3f2a9c"}, true},
         {{"br0"}, false}, {{"bridge0"}, false}, {{"docker0"}, true}, {{"Docker"}, true}, {{"veth1a2b"}, true},
         {{"VETHABCD"}, true}, {{"veth12"}, false}, {{"Loopback Pseudo-Interface 1"}, true}, {{"(tun0)"}, false},
         {{"tun0/"}, true}, {{"ethernet_tun"}, true}, {{"WireGuard Tunnel"}, true}, {{"ZeroTier One"}, true},
         {{"VMware Network Adapter VMnet8"}, true}, {{"Wi-Fi"}, false}, {{"en0"}, false}, {{"wlp2s0"}, false},
         {{"sing-box"}, true}, {{"wg"}, true}, {{"Ethernet", std::nullopt, "PCIe Gigabit Controller"}, false},
         {{"x", "tun"}, true}, {{}, false}}) {
    std::string trace;
    for (const auto& name : c.names) trace += (name ? *name : "(null)") + "|";
    SCOPED_TRACE(trace);
    EXPECT_EQ(host::_virtual_network_name(c.names), c.virtual_name);
  }
}

TEST(FallbackIpv4, PrivateRangesFirstThenOrder) {
  struct Case { std::vector<std::string> candidates; std::optional<std::string> expected; };
  for (const Case& c : std::initializer_list<Case>{
         {{}, std::nullopt},
         {{"127.0.0.1", "169.254.3.4"}, std::nullopt},
         {{"203.0.113.9", "192.168.1.5"}, "192.168.1.5"},
         {{"172.20.0.3", "10.0.0.7"}, "172.20.0.3"},
         {{"192.168.7.7", "10.0.0.1"}, "192.168.7.7"},
         {{"100.64.1.2", "203.0.113.9"}, "100.64.1.2"},
         {{"172.32.0.1", "192.168.0.2"}, "192.168.0.2"},
         {{"203.0.113.9", "203.0.113.9", "10.1.1.1"}, "10.1.1.1"},
         {{"0.0.0.0", "198.51.100.4"}, "198.51.100.4"}}) {
    std::string trace;
    for (const auto& candidate : c.candidates) trace += candidate + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(host::_fallback_ipv4(c.candidates), c.expected);
  }
}

TEST(DefaultRoute, LowestMetricDefaultEntry) {
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  EXPECT_EQ(host::default_route_interface_in(table), "eth0");
  EXPECT_EQ(host::default_route_interface_in("Iface\tDestination\n"
                                           "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"),
            "");
  EXPECT_EQ(host::default_route_interface_in(""), "");
}

TEST(SystemInterfaces, ListsTheLoopbackWithItsFlags) {
  auto interfaces = host::system_lan_address_sources().interfaces();
  auto loopback = std::find_if(interfaces.begin(), interfaces.end(), [](const NetworkInterface& item) { return item.name == "lo"; });
  ASSERT_NE(loopback, interfaces.end());
  EXPECT_EQ(loopback->ipv4, "127.0.0.1");
  EXPECT_TRUE(loopback->up);
  EXPECT_TRUE(loopback->loopback);
  EXPECT_FALSE(loopback->has_device);
}

// The fake facts of one machine.
class LanResolution : public ::testing::Test {
 protected:
  void SetUp() override { install(); }
  void TearDown() override { host::set_lan_address_sources_for_tests({}); }
  void install() {
    host::LanAddressSources sources;
    sources.interfaces = [this] { return interfaces_; };
    sources.default_route_interface = [this] { return route_; };
    sources.command = [this](const std::vector<std::string>& words) {
      std::string line;
      for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
      commands_.push_back(line);
      auto found = tools_.find(line);
      return found == tools_.end() ? std::string() : found->second;
    };
    sources.host_name_addresses = [this] { return host_names_; };
    sources.probe_address = [this] { return probe_; };
    host::set_lan_address_sources_for_tests(sources);
  }
  static NetworkInterface nic(const std::string& name, const std::string& ip, bool device = true) {
    return {name, ip, true, true, false, device};
  }

  std::vector<NetworkInterface> interfaces_;
  std::string route_;
  std::map<std::string, std::string> tools_;
  std::vector<std::string> commands_;
  std::vector<std::string> host_names_;
  std::optional<std::string> probe_;
};

TEST_F(LanResolution, LinuxPrefersTheDefaultRoutePhysicalInterface) {
  struct Case { const char* name; std::vector<NetworkInterface> interfaces; std::string route; std::optional<std::string> expected; };
  NetworkInterface down = nic("eth1", "192.168.5.5");
  down.up = false;
  NetworkInterface not_running = nic("eth2", "192.168.6.6");
  not_running.running = false;
  NetworkInterface loop = nic("lo", "127.0.0.1");
  loop.loopback = true;
  for (const Case& c : std::initializer_list<Case>{
         {"route interface first", {nic("eth0", "192.168.1.20"), nic("wlan0", "10.0.0.8")}, "wlan0", "10.0.0.8"},
         {"then name order", {nic("wlan0", "10.0.0.8"), nic("eth0", "192.168.1.20")}, "", "192.168.1.20"},
         {"route through a tunnel", {nic("tun0", "10.8.0.6"), nic("enp3s0", "192.168.1.20")}, "tun0", "192.168.1.20"},
         {"virtual names", {nic("docker0", "172.17.0.1"), nic("br-3f2a9c", "172.18.0.1"), nic("wg0", "10.9.0.2")}, "", std::nullopt},
         {"no device", {nic("dummy0", "192.168.9.9", false)}, "", std::nullopt},
         {"down or not running", {down, not_running, loop}, "", std::nullopt},
         {"unusable address skipped", {nic("eth0", "169.254.3.4"), nic("eth0", "192.168.1.21")}, "eth0", "192.168.1.21"},
         {"nothing", {}, "", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    interfaces_ = c.interfaces;
    route_ = c.route;
    EXPECT_EQ(host::linux_physical_lan_ip(), c.expected);
  }
}

TEST_F(LanResolution, MacWalksTheDefaultRouteThenEn0ToEn9) {
  auto en_queries = [](std::vector<std::string> skip) {
    std::vector<std::string> out;
    for (int i = 0; i < 10; ++i) {
      std::string name = "en" + std::to_string(i);
      if (std::find(skip.begin(), skip.end(), name) == skip.end()) out.push_back("ipconfig getifaddr " + name);
    }
    return out;
  };
  const std::string route = "route -n get default";
  struct Case {
    const char* name;
    std::map<std::string, std::string> tools;
    std::optional<std::string> expected;
    std::vector<std::string> commands;
  };
  std::vector<std::string> en7_first{route, "ipconfig getifaddr en7"};
  for (auto& q : en_queries({"en7"})) en7_first.push_back(q);
  std::vector<std::string> en10_first{route, "ipconfig getifaddr en10"};
  for (auto& q : en_queries({})) en10_first.push_back(q);
  std::vector<std::string> plain{route};
  for (auto& q : en_queries({})) plain.push_back(q);
  for (const Case& c : std::initializer_list<Case>{
         {"default route en0",
          {{route, "   route to: default\ninterface: en0\n"}, {"ipconfig getifaddr en0", "192.168.1.20"}},
          "192.168.1.20",
          {route, "ipconfig getifaddr en0"}},
         {"default route en7 wins over en0",
          {{route, "interface: en7"}, {"ipconfig getifaddr en7", "10.0.0.4"}, {"ipconfig getifaddr en0", "192.168.1.20"}},
          "10.0.0.4",
          {route, "ipconfig getifaddr en7"}},
         {"en7 without an address", {{route, "interface: en7"}}, std::nullopt, en7_first},
         {"en10 is queried first", {{route, "  interface: en10"}}, std::nullopt, en10_first},
         {"tunnel never queried", {{route, "interface: utun3"}, {"ipconfig getifaddr utun3", "10.8.0.6"}}, std::nullopt, plain},
         {"no route", {}, std::nullopt, plain},
         {"self-assigned only", {{"ipconfig getifaddr en1", "169.254.7.7"}, {"ipconfig getifaddr en2", "192.168.2.2"}},
          "192.168.2.2",
          {route, "ipconfig getifaddr en0", "ipconfig getifaddr en1", "ipconfig getifaddr en2"}}}) {
    SCOPED_TRACE(c.name);
    tools_ = c.tools;
    commands_.clear();
    EXPECT_EQ(host::mac_physical_lan_ip(), c.expected);
    EXPECT_EQ(commands_, c.commands);
  }
}

TEST_F(LanResolution, FallbackWhenNoPhysicalAddress) {
  struct Case { std::vector<std::string> host_names; std::optional<std::string> probe; std::optional<std::string> expected; };
  for (const Case& c : std::initializer_list<Case>{
         {{"127.0.0.1"}, "10.8.0.6", "10.8.0.6"},
         {{"192.168.1.20"}, "10.8.0.6", "192.168.1.20"},
         {{"203.0.113.5"}, "192.168.1.20", "192.168.1.20"},
         {{"203.0.113.5"}, "198.51.100.7", "203.0.113.5"},
         {{}, "203.0.113.5", "203.0.113.5"},
         {{}, std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.expected.value_or("(null)"));
    host_names_ = c.host_names;
    probe_ = c.probe;
    EXPECT_EQ(host::lan_ip(), c.expected);
  }
  // A physical address decides before any fallback, and every call asks again.
  interfaces_ = {nic("eth0", "192.168.50.2")};
  EXPECT_EQ(host::lan_ip(), "192.168.50.2");
  interfaces_ = {nic("eth0", "192.168.60.3")};
  EXPECT_EQ(host::lan_ip(), "192.168.60.3");
}
