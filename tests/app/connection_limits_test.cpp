// The real executable under a small open-file limit: slow clients on loopback neither starve a
// steady client nor leave threads and descriptors behind, running out of descriptors makes the
// accept loop wait instead of spin, and start-up lifts the soft limit to the hard one.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "support/server_process.h"
#include "support/slow_clients.h"

using namespace corvale;
using namespace corvale::slow_clients;

namespace {

// The server program under `limits`, a shell's ulimit options ("-n 1024", "-Sn 1024 -Hn 4096"),
// started through the shell, which then becomes the program (same process id).
std::vector<std::string> under_limit(const std::string& limits, int port) {
  std::string script;
  std::istringstream words(limits);
  for (std::string option, value; words >> option >> value;) script += "ulimit " + option + " " + value + " && ";
  return {"-c", script + "exec \"$0\" \"$@\"", CORVALE_BINARY, "--no-open", "--port", std::to_string(port)};
}

// The processor time a live process has used so far (user and system, all threads), in ms.
double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Fields after the name start at the state (field 3); utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number >= 14) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The soft open-file limit of this test process goes up to its hard one: it holds hundreds of
// client sockets at once.
void raise_own_open_file_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(ConnectionLimits, SlowClientsLeaveASteadyClientServedAndNothingBehind) {
  raise_own_open_file_limit();
  int port = free_port();
  ServerProcess server(under_limit("-n 1024", port), {}, "/bin/sh");
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  Usage idle = usage_of(server.pid());

  // The bound is the point: an answer within a second, each time. It stretches only as every
  // wait of the tests does on a machine with fewer cores.
  const double answer_bound_ms = 1000 * time_limit(1.0);
  constexpr auto ATTACK = std::chrono::seconds(30);
  Usage peak;
  std::vector<double> times;
  int attack_connections = 0, attack_dropped = 0;
  {
    SlowClients attack(Plan{.port = port});
    Canary canary(port, 0.5, 2 * answer_bound_ms / 1000);
    auto end = Clock::now() + ATTACK;
    while (Clock::now() < end) {
      Usage now = usage_of(server.pid());
      peak = {std::max(peak.threads, now.threads), std::max(peak.descriptors, now.descriptors)};
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    times = canary.stop();
    attack.stop();
    attack_connections = attack.connections();
    attack_dropped = attack.dropped();
  }
  std::ostringstream figures;
  figures << "attack connections " << attack_connections << ", closed by the server " << attack_dropped
          << "; threads idle " << idle.threads << ", peak " << peak.threads << "; descriptors idle "
          << idle.descriptors << ", peak " << peak.descriptors;
  ASSERT_FALSE(times.empty()) << figures.str();
  std::vector<std::string> late;
  for (std::size_t i = 0; i < times.size(); ++i)
    if (times[i] < 0 || times[i] > answer_bound_ms) late.push_back("#" + std::to_string(i) + ": " + std::to_string(times[i]) + " ms");
  EXPECT_TRUE(late.empty()) << late.size() << " of " << times.size() << " canary requests late or unanswered, first "
                            << late.front() << "; " << figures.str();
  // The slow clients were shed, not kept for good.
  EXPECT_GT(attack_dropped, 0) << figures.str();

  Usage after;
  bool settled = wait_until([&] {
    after = usage_of(server.pid());
    return after.threads > 0 && after.threads <= idle.threads && after.descriptors <= idle.descriptors;
  }, 70, std::chrono::milliseconds(500));
  EXPECT_TRUE(settled) << "threads " << after.threads << " (idle " << idle.threads << "), descriptors " << after.descriptors
                       << " (idle " << idle.descriptors << ")";
  EXPECT_EQ(server.wait_for_exit(0), -1) << server.output();
  EXPECT_GE(timed_update(port, 5), 0) << server.output();
}

TEST(ConnectionLimits, OutOfDescriptorsTheAcceptLoopWaitsAndSaysSoOnce) {
  raise_own_open_file_limit();
  int port = free_port();
  ServerProcess server(under_limit("-n 128", port), {}, "/bin/sh");
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  const std::string warning = "No file descriptor left for new connections";

  auto warned = [&] { return server.output().find(warning) != std::string::npos; };
  const std::string request = "GET /events?page=display HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // An event stream; its first frame has come unless the server had no descriptor for it.
  auto open_stream = [&] {
    int fd = start_connect("127.0.0.1", port);
    if (fd < 0) return fd;
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, static_cast<int>(1000 * time_limit(10))) == 1)
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    waiting = {fd, POLLIN, 0};
    ::poll(&waiting, 1, static_cast<int>(1000 * time_limit(2)));
    return fd;
  };
  std::vector<int> streams;

  // Under the sanitizers the first run-time check of a type needs descriptors of its own. The
  // streams closed below end by a failed write while every descriptor is taken, so that path
  // runs once before: a stream whose client has gone, written to when the next two start.
  std::string fd_folder = "/proc/" + std::to_string(server.pid()) + "/fd";
  streams.push_back(open_stream());  // after it, what the server opens once is open
  std::size_t before = count_entries(fd_folder);
  ::close(open_stream());
  for (int i = 0; i < 2; ++i) streams.push_back(open_stream());
  ASSERT_TRUE(wait_until([&] { return count_entries(fd_folder) == before + 2; }, 120))
      << count_entries(fd_folder) << " descriptors, " << before << " before";

  // Event streams, one after the other, until the server has no descriptor for the next: that
  // one waits in the listen queue.
  for (int i = 0; i < 200 && !warned(); ++i) {
    int fd = open_stream();
    ASSERT_GE(fd, 0);
    streams.push_back(fd);
  }
  ASSERT_TRUE(wait_until(warned, 30)) << streams.size() << " streams\n" << server.output();

  // It waits between tries instead of spinning on the failing accept.
  constexpr double WATCH_MS = 3000;
  double cpu_before = cpu_ms(server.pid());
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(WATCH_MS));
  double share = (cpu_ms(server.pid()) - cpu_before) / WATCH_MS;
  EXPECT_LT(share, 0.5) << "the server used " << 100 * share << " % of a core while out of descriptors";
  EXPECT_EQ(count_of(server.output(), warning), 1u) << server.output();

  // Once the streams go, the queued connections and new ones are served again.
  for (int fd : streams) ::close(fd);
  EXPECT_TRUE(wait_until([&] { return timed_update(port, 5) >= 0; }, 60)) << server.output();
}

TEST(ConnectionLimits, StartUpRaisesTheSoftOpenFileLimitToTheHardOne) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  struct Case {
    std::string limits;
    long expected;
    bool notice;
  };
  std::vector<Case> cases{{"-n 1024", 1024, true}};
  if (own.rlim_max >= 4096) cases.push_back({"-Sn 1024 -Hn 4096", 4096, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    int port = free_port();
    ServerProcess server(under_limit(c.limits, port), {}, "/bin/sh");
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    std::ifstream limits("/proc/" + std::to_string(server.pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
    }
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    long soft = 0, hard = 0;
    fields >> soft >> hard;
    EXPECT_EQ(soft, c.expected) << line;
    EXPECT_EQ(hard, c.expected) << line;
    std::string out = server.output();
    EXPECT_EQ(out.find("  [Notice] Open-file limit: 1024 (the system allows no more), so fewer connections can be open at once.\n") !=
                  std::string::npos,
              c.notice)
        << out;
  }
}
