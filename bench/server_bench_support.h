#pragma once
// Pieces of the benchmarks that talk to a server over 127.0.0.1: raw sockets, percentiles, a
// small Bible, the real server program with a HOME of its own, and the timing of requests until
// their frame reaches every display event stream. The program is CORVALE_BUILD_DIR/corvale-dock
// unless CORVALE_BINARY names another.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double elapsed_ms(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

inline void write_bible(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + path);
  std::string sql =
      "PRAGMA journal_mode=DELETE; BEGIN;"
      "CREATE TABLE BibleID (SN INTEGER, ChapterNumber INTEGER, PinYin TEXT, ShortName TEXT, FullName TEXT);"
      "CREATE TABLE Bible (ID INTEGER PRIMARY KEY, VolumeSN INTEGER, ChapterSN INTEGER, VerseSN INTEGER, Lection TEXT);"
      "CREATE TABLE meta (key TEXT, value TEXT);"
      "INSERT INTO meta VALUES ('code', 'zh'), ('name', '和合本'), ('lang', 'zh-Hans');"
      "INSERT INTO BibleID VALUES (43, 21, 'yhfy', '约', '约翰福音');";
  for (int v = 1; v <= 36; ++v)
    sql += "INSERT INTO Bible VALUES (" + std::to_string(v) + ", 43, 3, " + std::to_string(v) +
           ", '神爱世人，甚至将他的独生子赐给他们，叫一切信他的，不至灭亡，反得永生。');";
  sql += "COMMIT;";
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) throw std::runtime_error(message ? message : "sql");
  sqlite3_close(db);
}

// Many streams at once need as many descriptors as the hard limit allows.
inline void raise_open_file_limit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

inline int try_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline int connect_to(int port) {
  int fd = try_connect(port);
  if (fd < 0) throw std::runtime_error("connect");
  return fd;
}

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send");
    sent += static_cast<std::size_t>(n);
  }
}

// Everything the peer sends until it closes.
inline std::string read_to_end(int fd) {
  std::string received;
  char chunk[16384];
  ssize_t n = 0;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) received.append(chunk, static_cast<std::size_t>(n));
  return received;
}

// Sends one request and reads the whole reply (the server closes after it).
inline std::string round_trip(int port, const std::string& request) {
  int fd = connect_to(port);
  send_all(fd, request);
  std::string reply = read_to_end(fd);
  ::close(fd);
  return reply;
}

inline std::string post_request(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The data folder the server keeps for `port` under the HOME `home`.
inline std::filesystem::path instance_folder(const std::filesystem::path& home, int port) {
  return home / ".local/share/Corvale Dock/instances" / std::to_string(port);
}

inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The server program on a free port of 127.0.0.1 with HOME and TMPDIR in a folder of its own
// and the small Bible; its output goes to server.log there. `before_start` may write files the
// program reads at start-up (it gets the HOME folder and the port). With `open_file_limit`, the
// program starts under that limit (soft and hard), as `ulimit -n` sets it. Stopped and removed
// on destruction.
class ServerProgram {
 public:
  using Preparation = std::function<void(const std::filesystem::path& home, int port)>;

  explicit ServerProgram(const Preparation& before_start = {}, int open_file_limit = 0)
      : folder_(std::filesystem::temp_directory_path() / ("corvale-bench-" + std::to_string(::getpid()))),
        port_(free_port()), open_file_limit_(open_file_limit) {
    std::filesystem::create_directories(folder_);
    std::string bible = (folder_ / "Bible.db").string();
    write_bible(bible);
    if (before_start) before_start(folder_, port_);
    _start(bible);
  }
  ~ServerProgram() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ServerProgram(const ServerProgram&) = delete;
  ServerProgram& operator=(const ServerProgram&) = delete;
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return folder_; }

 private:
  void _start(const std::string& bible) {
    const char* chosen = std::getenv("CORVALE_BINARY");
    std::string program = chosen && *chosen ? chosen : std::string(CORVALE_BUILD_DIR) + "/corvale-dock";
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      std::string text = *entry;
      if (text.rfind("HOME=", 0) == 0 || text.rfind("TMPDIR=", 0) == 0 || text.rfind("XDG_", 0) == 0) continue;
      env.push_back(text);
    }
    env.push_back("HOME=" + folder_.string());
    env.push_back("TMPDIR=" + folder_.string());
    std::vector<std::string> arguments{program, "--db", bible, "--port", std::to_string(port_), "--no-open"};
    // The shell sets the limit and then becomes the program: the process id stays.
    if (open_file_limit_ > 0)
      arguments.insert(arguments.begin(),
                       {"/bin/sh", "-c", "ulimit -n " + std::to_string(open_file_limit_) + " && exec \"$0\" \"$@\""});
    std::vector<char*> envp, argv;
    for (auto& item : env) envp.push_back(item.data());
    envp.push_back(nullptr);
    for (auto& item : arguments) argv.push_back(item.data());
    argv.push_back(nullptr);
    std::string log = (folder_ / "server.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start " + program);
    for (int attempt = 0; attempt < 600; ++attempt) {
      int fd = try_connect(port_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) throw std::runtime_error("the server ended; see " + log);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGTERM);
    throw std::runtime_error("the server did not answer; see " + log);
  }

  std::filesystem::path folder_;
  int port_;
  int open_file_limit_;
  pid_t pid_ = -1;
};

struct Stream {
  int fd = -1;
  std::string received;
};

// Reads every stream until each holds `marker` (or the time runs out); returns arrival times in ms.
inline std::vector<double> wait_for(std::vector<Stream>& streams, const std::string& marker, Clock::time_point start) {
  std::vector<double> arrivals(streams.size(), -1);
  std::size_t left = streams.size();
  std::vector<pollfd> fds(streams.size());
  auto deadline = start + std::chrono::seconds(10);
  while (left > 0 && Clock::now() < deadline) {
    for (std::size_t i = 0; i < streams.size(); ++i) fds[i] = {arrivals[i] < 0 ? streams[i].fd : -1, POLLIN, 0};
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    auto now = Clock::now();
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      char chunk[65536];
      ssize_t n = ::recv(streams[i].fd, chunk, sizeof chunk, 0);
      if (n <= 0) continue;
      streams[i].received.append(chunk, static_cast<std::size_t>(n));
      if (streams[i].received.find(marker) != std::string::npos) {
        arrivals[i] = elapsed_ms(start, now);
        streams[i].received.clear();
        --left;
      } else if (streams[i].received.size() > (1u << 20)) {
        streams[i].received.erase(0, streams[i].received.size() - 4096);
      }
    }
  }
  return arrivals;
}

// `count` event streams of the server on `port` (display pages unless `page` names another),
// each past its first frames and the arrivals of the others, so that what they receive next is
// the frame of the next step.
inline std::vector<Stream> open_display_streams(int port, int count, const std::string& page = "display") {
  std::vector<Stream> streams(static_cast<std::size_t>(count));
  for (Stream& stream : streams) {
    stream.fd = connect_to(port);
    send_all(stream.fd, "GET /events?page=" + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  wait_for(streams, "data: ", Clock::now());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (Stream& stream : streams) {
    pollfd waiting{stream.fd, POLLIN, 0};
    char chunk[65536];
    while (::poll(&waiting, 1, 0) > 0 && ::recv(stream.fd, chunk, sizeof chunk, 0) > 0) {}
    stream.received.clear();
  }
  return streams;
}

inline std::vector<Stream> open_display_streams(const ServerProgram& server, int count, const std::string& page = "display") {
  return open_display_streams(server.port(), count, page);
}

// Closes the streams and gives the server time to drop them before the next measurement.
inline void close_streams(std::vector<Stream>& streams) {
  for (Stream& stream : streams) ::close(stream.fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// One timed POST: its path, its JSON body and the text its frame carries on every stream.
struct Step {
  std::string path;
  std::string body;
  std::string marker;
};

// The verse step of a round: POST "/api/show" of one of the small Bible's 36 verses.
inline Step show_step(int round) {
  std::string id = std::to_string(1 + round % 36);
  return Step{"/api/show", "{\"ids\": [" + id + "]}", "\"ids\": [" + id + "], \"book_sn\""};
}

struct Arrivals {
  std::vector<double> times;  // ms from each request until its frame reached a stream
  std::size_t missed = 0;     // frames that never arrived
};

// Sends `rounds` steps one after the other, each timed from the request until its frame has
// arrived on every stream (or 10 s have passed).
inline Arrivals time_steps(std::vector<Stream>& streams, int port, int rounds, const std::function<Step(int)>& step) {
  Arrivals result;
  for (int round = 0; round < rounds; ++round) {
    Step next = step(round);
    std::string request = post_request(next.path, next.body);
    auto start = Clock::now();
    int fd = connect_to(port);
    send_all(fd, request);
    std::vector<double> arrivals = wait_for(streams, next.marker, start);
    read_to_end(fd);
    ::close(fd);
    for (double value : arrivals)
      if (value >= 0) result.times.push_back(value);
  }
  result.missed = static_cast<std::size_t>(rounds) * streams.size() - result.times.size();
  return result;
}


// ---- one request with its upload streamed from a file, and the server's peak memory ----

inline long status_kib(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}

// The processor time (user and system, all threads) that a live process has used so far, in ms:
// on a shared machine it shows the work apart from the waiting for a core.
inline double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  double ticks = 0;
  // The fields after the name start at the state (field 3); utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number >= 14) ticks += std::strtod(field.c_str(), nullptr);
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The highest value of one /proc status field in KiB ("VmRSS:" for the whole resident set,
// "RssAnon:" for heap and stacks without mapped files) above its level at the start, read every
// 10 ms while a request runs.
class SampledPeak {
 public:
  SampledPeak(pid_t pid, const char* key) : pid_(pid), key_(key), idle_(status_kib(pid, key)) {
    sampler_ = std::thread([this] {
      while (!done_) {
        peak_ = std::max(peak_.load(), status_kib(pid_, key_));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~SampledPeak() { stop_mib(); }
  SampledPeak(const SampledPeak&) = delete;
  SampledPeak& operator=(const SampledPeak&) = delete;
  double idle_mib() const { return static_cast<double>(idle_) / 1024.0; }
  double stop_mib() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
    return static_cast<double>(std::max(0L, peak_.load() - idle_)) / 1024.0;
  }

 private:
  pid_t pid_;
  const char* key_;
  long idle_;
  std::atomic<long> peak_{0};
  std::atomic<bool> done_{false};
  std::thread sampler_;
};

// Resets the server's peak resident set to its current one and returns that (KiB).
inline long reset_peak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return status_kib(pid, "VmRSS:");
}

struct Reply {
  int status = 0;
  std::int64_t body_bytes = 0;
  std::string head;
  std::string body;  // kept only when asked
};

// Sends `request` (and the file `upload` as its body when given) and reads the reply; the body
// goes to `save_to` when given.
inline Reply exchange(int port, const std::string& request, const std::filesystem::path& upload = {}, const std::filesystem::path& save_to = {}) {
  int fd = bench::connect_to(port);
  bench::send_all(fd, request);
  if (!upload.empty()) {
    std::ifstream in(upload, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      bench::send_all(fd, std::string(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  Reply reply;
  std::ofstream out;
  if (!save_to.empty()) out.open(save_to, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  bool in_head = true;
  ssize_t n = 0;
  while ((n = ::recv(fd, chunk.data(), chunk.size(), 0)) > 0) {
    std::string_view piece(chunk.data(), static_cast<std::size_t>(n));
    if (in_head) {
      reply.head.append(piece);
      std::size_t end = reply.head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      in_head = false;
      piece = std::string_view(reply.head).substr(end + 4);
      std::string rest(piece);
      reply.head.resize(end);
      reply.body_bytes += static_cast<std::int64_t>(rest.size());
      if (out.is_open()) out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
      else reply.body += rest;
      continue;
    }
    reply.body_bytes += n;
    if (out.is_open()) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    else reply.body.append(piece);
  }
  ::close(fd);
  if (reply.head.size() > 12) reply.status = std::atoi(reply.head.c_str() + 9);
  return reply;
}

inline std::string get_request(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

inline std::string upload_request(const std::string& path, std::int64_t size, const std::string& extra = "",
                           const std::string& type = "application/zip") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + type + "\r\n" + extra +
         "Content-Length: " + std::to_string(size) + "\r\n\r\n";
}

struct Timed {
  double ms = 0;
  double peak_mib = 0;  // above idle
  int status = 0;
  std::string body;
};

inline Timed timed(const bench::ServerProgram& server, const std::string& request, const std::filesystem::path& upload, const std::filesystem::path& save_to) {
  long idle = reset_peak(server.pid());
  auto start = bench::Clock::now();
  Reply reply = exchange(server.port(), request, upload, save_to);
  Timed result;
  result.ms = bench::elapsed_ms(start);
  result.peak_mib = static_cast<double>(status_kib(server.pid(), "VmHWM:") - idle) / 1024.0;
  result.status = reply.status;
  result.body = reply.body.substr(0, 200);
  return result;
}

}  // namespace bench
