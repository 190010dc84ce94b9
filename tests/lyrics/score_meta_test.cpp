#include "lyrics/score_meta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvale::lyrics {
namespace {

Json score(const std::string& meta = "", Json notes = Json::array({"1/", "2/", "3/"})) {
  Json item = {{"type", "score"}, {"notes", notes}, {"lyrics", Json::array({"a", "b", "c"})}};
  if (!meta.empty()) item["meta"] = meta;
  return item;
}
Json text(const std::string& value) { return {{"type", "text"}, {"text", value}}; }
Json page(Json items) { return {{"items", items}, {"visualRows", 99}}; }

TEST(RepeatMusicMeta, CarriedToLaterScorePages) {
  Json pages = Json::array({page(Json::array({score("1=C 3/4"), score()})), page(Json::array({score(), score()})),
                            page(Json::array({text("t")})), page(Json::array({text("x"), score()}))});
  Json& same = _repeat_music_meta_on_score_pages(pages);
  EXPECT_EQ(&same, &pages);
  EXPECT_FALSE(pages[0]["items"][1].contains("meta"));
  EXPECT_EQ(pages[1]["items"][0]["meta"], "1=C 3/4");
  EXPECT_FALSE(pages[1]["items"][1].contains("meta"));
  EXPECT_EQ(pages[2], page(Json::array({text("t")})));  // untouched, not even its rows
  EXPECT_EQ(pages[3]["items"][1]["meta"], "1=C 3/4");
  // 3/4 beats in quarters: the third eighth starts the second beat.
  for (std::size_t p : {0u, 1u})
    for (const Json& item : pages[p]["items"]) EXPECT_EQ(item["beamJoins"], Json::array({1, 0, 0}));
  EXPECT_EQ(pages[0]["visualRows"], 5);
  EXPECT_EQ(pages[1]["visualRows"], 5);
  EXPECT_EQ(pages[3]["visualRows"], 4);
}

TEST(RepeatMusicMeta, ALineWithItsOwnMetaChangesTheMeterFromThereOn) {
  Json six_eighths = Json::array({"1/", "2/", "3/", "4/", "5/", "6/"});
  Json pages = Json::array({page(Json::array({score("1=C 6/8", six_eighths)})), page(Json::array({score("", six_eighths)})),
                            page(Json::array({score("1=F 4/4", six_eighths)})), page(Json::array({score("  ", six_eighths)}))});
  _repeat_music_meta_on_score_pages(pages);
  EXPECT_EQ(pages[1]["items"][0]["meta"], "1=C 6/8");
  EXPECT_EQ(pages[1]["items"][0]["beamJoins"], Json::array({1, 1, 0, 1, 1, 0}));
  EXPECT_EQ(pages[2]["items"][0]["meta"], "1=F 4/4");
  EXPECT_EQ(pages[3]["items"][0]["meta"], "1=F 4/4");
  EXPECT_EQ(pages[3]["items"][0]["beamJoins"], Json::array({1, 0, 1, 0, 1, 0}));
}

TEST(RepeatMusicMeta, NoMusicInformationMeansFourFour) {
  Json pages = Json::array({page(Json::array({score()})), page(Json::array({score()}))});
  _repeat_music_meta_on_score_pages(pages);
  for (const Json& p : pages) {
    EXPECT_FALSE(p["items"][0].contains("meta"));
    EXPECT_EQ(p["items"][0]["beamJoins"], Json::array({1, 0, 0}));
  }
  Json odd = Json::array({Json::object(), page(Json::array({Json{{"type", "score"}}}))});
  _repeat_music_meta_on_score_pages(odd);
  EXPECT_EQ(odd[0], Json::object());
  EXPECT_EQ(odd[1]["items"][0]["beamJoins"], Json::array());
}

Json sermon_item(const std::string& type, const std::string& value) { return {{"type", type}, {"text", value}}; }

TEST(SermonCardHeaders, CaptionOnEveryLaterPointPage) {
  Json cover = page(Json::array({sermon_item("sermon-title", " A "), sermon_item("sermon-reference", "B"),
                                 sermon_item("sermon-speaker", "S"), sermon_item("sermon-date", "C"),
                                 sermon_item("sermon-point", "p0")}));
  Json pages = Json::array({cover, page(Json::array({sermon_item("sermon-point", "p1"), sermon_item("sermon-bullet", "b")})),
                            page(Json::array({sermon_item("sermon-bullet", "b")})),
                            page(Json::array({sermon_item("sermon-quote", "q")})),
                            page(Json::array({sermon_item("sermon-point", "p2\nmore")}))});
  _apply_sermon_card_headers(pages);
  EXPECT_EQ(pages[0], cover);
  EXPECT_EQ(json_compact(pages[1]["items"][0]), R"({"type":"sermon-header","text":"A · B · C"})");
  EXPECT_EQ(pages[1]["visualRows"], 3);
  EXPECT_EQ(pages[2]["items"].size(), 1u);
  EXPECT_EQ(pages[3]["visualRows"], 99);
  EXPECT_EQ(pages[4]["items"][0]["text"], "A · B · C");
  EXPECT_EQ(pages[4]["visualRows"], 3);
}

TEST(SermonCardHeaders, CaptionParts) {
  auto caption = [](Json cover_items) {
    Json pages = Json::array({page(cover_items), page(Json::array({sermon_item("sermon-point", "p")}))});
    _apply_sermon_card_headers(pages);
    return pages[1]["items"][0]["type"] == "sermon-header" ? pages[1]["items"][0]["text"].get<std::string>()
                                                           : std::string("(none)");
  };
  EXPECT_EQ(caption(Json::array({sermon_item("sermon-title", "A"), sermon_item("sermon-date", "C")})), "A · C");
  EXPECT_EQ(caption(Json::array({sermon_item("sermon-title", "A")})), "A");
  EXPECT_EQ(caption(Json::array({sermon_item("sermon-title", "A"), sermon_item("sermon-reference", ""),
                                 sermon_item("sermon-reference", "B")})),
            "A");
  EXPECT_EQ(caption(Json::array({sermon_item("sermon-title", "  "), sermon_item("sermon-reference", "B")})), "(none)");
  EXPECT_EQ(caption(Json::array({sermon_item("sermon-reference", "B")})), "(none)");

  // The cover is the first page holding a title; points on pages before it get the caption too.
  Json pages = Json::array({page(Json::array({sermon_item("sermon-point", "p")})),
                            page(Json::array({sermon_item("sermon-title", "T"), sermon_item("sermon-point", "q")}))});
  _apply_sermon_card_headers(pages);
  EXPECT_EQ(pages[0]["items"][0]["text"], "T");
  EXPECT_EQ(pages[1]["items"][0]["type"], "sermon-title");
}

}  // namespace
}  // namespace corvale::lyrics
