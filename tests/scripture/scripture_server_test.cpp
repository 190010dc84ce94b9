// The Bible and hymn reads through the real server, on the King James Version and the World
// English Bible that the build puts in static_data beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/load_phase.h"
#include "scripture/bible_connections.h"
#include "scripture/parallel_verses.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

// Makes a loopback request look forwarded by the trusted HTTPS proxy for a LAN client.
const std::vector<std::string> PROXIED{"X-Real-IP: 198.51.100.7", "X-Forwarded-Proto: https"};

// Takes the list by value, so PROXIED is copied and stays as it was for the next request; only the
// copy gains the extra header.
std::vector<std::string> with(std::vector<std::string> headers, const std::string& more) {
  headers.push_back(more);
  return headers;
}

// Keeps what stands before the first semicolon, so "a=b; Path=/" gives "a=b", the form a Cookie
// header wants. Without a semicolon find() returns npos and the whole text is kept.
std::string cookie_pair(const std::string& set_cookie) { return set_cookie.substr(0, set_cookie.find(';')); }

// One server process serves every test of this suite, started before the first and deleted after
// the last. Sessions opened by one test live on in that process, so a test must not rely on the
// server being fresh.
class ScriptureServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = free_port();
    server_ = new ServerProcess({"--no-open", "--port", std::to_string(port_)}, {}, {}, Start::first);
    ASSERT_TRUE(server_->wait_until_serving(port_)) << server_->output();
  }
  static void TearDownTestSuite() {
    // Clearing the pointer leaves no dangling address behind when the suite is set up once more in
    // the same run, as with a repeated run.
    delete server_;
    server_ = nullptr;
  }
  // Good only after SetUpTestSuite has chosen the port; before that port_ is 0.
  static std::string url(const std::string& target) { return "http://127.0.0.1:" + std::to_string(port_) + target; }
  // Without extra headers this is a plain loopback request, which the reads below answer with no
  // login. With PROXIED the same targets ask for a session cookie.
  static HttpReply get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return http_request("GET", url(target), "", headers);
  }
  // The session cookie of a proxied login of the scope, with the password the first start printed.
  static std::string login(const std::string& scope, const std::string& label) {
    // The label must match the text the server prints beside the password, since the password is
    // looked up by it in the captured output.
    std::string password = printed_password(server_->output(), label);
    // A password that was not found shows here, before the login fails for a less obvious reason.
    // EXPECT is used because ASSERT can only return from a void function.
    EXPECT_EQ(password.size(), 20u) << server_->output();
    HttpReply reply = http_request("POST", url("/api/login"), Json{{"scope", scope}, {"key", password}}.dump(), PROXIED);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.set_cookies.size(), 1u);
    // With no cookie in the reply the result is empty, as back() on an empty list would be
    // undefined. The requests made with it then fail on their own expectations.
    return reply.set_cookies.empty() ? std::string() : cookie_pair(reply.set_cookies.back());
  }

  static inline ServerProcess* server_ = nullptr;
  static inline int port_ = 0;
};

// A body that does not parse becomes a JSON string holding the raw text. Comparisons then fail
// with that text in the message, where dereferencing an empty result would be undefined.
Json body_of(const HttpReply& reply) {
  auto parsed = json_parse(reply.body);
  return parsed ? *parsed : Json("<not JSON: " + reply.body + ">");
}

// Lists the keys in the order in which the object holds them, so a comparison with a fixed list
// checks the order of the fields as well as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Runs a table of requests against the shared server. Each row gives the target and status, then
// either the whole expected body or a function that looks at parts of a body too long to write
// out.
TEST_F(ScriptureServer, ReadsAnswerWithTheirExactShapes) {
  const Json verses_error = {{"error", "book/chapter 参数必须是数字"}};
  const Json no_hymn = {{"error", "找不到这首诗歌"}};
  // John 3 holds 36 verses; verse 16 is id 26137 in the KJV and 26136 in the WEB.
  struct Case {
    const char* target;
    int status;
    Json expected;  // the whole body, or null when `check` looks at it
    // Left empty by the rows that compare the whole body. When it is set, it takes precedence and
    // `expected` is not looked at.
    std::function<void(const Json&)> check = nullptr;
  };
  const std::vector<Case> cases = {
      {"/api/versions", 200,
       {{"versions",
         {{{"code", "kjv"}, {"name", "King James Version"}, {"lang", "en"}},
          {{"code", "web"}, {"name", "World English Bible"}, {"lang", "en"}}}},
        {"default", "kjv"},
        {"initialize", true}}},
      {"/api/display/bootstrap", 200,
       {{"uiLanguage", "auto"},
        {"versions", {{{"code", "kjv"}, {"lang", "en"}}, {{"code", "web"}, {"lang", "en"}}}},
        {"default", "kjv"}}},
      {"/api/books?v=web", 200, nullptr,
       [](const Json& books) {
         // ASSERT leaves only this lambda, not the test, so the later rows still run. It must come
         // first, because the lines below index into the list.
         ASSERT_EQ(books.size(), 66u);
         EXPECT_EQ(keys_of(books[0]),
                   (std::vector<std::string>{"sn", "chapters", "category", "testament", "pinyin", "short", "full"}));
         // Books are listed by number from 1, so index 42 holds book 43 and index 43 holds book
         // 44.
         EXPECT_EQ(books[42]["sn"], 43);
         EXPECT_EQ(books[42]["chapters"], 21);
         EXPECT_EQ(books[42]["pinyin"], "");
         EXPECT_EQ(books[42]["testament"], "新约");
         EXPECT_EQ(books[43]["category"], "教会历史");
       }},
      {"/api/verses?book=43&chapter=3", 200, nullptr,
       [](const Json& verses) {
         ASSERT_EQ(verses.size(), 36u);
         EXPECT_EQ(keys_of(verses[0]), (std::vector<std::string>{"id", "verse", "text"}));
         EXPECT_EQ(verses[15]["id"], 26137);
         EXPECT_EQ(verses[15]["verse"], 16);
         // rfind with position 0 can match only at the very start, so this reads as "begins with"
         // and does not depend on the rest of the verse.
         EXPECT_EQ(verses[15]["text"].get<std::string>().rfind("For God so loved the world", 0), 0u);
         // Index 0 must be verse 1 and index 35 verse 36, which rules out gaps, repeats and a
         // wrong order in one pass.
         for (std::size_t i = 0; i < verses.size(); ++i) EXPECT_EQ(verses[i]["verse"], i + 1);
       }},
      {"/api/verses?book=43&chapter=3&v=web", 200, nullptr, [](const Json& verses) { EXPECT_EQ(verses[15]["id"], 26136); }},
      {"/api/verses?book=%2043%20&chapter=3", 200, nullptr, [](const Json& verses) { EXPECT_EQ(verses.size(), 36u); }},
      {"/api/verses?book=99&chapter=1", 200, Json::array()},
      {"/api/verses?book=x&chapter=3", 400, verses_error},
      {"/api/verses?book=1.5&chapter=3", 400, verses_error},
      {"/api/verses?book=&chapter=3", 400, verses_error},
      {"/api/verses?book=43", 400, verses_error},
      {"/api/search", 200, {{"books", Json::array()}, {"verses", Json::array()}}},
      {"/api/search?q=%20%20", 200, {{"books", Json::array()}, {"verses", Json::array()}}},
      {"/api/search?q=GEN", 200, nullptr,
       [](const Json& result) {
         // The upper-case query matches the short name "Gen", and without a v parameter each of
         // the two versions gives its own hit, KJV first.
         ASSERT_EQ(result["books"].size(), 2u);
         EXPECT_EQ(result["books"][0],
                   (Json{{"sn", 1}, {"short", "Gen"}, {"full", "Genesis"}, {"version", "kjv"}, {"version_name", "King James Version"}}));
         EXPECT_EQ(result["books"][1]["version"], "web");
         // The query has no leading colon, and no verses come back, although the word
         // "generations" stands in the text of Genesis itself.
         EXPECT_EQ(result["verses"], Json::array());
       }},
      {"/api/search?q=:love&v=web", 200, nullptr,
       [](const Json& result) {
         // Far more than sixty verses of the Bible contain the word, so an exact sixty means that
         // the reply is cut at that number.
         ASSERT_EQ(result["verses"].size(), 60u);
         const Json& hit = result["verses"][0];
         EXPECT_EQ(keys_of(hit), (std::vector<std::string>{"id", "book_sn", "chapter", "verse", "text", "short", "full",
                                                           "ref", "version", "version_name"}));
         EXPECT_EQ(hit["version"], "web");
         EXPECT_NE(hit["text"].get<std::string>().find("love"), std::string::npos);
       }},
      {"/api/search?q=:50%25_", 200, {{"books", Json::array()}, {"verses", Json::array()}}},
      {"/api/ref?q=John%203%3A16", 200,
       {{"book_sn", 43}, {"chapter", 3}, {"v1", 16}, {"v2", nullptr}, {"ids", {26137}}, {"ref", "John 3:16"}, {"full", "John"}}},
      {"/api/ref?q=Jn3:18-16&v=web", 200,
       {{"book_sn", 43}, {"chapter", 3}, {"v1", 16}, {"v2", 18}, {"ids", {26136, 26137, 26138}}, {"ref", "John 3:16-18"},
        {"full", "John"}}},
      {"/api/ref?q=Jn%203%3A16-", 200, nullptr,
       [](const Json& ref) {
         // A range left open at its end runs to the last verse of the chapter: John 3 has 36
         // verses, so 16 to 36 gives 36 - 16 + 1 = 21 ids.
         EXPECT_EQ(ref["ref"], "John 3:16-36");
         EXPECT_EQ(ref["ids"].size(), 21u);
       }},
      {"/api/ref?q=John%200", 200,
       {{"error", "John没有第 0 章（共 21 章）"}, {"book_sn", 43}, {"chapter", 0}, {"ids", Json::array()}, {"ref", ""}, {"full", "John"}}},
      {"/api/ref?q=John%203%3A99", 200, nullptr, [](const Json& ref) { EXPECT_EQ(ref["error"], "John 3 章没有找到对应经节"); }},
      {"/api/ref", 200, Json::object()},
      {"/api/ref?q=%20%20", 200, Json::object()},
      {"/api/ref?q=40:5:3", 200, Json::object()},
      {"/api/ref?q=%E7%BA%A6%203%3A16", 200, Json::object()},  // no version here has Chinese names
      {"/api/hymns/search?q=%20", 200, {{"available", true}, {"results", Json::array()}}},
      {"/api/hymns/search?q=grace&limit=0", 200, nullptr,
       [](const Json& result) {
         EXPECT_EQ(result["available"], true);
         // A limit of 0 is raised to 1 and reported as such, so the search still returns one hymn.
         EXPECT_EQ(result["limit"], 1);
         ASSERT_EQ(result["results"].size(), 1u);
         EXPECT_EQ(keys_of(result["results"][0]), (std::vector<std::string>{"id", "name", "langName", "author", "preview"}));
         EXPECT_EQ(result["results"][0]["name"], "Amazing Grace");
       }},
      {"/api/hymns/search?q=%E4%B8%89%E4%B8%80&limit=abc", 200, nullptr,
       [](const Json& result) {
         // A limit that is not a number falls back to 100 and is not refused, unlike a book or
         // chapter that is not a number.
         EXPECT_EQ(result["limit"], 100);
         ASSERT_EQ(result["results"].size(), 2u);
         // Equal ranks follow the title's bytes: 頌 before 颂.
         EXPECT_EQ(result["results"][0]["langName"], "繁体");
         // The database stores the language as an integer: this title has 2, the one before it 1,
         // and Amazing Grace has 3, which reads as 其它 below.
         EXPECT_EQ(result["results"][1]["langName"], "简体");
       }},
      {"/api/hymns/detail?id=1", 200, nullptr,
       [](const Json& hymn) {
         EXPECT_EQ(keys_of(hymn), (std::vector<std::string>{"id", "name", "langName", "author", "content"}));
         EXPECT_EQ(hymn["name"], "Amazing Grace");
         EXPECT_EQ(hymn["author"], "John Newton");
         EXPECT_EQ(hymn["langName"], "其它");
         // The stored text may break its lines with CR LF or LF; the reply must hold no carriage
         // return.
         EXPECT_EQ(hymn["content"].get<std::string>().find('\r'), std::string::npos);
       }},
      {"/api/hymns/detail?id=x", 404, no_hymn},
      {"/api/hymns/detail", 404, no_hymn},
      {"/api/hymns/detail?id=99999999999999999999", 404, no_hymn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpReply reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Holds for the 400 and 404 rows too: errors are sent as JSON with the same content type as
    // results.
    EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
    Json body = body_of(reply);
    if (c.check) c.check(body);
    else EXPECT_EQ(body, c.expected);
  }
  // Keys in the order the consoles read them, non-ASCII text kept as it is.
  EXPECT_EQ(get("/api/verses?book=x&chapter=1").body, R"({"error": "book/chapter 参数必须是数字"})");
}

// Both logins go through the proxy headers. If these were left off, the requests would count as
// direct loopback ones, which need no session, and no refusal could be seen.
TEST_F(ScriptureServer, DisplaySessionsReachOnlyTheBootstrap) {
  std::string display = login("display", "Display password (display pages)");
  std::string console = login("access", "Access password (consoles)");
  const Json refused = {{"ok", false}, {"error", "unauthorized"}};
  for (const char* target : {"/api/versions", "/api/books", "/api/verses?book=43&chapter=3", "/api/search?q=GEN",
                             "/api/ref?q=John%203", "/api/hymns/search?q=grace", "/api/hymns/detail?id=1"}) {
    SCOPED_TRACE(target);
    // Each target is asked three times: with no cookie, with the display cookie and with the
    // console cookie. Only the last may pass, and the first two must get the very same refusal.
    HttpReply without = get(target, PROXIED);
    EXPECT_EQ(without.status, 401);
    EXPECT_EQ(body_of(without), refused);
    HttpReply shown = get(target, with(PROXIED, "Cookie: " + display));
    EXPECT_EQ(shown.status, 401);
    EXPECT_EQ(body_of(shown), refused);
    EXPECT_EQ(get(target, with(PROXIED, "Cookie: " + console)).status, 200);
  }
  // The bootstrap is not open to everyone either: through the proxy it needs a session, but one of
  // either scope will do.
  EXPECT_EQ(get("/api/display/bootstrap", PROXIED).status, 401);
  HttpReply bootstrap = get("/api/display/bootstrap", with(PROXIED, "Cookie: " + display));
  EXPECT_EQ(bootstrap.status, 200);
  EXPECT_EQ(body_of(bootstrap)["default"], "kjv");
  EXPECT_EQ(get("/api/display/bootstrap", with(PROXIED, "Cookie: " + console)).status, 200);
}

// A program of its own beside a static_data copy, so files can vanish under it.
TEST(ScriptureServerFiles, VanishedFilesAreReportedAndTriedAgain) {
  TempDir install;
  fs::path source = fs::path(CORVALE_BINARY);
  fs::path binary = install.path() / "corvale-dock";
  std::error_code linked;
  // A hard link avoids copying the program but cannot cross file systems. The error_code overload
  // reports that without throwing, and the copy below takes over.
  fs::create_hard_link(source, binary, linked);
  if (linked) fs::copy_file(source, binary);
  fs::path static_dir = install.path() / "static_data";
  fs::create_directories(static_dir);
  // The databases are copied because the test moves them about; the ones in the build directory
  // must stay in place for the other tests.
  for (const char* name : {"kjv.db", "web.db", "Hymns.db"})
    fs::copy_file(fs::path(CORVALE_BUILD_DIR) / "static_data" / name, static_dir / name);
  int port = free_port();
  // Declared after `install`, so it is destroyed first and the server object is gone before its
  // directory is.
  ServerProcess server({"--no-open", "--port", std::to_string(port)}, {}, binary);
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  std::string base = server_base_url(port);
  EXPECT_NE(server.output().find("  Bible versions:     2\n"), std::string::npos) << server.output();

  // A rename does not disturb a file that is already open, so the failures below appear only if
  // the server opens these files anew by their path when a request comes in.
  fs::rename(static_dir / "web.db", install.path() / "web.db");
  fs::rename(static_dir / "Hymns.db", install.path() / "Hymns.db");
  HttpReply failed = http_request("GET", base + "/api/books?v=web");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(body_of(failed), (Json{{"ok", false}, {"error", "服务器内部错误"}}));
  // A missing hymn database is an expected state: the search answers 200 with "available" false
  // and the detail request 404, whereas a known Bible version without its file gives a 500.
  HttpReply hymns = http_request("GET", base + "/api/hymns/search?q=grace");
  EXPECT_EQ(hymns.status, 200);
  EXPECT_EQ(body_of(hymns), (Json{{"available", false}, {"results", Json::array()}, {"error", "找不到 static_data/Hymns.db"}}));
  EXPECT_EQ(http_request("GET", base + "/api/hymns/detail?id=1").status, 404);
  // The failure is logged after its 500 reply has gone out, so the line may still be on its way.
  const char* logged = "[Error] Unexpected request failure (";
  EXPECT_TRUE(wait_until([&] { return server.output().find(logged) != std::string::npos; }, 10));
  std::string output = server.output();
  std::size_t first = output.find("[Error] Unexpected request failure (");
  EXPECT_NE(first, std::string::npos) << output;
  // Exactly one line may be logged, for the Bible request; the hymn requests must add none. If the
  // first search found nothing, npos + 1 wraps to 0 and this search just starts at the beginning.
  EXPECT_EQ(output.find("[Error] Unexpected request failure (", first + 1), std::string::npos) << output;

  // The same process must pick the files up again without a restart, which shows that the earlier
  // failure was not remembered.
  fs::rename(install.path() / "web.db", static_dir / "web.db");
  fs::rename(install.path() / "Hymns.db", static_dir / "Hymns.db");
  HttpReply again = http_request("GET", base + "/api/books?v=web");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(body_of(again).size(), 66u);
  EXPECT_EQ(body_of(http_request("GET", base + "/api/hymns/search?q=grace"))["available"], true);
}

// Acts 8:37 is in the KJV and not in the WEB: the parallel passage keeps 36 and 38, found by
// their triples, since the two files number their verses differently.
TEST(BuiltInBibles, ParallelVersesMapByTripleAcrossTheTwoVersions) {
  run_load_phase({});
  // The scripture functions are called in this process, with no server, so the directory must be
  // set before the versions are looked up in it.
  scripture::set_static_data_dir((fs::path(CORVALE_BUILD_DIR) / "static_data").string());
  ASSERT_TRUE(scripture::discover_versions(std::nullopt));
  Json kjv_ids = scripture::ids_from_bcv(Json::parse("[[44, 8, 36], [44, 8, 37], [44, 8, 38]]"), "kjv");
  ASSERT_EQ(kjv_ids.size(), 3u);
  Json pv = scripture::combined_verse(kjv_ids, "kjv");
  // The three verses follow one another in the KJV, so the reference joins them with a hyphen;
  // where verse 37 is missing below, a comma marks the gap.
  EXPECT_EQ(pv["ref"], "Acts 8:36-38");
  Json web = scripture::parallel_verse(pv, "web");
  ASSERT_TRUE(web.is_object());
  EXPECT_EQ(web["bcv"], Json::parse("[[44, 8, 36], [44, 8, 38]]"));
  EXPECT_EQ(web["ref"], "Acts 8:36,38");
  EXPECT_EQ(web["ids"], scripture::ids_from_bcv(Json::parse("[[44, 8, 36], [44, 8, 38]]"), "web"));
  // Reusing the KJV ids in the WEB would therefore fetch other verses; only book, chapter and
  // verse mean the same in both files.
  EXPECT_NE(web["ids"][0], kjv_ids[0]);
  // John 3:16 sits at another id in each file and maps all the same.
  Json john = scripture::parallel_verse(scripture::combined_verse(Json::array({26137}), "kjv"), "web");
  EXPECT_EQ(john["ids"], Json::array({26136}));
  EXPECT_EQ(john["text"].get<std::string>().rfind("For God so loved the world", 0), 0u);
  // The directory and the open databases are state of the whole process, so both are put back for
  // whatever test runs next.
  scripture::close_db();
  scripture::set_static_data_dir(std::nullopt);
}

}  // namespace
