#include <gtest/gtest.h>

#include "common/text.h"
#include "common/safe_int.h"

using namespace corvale;

TEST(Text, TrimUsesTheProgramWhiteSpaceSet) {
  struct Case { std::string in, out; };
  for (const Case& c : std::initializer_list<Case>{{"  a b  ", "a b"},
                                                   {"\u3000甲\u00a0", "甲"},
                                                   {"\x1c\x1fx\t\n", "x"},
                                                   {"\u200bx", "\u200bx"},  // zero-width space is not white space
                                                   {"   ", ""},
                                                   {"", ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.out);
  }
  EXPECT_EQ(trim_left("  a "), "a ");
  EXPECT_EQ(trim_right("  a "), "  a");
  EXPECT_EQ(trim_right("   "), "");
}

TEST(Text, CountsAndCutsCodePoints) {
  EXPECT_EQ(code_point_count("a甲🙏"), 3u);
  EXPECT_EQ(cut_code_points("a甲🙏b", 3), "a甲🙏");
  EXPECT_EQ(cut_code_points("ab", 5), "ab");
}

TEST(Text, CaseMappingIsUnicodeAware) {
  EXPECT_EQ(to_lower("ÄBC Σ"), "äbc σ");
  // Plain ASCII changes in A-Z alone; one byte beyond it takes the whole text through Unicode.
  for (const auto& [text, lower] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"Host-127.0.0.1:8080", "host-127.0.0.1:8080"}, {"@[`{AZaz~", "@[`{azaz~"},
           {"ABC\x7f", "abc\x7f"}, {"LOCALHOST.Ä", "localhost.ä"}, {"İ", "i\u0307"}})
    EXPECT_EQ(to_lower(text), lower) << text;
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(case_fold("Straße"), "strasse");
  // The plain-ASCII path and the full one agree at the edges of the letters.
  EXPECT_EQ(case_fold("@AZ[`az{ 09\t\x7f"), "@az[`az{ 09\t\x7f");
  EXPECT_EQ(case_fold("Amazing GRACE"), "amazing grace");
  EXPECT_EQ(case_fold("KELVIN \u212A"), "kelvin k");
  EXPECT_EQ(ascii_lower("ÄB"), "Äb");
}

TEST(Text, DigitsOfAnyScript) {
  EXPECT_EQ(decimal_digit_value(U'7'), 7);
  EXPECT_EQ(decimal_digit_value(U'８'), 8);
  EXPECT_EQ(decimal_digit_value(U'٣'), 3);
  EXPECT_EQ(decimal_digit_value(U'五'), -1);
  EXPECT_EQ(decimal_digit_value(U'x'), -1);
}

TEST(Text, InvalidBytesDecodeAsReplacementCharacters) {
  EXPECT_FALSE(valid_utf8("a\xC3"));
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_TRUE(valid_utf8("甲\xEF\xBF\xBD"));
  EXPECT_EQ(utf8_to_u32("a\xFF" "b"), U"a\uFFFDb");
}

TEST(Text, StrictDecimalsAndOccurrences) {
  struct Case { const char* text; std::optional<double> value; };
  const Case cases[] = {
      {"1", 1.0}, {"0.5", 0.5}, {".5", 0.5}, {"5.", 5.0}, {"-2e3", -2000.0}, {"+1E-1", 0.1},
      {"", std::nullopt}, {".", std::nullopt}, {"0x1", std::nullopt}, {"inf", std::nullopt},
      {"nan", std::nullopt}, {"1e", std::nullopt}, {"1e999", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt}, {"1.2.3", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(strict_decimal(c.text), c.value) << c.text;
  EXPECT_EQ(count_occurrences("</body></body>", "</body>"), 2u);
  EXPECT_EQ(count_occurrences("aaaa", "aa"), 2u);  // occurrences do not overlap
  EXPECT_EQ(count_occurrences("abc", "x"), 0u);
}

TEST(SafeInt, ReadsIntegersAndIntegerTexts) {
  struct Case { Json value; std::optional<std::int64_t> expected; };
  for (const Case& c : std::initializer_list<Case>{
           {Json(42), 42}, {Json(" 42 "), 42}, {Json("+5"), 5}, {Json("-3"), -3}, {Json("0080"), 80},
           {Json("1_000"), 1000}, {Json("８０８０"), 8080}, {Json("\u300012\u3000"), 12},
           {Json("8__080"), std::nullopt}, {Json("_1"), std::nullopt}, {Json("1_"), std::nullopt},
           {Json("4.2"), std::nullopt}, {Json("4.0"), std::nullopt}, {Json("1e3"), std::nullopt},
           {Json("0x10"), std::nullopt}, {Json("12 px"), std::nullopt}, {Json(""), std::nullopt},
           {Json(4.0), std::nullopt}, {Json(true), std::nullopt}, {Json(nullptr), std::nullopt},
           {Json::array(), std::nullopt}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(safe_int(c.value), c.expected);
  }
}

TEST(SafeInt, HugeValuesSaturateSoRangeChecksStillFail) {
  EXPECT_EQ(safe_int(Json(std::string(30, '9'))), INT64_MAX);
  EXPECT_EQ(safe_int(Json("-" + std::string(30, '9'))), INT64_MIN);
  EXPECT_EQ(safe_int(Json(std::string(4301, '1'))), std::nullopt);
}
