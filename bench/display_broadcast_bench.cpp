// Load tool of the live projection: the real server program on 127.0.0.1 (its own HOME, a small
// Bible and a lyrics library of the long score hymn and a 40-line song) with N display event
// streams open; each verse step (POST "/api/show") and each lyrics page step (POST
// "/api/lyrics/nav", after the item was selected) is timed from the request until its frame
// has arrived on every stream. Prints the median and 99th percentile of the arrival times and
// the server's resident memory per open stream, for N = 1, 10, 100 and 500 (or the counts given
// as arguments). The program is CORVALE_BUILD_DIR/corvale-dock unless CORVALE_BINARY names another.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "lyrics_samples.h"

namespace {

using Clock = std::chrono::steady_clock;

void write_bible(const std::string& path) {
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

// The library file the server loads at start-up: the hymn and the 40-line song, four lines a page.
void write_library(const std::filesystem::path& home, int port) {
  std::filesystem::path folder = home / ".local/share/Corvale Dock/instances" / std::to_string(port);
  std::filesystem::create_directories(folder);
  corvale::Json songs = corvale::Json::array(
      {corvale::Json{{"id", "hymn"}, {"name", "Hymn"}, {"lines", corvale::bench::long_hymn_with_scores()}},
       corvale::Json{{"id", "song40"}, {"name", "Song"}, {"lines", corvale::bench::plain_song_40_lines()}}});
  corvale::Json library{{"format", "corvale-lyrics-library"},
                        {"version", 1},
                        {"activePlaylistId", "p1"},
                        {"playlists", {{{"id", "p1"}, {"name", "默认歌单"}, {"locked", false}, {"songs", songs}}}}};
  std::ofstream(folder / "corvale-lyrics-library.json") << library.dump(2) << "\n";
}

int try_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

int connect_to(int port) {
  int fd = try_connect(port);
  if (fd < 0) throw std::runtime_error("connect");
  return fd;
}

int free_port() {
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

// The server program with HOME and TMPDIR in `home`, its output in home/server.log.
pid_t start_server(const std::filesystem::path& home, const std::string& bible, int port) {
  const char* chosen = std::getenv("CORVALE_BINARY");
  std::string program = chosen && *chosen ? chosen : std::string(CORVALE_BUILD_DIR) + "/corvale-dock";
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (text.rfind("HOME=", 0) == 0 || text.rfind("TMPDIR=", 0) == 0 || text.rfind("XDG_", 0) == 0) continue;
    env.push_back(text);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("TMPDIR=" + home.string());
  std::vector<std::string> arguments{program, "--db", bible, "--port", std::to_string(port), "--no-open"};
  std::vector<char*> envp, argv;
  for (auto& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);
  for (auto& item : arguments) argv.push_back(item.data());
  argv.push_back(nullptr);
  std::string log = (home / "server.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + program);
  for (int attempt = 0; attempt < 600; ++attempt) {
    int fd = try_connect(port);
    if (fd >= 0) {
      ::close(fd);
      return pid;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) throw std::runtime_error("the server ended; see " + log);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGTERM);
  throw std::runtime_error("the server did not answer; see " + log);
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send");
    sent += static_cast<std::size_t>(n);
  }
}

extern "C" char** environ;

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

struct Stream {
  int fd = -1;
  std::string received;
};

// Reads every stream until each holds `marker` (or the time runs out); returns arrival times in ms.
std::vector<double> wait_for(std::vector<Stream>& streams, const std::string& marker, Clock::time_point start) {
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
        arrivals[i] = std::chrono::duration<double, std::milli>(now - start).count();
        streams[i].received.clear();
        --left;
      } else if (streams[i].received.size() > (1u << 20)) {
        streams[i].received.erase(0, streams[i].received.size() - 4096);
      }
    }
  }
  return arrivals;
}

// One timed request: its path, its JSON body and the text its frame carries on every stream.
struct Step {
  std::string path;
  std::string body;
  std::string marker;
};

// Sends `rounds` requests one after the other; the arrival times of every frame, in ms.
std::vector<double> time_steps(std::vector<Stream>& streams, int port, int rounds, const std::function<Step(int)>& step) {
  std::vector<double> all;
  for (int round = 0; round < rounds; ++round) {
    Step next = step(round);
    std::string request = "POST " + next.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(next.body.size()) + "\r\n\r\n" + next.body;
    auto start = Clock::now();
    int fd = connect_to(port);
    send_all(fd, request);
    std::vector<double> arrivals = wait_for(streams, next.marker, start);
    char chunk[4096];
    while (::recv(fd, chunk, sizeof chunk, 0) > 0) {}
    ::close(fd);
    for (double value : arrivals)
      if (value >= 0) all.push_back(value);
  }
  return all;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts{1, 10, 100, 500};
  if (argc > 1) {
    counts.clear();
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  }
  int rounds = 200;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("corvale-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::string bible = (folder / "Bible.db").string();
  write_bible(bible);
  int port = free_port();
  write_library(folder, port);
  pid_t server = start_server(folder, bible, port);

  std::printf("%-12s %8s %12s %12s %12s %16s %8s\n", "step", "streams", "median ms", "p99 ms", "max ms", "KiB per stream", "missed");
  for (int count : counts) {
    long before = resident_kib(server);
    std::vector<Stream> streams(static_cast<std::size_t>(count));
    for (Stream& stream : streams) {
      stream.fd = connect_to(port);
      send_all(stream.fd, "GET /events?page=display HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // Settle: every stream has its first frame and the arrivals of the others.
    wait_for(streams, "data: ", Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (Stream& stream : streams) {
      pollfd waiting{stream.fd, POLLIN, 0};
      char chunk[65536];
      while (::poll(&waiting, 1, 0) > 0 && ::recv(stream.fd, chunk, sizeof chunk, 0) > 0) {}
      stream.received.clear();
    }
    long after = resident_kib(server);
    std::vector<double> verse = time_steps(streams, port, rounds, [](int round) {
      int id = 1 + round % 36;
      return Step{"/api/show", "{\"ids\": [" + std::to_string(id) + "]}",
                  "\"ids\": [" + std::to_string(id) + "], \"book_sn\""};
    });
    std::vector<std::pair<std::string, std::vector<double>>> rows{{"verse", verse}};
    for (const char* item : {"hymn", "song40"}) {
      std::string select = std::string("{\"songId\": \"") + item + "\", \"project\": true}";
      time_steps(streams, port, 1, [&](int) { return Step{"/api/lyrics/select", select, "\"songId\": \"" + std::string(item)}; });
      rows.emplace_back(std::string("nav ") + item, time_steps(streams, port, rounds, [](int round) {
        bool forward = round % 2 == 0;
        return Step{"/api/lyrics/nav", forward ? "{\"action\": \"next\"}" : "{\"action\": \"prev\"}",
                    forward ? "\"pageIndex\": 1, \"totalPages\"" : "\"pageIndex\": 0, \"totalPages\""};
      }));
    }
    double per_stream = count ? static_cast<double>(after - before) / count : 0;
    for (const auto& [name, all] : rows) {
      std::size_t missed = static_cast<std::size_t>(rounds) * streams.size() - all.size();
      std::printf("%-12s %8d %12.3f %12.3f %12.3f %16.1f %8zu\n", name.c_str(), count, percentile(all, 0.5),
                  percentile(all, 0.99), percentile(all, 1.0), per_stream, missed);
    }
    std::fflush(stdout);
    for (Stream& stream : streams) ::close(stream.fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::filesystem::remove_all(folder);
  return 0;
}
