/*
 * Builds display pages from song records and checks how they are cut, cached, rewrapped and
 * reduced for the audience. Records made by song() go through the real lyrics parser, then
 * build_lyrics_pages cuts the tree into pages by linesPerPage and wraps sermon text by
 * sermonWrapChars. The audience step takes those pages, fills in defaults and picks the most
 * crowded page as fit_items. The cache test runs both steps through one LyricsPageCaches object,
 * where list identity decides whether a result is reused.
 */
#include "lyrics/display_pages.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lyrics/lyrics_parse.h"

namespace corvale::lyrics {
namespace {

// A song record with the keys the pages read, built the way the library stores it.
Json song(const std::vector<std::string>& lines, Json lines_per_page = 4, Json wrap = 0) {
  LyricsParseResult r = _parse_lyrics_tree("t", Json(lines));
  EXPECT_TRUE(r.ok()) << r.error;
  Json record = {{"name", "t"}, {"lines", r.lines}, {"tree", r.tree}};
  // A null argument leaves the key out altogether, which is how the missing-value case in
  // LinesPerPageChoice is made.
  if (!lines_per_page.is_null()) record["linesPerPage"] = lines_per_page;
  record["sermonWrapChars"] = wrap;
  return record;
}

std::vector<std::string> five_lines() { return {"a", "b", "c", "d", "e"}; }

TEST(LyricsPages, LinesPerPageChoice) {
  // Five lines give the quotient rounded up: 2 per page makes 2+2+1, so three pages. Zero,
  // unreadable text and a missing key give two pages, as the value 4 does.
  const std::vector<std::pair<Json, std::size_t>> cases = {
      {Json(2), 3}, {Json("2"), 3}, {Json(1), 5}, {Json(4), 2}, {Json(3), 2}, {Json(0), 2}, {Json("abc"), 2}, {Json(), 2}};
  for (const auto& [value, page_count] : cases) {
    SCOPED_TRACE(value.dump());
    Json pages = build_lyrics_pages(song(five_lines(), value));
    EXPECT_EQ(pages.size(), page_count);
  }
  // A record without a tree, or with a null one, gives an empty array and no error.
  EXPECT_EQ(build_lyrics_pages(Json::object()), Json::array());
  EXPECT_EQ(build_lyrics_pages({{"tree", nullptr}}), Json::array());
}

TEST(LyricsPages, CachedUntilTheKeyChangesAndOldListsStayIntact) {
  std::recursive_mutex lock;  // stands for LYRICS_LOCK, which every caller holds
  std::lock_guard guard(lock);
  Json record = song(five_lines());
  LyricsPageCaches caches;
  LyricsPageList first = _lyrics_pages(record, caches);
  // The lists are handled by pointer, so equality here means the very same list came back from the
  // cache, not one with equal content.
  EXPECT_EQ(_lyrics_pages(record, caches), first);
  LyricsAudiencePtr audience = _lyrics_public_pages(caches, first, 4);
  // A different lines-per-page argument still returns the cached audience, because the source list
  // is the same one.
  EXPECT_EQ(_lyrics_public_pages(caches, first, 2), audience);

  // Changing linesPerPage in the record is enough to miss the cache; nothing has to be removed by
  // hand.
  record["linesPerPage"] = 2;
  LyricsPageList second = _lyrics_pages(record, caches);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->size(), 3u);
  LyricsAudiencePtr recut = _lyrics_public_pages(caches, second, 2);
  EXPECT_NE(recut, audience);
  EXPECT_EQ(recut->pages.size(), 3u);
  // A reader that kept the old lists still sees them whole.
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(audience->pages.size(), 2u);

  // An edit of the tree removes the page cache; the audience cache then misses once.
  record["tree"] = song({"x"})["tree"];
  caches.remove_pages_cache();
  LyricsPageList edited = _lyrics_pages(record, caches);
  EXPECT_EQ((*edited)[0]["items"][0]["text"], "x");
  EXPECT_NE(_lyrics_public_pages(caches, edited, 2), recut);
  EXPECT_EQ(_lyrics_public_pages(caches, edited, 2)->pages[0]["items"][0]["text"], "x");

  // A null page list still yields an audience object, with no pages, so the result can be
  // dereferenced.
  LyricsPageCaches none;
  EXPECT_TRUE(_lyrics_public_pages(none, nullptr, 4)->pages.empty());
}

TEST(LyricsPages, ScorePagesGetMetaAndBeams) {
  // The @music line comes once, at the top, yet the fifth N/L pair, which opens the second page,
  // must carry its meter. In 3/4 the first two eighths fill one beat and are joined, and the third
  // starts the next beat: 1, 0, 0.
  Json pages = build_lyrics_pages(song({"@music 1=C 3/4", "", "N: 1/2/3/", "L: a b c", "N: 1/2/3/", "L: d e f",
                                         "N: 1/2/3/", "L: g h i", "N: 1/2/3/", "L: j k l", "N: 1/2/3/", "L: m n o"}));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1]["items"][0]["meta"], "1=C 3/4");
  EXPECT_EQ(pages[1]["items"][0]["beamJoins"], Json::array({1, 0, 0}));
  // Rows are counted as laid out, so a page of scores can exceed the four of linesPerPage.
  EXPECT_EQ(pages[0]["visualRows"], 9);
}

std::vector<std::string> sermon_text() {
  // The T, R and D lines make up the title page, and the two [[ ]] blocks become a page apiece, so
  // three pages result.
  return {"@sermon", "", "T: 恩典", "R: 以弗所书 2:8", "D: 2024年5月", "", "[[", "P: 信心与盼望 grace and peace", "N: 1", "L: 主",
          "]]", "[[", "B: 一", "]]"};
}

TEST(LyricsPages, SermonPagesWithoutRewrap) {
  Json pages = build_lyrics_pages(song(sermon_text(), 4, 0));
  ASSERT_EQ(pages.size(), 3u);
  for (const Json& page : pages) EXPECT_EQ(page["sermon"], true);
  // The title parts are joined with a middle dot and repeated as a header on the point page.
  // Comparing compact JSON also fixes the key order and shows that no further key is present.
  EXPECT_EQ(json_compact(pages[1]["items"][0]), R"({"type":"sermon-header","text":"恩典 · 以弗所书 2:8 · 2024年5月"})");
  EXPECT_EQ(pages[2]["items"][0]["type"], "sermon-bullet");
  for (const Json& page : pages)
    for (const Json& item : page["items"]) EXPECT_FALSE(item.contains("wrap"));
  EXPECT_EQ(pages[1]["items"][1]["text"], "信心与盼望 grace and peace");
}

TEST(LyricsPages, SermonPagesRewrapped) {
  // With a width of 10 the five Chinese characters plus " grace" would make 11, so the row breaks
  // there; "grace and" has 9, and "peace" no longer fits.
  Json pages = build_lyrics_pages(song(sermon_text(), 4, 10));
  const Json& point_page = pages[1]["items"];
  EXPECT_EQ(point_page[0]["text"], "恩典 · 以弗所书 2:8 · 2024年5月");
  // The header is longer than 10 characters but is left in one row, without a wrap flag.
  EXPECT_FALSE(point_page[0].contains("wrap"));
  EXPECT_EQ(point_page[1]["text"], "信心与盼望\ngrace and\npeace");
  EXPECT_EQ(point_page[1]["wrap"], true);
  EXPECT_EQ(point_page[2]["type"], "score");
  EXPECT_EQ(point_page[2]["text"], "");
  EXPECT_EQ(point_page[2]["wrap"], true);
  // One row for the header, three for the rewrapped point and two for the score.
  EXPECT_EQ(pages[1]["visualRows"], 1 + 3 + 2);
}

TEST(RewrapSermonText, GreedyRowsByCodePoints) {
  struct Case {
    std::string text;
    std::int64_t width;
    std::string rows;
  };
  const std::string fifteen = "一二三四五六七八九十一二三四五";
  // Rows break at spaces, and the spaces at a break are dropped. A run longer than the width is
  // cut, filling what is left of the current row: after "abc " six Chinese characters still fit in
  // 10. A hyphen is no break point, so "well-known" is cut after six characters. Leading spaces
  // and blank lines stay, but a text of spaces becomes empty. A tab expands to eight spaces, and
  // the ideographic space U+3000 does not separate words.
  for (const Case& c : std::vector<Case>{
           {"grace and peace to you", 10, "grace and\npeace to\nyou"},
           {fifteen, 10, "一二三四五六七八九十\n一二三四五"},
           {"abc 一二三四五六七八九十壹贰", 10, "abc 一二三四五六\n七八九十壹贰"},
           {"abcdefghijkl", 5, "abcde\nfghij\nkl"},
           {"well-known fact", 6, "well-k\nnown\nfact"},
           {"  ab cd", 4, "  ab\ncd"},
           {"   ", 4, ""},
           {"a\nb", 4, "a\nb"},
           {"", 4, ""},
           {"\ta b", 10, "        a\nb"},
           {"a\u3000b c", 3, "a\u3000b\nc"},
           {"one\n\ntwo  three", 5, "one\n\ntwo\nthree"},
           {"ab    cd", 4, "ab\ncd"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rewrap_sermon_text(c.text, c.width), c.rows);
  }
}

TEST(LyricsPublicPages, AudienceKeysAndDefaults) {
  // The first page leaves nearly everything to the defaults, the second sets many keys plus an
  // unknown one, and the third has not even items.
  Json pages = Json::array({Json{{"items", Json::array({Json{{"type", "text"}, {"text", "ab"}}})}},
                            Json{{"items", Json::array()}, {"repeatCount", 0}, {"chorus", true}, {"visualRows", 7},
                                 {"linesPerPage", 2}, {"cardType", "score"}, {"sourceStart", 3}, {"chorusStart", true},
                                 {"extra", "dropped"}},
                            Json{{"repeatCount", -3}}});
  LyricsAudience out = build_lyrics_public_pages(pages, 4);
  ASSERT_EQ(out.pages.size(), 3u);
  // The text comparison fixes the key order and the full set of keys. Missing source positions
  // become -1, and linesPerPage takes the argument 4.
  EXPECT_EQ(json_compact(out.pages[0]),
            R"({"items":[{"type":"text","text":"ab"}],"linesPerPage":4,"visualRows":1,"chorus":false,"repeatCount":1,)"
            R"("sermon":false,"cardType":"","sourceStart":-1,"sourceEnd":-1,"chorusTargetStart":-1,"chorusTargetEnd":-1,)"
            R"("chorusSourceStart":-1,"chorusSourceEnd":-1,"chorusStart":false})");
  // A page's own linesPerPage of 2 wins over the argument, a repeatCount of 0 is raised to 1, and
  // the unknown key is dropped.
  EXPECT_EQ(json_compact(out.pages[1]),
            R"({"items":[],"linesPerPage":2,"visualRows":7,"chorus":true,"repeatCount":1,"sermon":false,)"
            R"("cardType":"score","sourceStart":3,"sourceEnd":-1,"chorusTargetStart":-1,"chorusTargetEnd":-1,)"
            R"("chorusSourceStart":-1,"chorusSourceEnd":-1,"chorusStart":true})");
  EXPECT_EQ(out.pages[2]["repeatCount"], 1);
  EXPECT_TRUE(out.has_chorus);
  EXPECT_EQ(out.fit_items, Json::array());  // the second page is the most crowded (7 rows)
}

TEST(LyricsPublicPages, FitPage) {
  auto text_page = [](std::int64_t rows, const std::string& widest) {
    return Json{{"visualRows", rows}, {"items", Json::array({Json{{"type", "text"}, {"text", widest}}})}};
  };
  // Row count decides first, which rules out the page with 3 rows; between the two with 4 rows the
  // wider text wins, 12 against 10.
  Json pages = Json::array({text_page(3, std::string(8, 'a')), text_page(4, std::string(12, 'b')),
                            text_page(4, std::string(10, 'c'))});
  LyricsAudience out = build_lyrics_public_pages(pages, 4);
  EXPECT_EQ(out.fit_items, Json::array({Json{{"type", "text"}, {"text", std::string(12, 'b')}}}));
  EXPECT_FALSE(out.has_chorus);

  // On a full tie the earlier page is kept.
  Json equal = Json::array({text_page(2, "first"), text_page(2, "other")});
  EXPECT_EQ(build_lyrics_public_pages(equal, 4).fit_items[0]["text"], "first");

  // Rows and widest item are equal here, so the sum of the widths decides: 4+1=5 against 4+2=6.
  Json sums = Json::array({Json{{"visualRows", 2}, {"items", Json::array({Json{{"text", "aaaa"}}, Json{{"text", "a"}}})}},
                           Json{{"visualRows", 2}, {"items", Json::array({Json{{"text", "aaaa"}}, Json{{"text", "ab"}}})}}});
  EXPECT_EQ(build_lyrics_public_pages(sums, 4).fit_items[1]["text"], "ab");

  LyricsAudience none = build_lyrics_public_pages(Json::array(), 4);
  EXPECT_EQ(none.pages, Json::array());
  EXPECT_EQ(none.fit_items, Json::array());
  EXPECT_FALSE(none.has_chorus);
}

TEST(LyricsPublicPages, ItemWidth) {
  Json fourteen = Json::array();
  for (int k = 0; k < 14; ++k) fourteen.push_back("1");
  // A score is as wide as its number of notes, and its text does not count.
  EXPECT_EQ(lyrics_item_width({{"type", "score"}, {"notes", fourteen}, {"text", "ignored text"}}), 14);
  EXPECT_EQ(lyrics_item_width({{"type", "score"}}), 0);
  // Text is measured by its longest line, "cdef", and in code points: three Chinese characters
  // give 3, not their nine UTF-8 bytes.
  EXPECT_EQ(lyrics_item_width({{"type", "text"}, {"text", "ab\ncdef"}}), 4);
  EXPECT_EQ(lyrics_item_width({{"type", "text"}, {"text", "主耶稣"}}), 3);
  EXPECT_EQ(lyrics_item_width({{"type", "text"}}), 0);
}

}  // namespace
}  // namespace corvale::lyrics
