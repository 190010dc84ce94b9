#include "lyrics/page_items.h"

#include <gtest/gtest.h>

namespace corvale::lyrics {
namespace {

Json score_node(int verses) {
  Json rows = Json::array();
  for (int v = 1; v <= verses; ++v)
    rows.push_back({{"label", v}, {"lyrics", Json::array({"v" + std::to_string(v)})}, {"sourceIndex", 3 + v}});
  return {{"type", "score"},       {"notes", Json::array({"1"})}, {"notesSourceIndex", 3}, {"slurs", Json::array()},
          {"tuplets", Json::array()}, {"lyricsRows", rows},      {"sourceStart", 3},      {"sourceEnd", 3 + verses}};
}

TEST(LyricsItemFromNode, ScoreItemKeysInOrder) {
  Json node = score_node(2);
  node["slurs"] = Json::array({Json::array({0, 1})});
  node["meta"] = " 1=C 3/4 ";
  node["dynamics"] = "mf";
  node["dynamicsSourceIndex"] = 1;
  EXPECT_EQ(json_compact(_lyrics_item_from_node(node, 1)),
            R"({"type":"score","notes":["1"],"lyrics":["v2"],"sourceStart":3,"sourceEnd":5,)"
            R"("editSourceIndexes":[1,3,5],"verseLabel":2,"slurs":[[0,1]],"dynamics":"mf","meta":"1=C 3/4"})");
}

TEST(LyricsItemFromNode, VerseIndexIsClamped) {
  Json node = score_node(3);
  EXPECT_EQ(_lyrics_item_from_node(node, 5)["lyrics"], Json::array({"v3"}));
  EXPECT_EQ(_lyrics_item_from_node(node, -2)["lyrics"], Json::array({"v1"}));
  EXPECT_EQ(_lyrics_item_from_node(node)["verseLabel"], 1);
  for (const Json& rows : {Json(), Json::array(), Json("x")}) {
    Json bare = node;
    if (rows.is_null()) bare.erase("lyricsRows");
    else bare["lyricsRows"] = rows;
    EXPECT_TRUE(_lyrics_item_from_node(bare).is_null()) << rows.dump();
  }
}

TEST(LyricsItemFromNode, ScoreItemOptionalKeys) {
  Json node = score_node(1);
  node["lyricsRows"][0]["label"] = nullptr;
  node["dynamics"] = "  ";
  node["meta"] = "1=C 4/4";
  node.erase("sourceEnd");
  node["notesSourceIndex"] = 4;
  node["lyricsRows"][0]["sourceIndex"] = 5;
  Json item = _lyrics_item_from_node(node);
  EXPECT_FALSE(item.contains("verseLabel"));
  EXPECT_FALSE(item.contains("dynamics"));
  EXPECT_FALSE(item.contains("slurs"));
  EXPECT_FALSE(item.contains("tuplets"));
  EXPECT_EQ(item["meta"], "1=C 4/4");
  EXPECT_EQ(item["sourceEnd"], -1);
  EXPECT_EQ(item["editSourceIndexes"], Json::array({4, 5}));
  EXPECT_EQ(_lyrics_items_visual_rows(Json::array({item})), 3);
}

TEST(LyricsItemFromNode, TextAndSermonItems) {
  EXPECT_EQ(json_compact(_lyrics_item_from_node({{"type", "text"}, {"text", "主"}, {"sourceIndex", 2}})),
            R"({"type":"text","text":"主","sourceIndex":2})");
  EXPECT_EQ(json_compact(_lyrics_item_from_node({{"type", "text"}})), R"({"type":"text","text":"","sourceIndex":-1})");

  Json bullet = {{"type", "sermon-bullet"}, {"text", "b"}, {"sourceIndex", 1}, {"inlineGroup", 2}, {"pointNumber", 3},
                 {"align", "right"}};
  EXPECT_EQ(json_compact(_lyrics_item_from_node(bullet)), R"({"type":"sermon-bullet","text":"b","sourceIndex":1,"align":"right"})");

  Json point = {{"type", "sermon-point"}, {"text", "p"}, {"sourceIndex", "7"}, {"inlineGroup", 2}, {"pointNumber", 3},
                {"align", "middle"}};
  EXPECT_EQ(json_compact(_lyrics_item_from_node(point)),
            R"({"type":"sermon-point","text":"p","sourceIndex":7,"inlineGroup":2,"pointNumber":3})");
  for (const Json& number : {Json(0), Json("x"), Json(1.5), Json(true)}) {
    point["pointNumber"] = number;
    EXPECT_FALSE(_lyrics_item_from_node(point).contains("pointNumber")) << number.dump();
  }
  for (const char* block : {"root", "card", "chorus", "repeat", "duplicate", "sermon-header", ""})
    EXPECT_TRUE(_lyrics_item_from_node({{"type", block}}).is_null()) << block;
}

TEST(LyricsItemsVisualRows, RowsPerItemAndInlineGroups) {
  auto text = [](const std::string& type, const std::string& value) { return Json{{"type", type}, {"text", value}}; };
  Json grouped_a = text("sermon-point", "a");
  grouped_a["inlineGroup"] = 1;
  Json grouped_b = text("sermon-point", "b\nc\nd");
  grouped_b["inlineGroup"] = 1;
  Json score_with_meta = {{"type", "score"}, {"meta", "1=C 4/4"}};
  Json score_full = {{"type", "score"}, {"meta", "1=C 4/4"}, {"dynamics", "p"}};
  const std::vector<std::pair<Json, std::int64_t>> cases = {
      {Json::array(), 0},
      {Json::array({text("text", "a\nb\nc")}), 3},
      {Json::array({text("sermon-quote", "q")}), 2},
      {Json::array({text("sermon-title", "t\nu")}), 3},
      {Json::array({text("text", "")}), 1},
      {Json::array({Json{{"type", "score"}}}), 2},
      {Json::array({score_with_meta}), 3},
      {Json::array({score_full}), 4},
      {Json::array({grouped_a, grouped_b, text("text", "x")}), 4},
      {Json::array({Json::object()}), 1},
  };
  for (const auto& [items, rows] : cases) EXPECT_EQ(_lyrics_items_visual_rows(items), rows) << items.dump();
}

TEST(LyricsPage, RangesAndCardTypes) {
  auto item = [](const std::string& type, std::int64_t index) {
    return Json{{"type", type}, {"text", "x"}, {"sourceIndex", index}};
  };
  Json score = {{"type", "score"}, {"sourceStart", 3}, {"sourceEnd", 9}};

  Json single = _lyrics_page(Json::array({item("text", 7)}), false, 4);
  EXPECT_EQ(json_compact(single),
            R"({"items":[{"type":"text","text":"x","sourceIndex":7}],"chorus":false,"linesPerPage":4,"visualRows":1,)"
            R"("sourceStart":7,"sourceEnd":7,"chorusTargetStart":7,"chorusTargetEnd":7,"cardType":"text"})");

  Json mixed = _lyrics_page(Json::array({item("text", 1), score}), true, 2);
  EXPECT_EQ(mixed["cardType"], "score");
  EXPECT_EQ(mixed["sourceStart"], 1);
  EXPECT_EQ(mixed["sourceEnd"], 9);
  EXPECT_EQ(mixed["chorus"], true);
  EXPECT_EQ(mixed["visualRows"], 3);

  EXPECT_EQ(_lyrics_page(Json::array({item("text", 1), item("sermon-point", 2)}), false, 4)["cardType"], "sermon");
  EXPECT_EQ(_lyrics_page(Json::array({score}), false, 4)["cardType"], "score");
  EXPECT_FALSE(_lyrics_page(Json::array({item("sermon-header", 1)}), false, 4).contains("cardType"));
  EXPECT_TRUE(_lyrics_page(Json::array({item("sermon-header", 1)}), false, 4).contains("sourceStart"));

  for (const Json& items : {Json::array({item("text", 1), item("text", -1)}), Json::array(),
                            Json::array({Json{{"type", "score"}, {"sourceStart", 5}, {"sourceEnd", 4}}})}) {
    Json page = _lyrics_page(items, false, 4);
    for (const char* key : {"sourceStart", "sourceEnd", "chorusTargetStart", "chorusTargetEnd", "cardType"})
      EXPECT_FALSE(page.contains(key)) << key << " " << items.dump();
  }
  EXPECT_EQ(_lyrics_page(Json::array(), false, 4)["visualRows"], 0);
}

}  // namespace
}  // namespace corvale::lyrics
