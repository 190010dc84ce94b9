/*
 * Checks how the first start creates the two Linux passwords, saves them as digests and shows
 * them, and how a saved file is verified against them. The verification tests write small settings
 * files and read them back. The start-up tests work on process-wide settings, digests and a save
 * hook, so they set these up before each step, and the first one puts its own changes back at the
 * end. Passwords are printed in clear only when the freshly made ones are handed to the print
 * function; otherwise it reports whether each is set.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "security/linux_credentials.h"
#include "security/password_digest.h"
#include "security/session_cookies.h"
#include "support/temp_dir.h"

using namespace corvale;
using namespace corvale::security;

namespace {
// Each call overwrites the same file in the directory, so finish checking one before writing the
// next. The stream is a temporary and closes at the end of its statement, so the file is complete
// when the path is returned.
std::filesystem::path settings_file(const TempDir& dir, const Json& value) {
  auto path = dir.path() / "corvale-store.json";
  std::ofstream(path) << json_dumps(value, {.indent = 1});
  return path;
}

// Turns the outcome into text: "" means the file was accepted, anything else is the message of the
// exception.
std::string failure(const std::filesystem::path& path, const GeneratedCredentials& credentials) {
  try {
    verify_saved_linux_credentials(path, credentials);
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}
}  // namespace

TEST(LinuxCredentials, VerifyReadsTheFileBack) {
  TempDir dir;
  EXPECT_THROW(verify_saved_linux_credentials(dir.path() / "missing.json", {}), std::system_error);
  EXPECT_EQ(failure(settings_file(dir, Json::array()), {}), "Invalid settings file");
  // A file that is readable but not an object gives ValueError, while a missing file and a
  // mismatch give system_error.
  EXPECT_THROW(verify_saved_linux_credentials(settings_file(dir, Json::array()), {}), ValueError);

  std::string access = _password_hash("access-password");
  std::string display = _password_hash("display-password");
  auto path = settings_file(dir, Json{{"network", {{"passwordHash", access}, {"displayPasswordHash", display}}}});
  EXPECT_EQ(failure(path, {}), "");
  // Listed in the opposite order to the file: roles are matched by name, not by position.
  EXPECT_EQ(failure(path, {{"displayPassword", "display-password"}, {"accessPassword", "access-password"}}), "");
  std::string wrong = failure(path, {{"accessPassword", "another-password"}, {"displayPassword", "display-password"}});
  EXPECT_EQ(wrong.rfind("Saved security credentials do not match", 0), 0u) << wrong;
  EXPECT_THROW(verify_saved_linux_credentials(path, {{"accessPassword", "another-password"}}), std::system_error);

  // Only the roles in the mapping are looked at.
  auto display_only = settings_file(dir, Json{{"network", {{"passwordHash", ""}, {"displayPasswordHash", display}}}});
  EXPECT_EQ(failure(display_only, {{"displayPassword", "display-password"}}), "");
  // A digest with another iteration count is normalised away.
  std::string old = replace_all(access, "$240000$", "$100000$");
  auto older = settings_file(dir, Json{{"network", {{"passwordHash", old}}}});
  // Relies on _password_hash writing "$240000$". With another count there the replacement changes
  // nothing, the digest still matches, and this check fails.
  EXPECT_NE(failure(older, {{"accessPassword", "access-password"}}), "");
}

TEST(LinuxCredentials, FirstStartGeneratesSavesAndPrintsOnce) {
  run_load_phase({});
  TempDir dir;
  // Has to be set before the hook runs, since the hook writes to this path and the test reads it
  // back.
  DATA_PATH = (dir.path() / "corvale-store.json").string();
  int saves = 0;
  SAVE_SETTINGS_STRICT = [&] {
    ++saves;
    std::ofstream(DATA_PATH) << json_dumps(CONFIG);
  };
  // With a settings file already there at the start, nothing is generated and nothing is saved.
  SETTINGS_FILE_ABSENT_AT_START = false;
  EXPECT_TRUE(initialize_linux_security_credentials().empty());
  EXPECT_EQ(saves, 0);

  SETTINGS_FILE_ABSENT_AT_START = true;
  GeneratedCredentials made = initialize_linux_security_credentials();
  // Stops the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].first, "accessPassword");
  EXPECT_EQ(made[1].first, "displayPassword");
  for (const auto& [role, password] : made) {
    EXPECT_EQ(password.size(), 20u);
    EXPECT_EQ(password.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos);
  }
  // Both passwords go out in a single save.
  EXPECT_EQ(saves, 1);
  // The new passwords are accepted at once, without loading the settings again.
  EXPECT_TRUE(access_password_matches(Json(made[0].second)));
  EXPECT_TRUE(display_password_matches(Json(made[1].second)));
  EXPECT_EQ(std::string(read_file(DATA_PATH)).find(made[0].second), std::string::npos);  // digests only

  ::testing::internal::CaptureStdout();
  print_linux_security_credentials(made, true);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(made[0].second), std::string::npos);
  EXPECT_NE(printed.find(made[1].second), std::string::npos);

  ::testing::internal::CaptureStdout();
  // An empty list stands for a later start: the password is reported as set but no longer shown.
  print_linux_security_credentials({}, true);
  std::string later = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(later.find(made[0].second), std::string::npos);
  EXPECT_NE(later.find("Access password (consoles): set"), std::string::npos);

  SETTINGS_FILE_ABSENT_AT_START = false;
  // The hook holds a reference to the local saves, so it must not outlive this test. The flag and
  // the digests are cleared too, as other tests in the process share them.
  SAVE_SETTINGS_STRICT = nullptr;
  ACCESS_PASSWORD_HASH.clear();
  DISPLAY_PASSWORD_HASH.clear();
}

// The start-up prints before the server takes the digests over from the settings: the state
// printed is the one of the loaded settings.
TEST(LinuxCredentials, LaterStartsPrintTheStateOfTheLoadedSettings) {
  run_load_phase({});
  // With both digests emptied, "set" can only come from CONFIG.
  ACCESS_PASSWORD_HASH.clear();
  DISPLAY_PASSWORD_HASH.clear();
  std::string digest = _password_hash("stored-password");
  struct Case { const char* name; Json network; const char* access; const char* display; };
  // A missing key and an empty digest both count as "not set".
  for (const Case& c : std::initializer_list<Case>{
           {"both stored", {{"passwordHash", digest}, {"displayPasswordHash", digest}}, "set", "set"},
           {"display only", {{"passwordHash", ""}, {"displayPasswordHash", digest}}, "not set", "set"},
           {"none", Json::object(), "not set", "not set"}}) {
    SCOPED_TRACE(c.name);
    {
      // The inner block releases the lock before the print call.
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG["network"] = c.network;
    }
    ::testing::internal::CaptureStdout();
    print_linux_security_credentials({}, true);
    // Compares the whole output, so any extra line fails the test too.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              std::string("[Security] Access password (consoles): ") + c.access +
                  "\n[Security] Display password (display pages): " + c.display + "\n");
  }
}
