/*
 * Checks how note tokens turn into durations and beams. The meter is read from the header text, a
 * token gives its underline count and length in ticks, and the beam function combines both with
 * the tuplet list. The helpers obtain tokens and tuplets from the same note parser, so their
 * indexes agree.
 */
#include "lyrics/jianpu_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lyrics/jianpu_lines.h"

namespace corvale::lyrics {
namespace {

Json tokens_of(const std::string& notes) {
  // The parser strips the slur and tuplet brackets; the tuplets come back through tuplets_of.
  JianpuNoteTokens parsed = _parse_jianpu_note_tokens(notes);
  EXPECT_EQ(parsed.error, "");
  return Json(parsed.tokens);
}

Json tuplets_of(const std::string& notes) { return _parse_jianpu_note_tokens(notes).tuplets; }

TEST(JianpuMeter, FirstMeterInTheText) {
  // The first usable meter wins and 4/4 is the fallback. "123/4" is not read as 23/4, and 4/5 has
  // an unsupported lower number.
  const std::vector<std::pair<std::string, JianpuMeter>> cases = {
      {"@music 1=C 3/4", {3, 4}}, {"1=D 6/8", {6, 8}},   {"", {4, 4}},       {"no meter", {4, 4}},
      {"123/4", {4, 4}},          {"6 / 8", {6, 8}},     {"4/5", {4, 4}},    {"12/16", {12, 16}},
      {"1/16", {1, 16}},          {"4/16/", {4, 4}},     {"1٤/4", {14, 4}},  {"a 2/2 b 3/4", {2, 2}},
  };
  for (const auto& [text, meter] : cases) EXPECT_EQ(_jianpu_meter(text), meter) << text;
}

TEST(JianpuNoteTiming, UnderlinesAndTicks) {
  // A plain note lasts 48 ticks. One dot adds a half, two add three quarters, and a slash halves
  // the sum: "5../" is (48+24+12)/2=42. A token that does not parse, such as one with slashes
  // after its trailing grace notes, counts as a plain note.
  const std::vector<std::pair<std::string, JianpuTiming>> cases = {
      {"5", {0, 48}},    {"5/", {1, 24}},    {"5//", {2, 12}},     {"5.", {0, 72}},    {"5./", {1, 36}},
      {"5.//", {2, 18}}, {"5..", {0, 84}},   {"5../", {1, 42}},    {"5..//", {2, 21}}, {"#5''./^", {1, 36}},
      {"{3}5/", {1, 24}}, {"0/", {1, 24}},   {"-", {0, 48}},       {"|", {0, 48}},     {"x", {0, 48}},
      {"5{12}//", {0, 48}}, {"{12}5//{3}", {2, 12}},
  };
  for (const auto& [token, timing] : cases) EXPECT_EQ(_jianpu_note_timing(token), timing) << token;
}

TEST(JianpuBeamJoins, WorkedExamples) {
  struct Case {
    std::string notes;
    JianpuMeter meter;
    std::vector<int> joins;
  };
  // An entry is the number of underlines shared with the next token: 1/2//3// gives 1, 2, 0. Joins
  // stop at a group's end, which is 48 ticks in 4/4, three eighths in 6/8 and 36 ticks in 12/16.
  // Bars, dashes and tuplet edges also break a beam, while notes within a tuplet stay joined.
  for (const Case& c : std::vector<Case>{
           {"33/2/1.5,|6,15,-||", {4, 4}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
           {"1/2/3/4/", {4, 4}, {1, 0, 1, 0}},
           {"1/2/3/4/5/6/", {6, 8}, {1, 1, 0, 1, 1, 0}},
           {"1/2//3//", {4, 4}, {1, 2, 0}},
           {"1/2/3/4/5/6/7/1/", {2, 2}, {1, 1, 1, 0, 1, 1, 1, 0}},
           {"T(1/2/3/)4/5/", {4, 4}, {1, 1, 0, 0, 0}},
           {"1/T(2/3/4/)", {4, 4}, {0, 1, 1, 0}},
           {"1/2/|3/4/", {4, 4}, {1, 0, 0, 1, 0}},
           {"1/-2/", {4, 4}, {0, 0, 0}},
           {"0/1/", {4, 4}, {1, 0}},
           {"1/2/3/", {3, 8}, {0, 0, 0}},
           {"1/2/3/", {6, 4}, {1, 1, 0}},
           {"1//2//3//4//5//6//", {12, 16}, {2, 2, 0, 2, 2, 0}},
       }) {
    SCOPED_TRACE(c.notes);
    EXPECT_EQ(_jianpu_beam_joins(tokens_of(c.notes), c.meter, tuplets_of(c.notes)), c.joins);
  }
}

TEST(JianpuBeamJoins, TupletEntriesThatDoNotFitAreSkipped) {
  Json eighths = Json::array({"1/", "2/", "3/"});
  // Both entries contain note 1, and the result follows the later one: notes 1 and 2 are joined,
  // note 0 stands alone.
  EXPECT_EQ(_jianpu_beam_joins(eighths, {4, 4}, Json::parse("[[0,1],[1,2,2]]")), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(_jianpu_beam_joins(eighths, {4, 4}, Json::parse(R"([[0,5],"x",[1,2]])")), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(_jianpu_beam_joins(eighths, {4, 4}), (std::vector<int>{1, 0, 0}));
  // Reversed, short, negative, fractional and boolean entries are ignored, so the result equals
  // the one without tuplets.
  EXPECT_EQ(_jianpu_beam_joins(eighths, {4, 4}, Json::parse("[[2,1],[0],[-1,1],[0.0,1],[true,1]]")),
            (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(_jianpu_beam_joins(Json::array(), {4, 4}), std::vector<int>{});
  EXPECT_EQ(_jianpu_beam_joins(Json(), {4, 4}), std::vector<int>{});
}

}  // namespace
}  // namespace corvale::lyrics
