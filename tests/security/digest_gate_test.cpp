#include "security/digest_gate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/held_digests.h"
#include "support/time_limit.h"

using corvale::time_limit;
using corvale::security::DigestGate;
using corvale::testing::HeldDigests;

namespace {

// A stand-in for the slow digest that notes the passwords in the order they are derived; a
// password "fails" makes it throw.
struct NotedDerivations {
  std::string operator()(std::string_view password, std::string_view salt) {
    if (password == "fails") throw std::runtime_error("no digest");
    std::lock_guard guard(lock);
    order.emplace_back(password);
    return std::string(salt) + "/" + std::string(password);
  }
  std::mutex lock;
  std::vector<std::string> order;
};

}  // namespace

// A check that waits for a place under a flood of guesses waits only for those that asked
// before it: the places go in the order asked.
TEST(DigestGate, PlacesGoInTheOrderAsked) {
  NotedDerivations noted;
  DigestGate gate(1, std::ref(noted));
  HeldDigests held(gate);
  std::vector<std::thread> askers;
  bool one_by_one = true;
  for (int i = 0; i < 5; ++i) {
    askers.emplace_back([&gate, i] { gate.derive("password-" + std::to_string(i), "salt"); });
    one_by_one = one_by_one && gate.wait_for_callers_for_tests(i + 1, time_limit(10));
  }
  held.release();
  for (std::thread& asker : askers) asker.join();
  ASSERT_TRUE(one_by_one) << "not every check was asked for";
  EXPECT_EQ(noted.order, (std::vector<std::string>{"password-0", "password-1", "password-2", "password-3", "password-4"}));
  EXPECT_EQ(gate.derive("password-0", "other salt"), "other salt/password-0");
}

// A derivation that fails fails for every check that waited for it, and gives its place back:
// the next one is made.
TEST(DigestGate, AFailedDerivationFailsEveryoneWhoWaitedAndFreesItsPlace) {
  NotedDerivations noted;
  DigestGate gate(1, std::ref(noted));
  constexpr int TOGETHER = 3;
  int failed = 0;
  {
    HeldDigests held(gate);
    std::mutex lock;
    std::vector<std::thread> askers;
    for (int i = 0; i < TOGETHER; ++i)
      askers.emplace_back([&] {
        try {
          gate.derive("fails", "salt");
        } catch (const std::runtime_error&) {
          std::lock_guard guard(lock);
          ++failed;
        }
      });
    bool together = gate.wait_for_callers_for_tests(TOGETHER, time_limit(10));
    held.release();
    for (std::thread& asker : askers) asker.join();
    ASSERT_TRUE(together) << "not every check was asked for";
    EXPECT_EQ(held.derivations(), 1);
  }
  EXPECT_EQ(failed, TOGETHER);
  EXPECT_EQ(gate.derive("works", "salt"), "salt/works");
}

// The process stops: the derivation under way ends as it would, the checks still waiting for a
// place, and every later one, fail at once instead of keeping their requests until the end.
TEST(DigestGate, AClosedGateRefusesWhatHasNotStartedAndLetsTheRunningOneEnd) {
  NotedDerivations noted;
  DigestGate gate(1, std::ref(noted));
  HeldDigests held(gate);
  std::string running;
  std::vector<std::string> refused(3);
  std::thread first([&] { running = gate.derive("first", "salt"); });
  ASSERT_TRUE(held.wait_running(1, time_limit(10)));
  std::vector<std::thread> waiting;
  for (int i = 0; i < 3; ++i)
    waiting.emplace_back([&, i] {
      try {
        gate.derive("waiting-" + std::to_string(i), "salt");
      } catch (const std::runtime_error& error) {
        refused[static_cast<std::size_t>(i)] = error.what();
      }
    });
  ASSERT_TRUE(gate.wait_for_callers_for_tests(4, time_limit(10)));
  gate.close();
  for (std::thread& asker : waiting) asker.join();
  EXPECT_EQ(refused, std::vector<std::string>(3, "the server is stopping"));
  held.release();
  first.join();
  EXPECT_EQ(running, "salt/first");
  EXPECT_THROW(gate.derive("later", "salt"), std::runtime_error);
  EXPECT_EQ(noted.order, std::vector<std::string>{"first"});
}

// What the caller that made a digest keeps of it (a matched password) is there before the
// derivation ends: a check of the same password that comes while it is being kept waits for it
// instead of making the digest again, and gets the same digest.
TEST(DigestGate, ACheckThatComesWhileTheDigestIsKeptSharesIt) {
  NotedDerivations noted;
  DigestGate gate(2, std::ref(noted));
  std::string late;
  std::thread later;
  bool late_waited = false;
  std::string made = gate.derive("password", "salt", [&](const std::string& digest) {
    EXPECT_EQ(digest, "salt/password");
    later = std::thread([&] { late = gate.derive("password", "salt"); });
    late_waited = gate.wait_for_callers_for_tests(2, time_limit(10));
  });
  later.join();
  EXPECT_TRUE(late_waited) << "the later check never came";
  EXPECT_EQ(made, "salt/password");
  EXPECT_EQ(late, "salt/password");
  EXPECT_EQ(noted.order, std::vector<std::string>{"password"}) << "the later check made the digest again";
}
