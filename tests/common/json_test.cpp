#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/json.h"

using corvale::Json;
using corvale::json_dumps;
using corvale::json_loads;

TEST(JsonWriter, TextForms) {
  Json value = Json::parse(R"({"a": [1, 2.5, "é"], "b": {}, "c": [], "d": null, "e": true})");
  EXPECT_EQ(json_dumps(value), R"({"a": [1, 2.5, "é"], "b": {}, "c": [], "d": null, "e": true})");
  EXPECT_EQ(json_dumps(value, {.compact = true}), R"({"a":[1,2.5,"é"],"b":{},"c":[],"d":null,"e":true})");
  EXPECT_EQ(json_dumps(value, {.ascii = true}), R"({"a": [1, 2.5, "\u00e9"], "b": {}, "c": [], "d": null, "e": true})");
  EXPECT_EQ(json_dumps(value, {.indent = 1}),
            "{\n \"a\": [\n  1,\n  2.5,\n  \"é\"\n ],\n \"b\": {},\n \"c\": [],\n \"d\": null,\n \"e\": true\n}");
}

TEST(JsonWriter, EscapesControlsAndAstralCharacters) {
  Json value = std::string("a\"\\\n\t\x01\x7f") + "\xF0\x9F\x99\x8F";
  EXPECT_EQ(json_dumps(value), "\"a\\\"\\\\\\n\\t\\u0001\x7f\xF0\x9F\x99\x8F\"");
  EXPECT_EQ(json_dumps(value, {.ascii = true}), "\"a\\\"\\\\\\n\\t\\u0001\x7f\\ud83d\\ude4f\"");
}

// Plain bytes are copied in runs: each case puts an escape or a bad byte at a run's start, middle
// or end, where a run cut one byte short or long would show.
TEST(JsonWriter, EscapesAndBadBytesBetweenPlainRuns) {
  struct Case { std::string text, plain, ascii; };
  const std::string replacement = "\xEF\xBF\xBD";
  for (const Case& c : std::vector<Case>{
           {"", "\"\"", "\"\""},
           {"plain text", "\"plain text\"", "\"plain text\""},
           {"\"start", "\"\\\"start\"", "\"\\\"start\""},
           {"end\\", "\"end\\\\\"", "\"end\\\\\""},
           {"ab\x1f" "cd\x7f", "\"ab\\u001fcd\x7f\"", "\"ab\\u001fcd\x7f\""},
           {"x\xFFy", "\"x" + replacement + "y\"", "\"x\\ufffdy\""},
           {"\xC3", "\"" + replacement + "\"", "\"\\ufffd\""},
           {"\xE2\x82", "\"" + replacement + replacement + "\"", "\"\\ufffd\\ufffd\""},
           {"ok" + replacement + "é!", "\"ok" + replacement + "é!\"", "\"ok\\ufffd\\u00e9!\""},
           {"诗歌\n第一行", "\"诗歌\\n第一行\"", "\"\\u8bd7\\u6b4c\\n\\u7b2c\\u4e00\\u884c\""}}) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(json_dumps(Json(c.text)), c.plain);
    EXPECT_EQ(json_dumps(Json(c.text), {.ascii = true}), c.ascii);
  }
}

TEST(JsonWriter, IntegersAtTheirLimits) {
  Json value = Json::array({std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                            std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(json_dumps(value), "[-9223372036854775808, -1, 0, 18446744073709551615]");
}

TEST(JsonWriter, KeepsInsertionOrderAndSortsOnRequest) {
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = 2;
  EXPECT_EQ(json_dumps(value), R"({"z": 1, "a": 2})");
  EXPECT_EQ(json_dumps(value, {.sort_keys = true}), R"({"a": 2, "z": 1})");
}

TEST(JsonWriter, FloatsReadLikeTheirShortestDecimal) {
  struct Case { double value; const char* text; };
  for (const Case& c : std::initializer_list<Case>{{1.0, "1.0"}, {0.1, "0.1"}, {1e16, "1e+16"}, {1e15, "1000000000000000.0"},
                                                   {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.5, "-2.5"},
                                                   {123456789.125, "123456789.125"}, {1.5e300, "1.5e+300"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(corvale::float_text(c.value), c.text);
  }
  EXPECT_EQ(corvale::float_text(std::nan("")), "NaN");
  EXPECT_EQ(corvale::float_text(-HUGE_VAL), "-Infinity");
}

TEST(JsonReader, AcceptsValidDocuments) {
  auto result = json_loads(" {\"a\": [1, -2, 3.5e1, \"\\u00e9\\ud83d\\ude4f\", true, null], \"a\": 7, \"b\": 18446744073709551615} ");
  ASSERT_TRUE(result.value) << result.error;
  const Json& v = *result.value;
  EXPECT_EQ(v["a"], 7);  // a repeated key keeps its place and takes the last value
  EXPECT_EQ(v.begin().key(), "a");
  EXPECT_EQ(v["b"].get<std::uint64_t>(), 18446744073709551615ULL);
}

TEST(JsonReader, RefusesInvalidDocuments) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "01", "1 2", "\"a\x01\"", "'a'", "{a: 1}", "[1] x",
                           "\"\xC3\x28\"", "tru", "-", "1."}) {
    SCOPED_TRACE(text);
    auto result = json_loads(text);
    EXPECT_FALSE(result.value);
    EXPECT_FALSE(result.error.empty());
  }
}

TEST(JsonReader, NanAndInfinityOnlyWhenAllowed) {
  auto allowed = json_loads("[NaN, Infinity, -Infinity]");
  ASSERT_TRUE(allowed.value);
  EXPECT_TRUE(std::isnan((*allowed.value)[0].get<double>()));
  EXPECT_TRUE(std::isinf((*allowed.value)[2].get<double>()));
  EXPECT_FALSE(json_loads("[NaN]", {.allow_nan = false}).value);
  EXPECT_FALSE(json_loads("-Infinity", {.allow_nan = false}).value);
  // A number too large for a double is infinity by another name.
  EXPECT_FALSE(json_loads("81728431e30895", {.allow_nan = false}).value);
  EXPECT_FALSE(json_loads("[-1e400]", {.allow_nan = false}).value);
  EXPECT_TRUE(std::isinf(json_loads("1e400").value->get<double>()));
  EXPECT_EQ(json_loads("1e308", {.allow_nan = false}).value->get<double>(), 1e308);
}

TEST(JsonReader, ByteOrderMarkOnlyWhenAllowed) {
  EXPECT_FALSE(json_loads("\xEF\xBB\xBF{}").value);
  EXPECT_TRUE(json_loads("\xEF\xBB\xBF{}", {.allow_bom = true}).value);
}

TEST(JsonReader, DeepNestingIsInvalidNotACrash) {
  std::string deep(100000, '[');
  auto result = json_loads(deep);
  EXPECT_FALSE(result.value);
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(json_loads(ok).value);
  EXPECT_FALSE(json_loads(ok, {.max_depth = 50}).value);
}

namespace {

// Values of a built tree as the budget counts them: every value and every object key.
std::size_t built_values(const Json& value) {
  std::size_t count = 1;
  if (value.is_object())
    for (const auto& [key, item] : value.items()) count += 1 + built_values(item);
  if (value.is_array())
    for (const Json& item : value) count += built_values(item);
  return count;
}

}  // namespace

TEST(JsonReader, ValueBudgetCountsWhatWouldBeBuilt) {
  struct Case { const char* what; std::string text; std::size_t values; };
  for (const Case& c : std::initializer_list<Case>{
           {"tiny values", "[{},{},[],{}]", 5},
           {"keys count as values", "{\"a\": [1, -2.5e+3, true, null], \"b\": \"x\"}", 9},
           {"brackets, quotes and escapes inside texts", "[\"{[\\\"\", \"\\\\\", \"a,b\", \"\\u005b\"]", 5},
           {"words", "[NaN, -Infinity, Infinity, 0, 1E5]", 6},
           {"white space everywhere", " \n[ 1 ,\t{ \"k\" : [ ] } ]\r\n", 5},
           {"one bare value", "12345", 1},
       }) {
    SCOPED_TRACE(c.what);
    auto built = json_loads(c.text);
    ASSERT_TRUE(built.value) << built.error;
    EXPECT_EQ(built_values(*built.value), c.values);
    EXPECT_EQ(corvale::json_value_count(c.text), c.values);
    EXPECT_TRUE(json_loads(c.text, {.max_values = c.values}).value) << "at the bound";
    auto refused = json_loads(c.text, {.max_values = c.values - 1});
    EXPECT_FALSE(refused.value) << "one past";
    EXPECT_EQ(refused.error.rfind(corvale::JSON_TOO_MANY_VALUES, 0), 0u) << refused.error;
  }
}

TEST(JsonReader, ValueBudgetRefusesBeforeBuildingAndKeepsTheOtherChecks) {
  // Many tiny values: the count stops just past the budget, nothing is built.
  std::string tiny = "[";
  for (int i = 0; i < 300000; ++i) tiny += i ? ",{}" : "{}";
  tiny += "]";
  EXPECT_EQ(corvale::json_value_count(tiny, 1000), 1001u);
  auto refused = json_loads(tiny, {.max_values = 100000});
  EXPECT_FALSE(refused.value);
  EXPECT_EQ(refused.error.rfind(corvale::JSON_TOO_MANY_VALUES, 0), 0u) << refused.error;
  EXPECT_TRUE(json_loads(tiny, {.max_values = 300001}).value);

  // Deep nesting within the budget is still refused by the depth limit, and far past it by the budget.
  std::string deep = std::string(1000, '[') + std::string(1000, ']');
  auto too_deep = json_loads(deep, {.max_values = 1000});
  EXPECT_FALSE(too_deep.value);
  EXPECT_EQ(too_deep.error.rfind("Nesting too deep", 0), 0u) << too_deep.error;
  EXPECT_EQ(json_loads(std::string(100000, '['), {.max_values = 1000}).error.rfind(corvale::JSON_TOO_MANY_VALUES, 0), 0u);
  // Within the budget a bad text stays bad.
  EXPECT_FALSE(json_loads("[1,]", {.max_values = 10}).value);
}

namespace {

// `count` members "k0": 0, "k1": 1, ... (without the braces).
std::string numbered_members(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
  return text;
}

}  // namespace

// Stored files and replies depend on this rule: a repeated key keeps the place where it first
// came and takes the value it had last. Objects of a few keys and of many are read differently
// inside (a large one finds its keys through an index), so the rule is pinned at both sizes.
TEST(JsonReader, ARepeatedKeyKeepsItsFirstPlaceAndTakesItsLastValue) {
  struct Case { const char* what; std::string text; std::string read; };
  std::vector<Case> cases{
      {"twice", R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})"},
      {"three times: the last value replaces, it does not merge", R"({"a": {"x": 1}, "b": 2, "a": [1], "a": {"y": 2}})",
       R"({"a":{"y":2},"b":2})"},
      {"a null last value still replaces", R"({"a": 1, "a": null})", R"({"a":null})"},
      {"spelt with an escape", R"({"a": 1, "b": 0, "\u0061": 2})", R"({"a":2,"b":0})"},
      {"the empty key", R"({"": 1, "x": 0, "": 2})", R"({"":2,"x":0})"},
      {"lone surrogates read as one character", R"({"\ud800": 1, "\udfff": 2, "\ufffd": 3})", "{\"\xEF\xBF\xBD\":3}"},
      {"in a nested object only", R"({"o": {"k": 1, "k": 2}, "k": 3})", R"({"o":{"k":2},"k":3})"},
      {"alike but not equal", R"({"a": 1, "A": 2, "a ": 3, "a\u0000": 4})", R"({"a":1,"A":2,"a ":3,"a\u0000":4})"},
  };
  // Around and far past the size where the reader starts to index an object's keys: the first
  // key, one in the middle and the last come again, with a new key between the repeats.
  for (int count : {2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 5000}) {
    std::string read = "{";
    for (int i = 0; i < count; ++i) {
      int value = i == 0 ? -4 : i == count / 2 ? -3 : i == count - 1 ? -2 : i;
      read += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(value);
    }
    read += ",\"z\":0}";
    std::string text = "{" + numbered_members(count) + ", \"k" + std::to_string(count - 1) + "\": -2, \"k" +
                       std::to_string(count / 2) + "\": -3, \"z\": 0, \"k0\": -1, \"k0\": -4}";
    cases.push_back({"many keys", text, read});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.text.substr(0, 80));
    auto result = json_loads(c.text);
    ASSERT_TRUE(result.value) << result.error;
    EXPECT_EQ(json_dumps(*result.value, {.compact = true}), c.read);
  }
}

TEST(JsonReader, LoneSurrogateBecomesReplacementCharacter) {
  auto result = json_loads(R"("a\ud800b")");
  ASSERT_TRUE(result.value);
  EXPECT_EQ(result.value->get<std::string>(), "a\xEF\xBF\xBD" "b");
}

TEST(JsonTruth, FalseOnlyForEmptyValues) {
  for (const char* text : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) EXPECT_FALSE(corvale::truthy(Json::parse(text))) << text;
  for (const char* text : {"true", "1", "-1", "0.5", "\"0\"", "\"false\"", "[0]", "{\"a\":0}"})
    EXPECT_TRUE(corvale::truthy(Json::parse(text))) << text;
}
