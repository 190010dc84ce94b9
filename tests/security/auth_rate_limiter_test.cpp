#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/clock.h"
#include "security/auth_rate_limiter.h"

using corvale::Clock;
using corvale::Json;
using corvale::security::AuthRateLimiter;
using corvale::security::LimitKey;

namespace {

const std::string WRONG = "口令错误";
const std::string LOCKED = "失败次数过多，已锁定 1 小时";

// The limiter reads the wall clock; the tests move it instead of waiting.
class FakeWallClock : public ::testing::Test {
 protected:
  void SetUp() override {
    now_ = 1'700'000'000.0;
    Clock::set_wall_source([this] { return now_.load(); });
  }
  void TearDown() override { Clock::set_wall_source(nullptr); }
  void advance(double seconds) { now_ = now_.load() + seconds; }

  std::atomic<double> now_{0};
};

// A key without a network, as a forwarded client has.
LimitKey alone(const std::string& client) { return {client, ""}; }

void fail_times(AuthRateLimiter& limiter, const LimitKey& key, int count) {
  for (int i = 0; i < count; ++i) limiter.note_failure(key);
}

}  // namespace

using RateLimiter = FakeWallClock;

TEST_F(RateLimiter, NineFailuresWarnTheTenthLocksForAnHour) {
  AuthRateLimiter limiter;
  fail_times(limiter, alone("access:10.0.0.5"), 9);
  EXPECT_FALSE(limiter.shuts_out("access:10.0.0.5"));
  auto [body, status] = limiter.error_response(alone("access:10.0.0.5"), WRONG, LOCKED);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(body.dump(), Json({{"ok", false}, {"error", WRONG}, {"retryAfter", 0}}).dump());

  limiter.note_failure(alone("access:10.0.0.5"));
  EXPECT_TRUE(limiter.shuts_out("access:10.0.0.5"));
  auto [locked_body, locked_status] = limiter.error_response(alone("access:10.0.0.5"), WRONG, LOCKED);
  EXPECT_EQ(locked_status, 429);
  EXPECT_EQ(locked_body.dump(), Json({{"ok", false}, {"error", LOCKED}, {"retryAfter", 3600}}).dump());

  advance(1800.5);
  EXPECT_EQ(limiter.retry_after(alone("access:10.0.0.5")), 1800);  // whole seconds, rounded up
  EXPECT_EQ(limiter.error_response(alone("x"), WRONG).first["error"], WRONG);
  EXPECT_EQ(limiter.error_response(alone("access:10.0.0.5"), WRONG).first["error"], "rate");
}

TEST_F(RateLimiter, FailuresOutsideTheWindowDoNotAddUp) {
  AuthRateLimiter limiter;
  limiter.note_failure(alone("k"));
  advance(60.0);  // exactly the window: the first failure no longer counts
  fail_times(limiter, alone("k"), 9);
  EXPECT_FALSE(limiter.shuts_out("k"));
  advance(59.9);
  limiter.note_failure(alone("k"));
  EXPECT_TRUE(limiter.shuts_out("k"));
}

TEST_F(RateLimiter, LockEndingNowIsOverAndSuccessFreesAtOnce) {
  AuthRateLimiter limiter;
  fail_times(limiter, alone("k"), 10);
  advance(3600.0);
  EXPECT_EQ(limiter.retry_after(alone("k")), 0);
  EXPECT_FALSE(limiter.shuts_out("k"));

  fail_times(limiter, alone("k"), 10);
  EXPECT_TRUE(limiter.shuts_out("k"));
  limiter.note_success(alone("k"));
  EXPECT_FALSE(limiter.shuts_out("k"));
  EXPECT_EQ(limiter.retry_after(alone("k")), 0);
  fail_times(limiter, alone("k"), 9);
  EXPECT_FALSE(limiter.shuts_out("k"));  // success also forgot the earlier failures
}

TEST_F(RateLimiter, KeysAndLimitersCountApart) {
  AuthRateLimiter& lan = corvale::security::LAN_AUTH_LIMITER;
  AuthRateLimiter& admin = corvale::security::ADMIN_AUTH_LIMITER;
  fail_times(lan, alone("access:192.168.1.7"), 9);
  fail_times(lan, alone("display:192.168.1.7"), 9);
  EXPECT_FALSE(lan.shuts_out("access:192.168.1.7"));
  EXPECT_FALSE(lan.shuts_out("display:192.168.1.7"));
  fail_times(admin, alone("192.168.1.7"), 10);
  EXPECT_TRUE(admin.shuts_out("192.168.1.7"));
  EXPECT_FALSE(lan.shuts_out("192.168.1.7"));
  for (const char* key : {"access:192.168.1.7", "display:192.168.1.7"}) lan.note_success(alone(key));
  admin.note_success(alone("192.168.1.7"));
}

// The addresses of one network add up to a budget of their own: past it the network tries no
// password for the lock time, while what refuses a session (the client's own key) stays free
// for every address that did not fail itself.
TEST_F(RateLimiter, ANetworksAddressesTogetherHaveABudgetThatRefusesPasswordTriesOnly) {
  AuthRateLimiter limiter;
  ASSERT_EQ(limiter.network_max_failures(), 100);
  const std::string network = "access:fd00:8::/64";
  auto device = [&](int n) { return LimitKey{"access:fd00:8::" + std::to_string(n), network}; };
  const LimitKey phone = device(120), console = device(110);
  for (int i = 0; i < 10; ++i) limiter.note_failure(phone);
  EXPECT_TRUE(limiter.refuses_passwords(phone)) << "the phone's own tries";
  EXPECT_FALSE(limiter.refuses_passwords(console)) << "another device of the network keeps its tries";
  EXPECT_EQ(limiter.error_response(console, WRONG, LOCKED).second, 401);

  // Made-up addresses, one wrong password each, up to one short of the budget.
  for (int n = 1000; n < 1089; ++n) limiter.note_failure(device(n));
  EXPECT_FALSE(limiter.refuses_passwords(device(2000))) << "99 failures of the network";
  limiter.note_success(console);
  limiter.note_failure(device(1089));
  struct Case { const char* label; LimitKey key; bool password_refused; };
  for (const Case& c : std::initializer_list<Case>{
           {"a fresh address of the network", device(2000), true},
           {"the console that logged in before", console, true},
           {"the next network", {"access:fd00:9::1", "access:fd00:9::/64"}, false},
           {"the same network's display tries", {"display:fd00:8::2000", "display:fd00:8::/64"}, false},
           {"a forwarded client of that /64", {"access:fd00:8::/64", ""}, false},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(limiter.refuses_passwords(c.key), c.password_refused);
    auto [body, status] = limiter.error_response(c.key, WRONG, LOCKED);
    EXPECT_EQ(status, c.password_refused ? 429 : 401);
    EXPECT_EQ(body["retryAfter"], c.password_refused ? 3600 : 0);
  }
  EXPECT_FALSE(limiter.shuts_out(console.client)) << "the console's sessions are not refused";
  EXPECT_FALSE(limiter.shuts_out(device(1050).client)) << "nor those of an address that failed once";
  EXPECT_TRUE(limiter.shuts_out(phone.client));
  limiter.note_success(console);
  EXPECT_TRUE(limiter.refuses_passwords(console)) << "one login does not clear the network";

  advance(3600.0);
  EXPECT_FALSE(limiter.refuses_passwords(device(2000)));
  // Spread out over most of the lock time, the guesses still add up.
  for (int n = 0; n < 99; ++n) {
    limiter.note_failure(device(3000 + n));
    advance(30.0);
  }
  EXPECT_FALSE(limiter.refuses_passwords(device(4001)));
  limiter.note_failure(device(4000));
  EXPECT_TRUE(limiter.refuses_passwords(device(4001)));
  // Failures older than the lock time no longer count.
  advance(3600.0);
  for (int n = 0; n < 99; ++n) limiter.note_failure(device(5000 + n));
  advance(3600.0);
  limiter.note_failure(device(6000));
  EXPECT_FALSE(limiter.refuses_passwords(device(6001)));
}

TEST_F(RateLimiter, EmptyKeyIsNeverCountedOrLocked) {
  AuthRateLimiter limiter(1);
  const LimitKey empty;
  limiter.note_failure(empty);
  EXPECT_FALSE(limiter.refuses_passwords(empty));
  EXPECT_FALSE(limiter.shuts_out(empty.client));
  auto [body, status] = limiter.error_response(empty, WRONG);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(body["retryAfter"], 0);
  EXPECT_EQ(limiter.tracked_keys(), 0u);
}

TEST_F(RateLimiter, ConstructorValuesAreWholeAndAtLeastOne) {
  struct Case {
    double given;
    long long expected;
  };
  for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{2.9, 2}, Case{10, 10}}) {
    SCOPED_TRACE(c.given);
    AuthRateLimiter limiter(c.given, c.given, c.given, c.given);
    EXPECT_EQ(limiter.max_failures(), c.expected);
    EXPECT_EQ(limiter.window_seconds(), c.expected);
    EXPECT_EQ(limiter.lock_seconds(), c.expected);
    EXPECT_EQ(limiter.prune_interval_seconds(), c.expected);
  }
  AuthRateLimiter defaults;
  EXPECT_EQ(defaults.max_failures(), 10);
  EXPECT_EQ(defaults.window_seconds(), 60);
  EXPECT_EQ(defaults.lock_seconds(), 3600);
  EXPECT_EQ(defaults.prune_interval_seconds(), 300);
  // A one-failure limiter locks at the first failure.
  AuthRateLimiter strict(1);
  strict.note_failure(alone("k"));
  EXPECT_TRUE(strict.shuts_out("k"));
}

TEST_F(RateLimiter, FullCleanUpRunsAtMostEveryPruneInterval) {
  AuthRateLimiter limiter;
  limiter.note_failure(alone("a"));  // first call after creation: the clean-up runs (nothing to drop)
  limiter.note_failure(alone("b"));
  advance(100);
  limiter.note_failure(alone("c"));  // within 300 s: no clean-up, stale "a" and "b" stay
  EXPECT_EQ(limiter.tracked_keys(), 3u);
  advance(250);  // 350 s after the first clean-up; "a" and "b" are out of the window, "c" too
  limiter.note_failure(alone("d"));
  EXPECT_EQ(limiter.tracked_keys(), 1u);
  fail_times(limiter, alone("e"), 10);  // a running lock survives the clean-up
  advance(400);
  EXPECT_TRUE(limiter.shuts_out("e"));
  EXPECT_EQ(limiter.tracked_keys(), 1u);
}

TEST_F(RateLimiter, ConcurrentFailuresAreAllCounted) {
  AuthRateLimiter limiter(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] { fail_times(limiter, alone("shared"), 499); });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(limiter.shuts_out("shared"));
  fail_times(limiter, alone("shared"), 1);  // 999 so far
  EXPECT_FALSE(limiter.shuts_out("shared"));
  limiter.note_failure(alone("shared"));  // the thousandth
  EXPECT_TRUE(limiter.shuts_out("shared"));
}
