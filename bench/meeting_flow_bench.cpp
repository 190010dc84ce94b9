// The meeting-flow view and one POST "/api/flow" "step" round trip on loopback, with twelve slots
// of 200 entries (half lyrics, half scripture) over a library of 20 playlists of 300 items:
// (a) every lyrics entry resolving by id, (b) every lyrics entry missing, so resolution makes
// both passes over the whole library (view only). Beside them, the plain cost of deep-copying the same
// entries and writing them with json_dumps.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/load_phase.h"
#include "core/records.h"
#include "lyrics/lyrics_parse.h"
#include "projection/meeting_flow_view.h"
#include "server_bench_support.h"
#include "web/flow_routes.h"
#include "web/http_server.h"

using namespace corvale;

namespace {

Json library() {
  Json playlists = Json::array();
  lyrics::LyricsParseResult parsed = lyrics::_parse_lyrics_tree("s", Json({"a", "b", "c", "d", "e", "f", "g", "h"}));
  for (int p = 0; p < 20; ++p) {
    Json songs = Json::array();
    for (int s = 0; s < 300; ++s)
      songs.push_back(Json{{"id", "s" + std::to_string(p) + "-" + std::to_string(s)},
                           {"name", "Song " + std::to_string(p) + "-" + std::to_string(s)},
                           {"lines", parsed.lines},
                           {"tree", parsed.tree},
                           {"linesPerPage", 4}});
    playlists.push_back(Json{{"id", "p" + std::to_string(p)}, {"name", "List " + std::to_string(p)}, {"songs", songs}});
  }
  return playlists;
}

// Lyrics entries first, so that a step from the first entry enters the second.
Json slot(int flow, bool missing) {
  Json entries = Json::array();
  for (int i = 0; i < 100; ++i) {
    std::string song = (missing ? "gone" : "s") + std::to_string((flow + i) % 20) + "-" + std::to_string(i * 3);
    entries.push_back(Json{{"id", "l" + std::to_string(flow) + "-" + std::to_string(i)}, {"type", "lyrics"}, {"title", song},
                           {"playlistId", "p" + std::to_string((flow + i) % 20)}, {"playlistName", "List"},
                           {"songId", song}, {"songName", missing ? "Nothing " + song : song}, {"sermon", false},
                           {"gallery", false}});
  }
  for (int i = 0; i < 100; ++i)
    entries.push_back(Json{{"id", "v" + std::to_string(flow) + "-" + std::to_string(i)}, {"type", "scripture"},
                           {"title", "John 3"}, {"bcv", {{43, 3, i % 36 + 1}, {43, 3, i % 36 + 2}}}, {"version", "kjv"}});
  return entries;
}

void fill(bool missing) {
  run_load_phase({});
  std::lock_guard lyrics_guard(LYRICS_LOCK);
  LYRICS["playlists"] = library();
  LYRICS["activePlaylistId"] = "p0";
  std::lock_guard guard(STORE_LOCK);
  Json order = Json::array();
  Json flows = Json::object();
  for (int f = 1; f <= 12; ++f) {
    order.push_back("flow" + std::to_string(f));
    flows["flow" + std::to_string(f)] = slot(f, missing);
  }
  STORE["meetingFlowOrder"] = order;
  STORE["meetingFlows"] = flows;
  STORE["activeMeetingFlowId"] = "flow1";
}

void BM_View(benchmark::State& state) {
  fill(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(projection::meeting_flow_view());
}
BENCHMARK(BM_View)->Arg(0)->Arg(1)->ArgNames({"missing"})->Unit(benchmark::kMillisecond);

void BM_CopyAndDump(benchmark::State& state) {
  fill(false);
  for (auto _ : state) {
    Json copy;
    {
      std::lock_guard guard(STORE_LOCK);
      copy = STORE["meetingFlows"];
    }
    benchmark::DoNotOptimize(json_dumps(copy));
  }
}
BENCHMARK(BM_CopyAndDump)->Unit(benchmark::kMillisecond);

// The server closes the connection after its reply.
std::string round_trip(int port, const std::string& body) {
  int fd = bench::connect_to(port);
  bench::send_all(fd, bench::post_request("/api/flow", body));
  std::string reply = bench::read_to_end(fd);
  ::close(fd);
  return reply;
}

void BM_StepRoundTrip(benchmark::State& state) {
  fill(state.range(0) != 0);
  web::register_flow_routes();
  web::CorvaleHTTPServer server("127.0.0.1", 0, nullptr);
  std::thread loop([&] { server.serve_forever(0.05); });
  int port = server.server_address().second;
  for (auto _ : state) {
    {
      std::lock_guard guard(STATE_LOCK);
      STATE["flowActiveId"] = "l1-0";
    }
    std::string reply = round_trip(port, R"({"action": "step"})");
    if (reply.find(" 200 OK\r\n") == std::string::npos) {
      std::cerr << reply.substr(0, 300) << "\n";
      state.SkipWithError("no reply");
      break;
    }
  }
  server.shutdown();
  loop.join();
  server.server_close();
}
// With every item missing the step into the next entry is refused and no view is built, so
// only the resolving library is stepped through.
BENCHMARK(BM_StepRoundTrip)->Arg(0)->ArgNames({"missing"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
