#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "security/auth_sessions.h"
#include "security/digest_gate.h"
#include "security/password_digest.h"
#include "security/session_cookies.h"
#include "support/held_digests.h"
#include "support/temp_dir.h"
#include "support/time_limit.h"

using namespace corvale;
using namespace corvale::security;

namespace {
struct CookieEnvironment {
  CookieEnvironment() {
    run_load_phase({});
    BASE_PATH.clear();
    AUTH_SESSIONS.configure(dir.path() / "sessions.json");
  }
  ~CookieEnvironment() {
    BASE_PATH.clear();
    ACCESS_PASSWORD_HASH.clear();
    DISPLAY_PASSWORD_HASH.clear();
  }
  TempDir dir;
};

// The processor time this thread has used so far, in ms: other work on the machine leaves it be.
double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}
}  // namespace

TEST(SessionCookies, PasswordMatchesFollowTheRuleAndTheDigestInForce) {
  CookieEnvironment env;
  EXPECT_FALSE(access_password_matches(Json("password1")));  // no password set
  ACCESS_PASSWORD_HASH = _password_hash("password1");
  DISPLAY_PASSWORD_HASH = _password_hash("display-pw");
  EXPECT_TRUE(access_password_matches(Json("password1")));
  EXPECT_FALSE(access_password_matches(Json("display-pw")));
  EXPECT_TRUE(display_password_matches(Json("display-pw")));
  // Passwords outside the rule never match, even when their digest is the one stored.
  for (std::string bad : {std::string("short7!"), std::string(129, 'x'), std::string("with space"),
                          std::string("pässwörd1")}) {
    ACCESS_PASSWORD_HASH = _password_hash(bad);
    EXPECT_FALSE(access_password_matches(Json(bad))) << bad;
  }
  EXPECT_FALSE(access_password_matches(Json(12345678)));
  // A given record decides instead of the digest in force.
  ACCESS_PASSWORD_HASH = _password_hash("password1");
  Json malformed{{"passwordHash", "pbkdf2_sha256$1$abc$def"}};
  EXPECT_FALSE(access_password_matches(Json("password1"), &malformed));
  Json other{{"passwordHash", _password_hash("password2")}};
  EXPECT_TRUE(access_password_matches(Json("password2"), &other));
}

TEST(SessionCookies, DurationsAndCookieForms) {
  CookieEnvironment env;
  struct Case {
    Json duration;
    const char* key;
  };
  for (const Case& c : {Case{nullptr, "7d"}, Case{"", "7d"}, Case{"30d", "30d"}, Case{"30D", "7d"},
                        Case{"1y", "7d"}, Case{7, "7d"}, Case{"permanent", "permanent"}, Case{"12h", "12h"}})
    EXPECT_EQ(access_session_duration(c.duration), c.key) << c.duration;

  auto max_age = [](const std::string& header) {
    std::size_t at = header.find("Max-Age=");
    return header.substr(at + 8, header.find(';', at) - at - 8);
  };
  EXPECT_EQ(max_age(login_cookie_header("cred", "permanent")), "315360000");
  EXPECT_EQ(max_age(login_cookie_header("cred", "12h")), "43200");
  EXPECT_EQ(max_age(login_cookie_header("cred")), "604800");

  std::string display = display_cookie_header("cred", true);
  std::string token = cookie_token(display);
  EXPECT_EQ(display, "corvale_dock_display=" + token + "; Path=/; Max-Age=315360000; SameSite=Strict; HttpOnly; Secure");
  EXPECT_TRUE(AUTH_SESSIONS.valid(token, "display", "cred"));
  std::string admin = admin_cookie_header("admin-digest");
  EXPECT_EQ(admin, "corvale_dock_admin=" + cookie_token(admin) + "; Path=/; Max-Age=1800; SameSite=Strict; HttpOnly");
  EXPECT_TRUE(AUTH_SESSIONS.valid(cookie_token(admin), "admin", "admin-digest"));

  BASE_PATH = "/church";
  std::size_t before = AUTH_SESSIONS.size();
  EXPECT_EQ(login_cookie_header("", nullptr, true, true),
            "corvale_dock_key=; Path=/church/; Max-Age=0; SameSite=Strict; HttpOnly; Secure");
  EXPECT_EQ(AUTH_SESSIONS.size(), before);  // the clearing form issues nothing
}

TEST(SessionCookies, SessionsEndWithTheirPassword) {
  CookieEnvironment env;
  ACCESS_PASSWORD_HASH = _password_hash("password1");
  DISPLAY_PASSWORD_HASH = _password_hash("display-pw");
  std::string access = cookie_token(login_cookie_header(access_cookie_credential()));
  std::string display = cookie_token(display_cookie_header(DISPLAY_PASSWORD_HASH.load()));
  ACCESS_PASSWORD_HASH = _password_hash("password2");
  EXPECT_FALSE(AUTH_SESSIONS.valid(access, "access", access_cookie_credential()));
  EXPECT_TRUE(AUTH_SESSIONS.valid(display, "display", DISPLAY_PASSWORD_HASH.load()));
}

// A right password costs its slow digest once: the same password again, also from many threads
// at once, costs a comparison. A wrong one pays the slow digest every time.
TEST(SessionCookies, ARightPasswordCostsItsSlowDigestOnce) {
  CookieEnvironment env;
  ACCESS_PASSWORD_HASH = _password_hash("right-pass-1");
  double start = thread_cpu_ms();
  ASSERT_TRUE(access_password_matches(Json("right-pass-1")));
  double first_ms = thread_cpu_ms() - start;
  constexpr int AGAIN = 50;
  start = thread_cpu_ms();
  for (int i = 0; i < AGAIN; ++i) ASSERT_TRUE(access_password_matches(Json("right-pass-1")));
  double again_ms = thread_cpu_ms() - start;
  EXPECT_LT(again_ms, first_ms / 2) << AGAIN << " checks again cost " << again_ms << " ms, the first " << first_ms;
  start = thread_cpu_ms();
  EXPECT_FALSE(access_password_matches(Json("right-pass-2")));
  double wrong_ms = thread_cpu_ms() - start;
  EXPECT_GT(wrong_ms, first_ms / 2) << "a wrong password cost " << wrong_ms << " ms, the first right one " << first_ms;

  std::atomic<int> refused = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) refused += !access_password_matches(Json("right-pass-1"));
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(refused, 0);
}

// Checks of one password that arrive together, as from displays that open together after a
// restart of the server, wait for one slow digest of it, a wrong password as a right one; nothing
// of a wrong one is kept, so the next try pays again.
TEST(SessionCookies, ChecksOfOnePasswordThatArriveTogetherShareOneSlowDigest) {
  CookieEnvironment env;
  DISPLAY_PASSWORD_HASH = _password_hash("display-pw-7");
  struct Case {
    const char* password;
    bool right;
  };
  for (const Case& c : {Case{"Wrong-display-7", false}, Case{"display-pw-7", true}}) {
    SCOPED_TRACE(c.password);
    constexpr int TOGETHER = 6;
    corvale::testing::HeldDigests held;
    std::atomic<int> matched = 0;
    std::vector<std::thread> displays;
    for (int i = 0; i < TOGETHER; ++i) displays.emplace_back([&] { matched += display_password_matches(Json(c.password)); });
    bool together = DIGEST_GATE.wait_for_callers_for_tests(TOGETHER, time_limit(10));
    held.release();
    for (std::thread& display : displays) display.join();
    ASSERT_TRUE(together) << "not every check was asked for";
    EXPECT_EQ(held.derivations(), 1);
    EXPECT_EQ(matched, c.right ? TOGETHER : 0);
    EXPECT_EQ(display_password_matches(Json(c.password)), c.right);
    EXPECT_EQ(held.derivations(), c.right ? 1 : 2) << "the same password once more, alone";
  }
}

// What a right password left behind never outlives its digest: a changed or reset password, a
// digest of the other role or of a given record, each decides afresh.
TEST(SessionCookies, AMatchLastsOnlyAsLongAsItsDigest) {
  CookieEnvironment env;
  ACCESS_PASSWORD_HASH = _password_hash("first-pass");
  DISPLAY_PASSWORD_HASH = _password_hash("display-pass");
  ASSERT_TRUE(access_password_matches(Json("first-pass")));
  EXPECT_FALSE(display_password_matches(Json("first-pass")));
  Json other{{"passwordHash", _password_hash("record-pass")}};
  EXPECT_FALSE(access_password_matches(Json("first-pass"), &other));
  EXPECT_TRUE(access_password_matches(Json("first-pass")));

  ACCESS_PASSWORD_HASH = _password_hash("second-pass");  // changed
  EXPECT_FALSE(access_password_matches(Json("first-pass")));
  EXPECT_TRUE(access_password_matches(Json("second-pass")));
  ACCESS_PASSWORD_HASH = _password_hash("third-pass");   // reset
  EXPECT_FALSE(access_password_matches(Json("second-pass")));
  EXPECT_TRUE(access_password_matches(Json("third-pass")));
  EXPECT_TRUE(display_password_matches(Json("display-pass")));
}
