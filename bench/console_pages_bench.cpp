// The console pages of the real server program on 127.0.0.1, as a browser on this computer asks
// for them without gzip: GET "/lyrics" (about 1.1 MB) beside GET "/control" (about 650 KB) and
// GET "/display". Prints the medians and the lyrics console against the scripture console, with
// its goal.
#include <benchmark/benchmark.h>

#include <string>

#include "ratio_report.h"
#include "server_bench_support.h"

namespace {

const bench::ServerProgram& server() {
  static bench::ServerProgram program;
  return program;
}

void BM_Page(benchmark::State& state, const std::string& path) {
  const std::string request = bench::get_request(path);
  bench::exchange(server().port(), request);  // the server's start and its first page stay out of the times
  std::int64_t bytes = 0;
  double cpu_before = bench::cpu_ms(server().pid());
  for (auto _ : state) {
    bench::Reply reply = bench::exchange(server().port(), request);
    if (reply.status != 200 || reply.body.find("__APP_NAME_ZH__") != std::string::npos) {
      state.SkipWithError("the page was not served whole");
      break;
    }
    bytes = reply.body_bytes;
  }
  state.counters["page_kb"] = static_cast<double>(bytes) / 1000.0;
  // The server's own processor time per page, apart from the client and the waiting for a core.
  state.counters["server_cpu_ms"] =
      benchmark::Counter(bench::cpu_ms(server().pid()) - cpu_before, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_Page, control, std::string("/control"))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, lyrics, std::string("/lyrics"))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, display, std::string("/display"))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_ratios(argc, argv, [](const bench::RatioReport& report) {
    using R = bench::RatioReport;
    R::ratio("GET /lyrics / GET /control (wall)", report.real("BM_Page/lyrics/real_time"),
             report.real("BM_Page/control/real_time"), "goal <= 2");
    R::ratio("GET /display / GET /control (wall)", report.real("BM_Page/display/real_time"),
             report.real("BM_Page/control/real_time"));
  });
}
