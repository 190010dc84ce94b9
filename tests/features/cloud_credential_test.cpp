// The cloud credential file: cleaning, the owner identity, the exact private file form and the
// saves that cannot be written.
#include <gtest/gtest.h>

#include "cloud_fixture.h"
#include "features/cloud_client_state.h"
#include "features/cloud_credential.h"

using namespace corvale;
using namespace corvale::features::cloud;
using namespace corvale::testing_cloud;
namespace fs = std::filesystem;

namespace {

// The length and lower case matter: the same text in capitals is refused in the cache table below.
const std::string REVISION(64, 'a');

// Builds a cache that passes the checks unless the caller passes something else. The owner is
// computed from the cleaned record and also depends on API_URL at the time of the call, so the
// address must not change between building a cache and using it.
Json cache_for(const Json& record, const std::string& revision = REVISION, Json statuses = Json::array()) {
  return Json{{"owner", _submission_owner(_normalize_config(record))}, {"revision", revision},
              {"submissionStatuses", std::move(statuses)}};
}

}  // namespace

TEST(CloudCredential, CleaningTable) {
  struct Case {
    const char* name;
    Json input;
    Json expected_members;  // members of the cleaned record that the case is about
  };
  // Cleaning drops the role when either of these two is missing. Without them, each row about
  // roles or types would just read "guest" and an empty list.
  const Json token_and_device{{"uploadToken", "t"}, {"deviceId", "d"}};
  auto with = [&](Json extra) {
    Json value = token_and_device;
    for (auto& [key, item] : extra.items()) value[key] = item;
    return value;
  };
  // Longer than the limit of 40. The row adds two blanks in front: trimming first leaves 40
  // letters, while cutting first would leave only 38.
  const std::string nickname50 = std::string(50, 'n');
  // A missing or null type list falls back to "score", but an empty list stays empty. Types given
  // as one text are split at commas, lowered and freed of repeats, and come out in a fixed order:
  // "Sermon, lyrics,lyrics" gives lyrics, then sermon. A role is trimmed and lowered before it is
  // compared.
  for (const Case& c : std::initializer_list<Case>{
           {"not an object", Json::array({1}),
            {{"nickname", ""}, {"church", ""}, {"deviceId", ""}, {"uploadToken", ""}, {"role", "guest"},
             {"contentTypes", Json::array()}}},
           {"token without device", {{"uploadToken", "t"}, {"role", "admin"}},
            {{"uploadToken", ""}, {"deviceId", ""}, {"role", "guest"}, {"contentTypes", Json::array()}}},
           {"device without token", {{"deviceId", "d"}, {"role", "admin"}}, {{"uploadToken", ""}, {"deviceId", ""}}},
           {"role with capital and blank", with({{"role", "Admin "}}), {{"role", "admin"}}},
           {"unknown role", with({{"role", "owner"}}), {{"role", "guest"}, {"contentTypes", Json::array()}}},
           {"number as role", with({{"role", 3}}), {{"role", "guest"}}},
           {"types as one text", with({{"role", "contributor"}, {"contentTypes", "Sermon, lyrics,lyrics"}}),
            {{"contentTypes", {"lyrics", "sermon"}}}},
           {"empty type list", with({{"role", "contributor"}, {"contentTypes", Json::array()}}),
            {{"contentTypes", Json::array()}}},
           {"types missing", with({{"role", "contributor"}}), {{"contentTypes", {"score"}}}},
           {"types null", with({{"role", "contributor"}, {"contentTypes", nullptr}}), {{"contentTypes", {"score"}}}},
           {"types of a guest", with({{"role", "guest"}, {"contentTypes", {"lyrics"}}}), {{"contentTypes", Json::array()}}},
           {"non-text elements never match", with({{"role", "reviewer"}, {"contentTypes", {1, "score", "x"}}}),
            {{"contentTypes", {"score"}}}},
           {"nickname cut after trim", with({{"nickname", "  " + nickname50 + " "}}), {{"nickname", std::string(40, 'n')}}},
           {"ideographic space trimmed", with({{"church", "\u3000Grace\u001f"}}), {{"church", "Grace"}}},
           {"token cut to 1024", with({{"uploadToken", std::string(2000, 'k')}}), {{"uploadToken", std::string(1024, 'k')}}},
       }) {
    SCOPED_TRACE(c.name);
    Json cleaned = _normalize_config(c.input);
    // Compares only the members that the row names. A member that is missing reads as null here
    // and so fails against the expected text or list.
    for (auto& [key, value] : c.expected_members.items()) EXPECT_EQ(cleaned[key], value) << key;
    EXPECT_FALSE(cleaned.contains("submissionCache"));
  }
  // The order is checked because the credential file is written in it.
  Json order = _normalize_config(Json::object());
  std::vector<std::string> keys;
  for (auto& [key, value] : order.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"nickname", "church", "deviceId", "uploadToken", "role", "contentTypes"}));
}

TEST(CloudCredential, OwnerIdentityIsFixedTextAndTheCacheFollowsIt) {
  // The owner text covers the service address, so a fixed one is set before the literal below is
  // compared.
  API_URL = "http://127.0.0.1:8765";
  Json record = _normalize_config(credential());
  // A stored cache is kept only while its owner matches. Any change to how this text is computed
  // would therefore drop the caches in existing credential files.
  EXPECT_EQ(_submission_owner(record), "952d82a69a89117e303a0d6d4a65a24cf8b7c6f4abd72ec46c3ed175d3b136fd");
  // The identity is computed over the cut token.
  Json long_token = credential();
  long_token["uploadToken"] = std::string(2000, 'k');
  Json cut = credential();
  cut["uploadToken"] = std::string(1024, 'k');
  EXPECT_EQ(_submission_owner(_normalize_config(long_token)), _submission_owner(cut));

  struct Case {
    const char* name;
    Json cache;
    bool kept;
  };
  Json good = cache_for(record);
  Json upper = good;
  // Differs from the good cache in letter case alone, so the refusal can have no other cause.
  upper["revision"] = std::string(64, 'A');
  Json object_statuses = good;
  object_statuses["submissionStatuses"] = Json::object();
  Json other_owner = good;
  {
    // Computes the owner of the same record under another address, then puts the address back.
    // Without that step the "valid" row would fail too.
    std::string saved = API_URL;
    API_URL = "https://elsewhere.example";
    other_owner["owner"] = _submission_owner(record);
    API_URL = saved;
  }
  for (const Case& c : std::initializer_list<Case>{{"valid", good, true},
                                                   {"upper-case revision", upper, false},
                                                   {"statuses an object", object_statuses, false},
                                                   {"owner of another address", other_owner, false},
                                                   {"not an object", Json::array(), false}}) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh credential, so the cache is the only thing that varies.
    Json with_cache = credential();
    with_cache["submissionCache"] = c.cache;
    EXPECT_EQ(_normalize_config(with_cache).contains("submissionCache"), c.kept);
  }
  // A guest that holds a token keeps it and its cache, with no content types.
  Json guest = credential("guest");
  // Built from the guest record itself, so that its owner matches.
  guest["submissionCache"] = cache_for(guest);
  Json cleaned = _normalize_config(guest);
  EXPECT_EQ(cleaned["uploadToken"], "tok-abc");
  EXPECT_EQ(cleaned["contentTypes"], Json::array());
  EXPECT_TRUE(cleaned.contains("submissionCache"));
  // API_URL is global and a plain TEST has no fixture to reset it, so the address is cleared for
  // the tests that follow.
  API_URL.clear();
}

TEST_F(CloudClient, SavedFileFormModeAndNoTemporaryFile) {
  // A temporary file left by an earlier failure with a wide mode is reused and ends private.
  write_file_atomic(dir.path() / "corvale-server.json.tmp", "old");
  ::chmod((dir.path() / "corvale-server.json.tmp").c_str(), 0644);
  Json stored = _save_config(credential());
  // The exact bytes are the contract: one blank of indent for each level, non-ASCII text written
  // as it is and not as escapes, and no newline at the end.
  EXPECT_EQ(file_text(path()),
            "{\n \"nickname\": \"测试\",\n \"church\": \"Grace\",\n \"deviceId\": \"dev-1\",\n"
            " \"uploadToken\": \"tok-abc\",\n \"role\": \"contributor\",\n \"contentTypes\": [\n  \"lyrics\",\n"
            "  \"score\"\n ]\n}");
  // The leftover temporary file had mode 0644, so the save must narrow the mode and not take over
  // the one it finds.
  EXPECT_EQ(file_mode(path()), 0600u);
  EXPECT_FALSE(fs::exists(dir.path() / "corvale-server.json.tmp"));
  // The save returns the cleaned record, not the input as given.
  EXPECT_EQ(stored, _normalize_config(credential()));
  // An empty record replaces the whole file; nothing of the earlier credential is merged in.
  EXPECT_EQ(_save_config(Json::object()), _normalize_config(Json::object()));
  EXPECT_EQ(file_text(path()),
            "{\n \"nickname\": \"\",\n \"church\": \"\",\n \"deviceId\": \"\",\n \"uploadToken\": \"\",\n"
            " \"role\": \"guest\",\n \"contentTypes\": []\n}");
}

TEST_F(CloudClient, UnreadableFilesReadAsNoCredential) {
  // A byte order mark before valid JSON, a list at the top level, the non-JSON value NaN and a
  // byte that is not UTF-8. None of them may throw; all read as an empty record.
  for (const std::string& text : {std::string("\xEF\xBB\xBF") + credential().dump(), std::string("[1]"),
                                  std::string("{\"uploadToken\": NaN}"), std::string("{\"a\": \"\xff\"}")}) {
    SCOPED_TRACE(text);
    store(Json::object());
    write_file_atomic(path(), text);
    // Needed after writing the file by hand, because the record loaded earlier would be returned
    // otherwise.
    configure_here();
    EXPECT_EQ(_load_config(), _normalize_config(Json::object()));
  }
  // Read once per configuration: a change on disk is seen after the next configure only.
  store(credential());
  EXPECT_EQ(_load_config()["uploadToken"], "tok-abc");
  write_file_atomic(path(), "{}");
  EXPECT_EQ(_load_config()["uploadToken"], "tok-abc");
  configure_here();
  EXPECT_EQ(_load_config()["uploadToken"], "");
}

TEST_F(CloudClient, SavesKeepOrDropTheCacheByOwner) {
  store(credential());
  // The owner comes from the same credential that was just stored, so the cache is accepted.
  Json cache = cache_for(credential());
  Json with_cache = _save_config(_load_config(), cache);
  EXPECT_EQ(with_cache["submissionCache"], cache);
  // Same owner, no cache given: the stored cache stays.
  Json renamed = _load_config();
  renamed["nickname"] = "新";
  // Removed from the record so that only the stored copy can supply the cache in the next save.
  renamed.erase("submissionCache");
  EXPECT_EQ(_save_config(renamed)["submissionCache"], cache);
  // Another token drops it; a cache that fails the checks leaves none at all.
  Json other = credential();
  // The token is part of the owner identity, so the stored cache no longer belongs to this record.
  other["uploadToken"] = "tok-new";
  EXPECT_FALSE(_save_config(other).contains("submissionCache"));
  Json bad = cache_for(credential());
  // The owner is right and only the revision has the wrong form. The cache is then left out, and
  // the save itself still succeeds.
  bad["revision"] = "short";
  EXPECT_FALSE(_save_config(credential(), bad).contains("submissionCache"));
  // The record kept in memory has to agree with what the save returned.
  EXPECT_FALSE(_load_config().contains("submissionCache"));
}

TEST_F(CloudClient, SavesThatCannotBeWritten) {
  // Before configuration nothing is written.
  configure({});
  EXPECT_EQ(server_error_of([] { _save_config(credential()); }), "503 云诗歌本机配置尚未初始化");
  EXPECT_EQ(_load_config(), _normalize_config(Json::object()));
  // A credential path that is a folder: 500, nothing left behind.
  fs::create_directories(path());
  configure_here();
  EXPECT_EQ(_load_config(), _normalize_config(Json::object()));
  EXPECT_EQ(server_error_of([] { _save_config(credential()); }), "500 无法保存云诗歌本机授权");
  // The temporary file would hold the token, so it must be gone after a failed save as well.
  EXPECT_FALSE(fs::exists(dir.path() / "corvale-server.json.tmp"));
  // A failed save leaves the record in memory as it was. Otherwise the program would go on with a
  // credential that is not on disk.
  EXPECT_EQ(_load_config(), _normalize_config(Json::object()));
}

TEST(CloudClientState, ErrorDefaultsAndAddressForms) {
  // An empty message and a status of 0 are replaced by the default text and 502; leaving the
  // status out gives 502 too.
  CorvaleServerError plain("", 0);
  EXPECT_EQ(std::string(plain.what()), "云诗歌服务请求失败");
  EXPECT_EQ(plain.status(), 502);
  EXPECT_EQ(CorvaleServerError("x").status(), 502);
  // Blanks around the address and all slashes at its end are removed, and a given address wins
  // over the default.
  EXPECT_EQ(api_url_from(" http://127.0.0.1:9/// ", "https://d"), "http://127.0.0.1:9");
  // A blank value counts as given and means no address. Only null falls back to the default, which
  // loses its final slash in the same way.
  EXPECT_EQ(api_url_from("  ", "https://d"), "");
  EXPECT_EQ(api_url_from(nullptr, "https://d/"), "https://d");
}

// The host keeps the client only when loading it finds an address to reach.
TEST(CloudClientState, LoadingTellsWhetherThereIsAnAddress) {
  // A null variable means unset, which is different from an empty one.
  struct Case { const char* variable; bool has_address; const char* api_url; };
  // A value of only blanks and slashes leaves nothing after trimming, so it counts as no address.
  std::vector<Case> cases{{"", false, ""}, {" /// ", false, ""}, {" http://127.0.0.1:9/ ", true, "http://127.0.0.1:9"}};
  // Without the variable the build's own address decides.
  if (std::string_view(CORVALE_SERVER_DEFAULT_API_URL).empty()) cases.push_back({nullptr, false, ""});
  // load_component() overwrites the global address, so the old one is kept here and put back after
  // the loop.
  std::string saved = API_URL;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable ? c.variable : "<unset>");
    ScopedEnv variable("CORVALE_SERVER_API_URL", c.variable);
    EXPECT_EQ(load_component(), c.has_address);
    EXPECT_EQ(API_URL, c.api_url);
  }
  API_URL = saved;
}

TEST_F(CloudClient, ConfigureFloorsTheAnswerLimitAndMakesThePathAbsolute) {
  // Limits below 1024 are raised to it, 0 included, so 0 does not mean unlimited. Larger values
  // pass unchanged.
  for (auto [given, expected] : std::initializer_list<std::pair<std::int64_t, std::int64_t>>{
           {500, 1024}, {0, 1024}, {10485760, 10485760}}) {
    configure({.storage_path = "relative/corvale-server.json", .max_response_size = given});
    EXPECT_EQ(_MAX_RESPONSE_SIZE, expected);
  }
  // A relative path is resolved against the working directory when configure runs, so a later
  // change of directory does not move the file.
  EXPECT_EQ(_STORAGE_PATH, (fs::current_path() / "relative/corvale-server.json").string());
  // The calls above name no version, and the field then stays empty.
  EXPECT_EQ(_APP_VERSION, "");
}
