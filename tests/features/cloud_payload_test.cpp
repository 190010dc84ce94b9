// The upload record of one playlist song: its refusals in their order, its members and the
// content hash by which submissions and playlist songs are matched.
#include <gtest/gtest.h>

#include "cloud_fixture.h"
#include "common/digest.h"
#include "features/cloud_payload.h"

using namespace corvale;
using namespace corvale::features::cloud;
using namespace corvale::testing_cloud;

namespace {

Json song(const Json& name, const Json& content, const Json& type = "lyrics") {
  return Json{{"name", name}, {"content", content}, {"contentType", type}};
}

// The record is handed over directly, so the id "x" needs no entry in the song table. A refusal
// comes back as its message in angle brackets, which no hex digest can equal.
std::string hash_of(const Json& record) {
  PayloadResult built = _song_payload("x", "", record);
  return built.payload ? (*built.payload)["contentHash"].get<std::string>() : "<" + built.error + ">";
}

}  // namespace

TEST_F(CloudClient, PayloadRefusalsInTheirOrder) {
  add_song("s1", "Amen", "Amen\n");
  add_song("score", "Song", SCORE_TEXT, "score");
  struct Case {
    const char* name;
    Json id;
    Json expected;
    // Null lets the song table decide, as for "s1" and "nope". A record given here stands in for
    // the exported song, which is how contents that the table lacks are tried.
    Json exported;
    // Null means the text is the lyrics parser's own and is worked out below.
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"expected type that is no type", "s1", "image", nullptr, "内容类型无效"},
           {"unknown song", "nope", "", nullptr, "找不到要上传的内容"},
           {"type of the record unknown", "x", "", song("A", "a\n", "video"), "内容类型无效"},
           {"type changed since the menu", "s1", " Score ", nullptr, "内容类型已改变，请重新打开菜单"},
           {"empty name", "x", "", song("  ", "a\n"), "内容数据不完整"},
           {"divider without lines", "x", "", song("D", ""), "内容数据不完整"},
           {"blank lines only", "x", "", song("D", " \n\u3000\n"), "内容数据不完整"},
           {"parser refusal word for word", "x", "", song("坏", "[2\na\n"), nullptr},
           {"score without a block", "x", "", song("S", "a\n", "score"), "简谱未通过语法检查"},
           {"lyrics holding a block", "x", "", song("S", SCORE_TEXT, "lyrics"), "内容类型与正文不一致"},
           {"sermon holding a block", "x", "", song("S", SCORE_TEXT, "sermon"), "内容类型与正文不一致"},
       }) {
    SCOPED_TRACE(c.name);
    PayloadResult built = _song_payload(c.id, c.expected, c.exported);
    EXPECT_FALSE(built.payload);
    if (c.error) {
      EXPECT_EQ(built.error, c.error);
    } else {
      // The final newline of "[2\na\n" yields a third, empty line, so the parser is given three
      // lines here to get the same message as the payload code.
      EXPECT_EQ(built.error, real_parse("坏", Json::array({"[2", "a", ""})).error);
      EXPECT_TRUE(starts_with(built.error, "《坏》第 ")) << built.error;
    }
  }
  // Unbound callbacks refuse before anything else but the expected type, also with a record at hand.
  configure({});
  EXPECT_EQ(_song_payload("s1", "lyrics", song("A", "a\n")).error, "云诗歌本机接口尚未初始化");
  EXPECT_EQ(_song_payload("s1", "image").error, "内容类型无效");
}

TEST_F(CloudClient, PayloadMembersForLyricsAndScores) {
  add_song("amen", "Amen", "Amen\n");
  PayloadResult lyrics = _song_payload("amen", "lyrics");
  ASSERT_TRUE(lyrics.payload) << lyrics.error;
  // Comparing the dumped text checks the order of the members as well as their values.
  EXPECT_EQ(lyrics.payload->dump(),
            Json({{"format", "corvale-server-content"}, {"formatVersion", 1}, {"contentType", "lyrics"},
                  {"notationType", nullptr}, {"syntaxVersion", "1.2"}, {"name", "Amen"}, {"lines", {"Amen", ""}},
                  {"scoreCount", 0}, {"contentHash", "df03cdce52b74bc6b11aba3d9c09d29387880d86f76a5ef0ee8dfd93137ad5df"},
                  {"clientVersion", "12.0.0"}})
                .dump());
  // The length is given because the literal holds a NUL, at which a plain conversion would stop: 6
  // bytes of type, 1 NUL and 5 bytes of text make 12. The type is thus part of the hash of lyrics.
  EXPECT_EQ(sha256_hex(std::string("lyrics\0Amen\n", 12)), (*lyrics.payload)["contentHash"]);

  std::string two_blocks = std::string(SCORE_TEXT) + "\n" + SCORE_TEXT;
  // A name of 200 characters is no refusal. It is cut, and the check below expects 160.
  add_song("score", std::string(200, 'n'), two_blocks, "score");
  PayloadResult score = _song_payload("score", "score");
  ASSERT_TRUE(score.payload) << score.error;
  EXPECT_EQ((*score.payload)["format"], "corvale-server-jianpu");
  EXPECT_EQ((*score.payload)["notationType"], "jianpu");
  EXPECT_EQ((*score.payload)["scoreCount"], 2);
  EXPECT_EQ((*score.payload)["name"], std::string(160, 'n'));
  // A score's hash is over the parser's cleaned lines and carries no content type.
  Json cleaned = real_parse("n", (*score.payload)["lines"]).lines;
  std::string joined;
  // No newline is added while the text is still empty, so leading empty lines vanish. The trim
  // below would remove them in any case.
  for (const Json& line : cleaned) joined += (joined.empty() ? "" : "\n") + line.get<std::string>();
  // The text is trimmed as a whole and ends in exactly one newline, whatever blank lines the song
  // had at its end.
  EXPECT_EQ((*score.payload)["contentHash"], sha256_hex(trim(joined) + "\n"));
  // A missing content type reads as lyrics.
  EXPECT_TRUE(_song_payload("x", "lyrics", Json{{"name", "A"}, {"content", "a\n"}}).payload);
}

TEST_F(CloudClient, ContentHashNormalisation) {
  const std::string base = hash_of(song("A", "one\ntwo\n"));
  struct Case {
    const char* name;
    Json record;
    bool same;
  };
  // The text is trimmed only at its two ends: "\n\n one\ntwo \n\n" becomes "one\ntwo" and matches,
  // while the blank after an inner "one" stays and gives another hash. The name is left out of the
  // hash, so a renamed song still matches its submission, but the type is part of it.
  for (const Case& c : std::initializer_list<Case>{
           {"blank lines around", song("A", "\n\n one\ntwo \n\n"), true},
           {"CR LF and lone CR", song("A", "one\r\ntwo\r"), true},
           {"renamed", song("Other", "one\ntwo\n"), true},
           {"inner blank", song("A", "one \ntwo\n"), false},
           {"as a sermon", song("A", "one\ntwo\n", "sermon"), false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hash_of(c.record) == base, c.same) << hash_of(c.record);
  }
  PayloadResult mixed = _song_payload("x", "", song("A", "A\r\nB\rC\n"));
  ASSERT_TRUE(mixed.payload);
  // CR LF is one line break. Were CR and LF replaced one by one, an empty line would stand between
  // A and B.
  EXPECT_EQ((*mixed.payload)["lines"], Json::array({"A", "B", "C", ""}));
}

TEST(CloudScoreCount, BlocksAtAnyDepth) {
  Json tree{{"type", "root"},
            {"children", {{{"type", "score"}},
                          {{"type", "card"}, {"children", {{{"type", "chorus"}, {"children", {{{"type", "score"}}}}}}}}}}};
  // One score lies directly under the root and one under card and chorus, so the walk must go
  // through nodes that are no scores themselves.
  EXPECT_EQ(_score_count(tree), 2);
  EXPECT_EQ(_score_count(Json{{"type", "score"}}), 1);
  // The root must be an object. A bare array counts as nothing, although arrays under "children"
  // are walked.
  EXPECT_EQ(_score_count(Json::array({Json{{"type", "score"}}})), 0);
  EXPECT_EQ(_score_count(nullptr), 0);
}
