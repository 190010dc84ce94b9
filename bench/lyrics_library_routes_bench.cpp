// Load tool of the lyrics library routes: the program's HTTP server on 127.0.0.1 with one console
// event stream open. Times POST "/api/lyrics/load" of 300 songs that hold close to 20000 output
// lines (a body near the 2 MiB limit), appended the simple way and the conflict-resolving way,
// from the request to its reply and to the console frame of the new revision, side by side with
// the song validation alone; then one removal from a playlist of 300 items and its undo, each to
// its reply, and the same on 150 items. Prints the medians over the rounds (20 unless given as the
// argument), the undo against the validation of the same items and the growth from 150 to 300.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/load_phase.h"
#include "core/records.h"
#include "lyrics/library_state.h"
#include "lyrics/playlist_items.h"
#include "projection/snapshots.h"
#include "server_bench_support.h"
#include "web/http_server.h"
#include "web/lyrics_library_routes.h"

namespace {

using namespace corvale;
using bench::Clock;

class Connection {
 public:
  explicit Connection(int port) : fd_(bench::connect_to(port)) {}
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  void send(const std::string& bytes) { bench::send_all(fd_, bytes); }
  // Reads until `done` holds for what arrived, the peer closes or 30 s pass.
  template <class Done>
  void read_until(Done done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done(received) && Clock::now() < deadline) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string received;

 private:
  int fd_ = -1;
};

// Sends one request and waits for the whole reply (the server closes after it).
void post(int port, const std::string& path, const std::string& body) {
  Connection connection(port);
  connection.send(bench::post_request(path, body));
  connection.read_until([](const std::string&) { return false; });
  if (connection.received.rfind("HTTP/1.0 200", 0) != 0 && connection.received.rfind("HTTP/1.1 200", 0) != 0)
    throw std::runtime_error(path + ": " + connection.received.substr(0, 300));
}

std::int64_t lyrics_rev() {
  std::lock_guard guard(STATE_LOCK);
  return STATE.value("lyricsRev", 0);
}

void empty_playlist() {
  std::lock_guard guard(LYRICS_LOCK);
  lyrics::_set_active_lyrics_songs_locked(Json::array());
  LYRICS["songIndex"] = 0;
  LYRICS["pageIndex"] = 0;
}

// 300 songs of 66 lines each (19800 output lines).
Json songs() {
  Json list = Json::array();
  for (int s = 0; s < 300; ++s) {
    Json lines = Json::array();
    for (int l = 0; l < 66; ++l)
      lines.push_back("第" + std::to_string(s) + "首第" + std::to_string(l) + "行：主的恩典够我用，祂的慈爱永不止息，祂的信实广大无边");
    list.push_back(Json{{"name", "诗歌 " + std::to_string(s)}, {"lines", lines}});
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("corvale-lyrics-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  run_load_phase({});
  DATA_PATH = (folder / "corvale-store.json").string();
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["autoSaveLyricsLibrary"] = false;
  }
  projection::install_broadcast_snapshots();
  web::register_lyrics_library_routes();
  web::CorvaleHTTPServer server("127.0.0.1", 0);
  std::thread loop([&server] { server.serve_forever(); });
  const int port = server.server_address().second;

  Connection stream(port);
  stream.send("GET /events?page=lyrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  stream.read_until([](const std::string& text) { return text.find("\n\n") != std::string::npos; });

  const Json raw = songs();
  const std::string simple = Json{{"songs", raw}, {"append", true}}.dump();
  const std::string resolving = Json{{"songs", raw}, {"append", true}, {"resolveConflicts", true}}.dump();
  std::printf("load body: %zu bytes (limit %lld)\n", simple.size(), static_cast<long long>(MAX_LYRICS_JSON_BODY));

  std::vector<double> validation;  // the check of the whole list: what an undo once cost at least
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    if (!lyrics::_normalize_lyrics_songs(raw, DEFAULT_LYRICS_FONT).ok()) throw std::runtime_error("songs refused");
    validation.push_back(bench::elapsed_ms(start));
  }
  std::printf("validation alone:            median %8.2f ms\n", bench::percentile(validation, 0.5));

  for (const auto& [label, body] : {std::pair{"simple", simple}, std::pair{"conflict-resolving", resolving}}) {
    std::vector<double> replies, frames;
    for (int r = 0; r < rounds; ++r) {
      empty_playlist();
      const std::string marker = "\"lyricsRev\": " + std::to_string(lyrics_rev() + 1) + ",";
      stream.received.clear();
      const auto start = Clock::now();
      post(port, "/api/lyrics/load", body);
      replies.push_back(bench::elapsed_ms(start));
      stream.read_until([&marker](const std::string& text) { return text.find(marker) != std::string::npos; });
      frames.push_back(bench::elapsed_ms(start));
    }
    std::printf("load %-19s reply median %8.2f ms, console frame median %8.2f ms\n", label,
                bench::percentile(replies, 0.5), bench::percentile(frames, 0.5));
  }

  // One removal and its undo per round, on the playlist as it stands: the medians of both.
  auto remove_and_undo = [&]() {
    std::vector<double> removes, undos;
    for (int r = 0; r < rounds; ++r) {
      const auto start = Clock::now();
      post(port, "/api/lyrics/remove", R"({"songIndex": 0})");
      removes.push_back(bench::elapsed_ms(start));
      const auto undo_start = Clock::now();
      post(port, "/api/lyrics/undo", "{}");
      undos.push_back(bench::elapsed_ms(undo_start));
    }
    return std::pair{bench::percentile(removes, 0.5), bench::percentile(undos, 0.5)};
  };
  const auto [remove_300, undo_300] = remove_and_undo();
  std::printf("remove of 300 items:         median %8.2f ms\nits undo:                    median %8.2f ms\n",
              remove_300, undo_300);
  // The same on half the playlist, loaded the simple way.
  empty_playlist();
  post(port, "/api/lyrics/load",
       Json{{"songs", Json(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2))}, {"append", true}}.dump());
  const auto [remove_150, undo_150] = remove_and_undo();
  std::printf("remove of 150 items:         median %8.2f ms\nits undo:                    median %8.2f ms\n",
              remove_150, undo_150);
  std::printf("undo / validation of the same 300 items: %6.2f (the undo parses only the texts it changes)\n",
              undo_300 / bench::percentile(validation, 0.5));
  std::printf("undo, 300 items / 150 items:             %6.2f (linear growth: 2)\n", undo_300 / undo_150);

  server.shutdown();
  loop.join();
  server.server_close();
  std::filesystem::remove_all(folder);
  std::fflush(stdout);
  std::_Exit(0);  // the open event stream's worker is not waited for
}
