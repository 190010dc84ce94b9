// GET "/api/store" of the real server program on 127.0.0.1, with 10 and with 1,000 verse
// favourites read in the built-in King James Version (each favourite one to three verses, spread
// over the whole Bible: a year of Sundays of automatic favourites), and a refused request as the
// floor of one request through the same server; beside them, POST "/api/fav" adding one verse
// at both sizes (each add undone again outside the timing, so the list keeps its size), whose
// reply carries the whole view. Prints the medians and the growth from 10 to 1,000 favourites
// against its goal.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "ratio_report.h"
#include "server_bench_support.h"

namespace {

using corvale::Json;

// Verse triples spread over the whole KJV: every 31st verse, in Bible order.
Json kjv_triples(std::size_t count) {
  std::string path = std::string(CORVALE_BUILD_DIR) + "/static_data/kjv.db";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + path);
  sqlite3_stmt* rows = nullptr;
  sqlite3_prepare_v2(db, "SELECT VolumeSN, ChapterSN, VerseSN FROM Bible WHERE ID % 31 = 0 ORDER BY ID LIMIT ?", -1, &rows,
                     nullptr);
  sqlite3_bind_int64(rows, 1, static_cast<sqlite3_int64>(count));
  Json triples = Json::array();
  while (sqlite3_step(rows) == SQLITE_ROW)
    triples.push_back(Json::array({sqlite3_column_int64(rows, 0), sqlite3_column_int64(rows, 1), sqlite3_column_int64(rows, 2)}));
  sqlite3_finalize(rows);
  sqlite3_close(db);
  if (triples.size() != count) throw std::runtime_error("the built-in KJV holds too few verses");
  return triples;
}

// The settings file of a server with `count` favourites: one, two or three verses from each triple on.
void write_favorites(const std::filesystem::path& home, int port, std::size_t count) {
  Json favorites = Json::array();
  for (const Json& first : kjv_triples(count)) {
    Json bcv = Json::array();
    for (int extra = 0; extra <= static_cast<int>(favorites.size() % 3); ++extra)
      bcv.push_back(Json::array({first[0], first[1], first[2].get<std::int64_t>() + extra}));
    favorites.push_back(Json{{"bcv", bcv}, {"locked", false}});
  }
  std::filesystem::path folder = bench::instance_folder(home, port);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "corvale-store.json") << Json{{"favorites", favorites}}.dump() << "\n";
}

// The server of the favourites count last asked for; the servers of one run share a folder, so
// the one before is stopped first.
const bench::ServerProgram& server_with(std::size_t count) {
  static std::unique_ptr<bench::ServerProgram> server;
  static std::size_t serving = 0;
  if (!server || serving != count) {
    server.reset();
    server = std::make_unique<bench::ServerProgram>(
        [count](const std::filesystem::path& home, int port) { write_favorites(home, port, count); });
    serving = count;
  }
  return *server;
}

std::map<std::size_t, double> server_cpu_ms;

void BM_StoreView(benchmark::State& state) {
  std::size_t count = static_cast<std::size_t>(state.range(0));
  const bench::ServerProgram& server = server_with(count);
  const std::string request = bench::get_request("/api/store?v=kjv");
  bench::Reply first = bench::exchange(server.port(), request);
  std::optional<Json> view = corvale::json_parse(first.body);
  if (first.status != 200 || !view || (*view)["version"] != "kjv" || (*view)["favorites"].size() != count) {
    state.SkipWithError("the view does not show every favourite in the KJV");
    return;
  }
  double cpu_before = bench::cpu_ms(server.pid());
  for (auto _ : state) {
    bench::Reply reply = bench::exchange(server.port(), request);
    if (reply.status != 200) {
      state.SkipWithError("the view failed");
      break;
    }
  }
  // The server's own processor time per view, apart from the client and the waiting for a core.
  double views = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  double per_view = (bench::cpu_ms(server.pid()) - cpu_before) / views;
  state.counters["server_cpu_ms"] = per_view;
  server_cpu_ms[count] = per_view;  // the last run of each count, as the table shows it
}
BENCHMARK(BM_StoreView)->Arg(10)->Arg(1000)->ArgNames({"favourites"})->UseRealTime()->Unit(benchmark::kMillisecond);

// One verse (Genesis 1:15, never among the favourites) added, timed; then undone, untimed.
void BM_AddFavourite(benchmark::State& state) {
  std::size_t count = static_cast<std::size_t>(state.range(0));
  const bench::ServerProgram& server = server_with(count);
  const std::string add = bench::post_request("/api/fav", R"({"action": "add", "ids": [15], "v": "kjv"})");
  const std::string undo = bench::post_request("/api/fav", R"({"action": "undo", "v": "kjv"})");
  for (auto _ : state) {
    const auto start = bench::Clock::now();
    bench::Reply added = bench::exchange(server.port(), add);
    state.SetIterationTime(bench::elapsed_ms(start) / 1e3);
    std::optional<Json> view = corvale::json_parse(added.body);
    if (added.status != 200 || !view || (*view)["favorites"].size() != count + 1) {
      state.SkipWithError("the add did not show one more favourite");
      break;
    }
    if (bench::exchange(server.port(), undo).status != 200) {
      state.SkipWithError("the undo failed");
      break;
    }
  }
}
BENCHMARK(BM_AddFavourite)->Arg(10)->Arg(1000)->ArgNames({"favourites"})->UseManualTime()->Unit(benchmark::kMillisecond);

// A path no route claims: the cost of one request through the same server.
void BM_NotFound(benchmark::State& state) {
  const bench::ServerProgram& server = server_with(1000);
  const std::string request = bench::get_request("/api/no-such-route");
  for (auto _ : state) benchmark::DoNotOptimize(bench::exchange(server.port(), request).status);
}
BENCHMARK(BM_NotFound)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_ratios(argc, argv, [](const bench::RatioReport& report) {
    using R = bench::RatioReport;
    R::ratio("view, 1,000 favourites / 10 favourites (wall)", report.real("BM_StoreView/favourites:1000/real_time"),
             report.real("BM_StoreView/favourites:10/real_time"), "goal <= 5");
    R::ratio("view, 1,000 favourites / 10 favourites (server processor)",
             server_cpu_ms.count(1000) ? server_cpu_ms[1000] : -1, server_cpu_ms[10]);
    R::ratio("add, 1,000 favourites / 10 favourites (wall)", report.real("BM_AddFavourite/favourites:1000/manual_time"),
             report.real("BM_AddFavourite/favourites:10/manual_time"), "goal <= 5");
    R::ratio("view, 10 favourites / refused request (wall)", report.real("BM_StoreView/favourites:10/real_time"),
             report.real("BM_NotFound/real_time"));
  });
}
