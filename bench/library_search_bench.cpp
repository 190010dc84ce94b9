// GET "/api/lyrics/playlist-search" on loopback over a library of 600 and of 5,970 items (30 lines
// each, every tenth a jianpu score): the first search after one change through its route
// (untimed), and a search with nothing changed since the last one. The changes are what an
// operator does: a song added to the active playlist, a song removed from it, and a text edit
// that changes one item's name and one of its lines. The active playlist holds 270 items at both
// sizes (the rest of the library fills playlists of up to 300), so a change costs the same in
// itself and what grows is the library around it. The query matches the same five items at both
// sizes (six while the added song is in), so the reply is the same size. Wall times are those of
// the request; processor times are those of the whole process (the in-process server's threads
// included) per round. Ratios of these close the output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "core/load_phase.h"
#include "core/records.h"
#include "ratio_report.h"
#include "server_bench_support.h"
#include "support/search_library.h"
#include "web/http_server.h"
#include "web/lyrics_library_routes.h"
#include "web/lyrics_output_routes.h"

using namespace corvale;

namespace {

constexpr int FOUND_ITEMS = 5;  // "Amazing Grace 0" … "Amazing Grace 4", spread over the library

Json lines_of(int number) {
  Json lines = Json::array();
  if (number % 10 == 0) lines.push_back("@music 1=D 3/4");
  for (int l = 0; lines.size() < 30; ++l)
    lines.push_back("第" + std::to_string(number) + "首第" + std::to_string(l) + "行：主的恩典够我用，祂的慈爱永不止息");
  return lines;
}

Json song(int number, int count) {
  const bool found = number % (count / FOUND_ITEMS) == 0;
  return Json{{"id", "song-" + std::to_string(number)},
              {"name", found ? "Amazing Grace " + std::to_string(number / (count / FOUND_ITEMS))
                             : "诗歌 " + std::to_string(number) + " 主恩够用"},
              {"lines", lines_of(number)},
              {"tree", {{"type", "root"}, {"children", Json::array()}, {"sermon", false}}},
              {"outputLineCount", 30},
              {"linesPerPage", 4},
              {"locked", number % 7 == 0}};
}

// The settings and the library go to a folder of the run's own, and the library is not saved:
// the benchmark must not write into the user's data folder.
const std::filesystem::path DATA_FOLDER =
    std::filesystem::temp_directory_path() / ("corvale-search-bench-" + std::to_string(::getpid()));

void fill(int count) {
  run_load_phase({});
  std::filesystem::create_directories(DATA_FOLDER);
  DATA_PATH = (DATA_FOLDER / "corvale-store.json").string();
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["autoSaveLyricsLibrary"] = false;
  }
  Json playlists = testing::search_library_playlists(count, [count](int number) { return song(number, count); });
  std::lock_guard guard(LYRICS_LOCK);
  LYRICS["playlists"] = std::move(playlists);
  LYRICS["activePlaylistId"] = "list-0";
}

const std::string SEARCH = bench::get_request("/api/lyrics/playlist-search?q=amazing%20grace");

Json post(int port, const std::string& path, const Json& body) {
  const std::string reply = bench::round_trip(port, bench::post_request(path, body.dump()));
  const std::size_t head_end = reply.find("\r\n\r\n");
  if (reply.find(" 200 OK\r\n") == std::string::npos || head_end == std::string::npos)
    throw std::runtime_error(path + " failed: " + (head_end == std::string::npos ? reply : reply.substr(head_end + 4)));
  return Json::parse(reply.substr(head_end + 4));
}

// One round of a benchmark: what runs untimed before the search, and the name its reply must
// show ("" for none) and must not show ("" for none).
struct Round {
  std::string listed, gone;
};
using Change = std::function<Round(int port, int round)>;

// A song from the hymn database appended to the active playlist, as the console adds one.
std::string add_song(int port, int round) {
  const Json body{{"songs", {{{"name", "Amazing Grace added " + std::to_string(round)}, {"lines", lines_of(1)}}}},
                  {"append", true}};
  return post(port, "/api/lyrics/load", body)["addedSongIds"][0].get<std::string>();
}

void remove_song(int port, const std::string& id) { post(port, "/api/lyrics/remove", Json{{"songIds", {id}}}); }

// The song added the round before leaves first (its search untimed), so that the playlist keeps
// its size and each timed search follows one add.
Change after_add() {
  auto added = std::make_shared<std::string>();
  return [added](int port, int round) {
    if (!added->empty()) {
      remove_song(port, *added);
      bench::round_trip(port, SEARCH);
    }
    *added = add_song(port, round);
    return Round{"Amazing Grace added " + std::to_string(round) + "\"", ""};
  };
}

// A song added (its search untimed) and then removed, so that each timed search follows one removal.
Change after_removal() {
  return [](int port, int round) {
    const std::string id = add_song(port, round);
    bench::round_trip(port, SEARCH);
    remove_song(port, id);
    return Round{"", "Amazing Grace added " + std::to_string(round) + "\""};
  };
}

// A text edit: the item keeps its place and id, its name and a line are new. The second item is
// edited (the first is a score, whose header the edit would have to keep apart), and its new
// name is one the query finds.
Change after_edit() {
  return [](int port, int round) {
    Json lines = lines_of(1);
    lines[5] = "改过的一行 " + std::to_string(round);
    post(port, "/api/lyrics/edit",
         Json{{"songId", "song-1"}, {"name", "Amazing Grace 0 edit " + std::to_string(round)}, {"lines", lines}});
    return Round{"Amazing Grace 0 edit " + std::to_string(round) + "\"", ""};
  };
}

Change nothing() {
  return [](int, int) { return Round{"Amazing Grace 0\"", ""}; };
}

void searches(benchmark::State& state, const Change& change) {
  const int count = static_cast<int>(state.range(0));
  fill(count);
  web::register_lyrics_read_routes();
  web::register_lyrics_library_routes();
  web::CorvaleHTTPServer server("127.0.0.1", 0, nullptr);
  std::thread loop([&] { server.serve_forever(); });
  const int port = server.server_address().second;
  bench::round_trip(port, SEARCH);  // the index of the library as filled
  int round = 0;
  try {
    for (auto _ : state) {
      state.PauseTiming();
      const Round expected = change(port, ++round);
      state.ResumeTiming();
      const auto start = bench::Clock::now();
      const std::string reply = bench::round_trip(port, SEARCH);
      state.SetIterationTime(bench::elapsed_ms(start) / 1e3);
      // Every reply lists the five items, and the changed one as it is now.
      if (reply.find(" 200 OK\r\n") == std::string::npos ||
          reply.find("Amazing Grace " + std::to_string(FOUND_ITEMS - 1) + "\"") == std::string::npos ||
          (!expected.listed.empty() && reply.find(expected.listed) == std::string::npos) ||
          (!expected.gone.empty() && reply.find(expected.gone) != std::string::npos)) {
        state.SkipWithError(("unexpected reply: " + reply.substr(0, 300)).c_str());
        break;
      }
    }
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
  }
  server.shutdown();
  loop.join();
  server.server_close();
}

void BM_SearchAfterAdd(benchmark::State& state) { searches(state, after_add()); }
void BM_SearchAfterRemoval(benchmark::State& state) { searches(state, after_removal()); }
void BM_SearchAfterEdit(benchmark::State& state) { searches(state, after_edit()); }
void BM_SearchUnchanged(benchmark::State& state) { searches(state, nothing()); }

#define SEARCH_BENCHMARK(name) \
  BENCHMARK(name)->Arg(600)->Arg(5970)->ArgNames({"items"})->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)
SEARCH_BENCHMARK(BM_SearchAfterAdd);
SEARCH_BENCHMARK(BM_SearchAfterRemoval);
SEARCH_BENCHMARK(BM_SearchAfterEdit);
SEARCH_BENCHMARK(BM_SearchUnchanged);

std::string run(const std::string& benchmark, int items) {
  return benchmark + "/items:" + std::to_string(items) + "/process_time/manual_time";
}

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::run_with_ratios(argc, argv, [](const bench::RatioReport& report) {
    using R = bench::RatioReport;
    const std::pair<const char*, const char*> changes[] = {
        {"BM_SearchAfterAdd", "add"}, {"BM_SearchAfterRemoval", "removal"}, {"BM_SearchAfterEdit", "edit"}};
    for (const auto& [name, change] : changes) {
      const std::string label = std::string("search after one ") + change + ", 5970 / 600 items";
      R::ratio(label + " (wall)", report.real(run(name, 5970)), report.real(run(name, 600)), "goal <= 3");
      R::ratio(label + " (processor)", report.cpu(run(name, 5970)), report.cpu(run(name, 600)), "goal <= 3");
    }
    R::ratio("search unchanged, 5970 / 600 items (wall)", report.real(run("BM_SearchUnchanged", 5970)),
             report.real(run("BM_SearchUnchanged", 600)));
    for (const auto& [name, change] : changes)
      R::ratio(std::string("search at 5970 items, after one ") + change + " / unchanged (wall)",
               report.real(run(name, 5970)), report.real(run("BM_SearchUnchanged", 5970)));
  });
  std::error_code ignored;
  std::filesystem::remove_all(DATA_FOLDER, ignored);
  return status;
}
