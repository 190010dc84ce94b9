/*
 * Checks the stored password digest from creation to verification: fixed vectors, fresh salts,
 * refusal of malformed records, and the limit on how many slow digests run at once. A digest is
 * made from a password and salt, then fed back through the verifier, decoder and normalizer, which
 * must agree on it. The last test holds digests open with HeldDigests while several threads ask,
 * and counts them through that object and the shared DIGEST_GATE.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "security/digest_gate.h"
#include "security/password_digest.h"
#include "support/held_digests.h"
#include "support/time_limit.h"

using corvale::Json;
using corvale::time_limit;
using corvale::testing::HeldDigests;
using namespace corvale::security;

namespace {

// Appends byte by byte because the first byte is NUL, which would end a C string literal at once.
std::string _salt_0_to_15() {
  std::string salt;
  for (int i = 0; i < 16; ++i) salt += static_cast<char>(i);
  return salt;
}

// The digest of "password1" under sixteen zero bytes; the refusal test cuts and alters it to build
// its malformed records.
const std::string ZERO_SALT_DIGEST =
    "pbkdf2_sha256$240000$AAAAAAAAAAAAAAAAAAAAAA$PP_-MjwmjpFSly_wgZ9ui3cahqJKhkJ0aQNemcK_WEc";

}  // namespace

TEST(PasswordDigest, KnownVectors) {
  struct Case {
    const char* password;
    std::string salt;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"password1", std::string(16, '\0'), ZERO_SALT_DIGEST.c_str()},
           {"Corvale#2026", _salt_0_to_15(),
            "pbkdf2_sha256$240000$AAECAwQFBgcICQoLDA0ODw$tGexMcXZD9IDcsuNyzflacEf1iLLpJH4hY5CyYEIcCU"},
           {"Corvale-2026!", _salt_0_to_15(),
            "pbkdf2_sha256$240000$AAECAwQFBgcICQoLDA0ODw$Q8HOaAHkV8LkPbeCyBj1hnpUJld5DNqsmRwhKLsfBRY"},
       }) {
    SCOPED_TRACE(c.password);
    // Passing the salt makes the result repeatable, so it can be compared with a fixed text.
    std::string digest = _password_hash(c.password, c.salt);
    EXPECT_EQ(digest, c.expected);
    // 13 characters of scheme, 6 of iterations, 22 of salt and 43 of digest, plus three $ signs,
    // make 87.
    EXPECT_EQ(digest.size(), 87u);
    EXPECT_EQ(std::count(digest.begin(), digest.end(), '$'), 3);
    EXPECT_TRUE(_verify_password(c.password, digest));
    auto [salt, raw] = _decode_password_hash(digest);
    EXPECT_EQ(salt, c.salt);
    EXPECT_EQ(raw.size(), 32u);
    EXPECT_EQ(_norm_password_hash(digest), digest);
  }
}

TEST(PasswordDigest, FreshSaltsDifferAndBothVerify) {
  std::string a = _password_hash("Same-Password-9");
  std::string b = _password_hash("Same-Password-9");
  EXPECT_NE(a, b);
  EXPECT_TRUE(_verify_password("Same-Password-9", a));
  EXPECT_TRUE(_verify_password("Same-Password-9", b));
  EXPECT_FALSE(_verify_password("same-Password-9", a));
  EXPECT_EQ(_password_hash("x", "").size(), 87u);  // an empty salt draws a fresh one
}

TEST(PasswordDigest, RefusesEveryOtherForm) {
  const std::string& good = ZERO_SALT_DIGEST;
  // "pbkdf2_sha256$240000$" is 21 characters long and the salt takes 22, so good.substr(43) begins
  // at the $ before the digest.
  std::string salt_part = good.substr(21, 22);
  struct Case {
    const char* name;
    Json stored;
  };
  for (const Case& c : std::vector<Case>{
           {"iterations 100000", "pbkdf2_sha256$100000$" + good.substr(21)},
           {"padding left in the salt", "pbkdf2_sha256$240000$" + salt_part + "==" + good.substr(43)},
           {"trailing line feed", good + "\n"},
           {"leading space", " " + good},
           {"21 salt characters", "pbkdf2_sha256$240000$" + salt_part.substr(1) + good.substr(43)},
           {"23 salt characters", "pbkdf2_sha256$240000$A" + salt_part + good.substr(43)},
           {"digest one short", good.substr(0, good.size() - 1)},
           {"upper-case scheme", "PBKDF2_SHA256" + good.substr(13)},
           {"empty", ""},
           {"null", Json()},
           {"number", 5},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_norm_password_hash(c.stored), "");
    EXPECT_FALSE(_verify_password("password1", c.stored));
    // The same bad record is reported in three ways: the normalizer gives an empty text, the
    // verifier false, and the decoder throws. ADD_FAILURE is reached only when nothing was thrown.
    try {
      _decode_password_hash(c.stored);
      ADD_FAILURE() << "accepted";
    } catch (const corvale::ValueError& error) {
      EXPECT_STREQ(error.what(), "unsupported password hash");
    }
  }
}

TEST(PasswordDigest, CandidateThatIsNotUtf8NeverVerifies) {
  // The byte 0xff never occurs in UTF-8. The next check shows that the digest itself is good, so
  // the refusal comes from the candidate.
  EXPECT_FALSE(_verify_password(std::string("password1\xff"), ZERO_SALT_DIGEST));
  EXPECT_TRUE(_verify_password("password1", ZERO_SALT_DIGEST));
}

// However many ask at once, for new digests and for checks alike, no more slow digests run at
// once than the process's places (a third of the cores, one to two), which leave most of the
// cores free; the others wait their turn.
TEST(PasswordDigest, NoMoreRunAtOnceThanThePlacesLeaveTheCores) {
  const int places = DIGEST_GATE.places();
  ASSERT_GE(places, 1);
  ASSERT_LE(places, 2);
  constexpr int ASKING = 6;
  HeldDigests held;
  std::vector<std::thread> askers;
  for (int i = 0; i < ASKING; ++i)
    askers.emplace_back([i] {
      std::string password = "Password-" + std::to_string(i);
      // Even numbers create a digest and odd ones check a password, three of each, so both paths
      // compete for the same places.
      if (i % 2 == 0) _password_hash(password);
      else _verify_password(password, ZERO_SALT_DIGEST);
    });
  // The count is read only after all six have asked and the places are taken, and before release()
  // lets any digest finish; read earlier, it could be low simply because threads had not started.
  bool arrived = DIGEST_GATE.wait_for_callers_for_tests(ASKING, time_limit(10));
  bool started = held.wait_running(places, time_limit(10));
  int running = held.running();
  held.release();
  for (std::thread& asker : askers) asker.join();
  // The assertions wait until the threads are joined: a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process.
  ASSERT_TRUE(arrived) << "not every digest was asked for";
  ASSERT_TRUE(started) << "no place was taken";
  EXPECT_EQ(running, places) << "while all " << ASKING << " were asked for";
  // The peak also covers the time after release(), when waiting callers move up.
  EXPECT_EQ(held.peak(), places);
  EXPECT_EQ(held.derivations(), ASKING);
}
