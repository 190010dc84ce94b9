// The meeting-flow view and POST "/api/flow" round trips on loopback, with twelve slots of 200
// entries (half lyrics, half scripture) over a library of 20 playlists of 300 items: the view
// (a) with every lyrics entry resolving by id, (b) with every lyrics entry missing, so that
// resolution falls back to names over the whole library; beside them, the plain cost of
// deep-copying the same entries and writing them with json_dumps. Round trips: a "step" (its
// reply carries the whole view), GET "/api/flow" (the view alone) and a refused action (the
// floor of a request through the same server); each also counts the processor time of the
// whole process (the server's threads included) per request. Ratios of these close the output.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/load_phase.h"
#include "core/records.h"
#include "lyrics/lyrics_parse.h"
#include "projection/meeting_flow_view.h"
#include "ratio_report.h"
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

// User and system time of every thread of this process, the in-process server's included.
double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Round trips of `request` to the flow routes on the resolving library, from the first entry.
void round_trips(benchmark::State& state, const std::string& request, const char* status) {
  fill(false);
  web::register_flow_routes();
  web::CorvaleHTTPServer server("127.0.0.1", 0, nullptr);
  std::thread loop([&] { server.serve_forever(); });
  int port = server.server_address().second;
  double cpu = 0;
  for (auto _ : state) {
    {
      std::lock_guard guard(STATE_LOCK);
      STATE["flowActiveId"] = "l1-0";
    }
    double before = process_cpu_ms();
    std::string reply = bench::round_trip(port, request);
    cpu += process_cpu_ms() - before;
    if (reply.find(status) == std::string::npos) {
      std::cerr << reply.substr(0, 300) << "\n";
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  state.counters["process_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  server.shutdown();
  loop.join();
  server.server_close();
}

// With every item missing the step into the next entry is refused and no view is built, so
// only the resolving library is stepped through.
void BM_StepRoundTrip(benchmark::State& state) {
  round_trips(state, bench::post_request("/api/flow", R"({"action": "step"})"), " 200 OK\r\n");
}
BENCHMARK(BM_StepRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ViewRoundTrip(benchmark::State& state) {
  round_trips(state, "GET /api/flow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", " 200 OK\r\n");
}
BENCHMARK(BM_ViewRoundTrip)->Unit(benchmark::kMillisecond);

void BM_RefusedRoundTrip(benchmark::State& state) {
  round_trips(state, bench::post_request("/api/flow", R"({"action": "no such action"})"), " 400 ");
}
BENCHMARK(BM_RefusedRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_ratios(argc, argv, [](const bench::RatioReport& report) {
    using R = bench::RatioReport;
    R::ratio("view, missing / resolving (processor time)", report.cpu("BM_View/missing:1"), report.cpu("BM_View/missing:0"),
             "goal <= 1.5");
    R::ratio("view, resolving / copy and dump of the slots (processor)", report.cpu("BM_View/missing:0"),
             report.cpu("BM_CopyAndDump"));
    R::ratio("step round trip / GET view round trip (wall)", report.real("BM_StepRoundTrip"),
             report.real("BM_ViewRoundTrip"));
    R::ratio("step round trip / refused POST round trip (wall)", report.real("BM_StepRoundTrip"),
             report.real("BM_RefusedRoundTrip"));
  });
}
