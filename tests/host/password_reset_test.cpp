/*
 * Runs the offline password reset on a settings file under the fixture's temporary directory and
 * reads the bytes back afterwards. The cases store a text, call the host function, then compare
 * the returned plain passwords with the digests now in the file. Refused or failed runs must leave
 * the text unchanged. The instance locks belong to the whole test process, so they are released
 * between cases and before a child process needs one.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "common/errors.h"
#include "host/instance_locks.h"
#include "host/password_reset.h"
#include "host_support.h"
#include "security/password_digest.h"

using namespace corvale;
using namespace corvale::testing_host;
namespace fs = std::filesystem;

namespace {

bool letters_and_digits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); });
}

}  // namespace

class PasswordReset : public HostFiles {
 protected:
  // The two digests are function-local statics, so they are computed in the first case that runs
  // and copied into the members for later ones. The path depends on tmp(), so the base set-up has
  // to come first.
  void SetUp() override {
    HostFiles::SetUp();
    path_ = (tmp() / "instances/12000/corvale-store.json").string();
    // Slow digests, made once for all cases.
    static const std::string access = security::_password_hash("old-access-1");
    static const std::string admin = security::_password_hash("old-admin-12");
    old_access_ = access;
    old_admin_ = admin;
  }
  // A reset leaves the data lock with this process. It is given back before the base class clears
  // up, so that the next case starts without it.
  void TearDown() override {
    host::_release_instance_locks();
    HostFiles::TearDown();
  }
  // The explicit chmod makes the mode exact whatever the umask is, which the cases that compare
  // modes and owners depend on.
  void store(const std::string& text, mode_t mode = 0600) {
    write_text(path_, text);
    ::chmod(path_.c_str(), mode);
  }
  // Only for a file that holds valid JSON: the parse result is dereferenced without a check.
  Json saved() const { return *json_parse(read_text(path_)); }

  std::string path_;
  std::string old_access_;
  std::string old_admin_;
};

TEST_F(PasswordReset, AllGivesThreeNewPasswordsAndKeepsTheRestInPlace) {
  // The sections stand in neither alphabetical nor normalised order, so a rewrite that sorts or
  // regroups them shows up below. Port 0 and the unknown member "extra" are there to be
  // normalised.
  Json original{{"favorites", {{"items", {"约翰福音 3:16"}}}},
                {"network", {{"port", 0}, {"lan", true}, {"extra", 1}, {"passwordHash", old_access_}}},
                {"display", {{"fontSize", 48}}},
                {"adminSecurity", {{"passwordHash", old_admin_}, {"settingsProtection", true}}},
                {"meetingFlow", Json::array()}};
  // Mode 0640 differs from the helper's 0600, so finding it again afterwards shows that the old
  // file's mode was carried over. The input indentation of 2 likewise differs from the 1 expected
  // in the output.
  store(original.dump(2), 0640);
  Json credentials = host::_reset_linux_passwords(path_, "all");

  std::vector<std::string> keys;
  for (auto& [key, value] : credentials.items()) {
    keys.push_back(key);
    EXPECT_EQ(value.get<std::string>().size(), 20u);
    EXPECT_TRUE(letters_and_digits(value.get<std::string>()));
  }
  // Json keeps insertion order, so this also fixes the order in which the credentials are
  // reported.
  EXPECT_EQ(keys, (std::vector<std::string>{"accessPassword", "displayPassword", "adminPassword"}));

  Json data = saved();
  std::vector<std::string> order;
  for (auto& [key, value] : data.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"favorites", "network", "display", "adminSecurity", "meetingFlow"}));
  EXPECT_EQ(data["favorites"], original["favorites"]);
  EXPECT_EQ(data["display"], original["display"]);
  EXPECT_EQ(data["network"]["port"], 12000);  // normalised: the extra member is gone
  EXPECT_FALSE(data["network"].contains("extra"));
  EXPECT_EQ(data["adminSecurity"]["settingsProtection"], true);
  EXPECT_TRUE(security::_verify_password(credentials["accessPassword"].get<std::string>(), data["network"]["passwordHash"]));
  EXPECT_TRUE(security::_verify_password(credentials["displayPassword"].get<std::string>(), data["network"]["displayPasswordHash"]));
  EXPECT_TRUE(security::_verify_password(credentials["adminPassword"].get<std::string>(), data["adminSecurity"]["passwordHash"]));
  // The first half of a decoded digest is its salt. Comparing salts shows that the digests do not
  // share one, which unequal digests alone would not prove.
  auto salt = [](const Json& digest) { return security::_decode_password_hash(digest).first; };
  EXPECT_NE(salt(data["network"]["passwordHash"]), salt(data["network"]["displayPasswordHash"]));
  EXPECT_NE(salt(data["network"]["passwordHash"]), salt(data["adminSecurity"]["passwordHash"]));

  // Compares the raw text with a fresh dump of the parsed data, so a difference in spacing or
  // escaping fails even when the values agree.
  EXPECT_EQ(read_text(path_), json_dumps(data, {.indent = 1}));  // indentation 1, Chinese unescaped
  EXPECT_NE(read_text(path_).find("约翰福音"), std::string::npos);
  EXPECT_EQ(mode_of(path_), 0640u);
  for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path()))
    EXPECT_EQ(entry.path().filename(), "corvale-store.json");  // no temporary left
}

TEST_F(PasswordReset, OneTargetNormalisesButKeepsTheOtherDigests) {
  // The malformed display digest is the target here, so it is simply replaced. The access digest
  // is valid and must survive unchanged.
  store(Json{{"network", {{"passwordHash", old_access_}, {"displayPasswordHash", "pbkdf2_sha256$1$bad"}}}}.dump());
  Json credentials = host::_reset_linux_passwords(path_, "display");
  EXPECT_EQ(credentials.size(), 1u);
  ASSERT_TRUE(credentials.contains("displayPassword"));
  Json data = saved();
  EXPECT_EQ(data["network"]["passwordHash"], old_access_);
  EXPECT_TRUE(security::_verify_password(credentials["displayPassword"].get<std::string>(), data["network"]["displayPasswordHash"]));
  // The missing section is added after network, normalised and without a digest.
  EXPECT_EQ(data["adminSecurity"], (Json{{"passwordHash", ""}, {"settingsProtection", false}}));

  // Now the malformed digest is not the target. Normalising empties it instead of keeping text
  // that could never verify, while the valid administrator digest stays.
  store(Json{{"network", {{"displayPasswordHash", "not a digest"}}}, {"adminSecurity", {{"passwordHash", old_admin_}}}}.dump());
  credentials = host::_reset_linux_passwords(path_, "access");
  EXPECT_EQ(credentials.size(), 1u);
  data = saved();
  EXPECT_EQ(data["network"]["displayPasswordHash"], "");
  EXPECT_EQ(data["adminSecurity"]["passwordHash"], old_admin_);
  EXPECT_TRUE(security::_verify_password(credentials["accessPassword"].get<std::string>(), data["network"]["passwordHash"]));

  // From an empty object both sections are created, network first, although only the administrator
  // password was asked for.
  store("{}");
  credentials = host::_reset_linux_passwords(path_, "admin");
  data = saved();
  EXPECT_EQ(credentials.begin().key(), "adminPassword");
  std::vector<std::string> order;
  for (auto& [key, value] : data.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"network", "adminSecurity"}));
}

// Targets are matched exactly, so "ALL" and "Access" are refused like any unknown word. A list or
// a string is valid JSON but no settings object, and gets the other message.
TEST_F(PasswordReset, RefusalsLeaveTheFileAsItWas) {
  struct Case { std::string content; std::string target; std::string error; };
  for (const Case& c : std::initializer_list<Case>{
         {"{}", "ALL", "unknown password target"},
         {"{}", "Access", "unknown password target"},
         {"{}", "pin", "unknown password target"},
         {"{}", "", "unknown password target"},
         {"[]", "all", "invalid settings file"},
         {"\"text\"", "all", "invalid settings file"}}) {
    SCOPED_TRACE(c.content + " " + c.target);
    store(c.content);
    try {
      host::_reset_linux_passwords(path_, c.target);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    EXPECT_EQ(read_text(path_), c.content);
  }
  store("{not json");
  EXPECT_THROW(host::_reset_linux_passwords(path_, "all"), ValueError);
  EXPECT_EQ(read_text(path_), "{not json");
  // A missing file is a system error, not a ValueError, so callers can tell it from bad content.
  fs::remove(path_);
  EXPECT_THROW(host::_reset_linux_passwords(path_, "all"), std::system_error);
}

TEST_F(PasswordReset, FailedWriteKeepsTheOldFile) {
  // The padding makes the text a little over 4000 bytes, well beyond the 1024-byte limit set
  // below, and the reset has to carry it into the new file.
  store(R"({"network": {}, "padding": ")" + std::string(4000, 'x') + R"("})");
  std::string before = read_text(path_);
  // A file-size limit stops the write even for root.
  int status = in_child([&] {
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // fail with an error that the reset can report. Signal and limit affect a whole process, hence
    // the child.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      host::_reset_linux_passwords(path_, "access");
      return 1;
    } catch (const std::system_error&) {
      return 0;
    }
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_text(path_), before);
  // A partly written temporary must be gone too, not only the old text intact.
  for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path()))
    EXPECT_EQ(entry.path().filename(), "corvale-store.json");
}

TEST_F(PasswordReset, OwnerAndGroupAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can give a file to another account";
  store("{}", 0640);
  // User and group differ from each other, so mixing them up would be noticed.
  ASSERT_EQ(::chown(path_.c_str(), 4321, 4322), 0);
  host::_reset_linux_passwords(path_, "access");
  struct stat info{};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(PasswordReset, ReadBackMustMatchEveryNewPassword) {
  store(Json{{"network", {{"passwordHash", old_access_}}}, {"adminSecurity", {{"passwordHash", old_admin_}}}}.dump());
  EXPECT_NO_THROW(host::verify_saved_credentials(path_, {{"accessPassword", "old-access-1"}, {"adminPassword", "old-admin-12"}}));
  // One wrong password, one for a digest the file lacks, and one that is right for access but
  // given for the administrator: each password is checked against its own digest only.
  for (const Json& credentials : {Json{{"accessPassword", "wrong-password"}}, Json{{"displayPassword", "old-access-1"}},
                                  Json{{"adminPassword", "old-access-1"}}}) {
    SCOPED_TRACE(credentials.dump());
    try {
      host::verify_saved_credentials(path_, credentials);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Saved security credentials do not match");
    }
  }
  store("[]");
  try {
    host::verify_saved_credentials(path_, {{"accessPassword", "old-access-1"}});
    ADD_FAILURE() << "no failure";
  } catch (const ValueError& error) {
    EXPECT_EQ(std::string(error.what()), "Invalid settings file");
  }
}

TEST_F(PasswordReset, StartUpStepsRefuseWithTheirMessages) {
  auto outcome = host::run_offline_password_reset(path_, "all");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.error, "The instance settings file does not exist: " + path_);

  store("[]");
  outcome = host::run_offline_password_reset(path_, "all");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.error, "Unable to reset the password: invalid settings file");
  // The child below must be able to take the data lock, so whatever the earlier calls left with
  // this process is released first.
  host::_release_instance_locks();

  store("{}");
  {
    // The child holds the instance while the reset is tried. The enclosing block limits its
    // lifetime, and the reset after the block needs the lock to be free again.
    HoldingChild running([&] { return host::enforce_data_instance(path_); });
    ASSERT_TRUE(running.ready());
    outcome = host::run_offline_password_reset(path_, "all");
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.error, "Stop the selected instance before resetting its password.");
    EXPECT_EQ(read_text(path_), "{}");
  }

  outcome = host::run_offline_password_reset(path_, "access");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.error, "");
  ASSERT_TRUE(outcome.credentials.contains("accessPassword"));
  EXPECT_TRUE(security::_verify_password(outcome.credentials["accessPassword"].get<std::string>(), saved()["network"]["passwordHash"]));
  // The data lock stays with the resetting process.
  EXPECT_EQ(in_child([&] { return host::enforce_data_instance(path_) ? 1 : 0; }), 0);
}
