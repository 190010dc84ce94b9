// What the one JSON reader costs: the speed of texts of every shape the server reads, within
// the body limits (the goal: 20 MB/s or faster for each), and the cost of a key in objects of
// 1,000 to 500,000 keys (the goal: at 500,000 at most twice the cost at 1,000), half a million
// keys read at every size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/json.h"
#include "ratio_report.h"
#include "support/many_keys.h"

namespace {

using namespace corvale;
using corvale::testing::object_of_keys;

// A list of `count` copies of `item`.
std::string list_of(std::size_t count, const std::string& item) {
  std::string text = "[";
  text.reserve(count * (item.size() + 1) + 2);
  for (std::size_t i = 0; i < count; ++i) (text += i ? "," : "") += item;
  return text += ']';
}

// A background body: its picture as a data URL of `bytes` Base64 characters.
std::string background_of(std::size_t bytes) {
  std::string text = "{\"slot\":1,\"data\":\"data:image/png;base64,";
  text.append(bytes, 'A');
  return text += "\"}";
}

// A playlist package's manifest: 300 songs of 66 lines, written as packages are (indented).
std::string library_manifest() {
  Json songs = Json::array();
  for (int i = 0; i < 300; ++i) {
    Json lines = Json::array();
    for (int n = 0; n < 66; ++n) lines.push_back("奇异恩典何等甘甜我罪已得赦免 " + std::to_string(n));
    songs.push_back({{"name", "诗歌 " + std::to_string(i)}, {"lines", lines}, {"linesPerPage", 4}, {"font", 200},
                     {"locked", false}});
  }
  return json_dumps(Json{{"format", "corvale-playlist-package"}, {"playlist", {{"songs", songs}}}}, {.indent = 2});
}

// The texts, each within the limit of a body or a manifest that may carry it.
const std::string& text_of(int shape) {
  static const std::string texts[] = {
      object_of_keys(524000),                                           // 12 MB background body
      list_of(1000000, "0"),                                            // 2 MB lyrics body
      list_of(690000, "{}"),                                            // 2 MB lyrics body
      list_of(60000, "{\"a\":[1,2.5,true,null],\"b\":\"x\"}"),             // nested small objects
      background_of(8000000),                                           // background image
      list_of(100000, "\"line\\n\\u00e9\\\"quoted\\\"\\t\\ud83d\\ude4f\""),  // escapes
      library_manifest(),
  };
  return texts[shape];
}

const char* const SHAPES[] = {"keys", "zeros", "empty objects", "small objects", "long text", "escapes", "library"};

void BM_ReadShape(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  state.SetLabel(SHAPES[state.range(0)]);
  for (auto _ : state) {
    JsonLoadResult read = json_loads(text);
    if (!read.value) state.SkipWithError(read.error.c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadShape)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->MinTime(1);

// Half a million keys in objects of the size given: as much text and as much built at every size.
void BM_ReadObjectsOfKeys(benchmark::State& state) {
  const std::string text = corvale::testing::objects_of_keys(500000, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json_loads(text));
  state.SetItemsProcessed(state.iterations() * 500000);
}
BENCHMARK(BM_ReadObjectsOfKeys)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_ratios(argc, argv, [](const bench::RatioReport& report) {
    auto per_key = [&](int keys) { return report.cpu("BM_ReadObjectsOfKeys/" + std::to_string(keys) + "/min_time:1.000"); };
    for (int keys : {10000, 100000, 500000})
      bench::RatioReport::ratio("a key of " + std::to_string(keys) + " / a key of 1,000", per_key(keys), per_key(1000),
                                keys == 500000 ? "goal <= 2" : "");
  });
}
