// The password checks of requests that arrive together, as the handler makes them: wrong
// passwords that share one slow digest still count one failure each, and while slow digests
// take every place, a request that needs none (a session cookie, a password already matched,
// this computer) passes without waiting for one.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "security/digest_gate.h"
#include "security/password_digest.h"
#include "security/session_cookies.h"
#include "support/held_digests.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// A GET of the display bootstrap from `peer` with `headers`, its head read.
std::unique_ptr<ParsedRequest> bootstrap(std::vector<std::string> headers, const std::string& peer = "127.0.0.1") {
  return std::make_unique<ParsedRequest>(request_text("GET", "/api/display/bootstrap", std::move(headers)), peer);
}

}  // namespace

TEST(HeaderPasswordChecks, WrongPasswordsThatShareOneSlowDigestEachCountForTheLimiter) {
  HandlerEnvironment env;
  DISPLAY_PASSWORD_HASH = security::_password_hash("display-pw-3");
  const int tries = static_cast<int>(security::LAN_AUTH_LIMITER.max_failures());
  std::vector<std::unique_ptr<ParsedRequest>> requests;
  for (int i = 0; i < tries; ++i) requests.push_back(bootstrap(proxied({"X-Display-Key: Wrong-display-3"}, "203.0.113.44")));
  const std::string client = requests[0]->handler._client_limit_key().prefixed("display:").client;
  HeldDigests held;
  std::atomic<int> let_in = 0;
  std::vector<std::thread> checks;
  for (auto& request : requests) checks.emplace_back([&] { let_in += request->handler._display_authorized(); });
  bool together = security::DIGEST_GATE.wait_for_callers_for_tests(tries, time_limit(10));
  held.release();
  for (std::thread& check : checks) check.join();
  ASSERT_TRUE(together) << "not every check was asked for";
  ASSERT_EQ(held.derivations(), 1) << "the checks did not share one digest";
  EXPECT_EQ(let_in, 0);
  EXPECT_TRUE(security::LAN_AUTH_LIMITER.shuts_out(client)) << "the client's " << tries << " wrong passwords";
}

TEST(HeaderPasswordChecks, ARequestThatNeedsNoSlowDigestNeverWaitsForOne) {
  HandlerEnvironment env;
  DISPLAY_PASSWORD_HASH = security::_password_hash("display-pw-4");
  ACCESS_PASSWORD_HASH = security::_password_hash("access-pw-4");
  // Each password has matched once before.
  ASSERT_TRUE(bootstrap(proxied({"X-Display-Key: display-pw-4"}, "203.0.113.45"))->handler._display_authorized());
  ASSERT_TRUE(bootstrap(proxied({"X-Access-Key: access-pw-4"}, "203.0.113.45"))->handler._access_authenticated());
  const std::string cookie = "Cookie: " + std::string(DISPLAY_COOKIE_NAME) + "=" +
                             security::cookie_token(security::display_cookie_header(DISPLAY_PASSWORD_HASH.load()));

  // Guesses that take every place of the gate, and one more that waits for a place.
  HeldDigests held;
  const int places = security::DIGEST_GATE.places();
  std::vector<std::unique_ptr<ParsedRequest>> guesses;
  for (int i = 0; i <= places; ++i)
    guesses.push_back(bootstrap(proxied({"X-Display-Key: Guess-number-" + std::to_string(i)}, "203.0.113." + std::to_string(50 + i))));
  std::vector<std::thread> guessing;
  for (auto& guess : guesses) guessing.emplace_back([&] { guess->handler._display_authorized(); });
  bool full = security::DIGEST_GATE.wait_for_callers_for_tests(places + 1, time_limit(10)) &&
              held.wait_running(places, time_limit(10));

  struct Case {
    const char* label;
    std::vector<std::string> headers;
    bool display;  // the display check, else the access check
  };
  const std::vector<Case> cases{
      {"a display session cookie", proxied({cookie}, "203.0.113.46"), true},
      {"a display password already matched", proxied({"X-Display-Key: display-pw-4"}, "203.0.113.47"), true},
      {"an access password already matched", proxied({"X-Access-Key: access-pw-4"}, "203.0.113.48"), false},
      {"a console on this computer", {}, false},
  };
  std::vector<std::future<bool>> passed;
  for (const Case& c : cases)
    passed.push_back(std::async(std::launch::async, [&c] {
      std::unique_ptr<ParsedRequest> request = bootstrap(c.headers);
      return c.display ? request->handler._display_authorized() : request->handler._access_authenticated();
    }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                               std::chrono::duration<double>(time_limit(5)));
  std::vector<bool> in_time;
  for (std::future<bool>& check : passed) in_time.push_back(check.wait_until(deadline) == std::future_status::ready);
  held.release();
  for (std::thread& guess : guessing) guess.join();
  ASSERT_TRUE(full) << "the guesses did not fill the gate";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_TRUE(in_time[i]) << "waited behind the slow digests";
    EXPECT_TRUE(passed[i].get());
  }
  EXPECT_EQ(held.derivations(), places + 1) << "only the guesses made a slow digest";
}
