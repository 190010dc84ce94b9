// A Sunday service compressed into minutes: the real server with 50 display streams and 5
// console streams, the read routes at 200 requests/s, a projection change 5 times a second and
// a login with a wrong password every second from one address. Prints the failed requests,
// whether every stream ends on the newest state, resident memory after a warm-up and at the
// end, open descriptors before and after the load, and the latency percentiles of each route
// in the first and the last minute. The first argument sets the run time in seconds (default
// 600); figures mean little on a busy machine or from an unoptimised build
// (tools/run-bench.sh builds an optimised one).
#include <dirent.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server_bench_support.h"

namespace {

using bench::Clock;

constexpr int DISPLAY_STREAMS = 50;
constexpr int CONSOLE_STREAMS = 5;
constexpr int READS_PER_SECOND = 200;
constexpr int CHANGES_PER_SECOND = 5;
// A connection thread of the server waits a minute for its next connection; the descriptors are
// counted after a longer quiet time, so that both counts hold the streams alone and no request
// under way.
constexpr double QUIET_SECONDS = 65;

struct Route {
  const char* name;
  std::string request;
};

std::vector<Route> read_routes() {
  auto get = [](const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"; };
  return {{"state", get("/api/state")},
          {"ref", get("/api/ref?q=yhfy%203:16")},
          {"search", get("/api/search?q=%E4%B8%96%E4%BA%BA")},
          {"config", get("/api/config")},
          {"books", get("/api/books")}};
}

// One request on a connection of its own: the status code, or 0 when the exchange failed.
int exchange(int port, const std::string& request) {
  int fd = bench::try_connect(port);
  if (fd < 0) return 0;
  try {
    bench::send_all(fd, request);
  } catch (const std::exception&) {
    ::close(fd);
    return 0;
  }
  std::string reply = bench::read_to_end(fd);
  ::close(fd);
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return 0;
  return std::atoi(reply.c_str() + 9);
}

// Latencies of one route, kept for the first and the last minute of the run.
struct RouteRecord {
  std::vector<double> first_minute, last_minute;
  long requests = 0, failures = 0;
};

class Records {
 public:
  Records(Clock::time_point start, double seconds) : start_(start), seconds_(seconds) {}
  void add(const std::string& route, double at_seconds, double latency_ms, bool failed) {
    std::lock_guard guard(lock_);
    RouteRecord& record = routes_[route];
    ++record.requests;
    if (failed) ++record.failures;
    if (at_seconds < 60) record.first_minute.push_back(latency_ms);
    if (at_seconds >= seconds_ - 60) record.last_minute.push_back(latency_ms);
  }
  double since_start() const { return bench::elapsed_ms(start_) / 1000; }
  long failures() const {
    long total = 0;
    for (const auto& [name, record] : routes_) total += record.failures;
    return total;
  }
  void print() const {
    std::printf("%-8s %9s %8s   first minute p50/p95/p99 ms   last minute p50/p95/p99 ms\n", "route", "requests", "failed");
    for (const auto& [name, record] : routes_)
      std::printf("%-8s %9ld %8ld   %7.2f %7.2f %7.2f        %7.2f %7.2f %7.2f\n", name.c_str(), record.requests,
                  record.failures, bench::percentile(record.first_minute, 0.5), bench::percentile(record.first_minute, 0.95),
                  bench::percentile(record.first_minute, 0.99), bench::percentile(record.last_minute, 0.5),
                  bench::percentile(record.last_minute, 0.95), bench::percentile(record.last_minute, 0.99));
  }

 private:
  Clock::time_point start_;
  double seconds_;
  mutable std::mutex lock_;
  std::map<std::string, RouteRecord> routes_;
};

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// What the server holds open: its descriptors by kind ("socket", "eventpoll", "file", ...) and
// its threads.
struct Holdings {
  std::map<std::string, int> descriptors;
  int threads = 0;
  int total() const {
    int count = 0;
    for (const auto& [kind, number] : descriptors) count += number;
    return count;
  }
  std::string describe() const {
    std::string text = std::to_string(total()) + " (";
    for (const auto& [kind, number] : descriptors) text += kind + " " + std::to_string(number) + ", ";
    return text + std::to_string(threads) + " threads)";
  }
};

std::string descriptor_kind(const std::string& target) {
  if (target.rfind("anon_inode:", 0) == 0) {
    std::string kind = target.substr(11);
    if (kind.size() > 2 && kind.front() == '[' && kind.back() == ']') kind = kind.substr(1, kind.size() - 2);
    return kind;
  }
  std::size_t colon = target.find(':');
  if (target.empty() || target.front() == '/' || colon == std::string::npos) return "file";
  return target.substr(0, colon);
}

Holdings holdings(pid_t pid) {
  Holdings held;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* entries = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(entries)) {
      if (entry->d_name[0] == '.') continue;
      char target[512];
      ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      ++held.descriptors[descriptor_kind(length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "")];
    }
    ::closedir(entries);
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) held.threads = std::atoi(line.c_str() + 8);
  return held;
}

// Sends `per_second` requests a second, spread evenly, each from `make(n)`, until `stop`.
void paced(int per_second, const std::atomic<bool>& stop, const std::function<void(long)>& make) {
  auto interval = std::chrono::microseconds(1000000 / per_second);
  auto next = Clock::now();
  for (long n = 0; !stop; ++n) {
    make(n);
    next += interval;
    std::this_thread::sleep_until(next);
  }
}

// Keeps every stream read and remembers the last frame each one received.
class StreamReader {
 public:
  explicit StreamReader(std::vector<bench::Stream>& streams) : streams_(streams), last_(streams.size()) {
    thread_ = std::thread([this] { _run(); });
  }
  ~StreamReader() {
    stop_ = true;
    thread_.join();
  }
  // The streams whose last frame does not hold `marker`, and those the server closed.
  std::pair<int, int> check(const std::string& marker) {
    std::lock_guard guard(lock_);
    int stale = 0;
    for (const std::string& frame : last_) stale += frame.find(marker) == std::string::npos;
    return {stale, closed_};
  }

 private:
  void _run() {
    std::vector<pollfd> fds(streams_.size());
    std::vector<std::string> pending(streams_.size());
    std::vector<bool> open(streams_.size(), true);
    while (!stop_) {
      for (std::size_t i = 0; i < streams_.size(); ++i) fds[i] = {open[i] ? streams_[i].fd : -1, POLLIN, 0};
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < streams_.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char chunk[65536];
        ssize_t n = ::recv(streams_[i].fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          open[i] = false;
          std::lock_guard guard(lock_);
          ++closed_;
          continue;
        }
        pending[i].append(chunk, static_cast<std::size_t>(n));
        std::size_t end = pending[i].rfind("\n\n");
        if (end == std::string::npos) continue;
        std::size_t begin = pending[i].rfind("data: ", end);
        if (begin != std::string::npos) {
          std::lock_guard guard(lock_);
          last_[i] = pending[i].substr(begin, end - begin);
        }
        pending[i].erase(0, end + 2);
      }
    }
  }

  std::vector<bench::Stream>& streams_;
  std::vector<std::string> last_;
  int closed_ = 0;
  std::mutex lock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600;
  if (seconds < 1) {
    std::fprintf(stderr, "usage: soak_bench [seconds]\n");
    return 2;
  }
  bench::ServerProgram server;
  const int port = server.port();
  std::vector<bench::Stream> streams = bench::open_display_streams(server, DISPLAY_STREAMS);
  std::vector<bench::Stream> consoles = bench::open_display_streams(server, CONSOLE_STREAMS, "control");
  streams.insert(streams.end(), consoles.begin(), consoles.end());
  StreamReader reader(streams);
  std::this_thread::sleep_for(std::chrono::duration<double>(QUIET_SECONDS));
  const Holdings held_start = holdings(server.pid());

  std::printf("load average before: %s\n", load_average().c_str());

  Records records(Clock::now(), seconds);
  std::atomic<bool> stop{false};
  std::atomic<long> last_change{0};
  const std::vector<Route> routes = read_routes();
  auto timed = [&](const std::string& name, const std::string& request, std::initializer_list<int> expected) {
    auto start = Clock::now();
    int status = exchange(port, request);
    bool failed = true;
    for (int code : expected) failed = failed && status != code;
    records.add(name, records.since_start(), bench::elapsed_ms(start), failed);
  };

  // The read load runs on several senders so one slow reply does not hold back the pace.
  constexpr int READERS = 8;
  std::vector<std::thread> load;
  for (int sender = 0; sender < READERS; ++sender)
    load.emplace_back([&, sender] {
      paced(READS_PER_SECOND / READERS, stop, [&](long n) {
        const Route& route = routes[static_cast<std::size_t>((n * READERS + sender) % static_cast<long>(routes.size()))];
        timed(route.name, route.request, {200});
      });
    });
  load.emplace_back([&] {
    paced(CHANGES_PER_SECOND, stop, [&](long n) {
      bench::Step step = bench::show_step(static_cast<int>(n));
      timed("show", bench::post_request(step.path, step.body), {200});
      last_change = n;
    });
  });
  load.emplace_back([&] {
    paced(1, stop, [&](long) {
      timed("login", bench::post_request("/api/login", "{\"password\": \"not-the-password\"}"), {401, 403, 429});
    });
  });

  // The start figures are taken once the server's thread pool has grown to the load's size.
  const double warm_up = std::min(30.0, seconds / 10);
  std::this_thread::sleep_for(std::chrono::duration<double>(warm_up));
  const long rss_start = bench::resident_kib(server.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds - warm_up));
  stop = true;
  for (std::thread& thread : load) thread.join();

  // One last change after the load: every stream must end on it.
  bench::Step final_step = bench::show_step(static_cast<int>(last_change + 1));
  int final_status = exchange(port, bench::post_request(final_step.path, final_step.body));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto [stale, closed] = reader.check(final_step.marker);
  const long rss_end = bench::resident_kib(server.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(QUIET_SECONDS));
  const Holdings held_end = holdings(server.pid());

  std::printf("load average after: %s\n", load_average().c_str());
  std::printf("run: %.0f s, %d display and %d console streams\n", seconds, DISPLAY_STREAMS, CONSOLE_STREAMS);
  records.print();
  std::printf("failed requests: %ld; final change: status %d\n", records.failures(), final_status);
  std::printf("streams not on the newest state: %d of %zu; closed by the server: %d\n", stale, streams.size(), closed);
  std::printf("resident memory: %ld KiB at the start, %ld KiB at the end (%+.1f %%)\n", rss_start, rss_end,
              rss_start > 0 ? 100.0 * static_cast<double>(rss_end - rss_start) / static_cast<double>(rss_start) : 0.0);
  std::printf("open descriptors with only the streams open, %.0f s after the last request: %s before the load, %s after it\n",
              QUIET_SECONDS, held_start.describe().c_str(), held_end.describe().c_str());
  bench::close_streams(streams);
  return 0;
}
