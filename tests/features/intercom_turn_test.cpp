/*
 * Checks how TURN settings are loaded, which TURN addresses pass, and when an example settings
 * file is written. The settings come from the path in CORVALE_TURN_CONFIG or, with that variable
 * empty or unset, from intercom-turn.json in the folder handed to the loader. Tests that touch the
 * disk work in a temporary folder of their own and set the variable first, because a value
 * inherited from the environment would change which file is read. Refusals arrive as
 * TurnConfigError and are compared by their exact text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "common/atomic_file.h"
#include "features/intercom_turn.h"
#include "support/temp_dir.h"

using namespace corvale;
using namespace corvale::features::intercom;

namespace {

// Forty characters lie inside the accepted 32 to 256, so a server built with this default is
// refused for some other reason than its secret.
const std::string SECRET(40, 's');

// Both parameters are Json rather than strings or lists, so a test can pass a value of the wrong
// type, such as a bare string for urls.
Json server(Json urls, Json secret = SECRET) { return Json{{"urls", urls}, {"secret", secret}}; }

// Replaces the default settings file with the document and returns the refusal text, or an empty
// string when the file is accepted. The caller must have cleared CORVALE_TURN_CONFIG, otherwise
// the loader would look elsewhere. An exception of another type passes through and fails the test.
std::string load_message(const TempDir& dir, const Json& document) {
  write_file_atomic(dir.path() / "intercom-turn.json", json_dumps(document));
  try {
    load_turn_config(dir.path());
  } catch (const TurnConfigError& error) {
    return error.what();
  }
  return "";
}

}  // namespace

TEST(TurnConfig, MissingDefaultFileMeansDirectConnections) {
  TempDir dir;
  // An empty value counts as unset. Were it taken as a path, the load would throw instead of
  // falling back to the default file, whose absence is allowed.
  ScopedEnv variable("CORVALE_TURN_CONFIG", "");
  EXPECT_EQ(load_turn_config(dir.path()), empty_turn_config());
}

TEST(TurnConfig, VariableMustBeAbsoluteAndPresent) {
  // A path named in the variable is a promise: unlike the default file, it may not be missing. The
  // inner block ends the first override before the second one starts.
  TempDir dir;
  {
    ScopedEnv variable("CORVALE_TURN_CONFIG", "relative.json");
    // The inner handler checks the text and then rethrows, so that EXPECT_THROW still sees the
    // exception and a single load proves both type and message.
    EXPECT_THROW({ try { load_turn_config(dir.path()); } catch (const TurnConfigError& e) {
                     EXPECT_STREQ(e.what(), "CORVALE_TURN_CONFIG must be an absolute path."); throw; } },
                 TurnConfigError);
  }
  ScopedEnv variable("CORVALE_TURN_CONFIG", (dir.path() / "none.json").c_str());
  try {
    load_turn_config(dir.path());
    FAIL();
  } catch (const TurnConfigError& e) {
    EXPECT_STREQ(e.what(), "TURN config file not found (CORVALE_TURN_CONFIG).");
  }
}

TEST(TurnConfig, ValidFileKeepsEntriesAsWritten) {
  TempDir dir;
  ScopedEnv variable("CORVALE_TURN_CONFIG", nullptr);
  // The trailing dot of the host and the leading zero of the port are deliberate: a loader that
  // normalised addresses would change them.
  Json document{{"iceTransportPolicy", "relay"},
                {"turnServers", Json::array({server(Json::array({"turn:relay.example.", "turns:relay.example:05349?transport=tcp"}))})}};
  // A byte-order mark is accepted.
  write_file_atomic(dir.path() / "intercom-turn.json", "\xEF\xBB\xBF" + json_dumps(document));
  Json loaded = load_turn_config(dir.path());
  EXPECT_EQ(loaded["iceTransportPolicy"], "relay");
  EXPECT_EQ(loaded["turnServers"][0]["urls"][1], "turns:relay.example:05349?transport=tcp");
  // The written document has iceTransportPolicy first, which is also its alphabetical place, so
  // finding turnServers in front shows that the loader sets the key order itself.
  EXPECT_EQ(loaded.begin().key(), "turnServers");
}

// A shape problem at the top level, be it a list, an unknown key or a missing turnServers, gives
// the same servers message. Deeper problems name the server by its zero-based index, so a bad
// second server is reported as turnServers[1].
TEST(TurnConfig, RefusedDocumentsNameTheirFirstProblem) {
  TempDir dir;
  ScopedEnv variable("CORVALE_TURN_CONFIG", nullptr);
  const std::string servers = "TURN config: turnServers must be a list of up to 8 servers.";
  const std::string policy = "TURN config: iceTransportPolicy must be all, or relay with servers.";
  Json good = server(Json::array({"turn:a.example"}));
  // Nine copies of a valid server, one above the limit of 8, leave the count as the sole reason
  // for refusal.
  Json nine = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(good);
  struct Case { Json document; std::string message; };
  // The two short-secret cases differ on purpose: 31 letters fail on length, while 31 letters and
  // a space make 32 characters and fail on the space alone. The policy is case-sensitive, so "ALL"
  // is refused, and "relay" is refused with an empty server list.
  for (const Case& c : std::initializer_list<Case>{
           {Json::array(), servers},
           {Json{{"turnServers", Json::array()}, {"extra", 1}}, servers},
           {Json::object(), servers},
           {Json{{"turnServers", nine}}, servers},
           {Json{{"turnServers", Json::array()}, {"iceTransportPolicy", "relay"}}, policy},
           {Json{{"turnServers", Json::array({good})}, {"iceTransportPolicy", "ALL"}}, policy},
           {Json{{"turnServers", Json::array({Json{{"urls", Json::array({"turn:a"})}, {"secret", SECRET}, {"x", 1}}})}},
            "TURN config: turnServers[0] requires urls and secret only."},
           {Json{{"turnServers", Json::array({server(Json::array({"turn:a"}), std::string(TURN_SECRET_PLACEHOLDER))})}},
            "TURN config: turnServers[0].secret must be replaced with the coturn shared secret."},
           {Json{{"turnServers", Json::array({good, server(Json::array({"turn:a"}), std::string(31, 'x'))})}},
            "TURN config: turnServers[1].secret must contain 32–256 printable ASCII characters without spaces."},
           {Json{{"turnServers", Json::array({server(Json::array({"turn:a"}), std::string(31, 'x') + " ")})}},
            "TURN config: turnServers[0].secret must contain 32–256 printable ASCII characters without spaces."},
           {Json{{"turnServers", Json::array({server("turn:a")})}}, "TURN config: turnServers[0].urls must be a list of 1–4 TURN URLs."},
           {Json{{"turnServers", Json::array({server(Json::array({"turn:a", "turns:a?transport=udp"}))})}},
            "TURN config: turnServers[0].urls contains an invalid TURN URL."},
       }) {
    SCOPED_TRACE(c.document.dump());
    EXPECT_EQ(load_message(dir, c.document), c.message);
  }
  // The upper edge of the secret rule: 256 characters is the longest accepted length, and '~' is
  // the last printable ASCII character.
  EXPECT_EQ(load_message(dir, Json{{"turnServers", Json::array({server(Json::array({"turn:a"}), std::string(256, '~'))})}}), "");
}

TEST(TurnConfig, UnreadableFiles) {
  TempDir dir;
  ScopedEnv variable("CORVALE_TURN_CONFIG", nullptr);
  const std::string read = "Cannot read TURN config: use a UTF-8 JSON file up to 64 KiB.";
  // Writes raw bytes instead of a Json value, since broken UTF-8 and broken JSON could not be
  // expressed through load_message. An empty result again means accepted.
  auto message = [&](const std::string& bytes) {
    write_file_atomic(dir.path() / "intercom-turn.json", bytes);
    try { load_turn_config(dir.path()); } catch (const TurnConfigError& e) { return std::string(e.what()); }
    return std::string();
  };
  std::string padded = "{\"turnServers\": []}";
  // Spaces after the closing brace are legal JSON, so the file can be filled to exactly MAX_BODY
  // bytes and stay valid. One more space then fails on size alone.
  padded += std::string(MAX_BODY - padded.size(), ' ');
  EXPECT_EQ(message(padded), "");
  EXPECT_EQ(message(padded + " "), read);
  // The byte 0xFF cannot occur in UTF-8, although the JSON around it is well formed.
  EXPECT_EQ(message("{\"turnServers\": [\"\xFF\"]}"), read);
  EXPECT_EQ(message("not json"), read);
  // Ten thousand open brackets are far below the size limit. Such nesting must end in the ordinary
  // refusal and not exhaust the stack of a recursive parser.
  EXPECT_EQ(message(std::string(10000, '[')), read);
}

TEST(TurnConfig, UrlRules) {
  // A host name may end in a dot and a port may carry a leading zero, but an IPv6 address needs
  // brackets.
  for (const char* url : {"turn:relay.example", "turn:relay.example:3478?transport=udp", "turns:relay.example:5349?transport=tcp",
                          "turns:relay.example", "turn:[2001:db8::1]:3478", "turn:[::ffff:192.0.2.1]", "turn:192.0.2.1:3478",
                          "turn:relay.example.:03478"})
    EXPECT_TRUE(valid_turn_url(url)) << url;
  // A label may have 63 characters, and this one has 64.
  std::string long_label = "turn:" + std::string(64, 'a') + ".example";
  // 254 characters in labels of at most 63: too long as a whole only.
  std::string long_host = "turn:" + std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                          std::string(62, 'd');
  // Ports 0 and 65536 sit just outside the range 1 to 65535. The trailing dot allowed after a host
  // name is refused after an IPv4 address, and brackets are refused around one.
  for (std::string url : {std::string("turns:relay.example?transport=udp"), std::string("TURN:relay.example"),
                          std::string("turn://relay.example"), std::string("turn:relay.example:0"),
                          std::string("turn:relay.example:65536"), std::string("turn:a?transport=udp&x=1"),
                          std::string("turn:[192.0.2.1]"), std::string("turn:192.0.2.1."), std::string("turn:192.0.02.1"),
                          std::string("turn:-a.example"), std::string("turn:a..example"), long_label, long_host,
                          "turn:" + std::string(520, 'a')})
    EXPECT_FALSE(valid_turn_url(url)) << url;
  // A value that is not a string gives false, not an exception.
  EXPECT_FALSE(valid_turn_url(Json(5)));
}

TEST(TurnTemplate, WrittenOnceAndNeverReplaced) {
  TempDir dir;
  ScopedEnv variable("CORVALE_TURN_CONFIG", nullptr);
  // The folder does not exist yet, so writing the template has to create it.
  auto folder = dir.path() / "instances";
  ensure_turn_template(folder);
  std::string text = read_file(folder / "intercom-turn.example.json");
  EXPECT_EQ(text.substr(0, 34), "{\n  \"turnServers\": [\n    {\n      \"");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(json_parse(text)->at("turnServers")[0]["secret"], "REPLACE_WITH_YOUR_SHARED_SECRET_HERE");
  // The example, copied unchanged as the settings file, is refused for its placeholder.
  std::filesystem::copy_file(folder / "intercom-turn.example.json", folder / "intercom-turn.json");
  try {
    load_turn_config(folder);
    FAIL();
  } catch (const TurnConfigError& e) {
    EXPECT_STREQ(e.what(), "TURN config: turnServers[0].secret must be replaced with the coturn shared secret.");
  }
  // The settings file must go first: its presence alone stops the template from being written, and
  // the check below would then pass without testing the overwrite.
  std::filesystem::remove(folder / "intercom-turn.json");
  write_file_atomic(folder / "intercom-turn.example.json", "custom");
  ensure_turn_template(folder);
  EXPECT_EQ(read_file(folder / "intercom-turn.example.json"), "custom");
}

TEST(TurnTemplate, NotWrittenWhenSettingsAreConfigured) {
  TempDir dir;
  {
    ScopedEnv variable("CORVALE_TURN_CONFIG", "/somewhere/turn.json");
    ensure_turn_template(dir.path());
  }
  ScopedEnv variable("CORVALE_TURN_CONFIG", nullptr);
  // This content would be refused by the loader, yet the file's existence is enough to hold the
  // template back. The final check covers both calls, as nothing is deleted between them.
  write_file_atomic(dir.path() / "intercom-turn.json", "{}");
  ensure_turn_template(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "intercom-turn.example.json"));
}

TEST(TurnConfig, FifoOrFolderIsRefusedAtOnce) {
  TempDir dir;
  const std::string read = "Cannot read TURN config: use a UTF-8 JSON file up to 64 KiB.";
  std::filesystem::path fifo = dir.path() / "turn.fifo";
  // An assertion, because without the FIFO the path would just be missing and give a different
  // message.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "folder.json");
  for (const std::filesystem::path& path : {fifo, dir.path() / "folder.json"}) {
    SCOPED_TRACE(path.string());
    ScopedEnv variable("CORVALE_TURN_CONFIG", path.c_str());
    // A FIFO without a writer would block a reading open forever; this must return.
    try {
      load_turn_config(dir.path());
      // Unlike FAIL, this does not leave the test, so the folder is still tried after the FIFO.
      ADD_FAILURE() << "accepted";
    } catch (const TurnConfigError& e) {
      EXPECT_EQ(e.what(), read);
    }
  }
}

TEST(TurnTemplate, LeavesOnlyTheCompleteExample) {
  TempDir dir;
  ScopedEnv variable("CORVALE_TURN_CONFIG", nullptr);
  ensure_turn_template(dir.path());
  ensure_turn_template(dir.path());
  std::vector<std::string> names;
  // Listing the whole folder also catches a temporary file left behind by the writing.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"intercom-turn.example.json"});
  EXPECT_TRUE(json_parse(read_file(dir.path() / "intercom-turn.example.json")).has_value());
}
