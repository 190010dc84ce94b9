/*
 * Checks that the session store accepts a token only with the scope and credential it was issued
 * for, until it expires or is revoked. The tests drive time through a wall clock they move by hand
 * and compare the saved file byte for byte, so expiry, rewriting and reloading need no waiting. A
 * store given a path with configure() writes its changes there, and one without a path works from
 * memory. Later tests feed it full stores, failing writes and malformed files, and pin what stays
 * valid, what is thrown and what is printed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "common/errors.h"
#include "security/auth_sessions.h"
#include "support/temp_dir.h"

using namespace corvale;
using security::AuthSessions;

namespace {

// Wall time under the test's control.
struct WallClock {
  double now = 1'700'000'000.0;
  WallClock() {
    // The source captures this, so the object has to stay where it was built. The destructor
    // installs an empty function in its place, since the clock is shared by the whole process and
    // would otherwise read a dead object in the next test.
    Clock::set_wall_source([this] { return now; });
  }
  ~WallClock() { Clock::set_wall_source({}); }
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The expiry is pasted in unquoted, so a caller can pass a number, NaN, 1e400 or, with its own
// quotes, a text.
std::string record(const std::string& name, const std::string& expires, const std::string& scope = "access") {
  return "\"" + name + "\": {\"scope\": \"" + scope + "\", \"credential\": \"c\", \"expires\": " + expires + "}";
}

// Captures standard output while alive.
struct StdoutCapture {
  StdoutCapture() { ::testing::internal::CaptureStdout(); }
  // Reading also ends the capture, so call this once per object. gtest allows one stdout capture
  // at a time, and one left open makes the next start fail.
  std::string text() { return ::testing::internal::GetCapturedStdout(); }
};

}  // namespace

TEST(AuthSessions, IssueValidRevokeAndTheFileForm) {
  WallClock clock;
  TempDir dir;
  auto file = dir.path() / "corvale-store.sessions.json";
  AuthSessions sessions;
  sessions.configure(file);
  EXPECT_FALSE(std::filesystem::exists(file));  // a first start writes nothing

  std::string token = sessions.issue("access", "digest-1", 604800);
  // 32 bytes are 256 bits, which take 43 characters at 6 bits each when base64 goes without
  // padding.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_TRUE(sessions.valid(token, "access", "digest-1"));
  EXPECT_FALSE(sessions.valid(token, "display", "digest-1"));  // another scope
  EXPECT_FALSE(sessions.valid(token, "access", "digest-2"));   // the password changed
  EXPECT_FALSE(sessions.valid(token + "x", "access", "digest-1"));

  std::string text = read_text(file);
  std::string key = AuthSessions::_digest(token);
  // Neither the token nor the credential appears in the file, only their digests. The expiry is
  // 1700000000 + 604800, written as a float with ".0".
  EXPECT_EQ(text, "{\"" + key + "\": {\"scope\": \"access\", \"credential\": \"" + AuthSessions::_digest("digest-1") +
                      "\", \"expires\": 1700604800.0}}");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode; what remains must be read and write for the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A restart reads the session back.
  AuthSessions restarted;
  restarted.configure(file);
  EXPECT_TRUE(restarted.valid(token, "access", "digest-1"));

  // Empty and unknown tokens in the list are passed over and do not keep the real one from being
  // removed.
  restarted.revoke({"", "unknown-token", token});
  EXPECT_FALSE(restarted.valid(token, "access", "digest-1"));
  EXPECT_EQ(read_text(file), "{}");
}

TEST(AuthSessions, LifetimesAndRefusedArguments) {
  WallClock clock;
  AuthSessions sessions;  // not configured: memory only
  // lives is the lifetime really granted, in whole seconds: 90.9 is cut to 90, while 0, -5 and 0.5
  // are raised to 1.
  struct Case {
    double max_age;
    double lives;
  };
  for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{0.5, 1}, Case{90.9, 90}}) {
    SCOPED_TRACE(c.max_age);
    std::string token = sessions.issue("display", "cred", c.max_age);
    clock.now += c.lives - 0.001;
    EXPECT_TRUE(sessions.valid(token, "display", "cred"));
    clock.now += 0.001;  // expiry equal to now is dead
    EXPECT_FALSE(sessions.valid(token, "display", "cred"));
  }
  // A scope that is not accepted and an empty credential are refused with the same message.
  for (auto [scope, credential] : {std::pair{"console", "cred"}, std::pair{"access", ""}}) {
    try {
      sessions.issue(scope, credential, 60);
      ADD_FAILURE() << "issued for " << scope;
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "Missing session credentials");
    }
  }
  // Tokens of impossible length give false, not an exception.
  EXPECT_FALSE(sessions.valid(std::string(129, 'a'), "display", "cred"));
  EXPECT_FALSE(sessions.valid("", "display", "cred"));
}

TEST(AuthSessions, AtMostMaxSessionsLiveOnes) {
  WallClock clock;
  AuthSessions sessions;
  std::string first = sessions.issue("access", "cred", 10);
  // Starts at 1 because the first session already takes a place. The loop fills the store to
  // exactly MAX_SESSIONS.
  for (std::size_t i = 1; i < AuthSessions::MAX_SESSIONS; ++i) sessions.issue("access", "cred", 1000);
  // A full store refuses the new session; it does not push out a live one.
  EXPECT_THROW(sessions.issue("access", "cred", 1000), ValueError);
  clock.now += 10;  // the first one expires and makes room
  std::string next = sessions.issue("access", "cred", 1000);
  EXPECT_TRUE(sessions.valid(next, "access", "cred"));
  EXPECT_FALSE(sessions.valid(first, "access", "cred"));
  EXPECT_EQ(sessions.size(), AuthSessions::MAX_SESSIONS);
}

TEST(AuthSessions, FailedWriteChangesNothing) {
  WallClock clock;
  TempDir dir;
  auto file = dir.path() / "corvale-store.sessions.json";
  AuthSessions sessions;
  sessions.configure(file);
  std::string kept = sessions.issue("access", "cred", 1000);
  // The saved file has to go first, as a directory cannot be created over it.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // a folder in the way makes every write fail
  EXPECT_ANY_THROW(sessions.issue("access", "cred", 1000));
  EXPECT_ANY_THROW(sessions.revoke({kept}));
  EXPECT_TRUE(sessions.valid(kept, "access", "cred"));  // the logout failed: still valid
  // Still one: the session whose write failed was not left behind in memory.
  EXPECT_EQ(sessions.size(), 1u);
}

TEST(AuthSessions, ExpiredRecordsLeaveAtTheNextChange) {
  WallClock clock;
  TempDir dir;
  auto file = dir.path() / "s.json";
  // Well formed but 100 million seconds in the past, so the file loads without a warning and the
  // record just does not count.
  std::string expired_only = "{" + record(std::string(64, 'a'), "1600000000.5") + "}";
  write_text(file, expired_only);
  AuthSessions sessions;
  sessions.configure(file);
  EXPECT_EQ(sessions.size(), 0u);
  sessions.revoke({"unknown"});  // nothing changed: the file stays as it is
  EXPECT_EQ(read_text(file), expired_only);

  std::string token = sessions.issue("access", "cred", 10);
  clock.now += 10;
  // An empty list still rewrites the file when a session has expired since the last write, unlike
  // the call above, which had nothing to drop.
  sessions.revoke({});  // the session expired meanwhile: dropped from the file
  EXPECT_EQ(read_text(file), "{}");
  EXPECT_FALSE(sessions.valid(token, "access", "cred"));
}

TEST(AuthSessions, InvalidFilesAreMovedAsideWithOneWarning) {
  WallClock clock;
  // Lies ahead of the test clock, so a record using it is rejected for its fault and not for its
  // age.
  std::string live = "1800000000";
  std::string good = record(std::string(64, 'b'), live);
  std::string many;
  for (int i = 0; i < 4097; ++i) {
    char name[65];
    // Zero padding gives each record a distinct name of the required 64 characters; the 65th byte
    // is the terminator.
    std::snprintf(name, sizeof name, "%064d", i);
    many += (i ? ", " : "") + record(name, live);
  }
  struct Case {
    const char* label;
    std::string text;
    const char* kind;
  };
  // One bad record condemns the whole file, as "unknown scope" shows with a good record beside it.
  // "too large" is valid JSON followed by 4194305 spaces, more than 4 MiB (4194304 bytes). An
  // integer of 310 digits reports OverflowError, but 1e400 and Infinity report ValueError.
  std::vector<Case> cases{
      {"63-character name", "{" + record(std::string(63, 'a'), live) + "}", "ValueError"},
      {"NaN expiry", "{" + record(std::string(64, 'a'), "NaN") + "}", "ValueError"},
      {"text expiry", "{" + record(std::string(64, 'a'), "\"soon\"") + "}", "ValueError"},
      {"unknown scope", "{" + good + ", " + record(std::string(64, 'c'), live, "console") + "}", "ValueError"},
      {"4097 records", "{" + many + "}", "ValueError"},
      {"an array", "[]", "ValueError"},
      {"not JSON", "{", "JSONDecodeError"},
      {"not UTF-8", "{\"\xff\": 1}", "UnicodeDecodeError"},
      {"too large", "{" + good + "}" + std::string(4194305, ' '), "ValueError"},
      {"expiry beyond a double", "{" + record(std::string(64, 'a'), "1" + std::string(309, '0')) + "}", "OverflowError"},
      {"negative expiry beyond a double", "{" + record(std::string(64, 'a'), "-1" + std::string(309, '0')) + "}",
       "OverflowError"},
      {"Infinity word", "{" + record(std::string(64, 'a'), "Infinity") + "}", "ValueError"},
      {"fraction beyond a double", "{" + record(std::string(64, 'a'), "1e400") + "}", "ValueError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    auto file = dir.path() / "corvale-store.sessions.json";
    write_text(file, c.text);
    AuthSessions sessions;
    StdoutCapture out;
    sessions.configure(file);
    std::string line = out.text();
    EXPECT_EQ(sessions.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file));
    std::string prefix = "[Warning] Browser sessions could not be loaded (" + std::string(c.kind) +
                         "). Sign in again. Original file kept at " + file.string() + ".invalid-";
    // Must stop the test on a mismatch: the substr below throws when the line is shorter than the
    // prefix.
    ASSERT_EQ(line.substr(0, prefix.size()), prefix);
    std::string suffix = line.substr(prefix.size());
    ASSERT_EQ(suffix.size(), 32u + 2u);  // 32 hex digits, ".", line break
    EXPECT_EQ(suffix.substr(32), ".\n");
    // The file set aside keeps its content unchanged, whatever was wrong with it.
    EXPECT_EQ(read_text(file.string() + ".invalid-" + suffix.substr(0, 32)), c.text);
  }
}

TEST(AuthSessions, LoadsExactlyMaxRecordsAndUnmovableFilesStayInPlace) {
  WallClock clock;
  TempDir dir;
  std::string many;
  // One record fewer than the "4097 records" case above, so the two together fix the limit.
  for (int i = 0; i < 4096; ++i) {
    char name[65];
    std::snprintf(name, sizeof name, "%064d", i);
    many += (i ? ", " : "") + record(name, "1800000000.25");
  }
  auto file = dir.path() / "full.json";
  write_text(file, "{" + many + "}");
  AuthSessions sessions;
  sessions.configure(file);
  EXPECT_EQ(sessions.size(), 4096u);

  // A file that cannot be renamed (procfs) is left where it is, and nothing is written again.
  AuthSessions degraded;
  StdoutCapture out;
  // The status text is not JSON, so loading fails first, and then the rename fails too.
  degraded.configure("/proc/self/status");
  EXPECT_EQ(out.text(),
            "[Warning] Browser sessions could not be loaded (JSONDecodeError). Sign in again. Original file kept in "
            "place; new sessions last until restart.\n");
  // Without a path the store no longer tries to save, which is why issue() below succeeds.
  EXPECT_FALSE(degraded.path().has_value());
  std::string token = degraded.issue("access", "cred", 60);
  EXPECT_TRUE(degraded.valid(token, "access", "cred"));
}
