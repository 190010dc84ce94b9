// POST "/api/config" over real HTTP on loopback: every key as it is stored, every refusal with
// nothing changed in memory or in the file, who hears of a change, and the features behind the
// keys (flow folders, autostart entry, library autosave, display windows, newcomer page).
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>

#include "common/clock.h"
#include "core/style_defaults.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_file.h"
#include "security/auth_rate_limiter.h"
#include "store/settings_file.h"
#include "store/settings_save.h"
#include "support/fake_display_platform.h"
#include "support/temp_dir.h"
#include "support/time_limit.h"
#include "web/settings_fixture.h"
#include "windows/display_control.h"
#include "windows/display_slots.h"

using namespace corvale;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// A view without the members that change by themselves (a fresh OBS revision per load, the
// GET-only notice), its keys sorted so that views built in another order compare equal.
Json without_volatile(Json view) {
  // Erasing a key that is absent does nothing, so the same helper serves a POST view, which has no
  // start-up notice.
  for (const char* key : {"obsSceneRevision", "startupLoadNotice"}) view.erase(key);
  return parsed(json_dumps(view, {.sort_keys = true}));
}

// Replaces the whole list with numbered entries, "entry 0" first, so that a trimmed list shows
// which end was kept.
void fill_history(int count) {
  std::lock_guard guard(HISTORY_LOCK);
  HISTORY = Json::array();
  for (int i = 0; i < count; ++i) HISTORY.push_back(Json{{"ref", "entry " + std::to_string(i)}});
}

std::size_t history_size() {
  std::lock_guard guard(HISTORY_LOCK);
  return HISTORY.size();
}

// Adds the two helpers these tests share to the settings fixture. Without extra headers a request
// counts as the local console; with proxied() and a login cookie it counts as a LAN client.
class ConfigRoute : public SettingsRoutes {
 protected:
  Reply change(const Json& body, std::vector<std::string> headers = {}) {
    return post("/api/config", body.dump(), std::move(headers));
  }
  // The entry lies below the test's home, so a test that switches autostart on leaves the real
  // user's session alone.
  fs::path autostart_entry() const { return home.path() / "xdg/autostart/corvale-dock.desktop"; }
};

}  // namespace

TEST_F(ConfigRoute, EmptyBodyRewritesTheFileAndAnswersTheView) {
  // The file is removed first, so its return proves that a body without any key still saves.
  fs::remove(DATA_PATH);
  Reply reply = change(Json::object());
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_TRUE(fs::exists(DATA_PATH));
  Json view = parsed(reply.body);
  // A successful reply is the bare view, so even "ok" is absent; only the refusals carry it.
  for (const char* hidden : {"ok", "startupLoadNotice", "intercom", "adminSecurity", "consoleLockEnabled", "musicAccess",
                             "screenAccess", "obsScene"})
    EXPECT_FALSE(view.contains(hidden)) << hidden;
  // The view tells that a password is set but must never give its hash. The newcomer password
  // below is the exception and is shown as plain text.
  EXPECT_EQ(view["network"]["accessPasswordConfigured"], true);
  EXPECT_EQ(view["network"]["displayPasswordConfigured"], true);
  EXPECT_TRUE(view["network"].contains("ip"));
  EXPECT_FALSE(view["network"].contains("passwordHash"));
  EXPECT_FALSE(view["network"].contains("displayPasswordHash"));
  EXPECT_EQ(view["newcomerAccess"], (Json{{"enabled", true}, {"path", "/newcomers"}, {"password", "Newcomer-26"}}));
  EXPECT_EQ(view["flowBackup"], (Json{{"backupDirectories", Json::object()},
                                      {"importDirectories", Json::object()},
                                      {"backupDisplayPaths", Json::object()},
                                      {"importDisplayPaths", Json::object()}}));
  EXPECT_TRUE(view["security"].is_object());
  EXPECT_EQ(view["autoStart"], false);
  EXPECT_EQ(view["autoStartSupported"], true);
  EXPECT_EQ(view["autoStartPlatform"], "Linux");
  EXPECT_EQ(view["autoStartError"], "");
  // GET answers the same view, with the start-up notice on top.
  Json read = config();
  EXPECT_TRUE(read.contains("startupLoadNotice"));
  EXPECT_EQ(without_volatile(read), without_volatile(view));
}

TEST_F(ConfigRoute, SavedSettingsSurviveARestart) {
  // The value types are mixed on purpose: switches come as booleans, text and numbers, and the OBS
  // port as text. Each must be stored in a form that loads back to the same view.
  Reply reply = change({{"theme", "dark"}, {"uiLanguage", "en"}, {"lyricsUiLanguage", "zh-Hant"}, {"histLimit", 50},
                        {"autoFav", false}, {"clearOnLoad", "yes"}, {"clearHistOnLoad", 1}, {"showFavoriteActions", true},
                        {"lyricsNewItemsFirst", true}, {"autoOpen", 0}, {"loadAssignedFlowsOnStartup", true},
                        {"autoSaveLyricsLibrary", false}, {"obsScene", {{"address", "ws://10.0.0.5"}, {"port", "4460"}}},
                        {"network", {{"lan", true}, {"port", 12345}, {"displayLanPasswordless", true}}},
                        {"newcomerAccess", {{"password", "Newcomer-27"}}}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  Json view = parsed(reply.body);
  {
    std::lock_guard guard(CONFIG_LOCK);
    // Emptying the memory before loading stands in for the restart: whatever the view shows
    // afterwards can only have come from the file.
    CONFIG = Json::object();
  }
  ASSERT_NO_THROW(store::load_data());
  EXPECT_EQ(without_volatile(config()), without_volatile(view));
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_EQ(CONFIG["obsScene"]["address"], "ws://10.0.0.5");
  // The hash is in no view, so it is compared with the one in force. A save that replaced the
  // whole "network" object would lose it.
  EXPECT_EQ(CONFIG["network"]["passwordHash"], ACCESS_PASSWORD_HASH.load());
}

TEST_F(ConfigRoute, RefusalsChangeNothing) {
  // The login comes before both snapshots, so nothing it may change is taken for the effect of a
  // refused request.
  std::string lan = lan_cookie("access-pw-1");
  Json view_before = without_volatile(config());
  std::string file_before = stored_text();
  const std::string format = "口令必须为 8–128 位英文字母、数字或英文符号";
  struct Case { Json body; bool from_lan; int status; std::string error; };
  // Rows with a good "theme" beside a bad key check that a request is refused as a whole. The
  // second row has two bad keys and fixes which one is reported, the OBS one. The LAN rows end in
  // 403 because each holds a key kept for the local console, even where "theme" alone would be
  // allowed.
  for (const Case& c : std::vector<Case>{
           {{{"theme", "dark"}, {"obsScene", 5}}, false, 400, "OBS 设置无效"},
           {{{"obsScene", 5}, {"lyricsNewItemsFirst", "yes"}}, false, 400, "OBS 设置无效"},
           {{{"lyricsNewItemsFirst", "yes"}}, false, 400, "项目位置设置无效"},
           {{{"network", Json::array()}}, false, 400, "network 必须是 JSON 对象"},
           {{{"network", {{"displayLanPasswordless", "no"}}}}, false, 400, "局域网展示屏免密码状态无效"},
           {{{"newcomerAccess", 1}}, false, 400, "newcomerAccess 必须是 JSON 对象"},
           {{{"flowBackup", "x"}}, false, 400, "flowBackup 必须是 JSON 对象"},
           {{{"theme", "dark"}, {"flowBackup", {{"backupDirectory", "a"}}}}, false, 400, "未知流程"},
           {{{"flowBackup", {{"flowId", "flow13"}}}}, false, 400, "未知流程"},
           {{{"theme", "dark"}, {"newcomerAccess", {{"enabled", "yes"}}}}, false, 400, "新人登记状态无效"},
           {{{"newcomerAccess", {{"password", "short"}}}}, false, 400, format},
           {{{"newcomerAccess", {{"password", ""}}}}, false, 400, "密码不能为空"},
           {{{"theme", "dark"}, {"newcomerAccess", {{"password", "display-pw-1"}}}}, false, 400,
            "新人登记口令不能与其他口令相同"},
           {{{"theme", "dark"}, {"network", {{"port", 9}}}}, true, 403, "Local access required"},
           {{{"theme", "dark"}, {"autoOpen", false}}, true, 403, "Local access required"},
           {{{"autoStart", true}}, true, 403, "Local access required"},
           {{{"windowsFullscreenEnabled", true}}, true, 403, "Local access required"},
           {{{"autoSaveLyricsLibrary", true}}, true, 403, "Local access required"},
           {{{"theme", "dark"}, {"flowBackup", {{"flowId", "flow1"}, {"backupDirectory", "Sunday"}}}}, true, 403,
            "Local access required"},
       }) {
    SCOPED_TRACE(c.body.dump());
    Reply reply = change(c.body, c.from_lan ? proxied({lan}) : std::vector<std::string>{});
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(parsed(reply.body), (Json{{"ok", false}, {"error", c.error}}));
    // Memory and file are compared after every row, so the trace names the very request that
    // leaked a change.
    EXPECT_EQ(without_volatile(config()), view_before);
    EXPECT_EQ(stored_text(), file_before);
  }
  // The LAN rows asked for autostart and for a folder "Sunday"; neither may have been created
  // before the refusal.
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_FALSE(fs::exists(home.path() / "CorvaleDock/backup/Sunday"));
  // Another request's save must not carry the refused theme along.
  ASSERT_EQ(change(Json::object()).status, 200);
  // This save writes the memory as it stands, so a refused theme still lying there would reach the
  // file now.
  EXPECT_EQ(stored()["theme"], view_before["theme"]);

  // A LAN console may change the shared keys, and an empty "flowBackup" needs no exemption.
  Reply shared = change({{"theme", "light"}, {"flowBackup", Json::object()}}, proxied({lan}));
  ASSERT_EQ(shared.status, 200) << shared.raw;
  EXPECT_EQ(parsed(shared.body)["theme"], "light");
  EXPECT_EQ(stored()["theme"], "light");
}

TEST_F(ConfigRoute, ValuesAreStoredInTheirCleanedForm) {
  // The hash is read before the rows that write into "network", to show that changing the port or
  // "lan" leaves its neighbours in place.
  std::string digest = stored()["network"]["passwordHash"].get<std::string>();
  struct Case { Json body; std::string pointer; Json expected; };
  // Values are repaired, not refused. A history limit of 30 is not on offer and becomes 10, while
  // the text "50" is read as a number. Port 70000 is beyond 65535 and becomes 12000. Switches go
  // by truthiness, so the texts "no" and "false" both mean true. An unknown language becomes
  // "auto" and an unknown monitor is cleared.
  for (const Case& c : std::vector<Case>{
           {{{"histLimit", 30}}, "/histLimit", 10},
           {{{"histLimit", "50"}}, "/histLimit", 50},
           {{{"uiLanguage", "fr"}}, "/uiLanguage", "auto"},
           {{{"lyricsUiLanguage", "zh-Hant"}}, "/lyricsUiLanguage", "zh-Hant"},
           {{{"theme", 5}}, "/theme", "5"},
           {{{"autoFav", ""}}, "/autoFav", false},
           {{{"clearOnLoad", "no"}}, "/clearOnLoad", true},
           {{{"network", {{"port", 70000}}}}, "/network/port", 12000},
           {{{"network", {{"port", "8080"}}}}, "/network/port", 8080},
           {{{"network", {{"lan", "false"}}}}, "/network/lan", true},
           {{{"windowsFullscreenEnabled", "yes"}}, "/windowsFullscreenEnabled", true},
           {{{"windowsFullscreenMonitor", "x"}}, "/windowsFullscreenMonitor", ""},
           {{{"autoSaveLyricsLibrary", 0}}, "/autoSaveLyricsLibrary", false},
       }) {
    SCOPED_TRACE(c.body.dump());
    Reply reply = change(c.body);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    // A JSON pointer reaches nested values such as "/network/port" and top-level ones in the same
    // way, in the reply and in the file.
    Json::json_pointer pointer(c.pointer);
    EXPECT_EQ(parsed(reply.body)[pointer], c.expected);
    EXPECT_EQ(stored()[pointer], c.expected);
  }
  EXPECT_EQ(stored()["network"]["passwordHash"], digest);
  EXPECT_EQ(stored()["network"]["lan"], true);

  // The rows above left the limit at 50, so 15 entries fit. The request for 30 is stored as 10 and
  // must trim the list at once, keeping entries 0 to 9 and dropping the last five.
  fill_history(15);
  ASSERT_EQ(change({{"histLimit", 30}}).status, 200);
  Json history = parsed(get("/api/history").body);
  ASSERT_EQ(history.size(), 10u);
  EXPECT_EQ(history[0]["ref"], "entry 0");
  EXPECT_EQ(history[9]["ref"], "entry 9");

  // Only exactly true resets.
  ASSERT_EQ(change({{"theme", "dark"}, {"resetScriptureSettings", 1}}).status, 200);
  // A reset would have put the theme back to "gray".
  EXPECT_EQ(config()["theme"], "dark");
}

TEST_F(ConfigRoute, ScriptureResetRestoresEveryDefault) {
  {
    std::lock_guard guard(CONFIG_LOCK);
    // The lyrics size is no scripture setting and must come through the reset as 77, so the reset
    // may not replace the whole "display" object.
    CONFIG["display"] = Json{{"fontSize", 999}, {"lyricsFontSize", 77}};
  }
  {
    std::lock_guard guard(STATE_LOCK);
    // Every scripture style gets a value that cannot be its default, so a key the reset forgets
    // shows up in the last loop.
    for (auto& [key, value] : scripture_style_defaults().items()) STATE[key] = "changed";
  }
  fill_history(15);
  // Each setting is moved away from its default first. The limit of 100 also keeps all 15 history
  // entries, so the reset to 10 has something to trim.
  ASSERT_EQ(change({{"theme", "dark"}, {"uiLanguage", "en"}, {"histLimit", 100}, {"autoFav", false},
                    {"clearOnLoad", true}, {"clearHistOnLoad", true}, {"showFavoriteActions", true}})
                .status,
            200);
  // The stream is opened after these changes and drained, so the next frame belongs to the reset.
  Stream display(server->port(), request_text("GET", "/events?page=display"));
  drain(display);

  Reply reply = change({{"resetScriptureSettings", true}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  Json view = parsed(reply.body);
  for (auto [key, value] : {std::pair<const char*, Json>{"uiLanguage", "auto"}, {"theme", "gray"}, {"histLimit", 10},
                            {"autoFav", true}, {"clearOnLoad", false}, {"clearHistOnLoad", false},
                            {"showFavoriteActions", false}}) {
    EXPECT_EQ(view[key], value) << key;
    EXPECT_EQ(stored()[key], value) << key;
  }
  Json frame = display.next(5);
  // A null frame means that none came within the five seconds.
  ASSERT_FALSE(frame.is_null());
  EXPECT_EQ(frame["theme"], "gray");
  // The history is counted before the two locks below are taken, as the helper takes a lock of its
  // own.
  EXPECT_EQ(history_size(), 10u);
  std::lock_guard state_guard(STATE_LOCK);
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_EQ(CONFIG["display"]["lyricsFontSize"], 77);
  for (auto& [key, value] : scripture_style_defaults().items()) {
    EXPECT_EQ(CONFIG["display"][key], value) << key;
    EXPECT_EQ(STATE[key], value) << key;
  }
}

TEST_F(ConfigRoute, ChangesReachThePagesThatShowThem) {
  Stream console(server->port(), request_text("GET", "/events?page=control"));
  Stream display(server->port(), request_text("GET", "/events?page=display"));
  drain(console);
  drain(display);
  // The revision is the baseline for the OBS cases; it has to change with the scene and at no
  // other step.
  std::string revision = parsed(get("/api/state").body)["obsSceneRevision"].get<std::string>();
  // The cases capture the counter by reference and read it when they run. After the first case it
  // is 1, so "same theme" posts "marker-1", the theme then in force.
  int markers = 0;
  // Frames up to the next marker change, which reaches both kinds of page.
  auto frames_before_marker = [&](Stream& stream, const std::string& marker) {
    // Counts the frames that come before the marker. Zero means the case sent nothing beyond what
    // was already taken; the -1 for a missing marker can never pass as zero.
    int count = 0;
    for (Json frame = stream.next(5); !frame.is_null(); frame = stream.next(5)) {
      if (frame["theme"] == marker) return count;
      ++count;
    }
    ADD_FAILURE() << "no marker frame";
    return -1;
  };
  // The two flags say which kind of page must get a frame from the action.
  struct Case { std::string name; std::function<void()> act; bool console_frame, display_frame; };
  for (const Case& c : std::vector<Case>{
           {"theme", [&] { change({{"theme", "dark"}}); }, true, true},
           // The theme in force is the last marker.
           {"same theme", [&] { change({{"theme", "marker-" + std::to_string(markers)}}); }, false, false},
           {"language", [&] { change({{"uiLanguage", "en"}}); }, true, true},
           // The displays' text lacks the console-only keys: nothing they are sent changes.
           {"lyrics language", [&] { change({{"lyricsUiLanguage", "en"}}); }, true, false},
           {"item order", [&] { change({{"lyricsNewItemsFirst", true}}); }, true, false},
           {"same item order", [&] { change({{"lyricsNewItemsFirst", true}}); }, false, false},
           {"empty body", [&] { change(Json::object()); }, false, false},
           {"obs scene", [&] { change({{"obsScene", {{"scene", "Sermon"}}}}); }, true, false},
           // A number is no port text: the stored "4455" stays, so nothing changed.
           {"same obs scene", [&] { change({{"obsScene", {{"scene", "Sermon"}, {"port", 4455}}}}); }, false, false},
           {"security", [&] { post("/api/security/update", R"({"action": "consoleLockEnabled", "enabled": true})"); },
            false, false},
       }) {
    SCOPED_TRACE(c.name);
    c.act();
    // Only expected frames are waited for. Where none is expected the value stays null without a
    // wait, and the marker below is what proves the silence.
    Json console_frame = c.console_frame ? console.next(5) : Json();
    Json display_frame = c.display_frame ? display.next(5) : Json();
    EXPECT_EQ(!console_frame.is_null(), c.console_frame);
    EXPECT_EQ(!display_frame.is_null(), c.display_frame);
    if (c.name == "obs scene") {
      std::string fresh = console_frame.value("obsSceneRevision", "");
      // A changed scene needs a new revision of 16 lowercase hex digits. It is kept as the next
      // baseline.
      EXPECT_NE(fresh, revision);
      EXPECT_EQ(fresh.size(), 16u);
      EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos) << fresh;
      revision = fresh;
    }
    std::string marker = "marker-" + std::to_string(++markers);
    // Each marker is a new theme and so is sent to both pages. Frames arrive in order, so a stray
    // one from the case would come before it. This also spares a full timeout for every case that
    // must stay silent.
    ASSERT_EQ(change({{"theme", marker}}).status, 200);
    EXPECT_EQ(frames_before_marker(console, marker), 0);
    EXPECT_EQ(frames_before_marker(display, marker), 0);
  }
  // Equality with the revision from the "obs scene" case shows that the repeated scene and the
  // later cases did not renew it.
  EXPECT_EQ(parsed(get("/api/state").body)["obsSceneRevision"], revision);
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_EQ(CONFIG["obsScene"]["port"], "4455");
}

TEST_F(ConfigRoute, FailedSaveLeavesMemoryAndFileAsTheyWere) {
  // With 15 entries, the limit of 10 in the failing request would cut five if the trim ran before
  // the save had succeeded.
  fill_history(15);
  Json view_before = without_volatile(config());
  std::string file_before = stored_text();
  Json state_before;
  {
    std::lock_guard guard(STATE_LOCK);
    // A copy taken under the lock, as the server's threads share STATE.
    state_before = STATE;
  }
  Stream display(server->port(), request_text("GET", "/events?page=display"));
  drain(display);
  // The stream is open and drained before saving is broken, so any frame from the failing request
  // would be the next one read.
  break_saves();
  // The body touches theme, history, scripture styles, OBS and start-up at once, so each of them
  // has to be rolled back or left alone until the save is done.
  Reply reply = change({{"theme", "dark"}, {"histLimit", 10}, {"resetScriptureSettings", true},
                        {"obsScene", {{"scene", "Failed"}}}, {"autoOpen", false}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(parsed(reply.body), (Json{{"ok", false}, {"error", "设置保存失败，请重试"}}));
  // Saving must work again before the change to "after", which has to succeed.
  mend_saves();
  EXPECT_EQ(without_volatile(config()), view_before);
  EXPECT_EQ(stored_text(), file_before);
  EXPECT_EQ(history_size(), 15u);
  {
    std::lock_guard guard(STATE_LOCK);
    for (auto& [key, value] : scripture_style_defaults().items()) EXPECT_EQ(STATE[key], state_before[key]) << key;
  }
  ASSERT_EQ(change({{"theme", "after"}}).status, 200);
  Json frame = display.next(5);
  // A frame sent by the failed request would be read here first and would carry a different theme.
  ASSERT_FALSE(frame.is_null());
  EXPECT_EQ(frame["theme"], "after") << "the failed request broadcast";
}

TEST_F(ConfigRoute, NewcomerPageSettings) {
  Reply set = change({{"newcomerAccess", {{"password", "Newcomer-27"}, {"enabled", true}}}});
  ASSERT_EQ(set.status, 200) << set.raw;
  EXPECT_EQ(parsed(set.body)["newcomerAccess"],
            (Json{{"enabled", true}, {"path", "/newcomers"}, {"password", "Newcomer-27"}}));
  // Only the switch is sent, so the password set above must be kept.
  Reply off = change({{"newcomerAccess", {{"enabled", false}}}});
  ASSERT_EQ(off.status, 200) << off.raw;
  EXPECT_EQ(parsed(off.body)["newcomerAccess"],
            (Json{{"enabled", false}, {"path", "/newcomers"}, {"password", "Newcomer-27"}}));
  // The file holds just the switch and the password; the path is added when the view is built.
  EXPECT_EQ(stored()["newcomerAccess"], (Json{{"enabled", false}, {"password", "Newcomer-27"}}));

  // A stored newcomer password that another role has taken since is refused even when only
  // the switch changes.
  set_passwords("Newcomer-27");
  // The page was switched off above, so this is the moment the old password would come back into
  // use beside the same one of another role.
  Reply clash = change({{"newcomerAccess", {{"enabled", true}}}});
  EXPECT_EQ(clash.status, 400);
  EXPECT_EQ(parsed(clash.body)["error"], "新人登记口令不能与其他口令相同");
}

TEST_F(ConfigRoute, NewcomerPasswordGuessesCountAgainstALanClient) {
  // A LAN computer reaches the route without logging in when the server asks no password of
  // it; a scripted connection with its address stands in for its socket.
  const std::string ip = "192.168.1.41";
  // Runs the handler directly on a scripted connection, without a socket, and parses what it wrote
  // as a reply. No cookie is sent, so the address alone identifies the client.
  auto from_lan = [&](const Json& body) {
    ScriptedConnection connection(request_text("POST", "/api/config", {"Content-Type: application/json"}, body.dump()), ip);
    web::Handler handler(connection);
    handler.handle();
    return parse_reply(connection.output);
  };
  // This is the display password in use. The conflict reply confirms that a guess was right, which
  // is why it has to count as a failed attempt.
  Json guess{{"newcomerAccess", {{"password", "display-pw-1"}}}};
  Reply conflict = from_lan(guess);
  EXPECT_EQ(conflict.status, 400) << conflict.raw;
  EXPECT_EQ(parsed(conflict.body)["error"], "新人登记口令不能与其他口令相同");
  // The guess above was the first failure of this address.
  for (int i = 1; i < security::LAN_AUTH_LIMITER.max_failures(); ++i)
    security::LAN_AUTH_LIMITER.note_failure({"access:" + ip, ""});
  // The loop starts at 1 because the guess has to supply the missing failure. With a limit of 5,
  // for example, it adds four, and the assertion fails if the guess was not counted.
  ASSERT_TRUE(security::LAN_AUTH_LIMITER.refuses_passwords({"access:" + ip, ""}));
  // The new password clashes with nothing, so only the lock can refuse it. The theme in the same
  // body must be held back too.
  Reply locked = from_lan({{"theme", "dark"}, {"newcomerAccess", {{"password", "Newcomer-99"}}}});
  EXPECT_EQ(locked.status, 429) << locked.raw;
  EXPECT_TRUE(parsed(locked.body).contains("retryAfter"));
  EXPECT_EQ(config()["newcomerAccess"]["password"], "Newcomer-26");
  EXPECT_NE(config()["theme"], "dark");
  // The local console is never counted.
  std::size_t tracked = security::LAN_AUTH_LIMITER.tracked_keys();
  EXPECT_EQ(change(guess).status, 400);
  EXPECT_EQ(security::LAN_AUTH_LIMITER.tracked_keys(), tracked);
}

TEST_F(ConfigRoute, FlowFoldersStayBelowTheBackupRoot) {
  fs::path root = home.path() / "CorvaleDock/backup";
  // An import folder must already exist, so "Hymns" is made here, while the backup folder "Sunday"
  // is left for the request to create.
  fs::create_directories(root / "Hymns");
  // Builds a request that sets one field of one flow, "flow1" unless another slot is named.
  auto folder = [](const char* field, Json value, const char* slot = "flow1") {
    return Json{{"flowBackup", {{"flowId", slot}, {field, std::move(value)}}}};
  };
  Reply sunday = change(folder("backupDirectory", "Sunday"));
  ASSERT_EQ(sunday.status, 200) << sunday.raw;
  struct stat info{};
  ASSERT_EQ(::stat((root / "Sunday").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // A folder made by the server is open to its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  Json view = parsed(sunday.body)["flowBackup"];
  EXPECT_EQ(view["backupDirectories"], (Json{{"flow1", "Sunday"}}));
  EXPECT_EQ(view["backupDisplayPaths"], (Json{{"flow1", "Sunday"}}));
  EXPECT_EQ(stored()["flowBackup"]["backupDirectories"], (Json{{"flow1", "Sunday"}}));

  struct Case { Json body; std::string error; };
  // The first four rows leave the root or are not a plain subfolder: a step up, an absolute path,
  // the root itself and a backslash. A control character has an error of its own, and so has an
  // import folder that does not exist.
  for (const Case& c : std::vector<Case>{
           {folder("backupDirectory", "../x"), "子目录无效或超出备份根目录"},
           {folder("backupDirectory", "/etc"), "子目录无效或超出备份根目录"},
           {folder("backupDirectory", "~/CorvaleDock/backup"), "子目录无效或超出备份根目录"},
           {folder("importDirectory", "a\\b"), "子目录无效或超出备份根目录"},
           {folder("backupDirectory", "Sun\tday"), "指定目录无效"},
           {folder("importDirectory", "Missing"), "指定载入目录不存在"},
       }) {
    SCOPED_TRACE(c.body.dump());
    Reply reply = change(c.body);
    EXPECT_EQ(reply.status, 400) << reply.raw;
    EXPECT_EQ(parsed(reply.body)["error"], c.error);
  }
  EXPECT_FALSE(fs::exists(root / "Sun\tday"));
  // Taken from the root, "../x" would have landed here, so the refusal must come before any folder
  // is made.
  EXPECT_FALSE(fs::exists(home.path() / "CorvaleDock/x"));

  // A path written from the home folder is accepted when it lies below the root, and is stored
  // relative to it, here as "Weekday".
  ASSERT_EQ(change(folder("backupDirectory", "~/CorvaleDock/backup/Weekday", "flow2")).status, 200);
  ASSERT_EQ(change(folder("importDirectory", "Hymns", "flow2")).status, 200);
  Json both = config()["flowBackup"];
  // Slots and directions are kept apart: setting the folders of "flow2" leaves the backup folder
  // of "flow1" as it was.
  EXPECT_EQ(both["backupDirectories"], (Json{{"flow1", "Sunday"}, {"flow2", "Weekday"}}));
  EXPECT_EQ(both["importDirectories"], (Json{{"flow2", "Hymns"}}));

  std::string lan = lan_cookie("access-pw-1");
  Json remote = parsed(get("/api/config", proxied({lan})).body)["flowBackup"];
  // A LAN client gets empty folder settings and sees the names only in the display paths.
  EXPECT_EQ(remote["backupDirectories"], Json::object());
  EXPECT_EQ(remote["importDirectories"], Json::object());
  EXPECT_EQ(remote["backupDisplayPaths"], both["backupDirectories"]);
  EXPECT_EQ(remote["importDisplayPaths"], both["importDirectories"]);

  Reply cleared = change(folder("backupDirectory", ""));
  ASSERT_EQ(cleared.status, 200);
  // An empty value removes the entry of "flow1" alone. The folder stays on disk, so backups
  // already in it are not lost.
  EXPECT_EQ(parsed(cleared.body)["flowBackup"]["backupDirectories"], (Json{{"flow2", "Weekday"}}));
  EXPECT_TRUE(fs::is_directory(root / "Sunday"));
}

TEST_F(ConfigRoute, AutostartEntryFollowsTheSetting) {
  Reply on = change({{"autoStart", true}});
  ASSERT_EQ(on.status, 200) << on.raw;
  EXPECT_TRUE(fs::exists(autostart_entry()));
  // The reply reports the state after the change, so the page need not ask again.
  Json view = parsed(on.body);
  EXPECT_EQ(view["autoStart"], true);
  EXPECT_EQ(view["autoStartSupported"], true);
  EXPECT_EQ(view["autoStartPlatform"], "Linux");
  EXPECT_EQ(view["autoStartError"], "");
  EXPECT_EQ(stored()["autoStart"], true);

  Reply off = change({{"autoStart", false}});
  ASSERT_EQ(off.status, 200) << off.raw;
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_EQ(parsed(off.body)["autoStart"], false);

  // The entry is the system's own state and stays changed; the stored wish follows the refusal.
  Reply refused = change({{"autoStart", true}, {"newcomerAccess", {{"enabled", "yes"}}}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(parsed(refused.body)["error"], "新人登记状态无效");
  EXPECT_TRUE(fs::exists(autostart_entry()));
  EXPECT_EQ(stored()["autoStart"], false);
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_EQ(CONFIG["autoStart"], false);
}

namespace {

// Atomic because the saving thread may read the time while a test moves it. It stands at namespace
// scope so that the clock's lambda can reach it without a capture.
std::atomic<double> fake_now{5000.0};

// Puts the autosave on a hand-moved clock, so that its delay is tested without waiting. Tests
// change the library in memory, move the time with advance() and then look at the file.
class LibraryAutosaveSwitch : public ConfigRoute {
 protected:
  void SetUp() override {
    // The base comes first, as the library's path is derived from the data path it sets up.
    ConfigRoute::SetUp();
    lyrics::testing::fresh_library();
    library = fs::path(DATA_PATH).parent_path() / "corvale-lyrics-library.json";
    Clock::set_monotonic_source([] { return fake_now.load(); });
  }
  void TearDown() override {
    {
      std::lock_guard guard(CONFIG_LOCK);
      // The order matters here. Autosave is off before the pending save is flushed, and the real
      // clock is back before the thread is woken, so it does not go on waiting for a time that no
      // longer moves. The base comes last because the library file lies beside its data file.
      CONFIG["autoSaveLyricsLibrary"] = false;
    }
    lyrics::flush_lyrics_library_save();
    Clock::set_monotonic_source(nullptr);
    lyrics::wake_lyrics_library_save_thread_for_tests();
    lyrics::resume_lyrics_library_autosave();
    ConfigRoute::TearDown();
  }
  // Moves the time and then waits until the saving thread has nothing left to do, so a check of
  // the file right after it does not race with a write.
  void advance(double seconds) {
    fake_now = fake_now.load() + seconds;
    lyrics::wait_lyrics_library_save_idle_for_tests();
  }
  // Changes the memory only and schedules no save, so a test decides by itself what starts one.
  void rename_first_playlist(const std::string& name) {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["playlists"][0]["name"] = name;
  }
  fs::path library;
};

}  // namespace

TEST_F(LibraryAutosaveSwitch, SwitchingOnWritesTheLibrarySoon) {
  ASSERT_EQ(change({{"autoSaveLyricsLibrary", false}}).status, 200);
  rename_first_playlist("Changed while off");
  // A save is asked for while the setting is off, and a whole second goes by without a file.
  lyrics::schedule_lyrics_library_save();
  advance(1.0);
  EXPECT_FALSE(fs::exists(library));

  // No save is scheduled after this, so the switch itself must start one for what changed
  // meanwhile.
  ASSERT_EQ(change({{"autoSaveLyricsLibrary", true}}).status, 200);
  // At 0.04 seconds nothing is written yet; 0.02 more make 0.06 and the file is there, so the
  // delay lies between the two.
  advance(0.04);
  EXPECT_FALSE(fs::exists(library));
  advance(0.02);
  ASSERT_TRUE(fs::exists(library));
  EXPECT_EQ(parsed(read_file(library))["playlists"][0]["name"], "Changed while off");
}

TEST_F(LibraryAutosaveSwitch, AFileThatFailedToLoadIsKeptAside) {
  write_file_atomic(library, "{not json");
  {
    std::lock_guard guard(CONFIG_LOCK);
    // The setting is put straight into memory, so no request has started a save before the broken
    // file is loaded. The later request repeats the value and must still lead to a write.
    CONFIG["autoSaveLyricsLibrary"] = true;
  }
  // The load has to report its error, as the test is about what happens to such a file at the next
  // save.
  ASSERT_TRUE(lyrics::load_lyrics_library_file().error.has_value());
  rename_first_playlist("Kept in memory");
  ASSERT_EQ(change({{"autoSaveLyricsLibrary", true}}).status, 200);
  // This is just past the save delay measured in the test above.
  advance(0.06);
  ASSERT_TRUE(fs::exists(library));
  EXPECT_EQ(parsed(read_file(library))["playlists"][0]["name"], "Kept in memory");
  int kept = 0;
  // The broken file must still exist under a name with the kept prefix, byte for byte and only
  // once, so that its content can be recovered by hand.
  for (const auto& entry : fs::directory_iterator(library.parent_path()))
    if (starts_with(entry.path().filename().string(), "corvale-lyrics-library.json.kept-")) {
      ++kept;
      EXPECT_EQ(read_file(entry.path()), "{not json");
    }
  EXPECT_EQ(kept, 1);
}

namespace {

// Each restart stops the default display slot once, which raises its generation by one.
long long default_slot_generation() {
  // The slot is shared with the thread that restarts the windows, so its generation is read under
  // the lock.
  std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
  return windows::windows_slot_locked("default").generation;
}

}  // namespace

TEST_F(ConfigRoute, DisplayWindowsRestartWhenTheirSettingsChange) {
  TempDir temp;
  auto fake = std::make_shared<fake_windows::FakeDisplayPlatform>(temp.path(), 0.05);
  // Two screens side by side: "m1" is the primary one and "m2" begins at x 1920, where the first
  // ends.
  fake->monitor_list = {{"m1", 0, 0, 1920, 1080, true}, {"m2", 1920, 0, 1920, 1080, false}};
  windows::set_display_platform(fake);
  // The baseline is taken after the fake platform is installed, so only restarts caused by the
  // requests are counted.
  long long before = default_slot_generation();
  // The reply does not wait for the restart, so the count is polled for up to five seconds.
  auto restarts_reach = [&](long long count) {
    return wait_until([&] { return default_slot_generation() - before >= count; }, 5);
  };
  struct Case { Json body; Json monitor; int restarts; };
  // The numbers are running totals. Choosing "m2" makes 1 and repeating it stays at 1; enabling
  // makes 2. The unknown "m9" is cleared, which is a change and makes 3. In the last row 1 means
  // true and the monitor is already cleared, so it stays at 3.
  for (const Case& c : std::vector<Case>{
           {{{"windowsFullscreenMonitor", "m2"}}, "m2", 1},
           {{{"windowsFullscreenMonitor", "m2"}}, "m2", 1},
           {{{"windowsFullscreenEnabled", true}}, "m2", 2},
           {{{"windowsFullscreenEnabled", true}, {"windowsFullscreenMonitor", "m9"}}, "", 3},
           {{{"windowsFullscreenEnabled", 1}, {"windowsFullscreenMonitor", ""}}, "", 3},
       }) {
    SCOPED_TRACE(c.body.dump());
    Reply reply = change(c.body);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(parsed(reply.body)["windowsFullscreenMonitor"], c.monitor);
    EXPECT_TRUE(restarts_reach(c.restarts));
  }
  // One more change, so a restart wrongly started by an unchanged request shows in the count.
  ASSERT_EQ(change({{"windowsFullscreenEnabled", false}}).status, 200);
  EXPECT_TRUE(restarts_reach(4));
  // The wait accepts any count from 4 upwards, so only this exact comparison catches a restart too
  // many.
  EXPECT_EQ(default_slot_generation() - before, 4);
  // The fake is taken out while its temporary folder still exists, and no later test meets it.
  windows::set_display_platform(nullptr);
}
