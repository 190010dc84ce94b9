/*
 * Checks the rule for acceptable passwords, the generator that must satisfy it, and the comparison
 * of plain credentials. Values arrive as JSON, so the tables also cover null, booleans, numbers
 * and lists. The generator's output is passed back to valid_password, which ties the two together.
 */
#include <gtest/gtest.h>

#include <set>

#include "security/password_policy.h"

using corvale::Json;
using namespace corvale::security;

namespace {

const std::string FORMAT = "口令必须为 8–128 位英文字母、数字或英文符号";
const std::string EMPTY = "密码不能为空";

}  // namespace

TEST(PasswordRule, MessagesForEveryKindOfValue) {
  struct Case {
    const char* name;
    Json value;
    std::string expected;
  };
  const std::string valid8 = "Abc!1234";
  // An empty expectation means the password is accepted. Null, false, 0, empty text and an empty
  // list count as no password; other values are judged by their text, so 12345678 passes as eight
  // digits while true is too short.
  for (const Case& c : std::vector<Case>{
           {"7 characters", "Abc!123", FORMAT},
           {"8 characters", valid8, ""},
           {"128 characters", std::string(128, 'x'), ""},
           {"129 characters", std::string(129, 'x'), FORMAT},
           {"leading space", " " + valid8, FORMAT},
           {"trailing space", valid8 + " ", FORMAT},
           {"trailing line feed", valid8 + "\n", FORMAT},
           {"accented letter", "Abcé!1234", FORMAT},
           {"spaces only", "        ", FORMAT},
           {"tab inside", "Abc\t!1234", FORMAT},
           {"absent", Json(), EMPTY},
           {"false", false, EMPTY},
           {"zero", 0, EMPTY},
           {"empty text", "", EMPTY},
           {"empty list", Json::array(), EMPTY},
           {"number of 8 digits", 12345678, ""},
           {"true", true, FORMAT},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(password_validation_error(c.value), c.expected);
    EXPECT_EQ(valid_password(c.value), c.expected.empty());
  }
}

TEST(PasswordRule, FormatMessageUsesEnDash) {
  // The literal is split because a hex escape takes in every hex digit after it: "\x93128" would
  // be read as one escape.
  EXPECT_NE(std::string(PASSWORD_FORMAT_ERROR).find("8\xE2\x80\x93" "128"), std::string::npos);
  EXPECT_EQ(PASSWORD_PATTERN, "[!-~]{8,128}");
}

TEST(RandomPassword, LengthsAndAlphabet) {
  struct Case {
    int length;
    std::size_t expected;
  };
  // Requests below 8 are raised to 8, the shortest length the rule allows, so even 0 and -4 give a
  // valid password.
  for (const Case& c : {Case{20, 20}, Case{8, 8}, Case{3, 8}, Case{0, 8}, Case{-4, 8}, Case{40, 40}}) {
    SCOPED_TRACE(c.length);
    std::string password = random_password(c.length);
    EXPECT_EQ(password.size(), c.expected);
    // isalnum is undefined for negative values, hence the cast to unsigned char.
    for (char ch : password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << password;
    EXPECT_TRUE(valid_password(password));
  }
  EXPECT_EQ(random_password().size(), 20u);
}

TEST(RandomPassword, DrawsEverySymbolAndNeverRepeats) {
  std::set<std::string> seen;
  std::set<char> symbols;
  for (int i = 0; i < 200; ++i) {
    std::string password = random_password();
    // insert(...).second is false when the password was already in the set.
    EXPECT_TRUE(seen.insert(password).second);
    symbols.insert(password.begin(), password.end());
  }
  // 4000 draws from 62 symbols: a symbol that never shows up means a skewed or cut alphabet.
  EXPECT_EQ(symbols.size(), 62u);
}

TEST(KeysEqual, ComparesPlainCredentials) {
  struct Case {
    const char* name;
    Json left;
    Json right;
    bool expected;
  };
  // Both sides are compared as text: null equals "", and 12345678 equals "12345678". Non-ASCII
  // texts never match, even when identical.
  for (const Case& c : std::vector<Case>{
           {"equal ASCII", "Secret-123", "Secret-123", true},
           {"absent and empty", Json(), "", true},
           {"both empty", "", "", true},
           {"case differs", "secret-123", "Secret-123", false},
           {"prefix", "Secret", "Secret-123", false},
           {"longer", "Secret-1234", "Secret-123", false},
           {"identical non-ASCII", "Pässwort1", "Pässwort1", false},
           {"empty against stored", "", "Secret-123", false},
           {"number against its text", 12345678, "12345678", true},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys_equal(c.left, c.right), c.expected);
  }
}
