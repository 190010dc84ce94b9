// The newcomer password against the other roles' passwords, and the limit on asking. Digests
// are slow by design, so each case checks as few passwords as it needs.
#include <gtest/gtest.h>

#include <mutex>

#include "core/load_phase.h"
#include "core/records.h"
#include "security/auth_rate_limiter.h"
#include "security/newcomer_password_check.h"
#include "security/password_digest.h"

using namespace corvale;
using namespace corvale::security;

namespace {

constexpr const char* _REMOTE = "203.0.113.20";

class NewcomerPasswordCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    forget_counts();
    static const std::string access = _password_hash("access-pw1");
    static const std::string display = _password_hash("display-pw1");
    static const std::string admin = _password_hash("admin-pw1");
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["network"]["passwordHash"] = access;
    CONFIG["network"]["displayPasswordHash"] = display;
    CONFIG["adminSecurity"] = Json{{"passwordHash", admin}};
  }
  void TearDown() override { forget_counts(); }
  static void forget_counts() { LAN_AUTH_LIMITER.note_success({std::string("access:") + _REMOTE, ""}); }
};

TEST_F(NewcomerPasswordCheckTest, AnyOtherRolesPasswordConflicts) {
  for (const char* password : {"access-pw1", "display-pw1", "admin-pw1"}) EXPECT_TRUE(password_conflicts(password)) << password;
  EXPECT_FALSE(password_conflicts("newcomer-pw1"));
  // The digests stored at the moment of the call decide; a malformed one matches nothing.
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["adminSecurity"] = Json{{"passwordHash", "pbkdf2_sha256$1$broken"}};
  }
  EXPECT_FALSE(password_conflicts("admin-pw1"));
}

TEST_F(NewcomerPasswordCheckTest, RemoteAskersAreCountedAndLockedOut) {
  NewcomerPasswordCheck remote({_REMOTE, ""});
  const LimitKey key{std::string("access:") + _REMOTE, ""};
  for (int i = 0; i < 9; ++i) LAN_AUTH_LIMITER.note_failure(key);
  EXPECT_FALSE(remote("newcomer-pw1"));
  EXPECT_FALSE(remote.refusal()) << "a miss is not counted";
  EXPECT_TRUE(remote("access-pw1"));
  std::optional<Json> refusal = remote.refusal();
  ASSERT_TRUE(refusal) << "the tenth failure locks";
  EXPECT_EQ((*refusal)["ok"], false);
  EXPECT_EQ((*refusal)["error"], "失败次数过多，已锁定 1 小时");
  EXPECT_GT((*refusal)["retryAfter"].get<long long>(), 0);
  // A direct local request is never counted nor refused; another address is not affected.
  NewcomerPasswordCheck local(LimitKey{});
  EXPECT_TRUE(local("access-pw1"));
  EXPECT_FALSE(local.refusal());
  EXPECT_FALSE(NewcomerPasswordCheck({"203.0.113.5", ""}).refusal());
}

}  // namespace
