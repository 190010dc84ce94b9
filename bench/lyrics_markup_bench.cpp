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

namespace {

using corvale::Json;
using namespace corvale::lyrics;

// Eight verses of four score lines, each line with four verse rows, a chorus of two score lines
// repeated after every verse pair, and a plain closing: 300 lines.
Json long_hymn_with_scores() {
  std::vector<std::string> lines = {"@music 1=D 3/4", ""};
  const std::vector<std::string> notes = {"N: 5,|1.2/3|2-1|", "N: 3.4/5|6-5|", "N: 5.4/3|2.1/2|", "N: 3--|1--||"};
  const std::vector<std::string> words = {"主|恩典何|甘甜|", "救我脱|罪恶|", "前我失|丧今被|", "寻|回||"};
  for (int verse = 0; verse < 8; ++verse) {
    for (std::size_t k = 0; k < notes.size(); ++k) {
      if (k == 0) lines.push_back(verse % 2 == 0 ? "D: mf" : "D: p");
      lines.push_back(notes[k]);
      for (char row = '1'; row <= '4'; ++row) lines.push_back(std::string{'L', row, ':', ' '} + words[k]);
      lines.emplace_back("");
    }
    if (verse % 2 == 1) {
      lines.insert(lines.end(), {"[*", "N: 1.2/3|2-1|", "L: 哈利路|亚们|", "", "N: 5,--|1--||", "L: 阿|们||", "*]", ""});
    }
  }
  lines.insert(lines.end(), {"[[", "阿们", "阿们", "]]"});
  return Json(lines);
}

// Ten verses of four plain lines with a blank line between them.
Json plain_song_40_lines() {
  std::vector<std::string> lines;
  for (int verse = 0; verse < 10; ++verse) {
    if (verse > 0) lines.emplace_back("");
    lines.insert(lines.end(), {"Amazing grace! how sweet the sound", "That saved a wretch like me!",
                               "I once was lost, but now am found,", "Was blind, but now I see."});
  }
  return Json(lines);
}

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
    Json pages = _build_lyrics_pages(song);
    LyricsAudience audience = _build_lyrics_public_pages(pages, 4);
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
