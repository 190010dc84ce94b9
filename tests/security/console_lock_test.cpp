/*
 * Checks the rules of the console lease: one holder at a time, kept by heartbeats and lost after
 * 30 seconds without one. Nearly every step goes through update(), which takes a token and an
 * action and returns the resulting state, so the tests follow the lease by its revision. The
 * revision rises when the lease is taken, released, lapses or moves to another holder, and stays
 * put on a renewal or a refused action. Time comes from a function the tests control. The last
 * test covers the cookie that carries the token.
 */
#include <gtest/gtest.h>

#include "security/console_lock.h"

using namespace corvale;
using security::ConsoleLock;

namespace {
const std::string A(64, 'a');
const std::string B(64, 'b');

// The lock reads the time through this, so a Lease must not be copied or moved. now is declared
// first and so has its value before the lock is built.
struct Lease {
  double now = 100;
  ConsoleLock lock{[this] { return now; }};
};
}  // namespace

TEST(ConsoleLock, NewLeaseReportsFree) {
  Lease lease;
  Json state = lease.lock.update(A).json();
  // The instance differs on each run, so it is copied from the state into the expected text; the
  // checks below test its form.
  EXPECT_EQ(json_dumps(state), "{\"enabled\": true, \"locked\": false, \"mine\": false, \"revision\": 0, \"instance\": " +
                                   json_dumps(state["instance"]) + "}");
  std::string instance = state["instance"];
  EXPECT_EQ(instance.size(), 16u);
  EXPECT_EQ(instance.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(ConsoleLock().update().instance, instance);  // new at every start
}

TEST(ConsoleLock, TakeRenewReleaseAndLapse) {
  Lease lease;
  auto a = lease.lock.update(A, "lock");
  EXPECT_TRUE(a.locked && a.mine);
  EXPECT_EQ(a.revision, 1);
  auto b = lease.lock.update(B, "lock");
  EXPECT_TRUE(b.locked && !b.mine);
  EXPECT_EQ(b.revision, 1);
  EXPECT_FALSE(lease.lock.allowed(B));
  EXPECT_FALSE(lease.lock.allowed(""));
  EXPECT_TRUE(lease.lock.allowed(A));

  lease.now += 29;
  EXPECT_EQ(lease.lock.update(A, "heartbeat").revision, 1);  // renewal keeps the revision
  lease.now += 29;
  // 58 seconds after the lease was taken but only 29 after the heartbeat, so it still holds.
  EXPECT_TRUE(lease.lock.update().locked);
  EXPECT_EQ(lease.lock.update(B, "release").revision, 1);  // not the holder: nothing
  lease.now += 1;                                          // exactly 30 s after the renewal
  auto lapsed = lease.lock.update(B);
  EXPECT_FALSE(lapsed.locked);
  EXPECT_EQ(lapsed.revision, 2);
  EXPECT_FALSE(lease.lock.update(A, "heartbeat").locked);  // a heartbeat does not take it back

  auto taken = lease.lock.update(B, "lock");
  EXPECT_TRUE(taken.mine);
  EXPECT_EQ(taken.revision, 3);
  lease.now += 30;
  // B held it at revision 3. The lapse makes it 4 and A's take makes it 5.
  EXPECT_EQ(lease.lock.update(A, "lock").revision, 5);  // lapse and take in one call
  EXPECT_EQ(lease.lock.update(A, "release").revision, 6);
  EXPECT_FALSE(lease.lock.update(A).locked);
}

TEST(ConsoleLock, TakeoverNeedsTheCurrentPairAndEmptyTokensNeverAct) {
  Lease lease;
  auto held = lease.lock.update(A, "lock");
  // held.revision is 1, so this passes 0: an outdated revision leaves A as the holder.
  auto stale = lease.lock.update(B, "takeover", std::pair{held.instance, held.revision - 1});
  EXPECT_FALSE(stale.mine);
  EXPECT_EQ(stale.revision, 1);
  auto moved = lease.lock.update(B, "takeover", std::pair{held.instance, held.revision});
  EXPECT_TRUE(moved.mine);
  EXPECT_EQ(moved.revision, 2);
  // The pair is the current one at this point, so the empty token alone accounts for each refusal.
  for (const char* action : {"lock", "heartbeat", "release", "takeover"})
    EXPECT_FALSE(lease.lock.update("", action, std::pair{held.instance, 2}).mine) << action;
  EXPECT_TRUE(lease.lock.update(B).mine);
}

TEST(ConsoleLock, CookieHeader) {
  std::string fresh = security::console_lock::cookie_header("/church/", false);
  ASSERT_EQ(fresh.substr(0, 16), "corvale_console=");
  // The name and "=" take 16 characters and the token 64, so the attributes start at 80.
  std::string token = fresh.substr(16, 64);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fresh.substr(80), "; Path=/church/; HttpOnly; SameSite=Strict");
  EXPECT_NE(security::console_lock::cookie_header("/", false).substr(16, 64), token);
  // A token passed in is reused as it is; without one, each call above made a new one.
  EXPECT_EQ(security::console_lock::cookie_header("/", true, A),
            "corvale_console=" + A + "; Path=/; HttpOnly; SameSite=Strict; Secure");
}
