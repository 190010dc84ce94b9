/*
 * Checks how nodes of a lyrics tree are laid out as display pages under a given number of lines
 * per page. Most tests write source lines, run them through the real parser and page the resulting
 * children, so a parser change can fail here too; a few build nodes by hand to reach unusual
 * shapes. Pages are mostly compared as short strings of their item texts, with separate checks for
 * flags and source ranges, which are zero-based line indexes.
 */
#include "lyrics/lyrics_pagination.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lyrics/lyrics_parse.h"

namespace corvale::lyrics {
namespace {

// A refused parse records a failure but still returns an empty array, so the calling test goes on
// without reading a null tree.
Json children_of(const std::vector<std::string>& lines) {
  LyricsParseResult r = _parse_lyrics_tree("t", Json(lines));
  EXPECT_TRUE(r.ok()) << r.error;
  return r.ok() ? r.tree["children"] : Json::array();
}

// Each page as the texts of its items (a score item by its first lyric cell), e.g. "a b|c".
std::vector<std::string> page_texts(const Json& pages) {
  std::vector<std::string> out;
  for (const Json& page : pages) {
    std::string text;
    for (const Json& item : page["items"]) {
      if (!text.empty()) text += ' ';
      // A page's score item holds the cells of one verse in "lyrics", unlike a tree node, which
      // holds all its verses in "lyricsRows".
      text += item["type"] == "score" ? item["lyrics"][0].get<std::string>() : item["text"].get<std::string>();
    }
    out.push_back(text);
  }
  return out;
}

// Every node made here has source index 0, so hand-built trees suit checks of page breaks, not of
// source positions.
Json text_node(const std::string& text) { return {{"type", "text"}, {"text", text}, {"sourceIndex", 0}}; }

TEST(LyricsPagesFromNodes, FlowingPages) {
  EXPECT_EQ(_lyrics_pages_from_nodes(Json::array(), 4), Json::array());

  Json pages = _lyrics_pages_from_nodes(children_of({"a", "b", "c", "d", "e"}), 4);
  EXPECT_EQ(page_texts(pages), (std::vector<std::string>{"a b c d", "e"}));
  EXPECT_EQ(pages[0]["linesPerPage"], 4);
  EXPECT_EQ(pages[1]["linesPerPage"], 4);
  EXPECT_EQ(pages[1]["sourceStart"], 4);

  // A single-verse score flows like a plain line.
  EXPECT_EQ(page_texts(_lyrics_pages_from_nodes(children_of({"a", "N: 1", "L: 主", "b"}), 4)),
            (std::vector<std::string>{"a 主 b"}));
}

TEST(LyricsPagesFromNodes, InlineGroupsAreNeverSplit) {
  // The three points share one source line and take one row together: 3 plain lines + 1 group = 4
  // rows, which fits the limit although the page holds 6 items.
  Json three_and_group = children_of({"@sermon", "", "a", "b", "c", "P: 1 P: 2 P: 3"});
  Json pages = _lyrics_pages_from_nodes(three_and_group, 4);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]["items"].size(), 6u);

  // Even with one line per page the group stays whole.
  Json group_alone = children_of({"@sermon", "", "P: x P: y P: z", "a"});
  EXPECT_EQ(page_texts(_lyrics_pages_from_nodes(group_alone, 1)), (std::vector<std::string>{"x y z", "a"}));

  // Neighbouring points with different group numbers are separate rows, so a limit of 1 parts
  // them.
  Json two_groups = Json::array({Json{{"type", "sermon-point"}, {"text", "a"}, {"inlineGroup", 1}},
                                 Json{{"type", "sermon-point"}, {"text", "b"}, {"inlineGroup", 2}}});
  EXPECT_EQ(page_texts(_lyrics_pages_from_nodes(two_groups, 1)), (std::vector<std::string>{"a", "b"}));
}

TEST(LyricsPagesFromNodes, VerseRuns) {
  // Neighbouring scores with the same number of verses form a run that is paged verse by verse:
  // verse 1 of both scores, then verse 2, then verse 3. The plain lines around the run get their
  // own pages.
  Json run = children_of({"a", "N: 1", "L1: 一", "L2: 二", "L3: 三", "", "N: 2", "L1: 壹", "L2: 贰", "L3: 叁", "", "b"});
  Json pages = _lyrics_pages_from_nodes(run, 4);
  EXPECT_EQ(page_texts(pages), (std::vector<std::string>{"a", "一 壹", "二 贰", "三 叁", "b"}));
  for (std::size_t p = 1; p <= 3; ++p) {
    EXPECT_EQ(pages[p]["items"][0]["verseLabel"], p);
    // The label is set on the first score of a page only.
    EXPECT_FALSE(pages[p]["items"][1].contains("verseLabel"));
  }

  std::vector<std::string> five;
  for (int k = 1; k <= 5; ++k) {
    std::string n = std::to_string(k);
    for (const std::string& line : {std::string("N: 1"), "L1: a" + n, "L2: b" + n, std::string()}) five.push_back(line);
  }
  Json fives = _lyrics_pages_from_nodes(children_of(five), 4);
  // Each score counts as one line, so five scores at four per page spill within a verse: a5 gets
  // its own page before verse b begins, and the label is repeated there.
  EXPECT_EQ(page_texts(fives), (std::vector<std::string>{"a1 a2 a3 a4", "a5", "b1 b2 b3 b4", "b5"}));
  for (const Json& page : fives) EXPECT_TRUE(page["items"][0].contains("verseLabel"));

  // A change from two verses to three ends the run; otherwise "a" and "c" would share a page.
  Json two_runs = children_of({"N: 1", "L1: a", "L2: b", "", "N: 1", "L1: c", "L2: d", "L3: e"});
  EXPECT_EQ(page_texts(_lyrics_pages_from_nodes(two_runs, 4)), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  // A score without verses yields no item, yet it still parts the texts on either side.
  Json rowless = Json::array({text_node("x"), Json{{"type", "score"}, {"lyricsRows", Json::array()}}, text_node("y")});
  EXPECT_EQ(page_texts(_lyrics_pages_from_nodes(rowless, 4)), (std::vector<std::string>{"x", "y"}));
}

TEST(LyricsPagesFromNodes, FixedCards) {
  // A card is repeated once for each verse, with its plain text on every copy. Its page size is
  // its own item count, 2, not the 4 passed in; the target range 2 to 8 covers the tag lines,
  // while sourceStart 3 is the first content line.
  Json card = children_of({"x", "", "[[", "t", "N: 1", "L1: a", "L2: b", "L3: c", "]]"});
  Json pages = _lyrics_pages_from_nodes(card, 4);
  EXPECT_EQ(page_texts(pages), (std::vector<std::string>{"x", "t a", "t b", "t c"}));
  for (std::size_t p = 1; p <= 3; ++p) {
    EXPECT_EQ(pages[p]["linesPerPage"], 2);
    EXPECT_EQ(pages[p]["chorusTargetStart"], 2);
    EXPECT_EQ(pages[p]["chorusTargetEnd"], 8);
    EXPECT_EQ(pages[p]["sourceStart"], 3);
  }

  // The limit of 1 does not split a card, and a single-verse score is repeated beside each verse
  // of the other.
  Json mixed = children_of({"[[", "N: 1", "L: 独", "N: 2", "L1: a", "L2: b", "L3: c", "]]"});
  EXPECT_EQ(page_texts(_lyrics_pages_from_nodes(mixed, 1)), (std::vector<std::string>{"独 a", "独 b", "独 c"}));

  Json two_scores = children_of({"[[", "N: 1", "L1: a", "L2: b", "", "N: 2", "L1: c", "L2: d", "]]"});
  Json labelled = _lyrics_pages_from_nodes(two_scores, 4);
  EXPECT_EQ(labelled[1]["items"][0]["verseLabel"], 2);
  EXPECT_FALSE(labelled[1]["items"][1].contains("verseLabel"));

  // With a start of 10 but no end, the card's target start is 0 rather than 10.
  Json rangeless = Json::array({Json{{"type", "card"}, {"sourceStart", 10}, {"children", Json::array({text_node("a")})}}});
  Json kept = _lyrics_pages_from_nodes(rangeless, 4);
  EXPECT_EQ(kept[0]["chorusTargetStart"], 0);

  // A chorus node inside a card gives no item, and a card without items gives no page.
  Json empty_items = Json::array({Json{{"type", "card"}, {"children", Json::array({Json{{"type", "chorus"}}})}}});
  EXPECT_EQ(_lyrics_pages_from_nodes(empty_items, 4), Json::array());
}

TEST(LyricsPagesFromNodes, ChorusBlocks) {
  Json pages = _lyrics_pages_from_nodes(children_of({"a", "b", "[*", "c", "*]", "d"}), 4);
  EXPECT_EQ(page_texts(pages), (std::vector<std::string>{"a b", "c", "d"}));
  EXPECT_EQ(pages[0]["chorus"], false);
  EXPECT_EQ(pages[1]["chorus"], true);
  EXPECT_EQ(pages[1]["chorusStart"], true);
  EXPECT_EQ(pages[1]["chorusSourceStart"], 2);
  EXPECT_EQ(pages[1]["chorusSourceEnd"], 4);
  EXPECT_EQ(pages[2]["chorus"], false);
  EXPECT_FALSE(pages[2].contains("chorusStart"));

  Json long_chorus = _lyrics_pages_from_nodes(children_of({"[*", "a", "b", "c", "*]"}), 2);
  // Only the first page of a chorus carries the start flag, but later pages keep the full source
  // range.
  EXPECT_TRUE(long_chorus[0].contains("chorusStart"));
  EXPECT_FALSE(long_chorus[1].contains("chorusStart"));
  EXPECT_EQ(long_chorus[1]["chorusSourceEnd"], 4);

  Json card_in_chorus = _lyrics_pages_from_nodes(children_of({"[*", "[[", "a", "]]", "*]"}), 4);
  EXPECT_EQ(card_in_chorus[0]["chorus"], true);
  EXPECT_EQ(card_in_chorus[0]["chorusTargetStart"], 1);
}

TEST(LyricsPagesFromNodes, DuplicateAndRepeatBlocks) {
  // The children are laid out twice in one flow, so the second "a" fills the first page: a b c a,
  // then b c.
  EXPECT_EQ(page_texts(_lyrics_pages_from_nodes(children_of({"[+2", "a", "b", "c", "+2]"}), 4)),
            (std::vector<std::string>{"a b c a", "b c"}));
  Json none = Json::array({Json{{"type", "duplicate"}, {"value", 0}, {"children", Json::array({text_node("a")})}}});
  EXPECT_EQ(_lyrics_pages_from_nodes(none, 4), Json::array());

  // Unlike a duplicate, a repeat adds no pages; every page inside it carries the count 3. The bare
  // "2" is a lyric line, not a tag.
  Json repeated_chorus = _lyrics_pages_from_nodes(children_of({"[3", "[*", "a", "b", "*]", "2", "3]"}), 1);
  EXPECT_EQ(page_texts(repeated_chorus), (std::vector<std::string>{"a", "b", "2"}));
  for (const Json& page : repeated_chorus) EXPECT_EQ(page["repeatCount"], 3);
  EXPECT_EQ(repeated_chorus[0]["chorus"], true);
  EXPECT_EQ(repeated_chorus[0]["chorusStart"], true);
  EXPECT_FALSE(repeated_chorus[1].contains("chorusStart"));
  EXPECT_EQ(repeated_chorus[2]["chorus"], false);

  Json repeat_in_chorus = _lyrics_pages_from_nodes(children_of({"[*", "[2", "a", "2]", "*]"}), 4);
  EXPECT_EQ(repeat_in_chorus[0]["chorus"], true);
  EXPECT_EQ(repeat_in_chorus[0]["repeatCount"], 2);
}

TEST(LyricsPagesFromNodes, BlocksCloseTheFlowingPage) {
  // Empty blocks give no page of their own but still end the current one, so "a", "b" and "c" do
  // not flow together.
  EXPECT_EQ(page_texts(_lyrics_pages_from_nodes(children_of({"a", "[*", "*]", "b", "[2", "2]", "c"}), 4)),
            (std::vector<std::string>{"a", "b", "c"}));
  // The same break comes from a nested root, an unknown type and an object with no type.
  Json nodes = Json::array({text_node("a"), Json{{"type", "root"}}, text_node("b"), Json{{"type", "unknown"}},
                            text_node("c"), Json::object(), text_node("d")});
  EXPECT_EQ(page_texts(_lyrics_pages_from_nodes(nodes, 4)), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(LyricsPagesFromNodes, TheTreeIsOnlyRead) {
  Json nodes =
      children_of({"[[", "N: 1", "L1: a", "L2: b", "", "N: 1", "L1: c", "L2: d", "]]", "N: 1", "L1: e", "L2: f"});
  // A deep copy taken before paging shows any change to the input; the text covers both verse
  // paths, 2 card pages + 2 run pages = 4.
  Json before = nodes;
  Json pages = _lyrics_pages_from_nodes(nodes, 4);
  EXPECT_EQ(nodes, before);
  EXPECT_EQ(pages.size(), 4u);
}

}  // namespace
}  // namespace corvale::lyrics
