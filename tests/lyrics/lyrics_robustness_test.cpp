// Mutated texts through the whole road: parse, pages, audience pages and line count. Under the
// sanitizers this finds crashes and undefined behaviour; the checks below find broken results.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "lyrics/display_pages.h"
#include "lyrics/lyrics_parse.h"
#include "lyrics/output_line_count.h"

namespace corvale::lyrics {
namespace {

using Text = std::vector<std::string>;

// A text is a list of source lines. The list is built on the first call, and callers get a const
// reference, so mutate has to work on its own copy.
const std::vector<Text>& seeds() {
  static const std::vector<Text> texts = {
      {"N: 1 2"},
      {"[[", "]]"},
      {"[2", "一", "2]"},
      {"@music 1=D 3/4", "", "D: mf", "N: 12|3", "L1: a b|c", "L2: d e|f"},
      {"@sermon", "", "T:| 主日信息", "P: 信心 P:> 盼望", "P: 3. 结语", "P: 第四点"},
      {"a", "b", "[*", "[2", "c", "d", "e", "2]", "*]"},
      {"[[", "t", "N: T(12/3/)(45)|", "L1: 主耶稣啊我|", "L2: a b c d e|", "]]", "[+2", "x", "+2]"},
      {"N: 33/2/1.5,|6,15,-||", "L: 主耶稣啊！我|赞美你；||"},
      {"@sermon", "", "[[", "P: a", "B: b", "]]", "R: 约 3:16", "D: 2024"},
  };
  return texts;
}

// Fragments that open or close blocks, start fields or break syntax. "\n" puts a line break inside
// a single list entry, and "\xE4" is a UTF-8 lead byte without its continuation bytes, so one
// insertion can make a line invalid UTF-8.
const std::vector<std::string>& dictionary() {
  static const std::vector<std::string> words = {"[[", "]]", "[*", "*]", "[2", "[+3", "N: ", "L: ", "L1: ", "D: mf",
                                                 "@music 1=C 4/4", "@sermon", "P: ", "T(", "(", ")", "|", "||", "＜",
                                                 "\n", "2]", "+3]", "L2: ", "主", "1/", "-", " ", "\xE4"};
  return words;
}

// Applies one to four random edits to its own copy. Erasing can leave the text with no lines at
// all, so the cases that need an existing line test for that first.
Text mutate(Text text, std::mt19937& random) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : random() % n; };
  int steps = 1 + static_cast<int>(random() % 4);
  for (int s = 0; s < steps; ++s) {
    // The position may equal the line count, so an insertion can also append after the last line.
    std::size_t at = pick(text.size() + 1);
    switch (random() % 6) {
      case 0: text.insert(text.begin() + static_cast<long>(at), dictionary()[pick(dictionary().size())]); break;
      case 1: text.insert(text.begin() + static_cast<long>(at), ""); break;
      case 2:
        if (!text.empty()) text.erase(text.begin() + static_cast<long>(pick(text.size())));
        break;
      case 3:
        if (!text.empty()) {
          std::string& line = text[pick(text.size())];
          line.insert(pick(line.size() + 1), dictionary()[pick(dictionary().size())]);
        }
        break;
      case 4:
        if (!text.empty()) text.insert(text.begin() + static_cast<long>(at % text.size()), text[at % text.size()]);
        break;
      default:
        if (!text.empty()) {
          std::string& line = text[pick(text.size())];
          if (!line.empty()) line.erase(pick(line.size()), 1);  // may cut a character in two
        }
    }
  }
  return text;
}

// Walks the tree depth first. A negative index fails too, since it converts to a huge unsigned
// value. A failed ASSERT leaves just the current call, so the caller goes on.
void check_sources(const Json& node, std::size_t line_count) {
  for (const char* key : {"sourceIndex", "sourceStart", "sourceEnd", "notesSourceIndex", "dynamicsSourceIndex"})
    if (node.contains(key)) {
      ASSERT_TRUE(node[key].is_number_integer()) << key;
      ASSERT_LT(node[key].get<std::size_t>(), line_count) << key;
    }
  if (node.contains("children"))
    for (const Json& child : node["children"]) check_sources(child, line_count);
}

TEST(LyricsRobustness, MutatedTextsKeepTheirInvariants) {
  // A fixed seed gives the same generator sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 random(7);
  std::size_t accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    Text text = mutate(seeds()[random() % seeds().size()], random);
    LyricsParseResult r = _parse_lyrics_tree("t", Json(text));
    // A result holds either a tree or an error; the text is printed because the mutated input is
    // otherwise lost.
    ASSERT_EQ(r.ok(), !r.tree.is_null()) << ::testing::PrintToString(text);
    if (!r.ok()) {
      ASSERT_TRUE(r.lines.is_null());
      ASSERT_TRUE(starts_with(r.error, "《t》第 ")) << r.error;
      continue;
    }
    ++accepted;
    ASSERT_EQ(r.lines.size(), text.size());
    // Mutation can leave half characters in the input; an accepted result must not carry them on.
    for (const Json& line : r.lines) ASSERT_TRUE(valid_utf8(line.get<std::string>()));
    check_sources(r.tree, text.size());
    ASSERT_EQ(_parse_lyrics_tree("t", Json(text)).tree, r.tree) << "the parse must be a pure function";

    const std::int64_t lines_per_page = std::vector<int>{1, 2, 4}[random() % 3];
    Json song = {{"tree", r.tree}, {"linesPerPage", lines_per_page}, {"sermonWrapChars", random() % 2 ? 7 : 0}};
    Json pages = build_lyrics_pages(song);
    for (const Json& page : pages) {
      ASSERT_FALSE(page["items"].empty());
      if (page.contains("sourceStart")) {
        ASSERT_LE(page["sourceStart"], page["sourceEnd"]);
        ASSERT_LT(page["sourceEnd"].get<std::size_t>(), text.size());
      }
      for (const Json& item : page["items"]) {
        if (item["type"] == "score") {
          // The two arrays run in parallel, one join entry for each note.
          ASSERT_EQ(item["beamJoins"].size(), item["notes"].size());
        }
      }
    }
    LyricsAudience audience = build_lyrics_public_pages(pages, lines_per_page);
    ASSERT_EQ(audience.pages.size(), pages.size());
    // The audience form keeps the page count, and its fit items are missing exactly when there are
    // no pages.
    ASSERT_EQ(audience.fit_items.empty(), pages.empty());
    ASSERT_GE(_lyrics_output_line_count(r.tree["children"]), 0);
  }
  EXPECT_GT(accepted, 200u) << accepted;  // the mutations must reach the pager, not only the refusals
}

}  // namespace
}  // namespace corvale::lyrics
