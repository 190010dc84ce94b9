// How long one lyrics item takes from its text to the pages the screens show: the parse, the
// display pages (pager, score meta and beam joins, sermon headers and rewrap) and the audience
// pages. A playlist of 30 songs is parsed and paginated when it loads, so a typical song should
// stay well under a millisecond.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lyrics/display_pages.h"
#include "lyrics/lyrics_parse.h"
#include "lyrics/output_line_count.h"
#include "lyrics_samples.h"

namespace {

using corvale::Json;
using namespace corvale::lyrics;
using corvale::bench::long_hymn_with_scores;
using corvale::bench::plain_song_40_lines;

// A sermon: cover card, six numbered points with bullets and quotes, two fixed cards.
Json sermon_card_set() {
  std::vector<std::string> lines = {"@sermon", "", "T:| 因信称义的福音", "R: 罗马书 1:16-17", "A: 王牧师",
                                    "D: 2024年5月12日", ""};
  for (int point = 1; point <= 6; ++point) {
    lines.push_back("P: 第" + std::to_string(point) + "点 福音是神的大能 P:> 要救一切相信的");
    lines.push_back("B: 先是犹太人，后是希腊人，这是一段较长的说明文字，需要在讲章卡片上自动换行显示");
    lines.push_back("Q: 因为神的义正在这福音上显明出来；这义是本于信，以致于信。");
    lines.emplace_back("");
  }
  lines.insert(lines.end(), {"[[", "P: 回应", "B: 祷告", "B: 奉献", "E: 愿神赐福", "]]", "", "[[", "P: 差遣",
                             "Q: 你们要去，使万民作我的门徒", "]]"});
  return Json(lines);
}

void run_case(benchmark::State& state, const Json& text) {
  for (auto _ : state) {
    LyricsParseResult parsed = _parse_lyrics_tree("bench", text);
    if (!parsed.ok()) {
      state.SkipWithError(parsed.error.c_str());
      return;
    }
    Json song = {{"tree", parsed.tree}, {"linesPerPage", 4}, {"sermonWrapChars", 18}};
    Json pages = build_lyrics_pages(song);
    LyricsAudience audience = build_lyrics_public_pages(pages, 4);
    benchmark::DoNotOptimize(_lyrics_output_line_count(parsed.tree["children"]));
    benchmark::DoNotOptimize(audience);
  }
  state.counters["lines"] = static_cast<double>(text.size());
}

void run_parse_only(benchmark::State& state, const Json& text) {
  for (auto _ : state) benchmark::DoNotOptimize(_parse_lyrics_tree("bench", text));
}

void BM_LongHymnWithScores(benchmark::State& state) { run_case(state, long_hymn_with_scores()); }
void BM_PlainSong40Lines(benchmark::State& state) { run_case(state, plain_song_40_lines()); }
void BM_SermonCardSet(benchmark::State& state) { run_case(state, sermon_card_set()); }
void BM_ParseOnly_LongHymnWithScores(benchmark::State& state) { run_parse_only(state, long_hymn_with_scores()); }
void BM_ParseOnly_PlainSong40Lines(benchmark::State& state) { run_parse_only(state, plain_song_40_lines()); }
void BM_ParseOnly_SermonCardSet(benchmark::State& state) { run_parse_only(state, sermon_card_set()); }

// Ten repetitions each; the median is the figure to quote.
#define LYRICS_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true)
LYRICS_BENCH(BM_LongHymnWithScores);
LYRICS_BENCH(BM_PlainSong40Lines);
LYRICS_BENCH(BM_SermonCardSet);
LYRICS_BENCH(BM_ParseOnly_LongHymnWithScores);
LYRICS_BENCH(BM_ParseOnly_PlainSong40Lines);
LYRICS_BENCH(BM_ParseOnly_SermonCardSet);

}  // namespace

BENCHMARK_MAIN();
