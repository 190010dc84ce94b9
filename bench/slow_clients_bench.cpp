// Slow clients against the real server under `ulimit -n 1024`: 600 clients from 127.0.0.2 that
// send a request head one byte every 2 s and 100 from 127.0.0.3 that send a POST body one byte
// every 2 s, while a canary from 127.0.0.1 asks for GET "/api/update" every 0.5 s. Prints how
// many canary requests were answered within 1 s, the canary's p50 and p99, the server's threads
// and descriptors idle, at their peak during the attack and after it, and how long they took to
// fall back to their idle counts (at most 70 s are waited). The first argument sets the attack's
// length in seconds (default 30).
#include <cstdio>
#include <cstdlib>

#include "server_bench_support.h"
#include "support/slow_clients.h"

namespace {

using corvale::slow_clients::Usage;
using corvale::slow_clients::usage_of;

constexpr int OPEN_FILE_LIMIT = 1024;
constexpr double ANSWER_BOUND_MS = 1000;
constexpr double SETTLE_SECONDS = 70;

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
  if (seconds < 1) {
    std::fprintf(stderr, "usage: slow_clients_bench [seconds]\n");
    return 2;
  }
  bench::ServerProgram server({}, OPEN_FILE_LIMIT);
  const int port = server.port();
  corvale::slow_clients::timed_update(port, 5);
  const Usage idle = usage_of(server.pid());

  Usage peak;
  std::vector<double> times;
  int connections = 0, dropped = 0;
  {
    corvale::slow_clients::SlowClients attack(corvale::slow_clients::Plan{.port = port});
    corvale::slow_clients::Canary canary(port, 0.5, 2 * ANSWER_BOUND_MS / 1000);
    auto end = bench::Clock::now() + std::chrono::duration_cast<bench::Clock::duration>(std::chrono::duration<double>(seconds));
    while (bench::Clock::now() < end) {
      Usage now = usage_of(server.pid());
      peak = {std::max(peak.threads, now.threads), std::max(peak.descriptors, now.descriptors)};
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    times = canary.stop();
    attack.stop();
    connections = attack.connections();
    dropped = attack.dropped();
  }

  auto settle_start = bench::Clock::now();
  Usage after = usage_of(server.pid());
  while ((after.threads > idle.threads || after.descriptors > idle.descriptors) &&
         bench::elapsed_ms(settle_start) < 1000 * SETTLE_SECONDS) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    after = usage_of(server.pid());
  }
  double settle_seconds = bench::elapsed_ms(settle_start) / 1000;

  std::vector<double> answered;
  std::size_t in_time = 0;
  for (double ms : times) {
    if (ms < 0) continue;
    answered.push_back(ms);
    in_time += ms <= ANSWER_BOUND_MS;
  }
  std::printf("attack: %.0f s under ulimit -n %d; %d connections made, %d closed by the server\n", seconds,
              OPEN_FILE_LIMIT, connections, dropped);
  std::printf("canary: %zu of %zu answered within %.0f ms, %zu answered at all; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              in_time, times.size(), ANSWER_BOUND_MS, answered.size(), bench::percentile(answered, 0.5),
              bench::percentile(answered, 0.99), bench::percentile(answered, 1.0));
  std::printf("threads: %zu idle, %zu at the peak, %zu after; descriptors: %zu idle, %zu at the peak, %zu after (%s %.0f s)\n",
              idle.threads, peak.threads, after.threads, idle.descriptors, peak.descriptors, after.descriptors,
              after.threads <= idle.threads && after.descriptors <= idle.descriptors ? "back to idle after" : "not back to idle in",
              settle_seconds);
  return 0;
}
