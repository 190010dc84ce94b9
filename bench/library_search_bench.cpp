// GET "/api/lyrics/playlist-search" on loopback over a library of 600 and of 5,970 items (playlists
// of up to 300 items of 30 lines each, every tenth a jianpu score): the first search after a text
// edit through its route (untimed) changed one item's name and one of its lines, and a search with nothing changed since the last
// one. The query matches the same five items at both sizes, so the reply is the same size and
// what grows is the work on the library. Wall times are those of the request; processor times
// are those of the whole process (the in-process server's threads included) per round. Ratios of
// these close the output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/load_phase.h"
#include "core/records.h"
#include "ratio_report.h"
#include "server_bench_support.h"
#include "web/http_server.h"
#include "web/lyrics_library_routes.h"
#include "web/lyrics_output_routes.h"

using namespace corvale;

namespace {

constexpr int PLAYLIST_SIZE = 300;
constexpr int FOUND_ITEMS = 5;  // "Amazing Grace 0" … "Amazing Grace 4", spread over the library

Json song(int number, int count) {
  const bool found = number % (count / FOUND_ITEMS) == 0;
  Json lines = Json::array();
  if (number % 10 == 0) lines.push_back("@music 1=D 3/4");
  for (int l = 0; lines.size() < 30; ++l)
    lines.push_back("第" + std::to_string(number) + "首第" + std::to_string(l) + "行：主的恩典够我用，祂的慈爱永不止息");
  return Json{{"id", "song-" + std::to_string(number)},
              {"name", found ? "Amazing Grace " + std::to_string(number / (count / FOUND_ITEMS))
                             : "诗歌 " + std::to_string(number) + " 主恩够用"},
              {"lines", std::move(lines)},
              {"tree", {{"type", "root"}, {"children", Json::array()}, {"sermon", false}}},
              {"outputLineCount", 30},
              {"linesPerPage", 4},
              {"locked", number % 7 == 0}};
}

void fill(int count) {
  run_load_phase({});
  Json playlists = Json::array();
  for (int first = 0; first < count; first += PLAYLIST_SIZE) {
    Json songs = Json::array();
    for (int number = first; number < std::min(count, first + PLAYLIST_SIZE); ++number) songs.push_back(song(number, count));
    playlists.push_back(Json{{"id", "list-" + std::to_string(first / PLAYLIST_SIZE)},
                             {"name", "歌单 " + std::to_string(first / PLAYLIST_SIZE)},
                             {"locked", false},
                             {"songs", std::move(songs)}});
  }
  std::lock_guard guard(LYRICS_LOCK);
  LYRICS["playlists"] = std::move(playlists);
  LYRICS["activePlaylistId"] = "list-0";
}

// A text edit through its route, untimed: the item keeps its place and id, its name and a line are
// new. The second item is edited (the first is a score, whose header the edit would have to keep
// apart), and its new name is one the query finds.
void change_one_song(int port, int round) {
  Json lines = song(1, 600)["lines"];
  lines[5] = "改过的一行 " + std::to_string(round);
  const std::string body =
      Json{{"songId", "song-1"}, {"name", "Amazing Grace 0 edit " + std::to_string(round)}, {"lines", lines}}.dump();
  const std::string reply = bench::round_trip(port, bench::post_request("/api/lyrics/edit", body));
  if (reply.find(" 200 OK\r\n") == std::string::npos) throw std::runtime_error("the edit failed: " + reply.substr(reply.find("\r\n\r\n")));
}

void searches(benchmark::State& state, bool change_first) {
  const int count = static_cast<int>(state.range(0));
  fill(count);
  web::register_lyrics_read_routes();
  web::register_lyrics_library_routes();
  web::CorvaleHTTPServer server("127.0.0.1", 0, nullptr);
  std::thread loop([&] { server.serve_forever(0.05); });
  const int port = server.server_address().second;
  const std::string request = bench::get_request("/api/lyrics/playlist-search?q=amazing%20grace");
  bench::round_trip(port, request);  // the index of the library as filled
  int round = 0;
  for (auto _ : state) {
    if (change_first) change_one_song(port, ++round);
    const auto start = bench::Clock::now();
    const std::string reply = bench::round_trip(port, request);
    state.SetIterationTime(bench::elapsed_ms(start) / 1e3);
    // Every reply lists the five items, and the changed one under the name it has now.
    const std::string changed_name = round > 0 ? "Amazing Grace 0 edit " + std::to_string(round) + "\"" : "Amazing Grace 0\"";
    if (reply.find(" 200 OK\r\n") == std::string::npos || reply.find(changed_name) == std::string::npos ||
        reply.find("Amazing Grace " + std::to_string(FOUND_ITEMS - 1) + "\"") == std::string::npos) {
      state.SkipWithError(("unexpected reply: " + reply.substr(0, 300)).c_str());
      break;
    }
  }
  server.shutdown();
  loop.join();
  server.server_close();
}

void BM_SearchAfterOneChange(benchmark::State& state) { searches(state, true); }
BENCHMARK(BM_SearchAfterOneChange)->Arg(600)->Arg(5970)->ArgNames({"items"})->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_SearchUnchanged(benchmark::State& state) { searches(state, false); }
BENCHMARK(BM_SearchUnchanged)->Arg(600)->Arg(5970)->ArgNames({"items"})->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_ratios(argc, argv, [](const bench::RatioReport& report) {
    using R = bench::RatioReport;
    R::ratio("search after one change, 5970 / 600 items (wall)", report.real("BM_SearchAfterOneChange/items:5970/process_time/manual_time"),
             report.real("BM_SearchAfterOneChange/items:600/process_time/manual_time"), "goal <= 3");
    R::ratio("search after one change, 5970 / 600 items (processor)",
             report.cpu("BM_SearchAfterOneChange/items:5970/process_time/manual_time"),
             report.cpu("BM_SearchAfterOneChange/items:600/process_time/manual_time"), "goal <= 3");
    R::ratio("search unchanged, 5970 / 600 items (wall)", report.real("BM_SearchUnchanged/items:5970/process_time/manual_time"),
             report.real("BM_SearchUnchanged/items:600/process_time/manual_time"));
    R::ratio("search at 5970 items, after one change / unchanged (wall)",
             report.real("BM_SearchAfterOneChange/items:5970/process_time/manual_time"),
             report.real("BM_SearchUnchanged/items:5970/process_time/manual_time"));
  });
}
