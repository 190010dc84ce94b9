// Whoever holds a few addresses does not hold the server: the real program for the church's
// network ("--lan"), the church's devices and an attacker on loopback addresses of their own. A
// connection that waits for its client costs its socket alone, when sockets run short the one
// that has waited longest gives way, a stream's place goes to whoever holds fewest, and nothing
// that waits keeps the accept from the next connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/slow_clients.h"

using namespace corvale;
using namespace corvale::slow_clients;
using std::chrono::milliseconds;

namespace {

// The church's own devices: a display page asked for, a display's stream.
constexpr const char* DEVICE = "127.0.0.50";

// The server of the church's network, under a shell's ulimit options when `limits` is given.
struct LanServer {
  int port = free_port();
  ServerProcess server;
  explicit LanServer(const std::string& limits) : server(under_open_file_limit(limits, port, {"--lan"}), {}, "/bin/sh") {}
};

// Waits until the flood has made `count` connections: it holds the server as hard as it can.
bool flooding(const SlowClients& flood, int count) {
  return wait_until([&] { return flood.connections() >= count; }, 60);
}

// What a device's requests met: those not answered within their bound, described, and the
// slowest answer in milliseconds (-1: one was not answered).
struct Probes {
  std::vector<std::string> late;
  double slowest_ms = 0;
  std::string figures(int count) const {
    return std::to_string(count - static_cast<int>(late.size())) + " of " + std::to_string(count) + " in time, slowest " +
           std::to_string(static_cast<long>(slowest_ms)) + " ms";
  }
};

Probes probed(const std::vector<double>& times, double bound_ms) {
  Probes probes{late_answers(times, bound_ms), 0};
  for (double ms : times) probes.slowest_ms = ms < 0 || probes.slowest_ms < 0 ? -1 : std::max(probes.slowest_ms, ms);
  return probes;
}

// `count` GETs of `path` from `source`, one after another, `every` seconds apart, each due within
// `bound_ms`.
Probes probe_gets(int port, const std::string& path, const char* source, int count, double every, double bound_ms) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    auto next = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every));
    times.push_back(timed_get(port, path, 2 * bound_ms / 1000, source).ms);
    std::this_thread::sleep_until(next);
  }
  return probed(times, bound_ms);
}

// A flood of 64 clients from each of `sources` addresses, on a server under `limits`.
struct FloodCase {
  const char* name;
  const char* limits;
  int sources;
};

}  // namespace

TEST(AddressFloods, UnfinishedHeadsFromAFewAddressesLeaveAnotherDeviceServed) {
  raise_own_open_file_limit();
  for (const FloodCase& c : std::initializer_list<FloodCase>{
           {"4 addresses x 64", "", 4},
           // More heads than the descriptors hold: they give way to one another, and to the device.
           {"16 addresses x 64 under 1,024 descriptors", "-n 1024", 16},
       }) {
    SCOPED_TRACE(c.name);
    LanServer lan(c.limits);
    ASSERT_TRUE(lan.server.wait_until_serving(lan.port)) << lan.server.output();
    // A byte of a head that never ends every half second, and again as soon as the server closed
    // it (at the head's time limit, or to make room).
    SlowClients flood(Plan{.port = lan.port, .groups = {{Kind::head, 64 * c.sources, "127.0.0.100", c.sources, milliseconds(500)}}});
    ASSERT_TRUE(flooding(flood, 64 * c.sources));
    // Across the head's time limit, when the heads are closed and come again.
    Probes device = probe_gets(lan.port, "/display", DEVICE, 12, 1.2, 1000 * time_limit(2));
    EXPECT_TRUE(device.late.empty()) << "GET /display: " << device.figures(12) << ", first late " << device.late.front();
    RecordProperty(c.sources == 4 ? "four_addresses" : "sixteen_addresses",
                   "GET /display " + device.figures(12) + "; flood connections " + std::to_string(flood.connections()) +
                       ", closed by the server " + std::to_string(flood.dropped()));
    EXPECT_EQ(lan.server.wait_for_exit(0), -1) << lan.server.output();
  }
}

TEST(AddressFloods, StreamsOfAFewAddressesLeaveANewDisplayItsStream) {
  raise_own_open_file_limit();
  for (const FloodCase& c : std::initializer_list<FloodCase>{
           {"25 addresses x 64", "", 25},
           {"8 addresses x 64 under 1,024 descriptors", "-n 1024", 8},
       }) {
    SCOPED_TRACE(c.name);
    LanServer lan(c.limits);
    ASSERT_TRUE(lan.server.wait_until_serving(lan.port)) << lan.server.output();
    const double bound_ms = 1000 * time_limit(2);
    int before = -1;
    ASSERT_GE(timed_display_stream(lan.port, "127.0.0.60", 2 * bound_ms / 1000, before), 0);
    // Displays that read their streams, each address as many as one address may hold, and each
    // opened again one second after the server ended it.
    SlowClients flood(Plan{.port = lan.port, .groups = {{Kind::display, 64 * c.sources, "127.0.1.1", c.sources, milliseconds(1000)}}});
    ASSERT_TRUE(flooding(flood, 64 * c.sources));
    std::vector<double> times;
    std::vector<int> opened;
    for (int i = 0; i < 5; ++i) {
      std::string source = "127.0.0." + std::to_string(61 + i);
      int fd = -1;
      times.push_back(timed_display_stream(lan.port, source.c_str(), 2 * bound_ms / 1000, fd));
      if (fd >= 0) opened.push_back(fd);
    }
    Probes displays = probed(times, bound_ms);
    EXPECT_TRUE(displays.late.empty()) << "new displays' streams: " << displays.figures(5) << ", first late "
                                       << displays.late.front();
    EXPECT_TRUE(still_open(before)) << "the stream opened before the flood was closed";
    for (int fd : opened) ::close(fd);
    ::close(before);
    RecordProperty(c.sources == 25 ? "twenty_five_addresses" : "eight_addresses",
                   "new displays' streams " + displays.figures(5) + "; flood connections " +
                       std::to_string(flood.connections()) + ", closed by the server " + std::to_string(flood.dropped()));
    EXPECT_EQ(lan.server.wait_for_exit(0), -1) << lan.server.output();
  }
}

TEST(AddressFloods, SixHundredUnfinishedHeadsOfThisComputerKeepNoOneWaiting) {
  raise_own_open_file_limit();
  LanServer lan("");
  ASSERT_TRUE(lan.server.wait_until_serving(lan.port)) << lan.server.output();
  SlowClients flood(Plan{.port = lan.port, .groups = {{Kind::head, 600, "127.0.0.1", 1, milliseconds(500)}}});
  ASSERT_TRUE(flooding(flood, 600));
  for (const char* source : {DEVICE, "127.0.0.1"}) {
    SCOPED_TRACE(source);
    Probes asked = probe_gets(lan.port, "/api/update", source, 5, 0.5, 1000 * time_limit(1));
    EXPECT_TRUE(asked.late.empty()) << asked.figures(5) << ", first late " << asked.late.front();
    RecordProperty(source == DEVICE ? "another_device" : "this_computer", "GET /api/update " + asked.figures(5));
  }
  EXPECT_EQ(lan.server.wait_for_exit(0), -1) << lan.server.output();
}

TEST(AddressFloods, SlowBodiesAndSlowReadersFromFourAddressesLeaveAnotherDeviceServed) {
  raise_own_open_file_limit();
  LanServer lan("");
  ASSERT_TRUE(lan.server.wait_until_serving(lan.port)) << lan.server.output();
  // At a pace the limits allow: a body of 600 bytes a second, a page read 2 KiB a second.
  SlowClients flood(Plan{.port = lan.port,
                         .groups = {{Kind::body, 256, "127.0.0.100", 4, milliseconds(1000), 600},
                                    {Kind::reader, 256, "127.0.0.110", 4, milliseconds(1000), 2048}}});
  ASSERT_TRUE(flooding(flood, 512));
  Probes device = probe_gets(lan.port, "/display", DEVICE, 10, 0.5, 1000 * time_limit(2));
  EXPECT_TRUE(device.late.empty()) << "GET /display: " << device.figures(10) << ", first late " << device.late.front();
  RecordProperty("figures", "GET /display " + device.figures(10));
  EXPECT_EQ(lan.server.wait_for_exit(0), -1) << lan.server.output();
}
