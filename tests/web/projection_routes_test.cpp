// The live-projection routes from outside: the real server on 127.0.0.1, raw HTTP requests and
// event streams read off the socket.
#include <fstream>

#include "app/route_registry.h"
#include "core/load_phase.h"
#include "host/update_check.h"
#include "projection/notices.h"
#include "projection/snapshots.h"
#include "scripture/bible_connections.h"
#include "scripture/parallel_verses.h"
#include "scripture/scripture_fixture.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"
#include "security/password_digest.h"
#include "store/favorite_view_rules.h"
#include "store/favorites.h"
#include "store/settings_save.h"
#include "web/favorites_route.h"
#include "web/projection_routes.h"
#include "web/scripture_server_support.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// Gives John 3:1-20 row ids equal to the verse numbers, so a request's id 5 is the triple 43,3,5
// and the rows expected in the tests can be read off the ids. An id above 20, such as the 99 used
// below, resolves to nothing.
scripture::testing::BibleSpec zh_john() {
  scripture::testing::BibleSpec s;
  // The last text is the one that shows up in a projected reference, as in "约翰福音 3:1-3".
  s.books = {{43, 21, "yhfy", "约", "约翰福音"}};
  for (int v = 1; v <= 20; ++v) s.verses.push_back({v, 43, 3, v, "约三" + std::to_string(v)});
  s.meta = {{"code", "zh"}, {"name", "和合本"}, {"lang", "zh-Hans"}};
  return s;
}

// Holds only verses 16 and 17, under ids 100 and 101 where the Chinese Bible has 16 and 17. A
// place carried from one version to the other must therefore travel as book, chapter and verse,
// not as an id.
scripture::testing::BibleSpec kjv_john() {
  scripture::testing::BibleSpec s;
  s.books = {{43, 21, nullptr, "John", "John"}};
  s.verses = {{100, 43, 3, 16, "For God so loved the world."}, {101, 43, 3, 17, "For God sent not his Son."}};
  s.meta = {{"code", "kjv"}, {"name", "King James Version"}, {"lang", "en"}};
  return s;
}

// Everything a matching reply must hold; other members may exist.
void expect_subset(const Json& actual, const Json& expected, const std::string& context) {
  // Walks the expected members only, so extra members in the reply pass and an empty expected
  // object accepts any object.
  for (auto& [key, value] : expected.items()) {
    // A fatal check here leaves this helper, not the calling test, which goes on with its next
    // step.
    ASSERT_TRUE(actual.contains(key)) << context << ": missing " << key << " in " << actual.dump();
    // The presence check has to come first: the reply is const, so indexing cannot insert a member
    // that is absent.
    EXPECT_EQ(actual[key], value) << context << ": " << key;
  }
}

// A row in short: its verse numbers joined by "+" ("divider" for a divider), "!" when locked.
std::string short_row(const Json& row) {
  // A row holding [43,3,6] and [43,3,7] becomes "6+7", and a locked row for verse 5 becomes "5!".
  // Book and chapter are dropped, which stays unambiguous only because these tests keep to John 3.
  std::string text;
  if (store::_is_divider_entry(row)) text = "divider";
  for (const Json& triple : member(row, "bcv")) text += (text.empty() ? "" : "+") + triple[2].dump();
  return store::_entry_locked(row) ? text + "!" : text;
}

// Keeps the order of the list, so comparing two results also checks the order of the rows.
std::vector<std::string> short_rows(const Json& list) {
  std::vector<std::string> rows;
  for (const Json& row : list) rows.push_back(short_row(row));
  return rows;
}

// Runs each test against its own server over two Bibles written to a temporary folder. Members are
// destroyed in reverse order, so the environment, declared first, outlives both the folder and the
// server.
class ProjectionRoutes : public ::testing::Test {
 protected:
  // The order matters: the Bible files must exist before versions are discovered, a version must
  // be known before it is selected, and the routes are registered before the server that answers
  // with them is created.
  void SetUp() override {
    scripture::testing::write_bible((bibles.path() / "Bible.db").string(), zh_john());
    scripture::testing::write_bible((bibles.path() / "kjv.db").string(), kjv_john());
    scripture::set_static_data_dir(bibles.path().string());
    // A fatal failure here skips the test body, but TearDown still runs; the server pointer is
    // then null and resetting it does nothing.
    ASSERT_TRUE(scripture::discover_versions(std::nullopt));
    scripture::select_primary_version("zh");
    {
      // The inner block releases the state lock before the set-up calls below, so none of them
      // runs while this thread holds it.
      std::lock_guard guard(STATE_LOCK);
      STATE["verseVer"] = "zh";
    }
    install_favorites_bible_lookup();
    prepare_scripture_server();
    web::register_projection_post_routes();
    web::register_favorites_route();
    web::register_state_get_routes();
    // Comes last because the tests use its port as soon as SetUp returns.
    server = std::make_unique<TestServer>();
  }
  void TearDown() override {
    // The server goes first, so no request is still being answered while the shared scripture
    // state is reset underneath it.
    server.reset();
    reset_scripture_server();
  }
  // Extra headers are passed as whole "Name: value" lines.
  Reply get(std::string_view target, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("GET", target, std::move(headers)));
  }
  Reply post(std::string_view target, std::string_view body, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("POST", target, std::move(headers), body));
  }
  // Reads the list from the store inside this process, not through a route. The return value is
  // copied before the guard is released, so the caller can compare it without holding the lock.
  Json stored_favorites() {
    std::lock_guard guard(STORE_LOCK);
    return STORE["favorites"];
  }
  HandlerEnvironment env;
  scripture::testing::TempDir bibles;
  std::unique_ptr<TestServer> server;
};

TEST_F(ProjectionRoutes, ShowReachesDisplayAndConsoleStreams) {
  // Opened before the console stream, so that the device count read further down is taken while a
  // display is connected too.
  Stream display(server->port(), request_text("GET", "/events?page=display", {"User-Agent: Mozilla/5.0 (X11; Linux x86_64)"}));
  Json first = display.next();
  ASSERT_FALSE(first.is_null()) << display.frame_text();
  // The stream keeps the raw text it has read, so the response head can still be parsed after the
  // first frame was taken from it.
  Reply head = parse_reply(display.text);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream; charset=utf-8");
  // The first state sent to a display must leave out these console members.
  for (const char* key : {"onlineDevices", "audioRemote", "lyricsUiLanguage", "lyricsNewItemsFirst", "lyricsSaveFailed",
                          "obsSceneRevision"})
    EXPECT_FALSE(first.contains(key)) << key;

  Stream console(server->port(), request_text("GET", "/events?page=control", {"User-Agent: Mozilla/5.0 (X11; Linux x86_64)"}));
  Json console_first = console.next();
  ASSERT_FALSE(console_first.is_null());
  // Two streams are open from the same address with the same browser text, yet one session is
  // counted: the display stream adds nothing. The system name comes from the "Linux" in the
  // User-Agent header.
  EXPECT_EQ(console_first["onlineDevices"],
            (Json{{"count", 1},
                  {"sessions", 1},
                  {"warning", false},
                  {"items", Json::array({Json{{"ip", "127.0.0.1"}, {"system", "Linux"}, {"sessions", 1}}})}}));

  // The ids are deliberately out of order with one repeated: [3, 1, 2, 2] is shown as 1, 2, 3 with
  // the reference 3:1-3, while "id" stays 3, the first one asked for.
  Reply shown = post("/api/show", R"({"ids": [3, 1, 2, 2], "v": "zh"})");
  ASSERT_EQ(shown.status, 200) << shown.raw;
  EXPECT_EQ(shown.json()["ok"], true);
  Json frame = display.next();
  EXPECT_EQ(frame["verse"]["ids"], (Json{1, 2, 3}));
  EXPECT_EQ(frame["verse"]["id"], 3);
  EXPECT_EQ(frame["verse"]["ref"], "约翰福音 3:1-3");
  EXPECT_EQ(frame["projectionMode"], "verse");
  // Looks at the raw frame because parsing would hide how it is written: Chinese characters as
  // themselves rather than as escapes, and a space after each colon and comma.
  EXPECT_NE(display.frame_text().find("\"ref\": \"约翰福音 3:1-3\", "), std::string::npos);
  Json console_frame = console.next();
  // Both streams get the same verse from one request, but only the console's frame goes on to
  // carry the device list.
  EXPECT_EQ(console_frame["verse"], frame["verse"]);
  EXPECT_TRUE(console_frame.contains("onlineDevices"));
}

TEST_F(ProjectionRoutes, DisplaySessionIsKeptToTheDisplayStream) {
  // The two passwords differ, so a login with the display one proves the display right and nothing
  // more.
  DISPLAY_PASSWORD_HASH = security::_password_hash("display-pw");
  ACCESS_PASSWORD_HASH = security::_password_hash("access-pw1");
  Reply login = post("/api/login", R"({"scope": "display", "key": "display-pw"})", proxied({}, "198.51.100.7"));
  ASSERT_EQ(login.status, 200) << login.raw;
  // A login may set more than one cookie; the last one is used as the session here.
  std::string cookie = login.all("Set-Cookie").back();
  // Cuts at the first semicolon, since attributes belong to Set-Cookie and only the name=value
  // part goes back in a Cookie header. Without a semicolon, find gives npos and the whole text is
  // kept.
  cookie = "Cookie: " + cookie.substr(0, cookie.find(';'));
  // The console stream is refused with an ordinary JSON reply, before any event stream begins. The
  // same cookie and client then open the display stream, so the refusal comes from the page asked
  // for and not from a bad session.
  Reply refused = get("/events?page=control", proxied({cookie}, "198.51.100.7"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("Content-Type"), "application/json; charset=utf-8");
  Stream display(server->port(), request_text("GET", "/events?page=display", proxied({cookie}, "198.51.100.7")));
  EXPECT_FALSE(display.next().is_null());
}

TEST_F(ProjectionRoutes, RoutesAnswerAndPersist) {
  // One request and what it must bring back. A null expected value stands for the plain "not
  // found" reply, and an empty object checks little more than the status.
  struct Step {
    const char* method;
    const char* target;
    std::string body;
    std::vector<std::string> headers;
    int status;
    Json expected;  // members the reply must hold
  };
  // The steps share one server and build on each other, so their order is part of the test. The
  // favourites revision shows it: the first add gives 1, the repeated add leaves 1, a request
  // naming revision 0 is refused with 409, the divider sent with revision 1 gives 2, undo gives 3
  // and redo gives 4. An undo thus moves the number forward like any other change, and the refused
  // actions in between leave it alone.
  std::vector<Step> steps{
      {"GET", "/api/history", "", {}, 200, Json::object()},
      {"POST", "/api/show", R"({"ids": [16]})", {}, 200, Json{{"ok", true}, {"verse2", nullptr}}},
      {"POST", "/api/show", R"({"ids": [17]})", {}, 200, Json{{"ok", true}}},
      {"POST", "/api/show", R"({"ids": [16]})", {}, 200, Json{{"ok", true}}},
      {"POST", "/api/show", "{}", {}, 400, Json{{"ok", false}, {"error", "没有可投屏的经节"}}},
      {"POST", "/api/fav", R"({"action": "add", "ids": [5], "v": "zh"})", {}, 200,
       Json{{"version", "zh"}, {"canUndo", true}, {"canRedo", false}, {"revision", 1}}},
      {"POST", "/api/fav", R"({"action": "add", "ids": [5], "v": "zh"})", {}, 200, Json{{"revision", 1}}},
      {"POST", "/api/fav", R"({"action": "add_divider"})", {"X-Corvale-Store-Revision: 0"}, 409,
       Json{{"ok", false}, {"conflict", true}, {"error", "其他设备刚刚修改了收藏夹，已同步最新内容，请重试"}}},
      {"POST", "/api/fav", R"({"action": "add_divider"})", {"X-Corvale-Store-Revision: 1"}, 200, Json{{"revision", 2}}},
      {"POST", "/api/fav", R"({"action": "x"})", {}, 400, Json{{"ok", false}, {"error", "未知收藏操作"}}},
      {"POST", "/api/fav", R"({"action": "redo"})", {}, 400, Json{{"ok", false}, {"error", "没有可重做的收藏操作"}}},
      {"POST", "/api/fav", R"({"action": "undo"})", {}, 200, Json{{"canRedo", true}, {"revision", 3}}},
      {"POST", "/api/fav", R"({"action": "redo"})", {}, 200, Json{{"canRedo", false}, {"revision", 4}}},
      {"GET", "/api/store?v=zh", "", {}, 200, Json{{"version", "zh"}, {"canUndo", true}, {"revision", 4}}},
      {"POST", "/api/version", R"({"ver2": 5})", {}, 400, Json{{"ok", false}, {"error", "圣经版本无效"}}},
      {"POST", "/api/version", R"({"bcv": "x"})", {}, 400, Json{{"ok", false}, {"error", "经文位置无效"}}},
      {"POST", "/api/version", R"({"v": "kjv", "bcv": [[43, 3, 16]], "biln": true, "ver2": "zh"})", {}, 200,
       Json{{"ok", true}, {"ver", "kjv"}, {"name", "King James Version"}, {"biln", true}, {"ver2", "zh"}}},
      {"POST", "/api/style", R"({"font": 49})", {}, 400, Json{{"ok", false}, {"error", "经文字号只能是 50–200"}}},
      {"POST", "/api/style", R"({"font": "120", "safeMargin": 20, "bgStyle": ""})", {}, 200, Json{{"ok", true}}},
      {"POST", "/api/settings/style", R"({"strokeColor": "#ABCDEF"})", {}, 200, Json{{"ok", true}}},
      {"POST", "/api/style", R"({"scroll": 6})", {}, 400, Json{{"ok", false}, {"error", "滚动速度只能是 0–5"}}},
      {"POST", "/api/notice", R"({"text": "  hi  "})", {}, 200, Json{{"ok", true}, {"active", true}}},
      {"POST", "/api/notice", R"({"action": "clear"})", {}, 200,
       Json{{"ok", true}, {"active", false}, {"notice", Json::object()}}},
      {"POST", "/api/black", "{}", {}, 200, Json{{"ok", true}, {"black", true}}},
      {"POST", "/api/black", R"({"on": 0})", {}, 200, Json{{"ok", true}, {"black", false}}},
      {"POST", "/api/mode", R"({"mode": "x"})", {}, 400, Json{{"ok", false}, {"error", "mode 必须是 verse 或 lyrics"}}},
      {"POST", "/api/nav", R"({"dir": "up"})", {}, 400, Json{{"ok", false}, {"error", "dir 必须是 next 或 prev"}}},
      {"POST", "/api/display/scroll-stop", R"({"token": "stale"})", {}, 200, Json{{"ok", true}, {"changed", false}}},
      {"POST", "/api/history/clear", "{}", {}, 200, Json{{"ok", true}}},
      {"POST", "/api/nope", "{}", {}, 404, nullptr},
  };
  for (const Step& step : steps) {
    std::string context = std::string(step.method) + " " + step.target + " " + step.body;
    Reply reply = std::string(step.method) == "GET" ? get(step.target, step.headers)
                                                    : post(step.target, step.body, step.headers);
    // Fatal on purpose: later steps depend on what this one did, and the context names the request
    // that broke the chain.
    ASSERT_EQ(reply.status, step.status) << context << "\n" << reply.raw;
    // An unknown route answers in plain text, so parsing the body as JSON has to be skipped.
    if (step.expected.is_null()) {
      EXPECT_EQ(reply.body, "not found");
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
      continue;
    }
    Json body = reply.json();
    // The history is an array and has no members to look up, so for it only the status is checked
    // here; its content is read after the loop.
    if (body.is_array()) continue;
    expect_subset(body, step.expected, context);
  }
  // The history moved the repeated verse to the front before it was cleared.
  EXPECT_EQ(get("/api/history").json(), Json::array());

  // What the routes persisted reaches the settings file.
  store::flush_save(true);
  std::ifstream file(DATA_PATH);
  Json saved = Json::parse(file);
  // The font was sent as the text "120" and is stored as a number.
  EXPECT_EQ(saved["display"]["font"], 120);
  // The request asked for 20 and was accepted, but 8 is what is stored. The font size behaves
  // differently: 49 lies outside its range and is refused with 400.
  EXPECT_EQ(saved["display"]["safeMargin"], 8);
  EXPECT_EQ(saved["display"]["bgStyle"], "transparent");
  // The colour was sent in capitals and is stored in lower case. It went through
  // /api/settings/style, and lands in the same display section as what /api/style sets.
  EXPECT_EQ(saved["display"]["strokeColor"], "#abcdef");
  // SetUp had selected "zh"; the version route changed it, and that choice is saved too.
  EXPECT_EQ(saved["display"]["ver"], "kjv");
  EXPECT_EQ(saved["display"]["biln"], true);
  EXPECT_EQ(saved["display"]["ver2"], "zh");
  // One row from the add that counted and one divider, taken away by the undo and brought back by
  // the redo. Fatal because the rows are indexed next.
  ASSERT_EQ(saved["favorites"].size(), 2u);
  // The row keeps book, chapter and verse in place of the id 5 that was sent, so it does not
  // depend on the numbering of one Bible file.
  EXPECT_EQ(saved["favorites"][0]["bcv"], (Json{{43, 3, 5}}));
  EXPECT_EQ(saved["favorites"][1]["type"], "divider");
}

// Each favourites action, undo and redo leaves the list, the history and the reply the console
// redraws from exactly what the rules give, however adds, undos and redos follow one another.
TEST_F(ProjectionRoutes, FavouritesStepsLeaveWhatTheRulesGive) {
  // One action with the list and flags it must leave. The counters are extra members that some
  // actions add to the reply; a refusal text marks a step answered with 400.
  struct Step {
    std::string body;
    std::vector<std::string> rows;  // the list after the step, in short; unchanged after a refusal
    bool can_undo, can_redo;
    Json counters = Json::object();
    const char* refusal = nullptr;
  };
  const char* nothing_to_undo = "没有可撤消的收藏操作";
  const char* nothing_to_redo = "没有可重做的收藏操作";
  // The history is one step deep: after adding 5 and then 6+7, the first undo gives back "5" and
  // the second is refused, although adding 5 was a change as well. Locked rows withstand both
  // removal and clearing: removing 5 and 9 takes only 9 and reports one removed and one locked,
  // and a clear leaves just "5!". Locking is itself a step that can be undone and redone.
  const std::vector<Step> steps = {
      {R"({"action": "undo"})", {}, false, false, {}, nothing_to_undo},
      {R"({"action": "add", "ids": [5], "v": "zh"})", {"5"}, true, false},
      {R"({"action": "add", "ids": [6, 7], "v": "zh"})", {"5", "6+7"}, true, false},
      {R"({"action": "undo"})", {"5"}, false, true},
      {R"({"action": "undo"})", {"5"}, false, true, {}, nothing_to_undo},
      {R"({"action": "redo"})", {"5", "6+7"}, true, false},
      {R"({"action": "redo"})", {"5", "6+7"}, true, false, {}, nothing_to_redo},
      {R"({"action": "undo"})", {"5"}, false, true},
      // An add after an undo drops the redo step: the list it would bring back is gone.
      {R"({"action": "add", "ids": [8], "v": "zh"})", {"5", "8"}, true, false},
      {R"({"action": "redo"})", {"5", "8"}, true, false, {}, nothing_to_redo},
      {R"({"action": "undo"})", {"5"}, false, true},
      // Verses already there, or none that resolve, change nothing and keep the history.
      {R"({"action": "add", "ids": [5], "v": "zh"})", {"5"}, false, true},
      {R"({"action": "add", "ids": [99], "v": "zh"})", {"5"}, false, true},
      {R"({"action": "redo"})", {"5", "8"}, true, false},
      {R"({"action": "add_divider", "index": 0})", {"divider", "5", "8"}, true, false},
      {R"({"action": "toggle_lock", "selectionKeys": ["verse:43,3,5"], "locked": true})", {"divider", "5!", "8"}, true,
       false, {{"updatedCount", 1}}},
      {R"({"action": "undo"})", {"divider", "5", "8"}, false, true},
      {R"({"action": "redo"})", {"divider", "5!", "8"}, true, false},
      {R"({"action": "add", "ids": [9], "v": "zh"})", {"divider", "5!", "8", "9"}, true, false},
      {R"({"action": "remove", "selectionKeys": ["verse:43,3,5", "verse:43,3,9"]})", {"divider", "5!", "8"}, true,
       false, {{"removedCount", 1}, {"lockedCount", 1}}},
      {R"({"action": "undo"})", {"divider", "5!", "8", "9"}, false, true},
      {R"({"action": "redo"})", {"divider", "5!", "8"}, true, false},
      {R"({"action": "add", "ids": [10], "v": "zh"})", {"divider", "5!", "8", "10"}, true, false},
      {R"({"action": "reorder", "from": 3, "to": 0})", {"10", "divider", "5!", "8"}, true, false},
      {R"({"action": "undo"})", {"divider", "5!", "8", "10"}, false, true},
      {R"({"action": "add", "ids": [11], "v": "zh"})", {"divider", "5!", "8", "10", "11"}, true, false},
      {R"({"action": "clear"})", {"5!"}, true, false},
      {R"({"action": "undo"})", {"divider", "5!", "8", "10", "11"}, false, true},
      {R"({"action": "remove", "ids": [11], "v": "zh"})", {"divider", "5!", "8", "10"}, true, false},
      {R"({"action": "undo"})", {"divider", "5!", "8", "10", "11"}, false, true},
      {R"({"action": "redo"})", {"divider", "5!", "8", "10"}, true, false},
      {R"({"action": "add", "ids": [12], "v": "zh"})", {"divider", "5!", "8", "10", "12"}, true, false},
      {R"({"action": "undo"})", {"divider", "5!", "8", "10"}, false, true},
      {R"({"action": "redo"})", {"divider", "5!", "8", "10", "12"}, true, false},
      {R"({"action": "undo"})", {"divider", "5!", "8", "10"}, false, true},
  };
  // Counted here independently of the server, starting at 0 on the assumption that the first real
  // change is answered with 1.
  int revision = 0;
  std::vector<std::string> before;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.body);
    Reply reply = post("/api/fav", step.body);
    // Read from the store after the reply, so the list is checked even for a refused action, which
    // must leave it untouched.
    Json list = stored_favorites();
    EXPECT_EQ(short_rows(list), step.rows);
    if (step.refusal) {
      EXPECT_EQ(reply.status, 400);
      // Compares the whole object: a refusal also reports the current revision, unchanged by the
      // failed attempt.
      EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", step.refusal}, {"revision", revision}}));
      continue;
    }
    // The revision moves only when the list does. Adding verse 5 again, or the unknown id 99, is
    // answered with 200 and keeps the number. Comparing the short form is enough because it shows
    // order, dividers and locks.
    if (step.rows != before) ++revision;
    before = step.rows;
    ASSERT_EQ(reply.status, 200) << reply.raw;
    // The expected rows are worked out from the stored list itself, so this checks how the reply
    // presents the list; that the list is right was checked above in short form.
    Json expected = {{"favorites", rule_rows(list, "zh")}, {"version", "zh"}, {"canUndo", step.can_undo},
                     {"canRedo", step.can_redo}, {"revision", revision}};
    // The counters are added after the revision, and that place matters because the next check
    // compares text.
    expected.update(step.counters);
    // Compares the body as text, so member order, spacing and the writing of Chinese characters
    // count, which a comparison of parsed values could miss.
    EXPECT_EQ(reply.body, json_dumps(expected));
  }

  // The settings file holds the list as it stands, row for row.
  store::flush_save(true);
  std::ifstream file(DATA_PATH);
  Json saved = Json::parse(file);
  // Compares complete rows, which also covers the members that the short form leaves out.
  EXPECT_EQ(saved["favorites"], stored_favorites());
  EXPECT_EQ(short_rows(saved["favorites"]), (std::vector<std::string>{"divider", "5!", "8", "10"}));
}

TEST_F(ProjectionRoutes, StoreEditionServesTheStoreUpdateRecord) {
  // The program folder holds no package settings: the record names no package and no page.
  MSIX_EDITION = true;
  // The flag is global and is on only during the check. It is put back before the record is read,
  // so "store_managed" in the reply comes from what the check recorded, and later tests do not
  // inherit the flag.
  host::check_for_updates("https://127.0.0.1:1/never-asked");
  MSIX_EDITION = false;
  Json update = get("/api/update").json();
  // Both sides are turned into text so that the order of the members is compared as well.
  EXPECT_EQ(update.dump(), (Json{{"current_version", "12.0.0"},
                                 {"latest_version", ""},
                                 {"available", false},
                                 {"package_name", ""},
                                 {"url", ""},
                                 {"notes", Json::object()},
                                 {"checked", true},
                                 {"store_managed", true}})
                               .dump());
}

// Showing 1, 2 and 1 again leaves two entries, not three: the repeat moves verse 1 to the front
// and pushes 2 to second place.
TEST_F(ProjectionRoutes, HistoryReadsNewestFirst) {
  post("/api/show", R"({"ids": [1]})");
  post("/api/show", R"({"ids": [2]})");
  post("/api/show", R"({"ids": [1]})");
  Json history = get("/api/history").json();
  ASSERT_TRUE(history.is_array());
  // Fatal because the entries are indexed right after; a wrong count would make that reading
  // meaningless.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["ids"], Json{1});
  EXPECT_EQ(history[1]["ids"], Json{2});
}

TEST_F(ProjectionRoutes, SettingsObsAndUpdateReads) {
  Json config = get("/api/config").json();
  // None of these members may appear in the general settings reply.
  for (const char* key : {"intercom", "musicAccess", "screenAccess", "obsScene", "adminSecurity", "consoleLockEnabled", "ok"})
    EXPECT_FALSE(config.contains(key)) << key;
  EXPECT_TRUE(config["network"].contains("accessPasswordConfigured"));
  EXPECT_TRUE(config["network"].contains("displayPasswordConfigured"));
  EXPECT_TRUE(config["network"].contains("ip"));
  // The password members above stand in for the hashes, which must not leave the server through
  // this route.
  EXPECT_FALSE(config["network"].contains("passwordHash"));
  EXPECT_FALSE(config["network"].contains("displayPasswordHash"));
  EXPECT_EQ(config["security"]["linuxManaged"], false);
  EXPECT_EQ(config["security"]["administratorAuthenticated"], false);
  EXPECT_TRUE(config["startupLoadNotice"].is_null());
  EXPECT_EQ(config["newcomerAccess"]["path"], "/newcomers");
  EXPECT_TRUE(config.contains("autoStartSupported"));
  for (const char* key : {"backupDirectories", "importDirectories", "backupDisplayPaths", "importDisplayPaths"})
    EXPECT_TRUE(config["flowBackup"].contains(key)) << key;

  {
    // The server reads the configuration on its own threads, so the test changes it under the lock
    // and releases it before sending the request.
    std::lock_guard guard(CONFIG_LOCK);
    // An incomplete record with two unusable values. The reply turns the destination "x" into
    // "preview" and the source id -5 into -1, and fills in the members that were not given, such
    // as the port "4455".
    CONFIG["obsScene"] = Json{{"destination", "x"}, {"sourceId", -5}};
    // The revision is served exactly as stored, even though the settings beside it are tidied for
    // the reply.
    CONFIG["obsSceneRevision"] = "0123456789abcdef";
  }
  Json obs = get("/api/obs-scene").json();
  EXPECT_EQ(obs, (Json{{"config", Json{{"enabled", false}, {"address", "ws://127.0.0.1"}, {"port", "4455"},
                                        {"password", ""}, {"scene", ""}, {"destination", "preview"},
                                        {"showSource", false}, {"source", ""}, {"sourceId", -1}}},
                       {"revision", "0123456789abcdef"}}));

  Json update = get("/api/update").json();
  // Gathers the names in the order they are sent. This is the ordinary edition, whose record lacks
  // the "package_name" and "store_managed" members seen in the store edition's.
  std::vector<std::string> keys;
  for (auto& [key, value] : update.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"current_version", "latest_version", "available", "url", "notes", "checked"}));
  // No update check is made in this test, so the record must say so rather than claim that nothing
  // newer was found.
  EXPECT_EQ(update["checked"], false);
  EXPECT_EQ(update["available"], false);

  // The plain state read carries the device list, as the console stream does and the display
  // stream does not.
  Json state = get("/api/state").json();
  EXPECT_EQ(state["mode"], "verse");
  EXPECT_TRUE(state.contains("onlineDevices"));
  Reply missing = get("/api/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not found");
}

}  // namespace
