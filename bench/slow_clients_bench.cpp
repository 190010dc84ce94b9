// Slow clients against the real server under `ulimit -n 1024`, one attack after the other, each
// on a fresh server (the attacks of the connection-limit tests): slow heads and bodies, slow
// bodies from many addresses, reconnecting slow heads from many addresses, slow readers of the
// display page, an event stream that is never read, a burst of requests from 127.0.0.1, a
// console stream that is never read while a verse is shown every 5 s, and 16 addresses with 64
// display streams each that are read.
// Throughout, a canary from 127.0.0.1 asks for GET "/api/update" every 0.5 s, also while the
// server settles afterwards. For each attack it prints how many canary requests were answered
// within 1 s, late or not at all, the canary's p50 and p99, the burst's answers, how many
// readers and streams the server had closed, and the server's threads and descriptors idle, at
// their peak and after the attack, with the time they took to fall back to idle (at most 90 s
// are waited: a stream whose client has gone ends at its next keep-alive, and its worker then
// waits its 60 s). The first argument sets each attack's length in seconds (default 30); further
// arguments pick attacks by their number (1 to 8, in the order above; default all).
#include <cstdio>
#include <cstdlib>

#include "server_bench_support.h"
#include "support/slow_clients.h"

namespace {

using namespace corvale::slow_clients;

constexpr int OPEN_FILE_LIMIT = 1024;
constexpr double ANSWER_BOUND_MS = 1000;
constexpr double HELD_BOUND_SECONDS = 75;
constexpr double SETTLE_SECONDS = 90;

struct Timing {
  std::size_t in_time = 0, late = 0, refused = 0;
  std::vector<double> answered;
};

Timing timing_of(const std::vector<double>& times) {
  Timing timing;
  for (double ms : times) {
    if (ms < 0) {
      ++timing.refused;
      continue;
    }
    timing.answered.push_back(ms);
    (ms <= ANSWER_BOUND_MS ? timing.in_time : timing.late) += 1;
  }
  return timing;
}

void run(const Attack& attack, double seconds) {
  bench::ServerProgram server({}, OPEN_FILE_LIMIT);
  const int port = server.port();
  timed_update(port, 5);
  const Usage idle = usage_of(server.pid());
  Usage peak;
  auto sample = [&] {
    Usage now = usage_of(server.pid());
    peak = {std::max(peak.threads, now.threads), std::max(peak.descriptors, now.descriptors)};
  };

  Canary canary(port, 0.5, 2 * ANSWER_BOUND_MS / 1000);
  SlowClients clients(Plan{.port = port, .groups = attack.groups});
  auto start = bench::Clock::now();
  auto after_start = [&](double limit) {
    return start + std::chrono::duration_cast<bench::Clock::duration>(std::chrono::duration<double>(limit));
  };
  while (bench::Clock::now() < after_start(seconds)) {
    sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::vector<double> burst_times;
  if (attack.burst > 0) burst_times = burst(port, attack.burst, 10);
  sample();
  while (attack.held && clients.held_open() > 0 && bench::Clock::now() < after_start(HELD_BOUND_SECONDS)) {
    sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  int held_open = clients.held_open();
  double held_seconds = bench::elapsed_ms(start) / 1000;
  clients.stop();

  auto settle_start = bench::Clock::now();
  Usage after = usage_of(server.pid());
  while ((after.threads > idle.threads || after.descriptors > idle.descriptors) &&
         bench::elapsed_ms(settle_start) < 1000 * SETTLE_SECONDS) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    after = usage_of(server.pid());
  }
  double settle_seconds = bench::elapsed_ms(settle_start) / 1000;
  Timing canary_timing = timing_of(canary.stop());

  std::printf("-- %s\n", attack.name);
  std::printf("attack: %.0f s under ulimit -n %d; %d connections made, %d closed by the server\n", seconds,
              OPEN_FILE_LIMIT, clients.connections(), clients.dropped());
  std::printf("canary: %zu answered within %.0f ms, %zu late, %zu unanswered; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              canary_timing.in_time, ANSWER_BOUND_MS, canary_timing.late, canary_timing.refused,
              bench::percentile(canary_timing.answered, 0.5), bench::percentile(canary_timing.answered, 0.99),
              bench::percentile(canary_timing.answered, 1.0));
  if (attack.burst > 0) {
    Timing burst_timing = timing_of(burst_times);
    std::printf("burst: %zu of %d answered; p50 %.1f ms, p99 %.1f ms\n", burst_timing.answered.size(), attack.burst,
                bench::percentile(burst_timing.answered, 0.5), bench::percentile(burst_timing.answered, 0.99));
  }
  if (attack.held)
    std::printf("readers and streams: %d still open %.0f s after the start\n", held_open, held_seconds);
  std::printf("threads: %zu idle, %zu at the peak, %zu after; descriptors: %zu idle, %zu at the peak, %zu after (%s %.0f s)\n",
              idle.threads, peak.threads, after.threads, idle.descriptors, peak.descriptors, after.descriptors,
              after.threads <= idle.threads && after.descriptors <= idle.descriptors ? "back to idle after" : "not back to idle in",
              settle_seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
  if (seconds < 1) {
    std::fprintf(stderr, "usage: slow_clients_bench [seconds [attack number...]]\n");
    return 2;
  }
  raise_own_open_file_limit();
  const std::vector<Attack> attacks = standard_attacks();
  std::vector<std::size_t> chosen;
  for (int i = 2; i < argc; ++i) {
    long number = std::atol(argv[i]);
    if (number >= 1 && number <= static_cast<long>(attacks.size())) chosen.push_back(static_cast<std::size_t>(number - 1));
  }
  if (chosen.empty())
    for (std::size_t i = 0; i < attacks.size(); ++i) chosen.push_back(i);
  for (std::size_t i : chosen) run(attacks[i], seconds);
  return 0;
}
