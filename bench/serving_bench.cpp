// Serving speed of one request per connection: the real server program beside a bare loopback
// server of this program's own (accept, read one request head, write a fixed 200 reply: the
// floor of a connection per request on this machine), interleaved request by request. Prints
// the median and 99th percentile of GET "/api/update", GET "/api/ref?q=John 3:16" and the bare
// server, their ratios to the bare server, the threads the server starts once warm (read from
// /proc), and the show -> display time with 1, 10 and 100 display streams beside a bare
// fan-out of this program's own (one thread that writes each step's frame to every stream in
// turn before it answers the step: the floor of pushing a frame to that many streams), with
// their ratios to it. It then times GET "/api/update" from 256 clients at once, each asking in
// turn for it and for a missing page (a 404 reply that reads no shared record), with the ratio of
// the two: what reading the update record costs while every connection thread reads it. The
// first argument sets the requests of each kind (default 2000); the load average is printed
// before and after, as the figures mean little on a busy machine.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server_bench_support.h"

namespace {

const std::string BARE_REPLY =
    "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}";

// A listening socket on 127.0.0.1 whose connections one thread accepts in turn and hands to
// `serve` (which closes them or keeps them).
class BareLoop {
 public:
  explicit BareLoop(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t size = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listen_fd_, 128) != 0)
      throw std::runtime_error("bare server: bind");
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    loop_ = std::thread([this] {
      while (!stop_) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) serve_(fd);
      }
    });
  }
  ~BareLoop() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
    loop_.join();
    ::close(listen_fd_);
  }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;
  int port() const { return port_; }

 private:
  std::function<void(int)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

// The request head of `fd` and what came after it.
std::string read_head(int fd) {
  std::string head;
  char chunk[4096];
  ssize_t n = 0;
  while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
    head.append(chunk, static_cast<std::size_t>(n));
  return head;
}

// Reads one request head and answers a fixed 200 reply.
class BareServer {
 public:
  BareServer()
      : loop_([](int fd) {
          read_head(fd);
          ::send(fd, BARE_REPLY.data(), BARE_REPLY.size(), MSG_NOSIGNAL);
          ::close(fd);
        }) {}
  int port() const { return loop_.port(); }

 private:
  BareLoop loop_;
};

// Keeps every GET as an event stream; a POST of a show step writes that step's frame to every
// stream, then answers. The frames carry what the timing looks for and nothing else.
class BareFanOut {
 public:
  BareFanOut() : loop_([this](int fd) { _serve(fd); }) {}
  int port() const { return loop_.port(); }

 private:
  void _serve(int fd) {
    std::string request = read_head(fd);
    if (request.rfind("GET ", 0) == 0) {
      const std::string opening = "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: {}\n\n";
      ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
      streams_.fds.push_back(fd);
      return;
    }
    std::size_t length = std::strtoul(request.c_str() + request.find("Content-Length: ") + 16, nullptr, 10);
    std::size_t body = request.find("\r\n\r\n") + 4;
    char chunk[4096];
    ssize_t n = 0;
    while (request.size() < body + length && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
      request.append(chunk, static_cast<std::size_t>(n));
    std::size_t open = request.find('[', body);
    std::string ids = request.substr(open, request.find(']', open) + 1 - open);
    std::string frame = "data: {\"ids\": " + ids + ", \"book_sn\": 43}\n\n";
    for (int stream : streams_.fds) ::send(stream, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::send(fd, BARE_REPLY.data(), BARE_REPLY.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  // The accepting thread's alone; closed once that thread has ended.
  struct Streams {
    std::vector<int> fds;
    ~Streams() {
      for (int fd : fds) ::close(fd);
    }
  } streams_;
  BareLoop loop_;
};

std::set<long> task_ids(pid_t pid) {
  std::set<long> ids;
  DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!folder) return ids;
  while (dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
  ::closedir(folder);
  return ids;
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Kind {
  std::string label;
  int port;
  std::string request;
  std::vector<double> times;
  int failed = 0;
};

// One request over a fresh connection, timed from connect to the server's close. With
// `between`, runs it after the reply has ended and before the client closes: the server's
// connection thread is still alive then.
template <class Between = void (*)()>
void time_one(Kind& kind, bool keep, Between between = [] {}) {
  auto start = bench::Clock::now();
  int fd = bench::connect_to(kind.port);
  bench::send_all(fd, kind.request);
  std::string reply = bench::read_to_end(fd);
  double ms = bench::elapsed_ms(start);
  between();
  ::close(fd);
  bool ok = reply.rfind("HTTP/1.0 200 ", 0) == 0;
  if (!ok) ++kind.failed;
  if (keep && ok) kind.times.push_back(ms);
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// The median and 99th percentile of each kind, and their ratios to those of `floor`, which is
// named `floor_name` in the head.
void print_times(const std::vector<Kind>& kinds, const Kind& floor, const std::string& floor_name) {
  std::printf("%-28s %10s %10s %12s %12s %7s\n", "", "median ms", "p99 ms", ("median/" + floor_name).c_str(),
              ("p99/" + floor_name).c_str(), "failed");
  double floor_median = bench::percentile(floor.times, 0.5);
  double floor_p99 = bench::percentile(floor.times, 0.99);
  for (const Kind& kind : kinds) {
    double median = bench::percentile(kind.times, 0.5);
    double p99 = bench::percentile(kind.times, 0.99);
    std::printf("%-28s %10.3f %10.3f %12.2f %12.2f %7d\n", kind.label.c_str(), median, p99, median / floor_median,
                p99 / floor_p99, kind.failed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  bench::raise_open_file_limit();
  std::printf("load average at start: %s\n", load_average().c_str());

  bench::ServerProgram server;
  BareServer bare;
  std::vector<Kind> kinds{{"bare loopback server", bare.port(), get("/"), {}, 0},
                          {"GET /api/update", server.port(), get("/api/update"), {}, 0},
                          {"GET /api/ref?q=John 3:16", server.port(), get("/api/ref?q=John%203:16"), {}, 0}};
  for (int round = 0; round < 200; ++round)
    for (Kind& kind : kinds) time_one(kind, false);
  for (Kind& kind : kinds) kind.failed = 0;
  std::size_t threads_before = task_ids(server.pid()).size();
  for (int round = 0; round < count; ++round)
    for (Kind& kind : kinds) time_one(kind, true);
  std::size_t threads_after = task_ids(server.pid()).size();

  std::printf("%d requests of each kind, interleaved\n", count);
  print_times(kinds, kinds[0], "bare");

  // Threads started once warm: every connection thread is still alive when the client has read
  // the whole reply, so each one started shows in /proc at that moment.
  std::set<long> seen = task_ids(server.pid());
  std::size_t known = seen.size();
  const int probes = 500;
  for (int round = 0; round < probes; ++round)
    time_one(kinds[1], false, [&] {
      for (long id : task_ids(server.pid())) seen.insert(id);
    });
  std::printf("server threads: %zu before the timed run, %zu after; %zu new thread ids over %d more requests\n",
              threads_before, threads_after, seen.size() - known, probes);

  constexpr int AT_ONCE = 256;
  std::vector<Kind> concurrent{{"GET /api/update", server.port(), get("/api/update"), {}, 0},
                               {"GET /missing (404)", server.port(), get("/missing"), {}, 0}};
  std::vector<std::vector<Kind>> per_client(AT_ONCE, concurrent);
  std::vector<std::thread> clients;
  auto concurrent_start = bench::Clock::now();
  for (std::vector<Kind>& own : per_client)
    clients.emplace_back([&own, rounds = std::max(1, count / 20)] {
      for (int round = 0; round < rounds; ++round)
        for (Kind& kind : own) {
          auto start = bench::Clock::now();
          int fd = bench::try_connect(kind.port);
          if (fd < 0) {
            ++kind.failed;
            continue;
          }
          bench::send_all(fd, kind.request);
          std::string reply = bench::read_to_end(fd);
          ::close(fd);
          if (reply.rfind("HTTP/1.0 ", 0) == 0) kind.times.push_back(bench::elapsed_ms(start));
          else ++kind.failed;
        }
    });
  for (std::thread& client : clients) client.join();
  double concurrent_seconds = bench::elapsed_ms(concurrent_start) / 1000;
  for (std::size_t i = 0; i < concurrent.size(); ++i)
    for (const std::vector<Kind>& own : per_client) {
      concurrent[i].times.insert(concurrent[i].times.end(), own[i].times.begin(), own[i].times.end());
      concurrent[i].failed += own[i].failed;
    }
  std::printf("%d clients at once, %zu requests of each kind in %.1f s\n", AT_ONCE, concurrent[0].times.size(),
              concurrent_seconds);
  print_times(concurrent, concurrent[1], "404");
  std::fflush(stdout);

  std::printf("show -> display, beside the bare fan-out to as many streams\n%8s %-14s %10s %10s %10s %8s %12s %12s\n",
              "streams", "", "median ms", "p99 ms", "max ms", "missed", "median/bare", "p99/bare");
  for (int count : {1, 10, 100}) {
    auto arrivals = [&](int port) {
      std::vector<bench::Stream> streams = bench::open_display_streams(port, count);
      bench::Arrivals shown = bench::time_steps(streams, port, 200, bench::show_step);
      bench::close_streams(streams);
      return shown;
    };
    bench::Arrivals floor;
    {
      BareFanOut bare_fan_out;
      floor = arrivals(bare_fan_out.port());
    }
    bench::Arrivals shown = arrivals(server.port());
    double floor_median = bench::percentile(floor.times, 0.5);
    double floor_p99 = bench::percentile(floor.times, 0.99);
    for (const auto& [label, row] : {std::pair<const char*, const bench::Arrivals&>{"bare fan-out", floor},
                                     std::pair<const char*, const bench::Arrivals&>{"server", shown}}) {
      double median = bench::percentile(row.times, 0.5);
      double p99 = bench::percentile(row.times, 0.99);
      std::printf("%8d %-14s %10.3f %10.3f %10.3f %8zu %12.2f %12.2f\n", count, label, median, p99,
                  bench::percentile(row.times, 1.0), row.missed, median / floor_median, p99 / floor_p99);
    }
    std::fflush(stdout);
  }
  std::printf("load average at end: %s\n", load_average().c_str());
  return 0;
}
