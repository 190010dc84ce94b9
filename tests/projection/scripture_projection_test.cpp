// Showing, stepping, clearing, black screen, mode, history and the Bible version choice.
#include <gtest/gtest.h>

#include "projection/notices.h"
#include "projection/scripture_projection.h"
#include "projection/verse_history.h"
#include "projection_fixture.h"
#include "windows/display_control.h"
#include "windows/display_slots.h"

namespace corvale::projection::testing {
namespace {

using ScriptureProjectionTest = ProjectionTest;

// Passes a missing verse on as null, so that it can be compared like a list of ids.
Json ids_of(const Json& verse) { return verse.is_null() ? Json() : verse["ids"]; }

TEST_F(ScriptureProjectionTest, ShowNamesVersesInEveryForm) {
  struct Case {
    const char* name;
    Json body;
    Json ids;
    // Null means that the reference text is not checked for this row.
    const char* ref;
  };
  // The fields are tried in the order ids, bcv, id, then book with chapter and verse, as far as
  // the rows combine them, and a form that yields nothing gives way to the next. In the fourth row
  // " 12 " is read as 12, "x" is dropped, true does not become verse 1 and the double 7 counts
  // once, which leaves 7 and 12. A verseTo of 999 ends at John 4:3, id 39, and does not run on
  // into Acts at id 40.
  std::vector<Case> cases{
      {"ids sorted, repeats once", Json{{"ids", {3, 1, 2, 2}}}, Json{1, 2, 3}, "约翰福音 3:1-3"},
      {"gap", Json{{"ids", {1, 2, 3, 6}}}, Json{1, 2, 3, 6}, "约翰福音 3:1-3,6"},
      {"across chapters", Json{{"ids", {36, 37, 38}}}, Json{36, 37, 38}, "约翰福音 3:36 - 约翰福音 4:2"},
      {"unreadable ids dropped", Json{{"ids", {" 12 ", "x", 12.0, true, 7, 7}}}, Json{7, 12}, "约翰福音 3:7,12"},
      {"empty ids fall to bcv", Json{{"ids", Json::array()}, {"bcv", {{43, 3, 16}}}}, Json{16}, nullptr},
      {"unreadable ids fall to id", Json{{"ids", {"x"}}, {"id", "5"}}, Json{5}, nullptr},
      {"ids text is no list", Json{{"ids", "12"}, {"book", 43}, {"chapter", 3}, {"verse", 9}}, Json{9}, nullptr},
      {"book range reversed", Json{{"book", 43}, {"chapter", 3}, {"verse", 18}, {"verseTo", 16}}, Json{16, 17, 18}, "约翰福音 3:16-18"},
      {"book range to chapter end", Json{{"book", 43}, {"chapter", 4}, {"verse", 2}, {"verseTo", 999}}, Json{38, 39}, nullptr},
      {"some ids missing", Json{{"ids", {2, 999}}}, Json{2}, nullptr},
  };
  for (const Case& c : cases) {
    Reply reply = show_route(c.body);
    ASSERT_EQ(reply.status, 200) << c.name << " " << reply.body.dump();
    EXPECT_EQ(ids_of(reply.body["verse"]), c.ids) << c.name;
    if (c.ref) {
      EXPECT_EQ(reply.body["verse"]["ref"], c.ref) << c.name;
    }
    // The reply and the stored state must hold the same verse record, or the caller would see
    // something other than what is projected.
    EXPECT_EQ(state_copy()["verse"], reply.body["verse"]) << c.name;
  }
  Json last = show_route(Json{{"ids", {3, 1, 2}}}).body["verse"];
  EXPECT_EQ(last["id"], 3);
}

TEST_F(ScriptureProjectionTest, ShowRefusals) {
  struct Case {
    Json body;
    const char* error;
  };
  // Three kinds of failure are kept apart: a position with a missing or unreadable part, a request
  // that yields no verse at all, and readable ids that the version does not have. Id 100 exists in
  // "kjv" only, so asking for it with "zh" is the third kind, while chapter 9 of John, absent from
  // these files, is the second.
  std::vector<Case> cases{{Json{{"book", 43}, {"chapter", 3}}, "参数缺失或非法"},
                          {Json{{"book", "x"}, {"chapter", 3}, {"verse", 1}}, "参数缺失或非法"},
                          {Json::object(), "没有可投屏的经节"},
                          {Json{{"ids", {"x"}}}, "没有可投屏的经节"},
                          {Json{{"book", 43}, {"chapter", 9}, {"verse", 1}}, "没有可投屏的经节"},
                          {Json{{"ids", {999}}}, "经节不存在或版本不匹配"},
                          {Json{{"ids", {100}}, {"v", "zh"}}, "经节不存在或版本不匹配"}};
  // A black screen is set beforehand to prove that a refused request does not light it.
  set_state({{"black", true}});
  for (const Case& c : cases) {
    Reply reply = show_route(c.body);
    EXPECT_EQ(reply.status, 400) << c.body.dump();
    EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", c.error}})) << c.body.dump();
  }
  EXPECT_TRUE(state_copy()["verse"].is_null());
  EXPECT_EQ(state_copy()["black"], true);
  EXPECT_EQ(history_copy(), Json::array());
}

TEST_F(ScriptureProjectionTest, ShowLightsTheScreenAndBroadcasts) {
  Probe display("display");
  // All three values are ones that a successful show has to change, so none of the checks below
  // passes on the state's starting values.
  set_state({{"mode", "lyrics"}, {"black", true}, {"flowActiveId", "f1"}});
  Reply reply = show_route(Json{{"ids", {100}}, {"v", "kjv"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["ok"], true);
  // The key must be there even when there is no parallel verse to show, so only its presence is
  // checked.
  EXPECT_TRUE(reply.body.contains("verse2"));
  Json state = state_copy();
  EXPECT_EQ(state["mode"], "verse");
  EXPECT_EQ(state["black"], false);
  EXPECT_EQ(state["flowActiveId"], "");
  EXPECT_EQ(state["verseVer"], "kjv");
  Json frame = display.take();
  EXPECT_EQ(frame["verse"]["ids"], Json{100});
  EXPECT_EQ(frame["projectionMode"], "verse");
  EXPECT_EQ(history_copy().size(), 1u);
}

TEST_F(ScriptureProjectionTest, BilingualShowsTheSameVersesInTheSecondVersion) {
  // With no second version chosen, the projection has to pick one itself, and "kjv" is the only
  // other one installed. John 3:16-17 are ids 16 and 17 in "zh" and 100 and 101 in "kjv", so the
  // match goes by position and not by id.
  set_state({{"biln", true}, {"ver2", nullptr}});
  Reply reply = show_route(Json{{"ids", {16, 17}}, {"v", "zh"}});
  EXPECT_EQ(reply.body["verse2Ver"], "kjv");
  EXPECT_EQ(reply.body["verse2"]["ids"], (Json{100, 101}));
  EXPECT_EQ(state_copy()["verse2"], reply.body["verse2"]);
  // A verse the second version lacks has no parallel verse.
  reply = show_route(Json{{"ids", {1}}});
  // The version name goes to null together with the verse, since "kjv" here has no John 3:1.
  EXPECT_TRUE(reply.body["verse2"].is_null());
  EXPECT_TRUE(reply.body["verse2Ver"].is_null());
  set_state({{"biln", false}});
  EXPECT_TRUE(show_route(Json{{"ids", {16}}}).body["verse2"].is_null());
}

TEST_F(ScriptureProjectionTest, NavKeepsTheRunWithinOneChapterAndBook) {
  struct Case {
    Json shown;
    const char* dir;
    Json expected;  // null: nowhere to step
  };
  // A step shows as many verses as were shown before, starting beside the old run, and stops at
  // the end of a chapter. From 33-35 the next three would be 36, 37 and 38, but 37 opens chapter
  // 4, so only 36 appears. Ids 5 and 9 count as two verses and lead to 10 and 11, after the last
  // one. From 39 there is no next step, because id 40 belongs to Acts.
  std::vector<Case> cases{{Json{16, 17, 18}, "next", Json{19, 20, 21}},
                          {Json{34, 35, 36}, "next", Json{37, 38, 39}},
                          {Json{33, 34, 35}, "next", Json{36}},
                          {Json{39}, "next", nullptr},
                          {Json{4, 5, 6}, "prev", Json{1, 2, 3}},
                          {Json{2, 3, 4}, "prev", Json{1}},
                          {Json{1}, "prev", nullptr},
                          {Json{5, 9}, "next", Json{10, 11}},
                          {Json{37, 38}, "prev", Json{35, 36}}};
  for (const Case& c : cases) {
    show_route(Json{{"ids", c.shown}});
    // The probe opens after the show, so a frame it receives can only come from the step.
    Probe display("display");
    Reply reply = nav_route(Json{{"dir", c.dir}});
    ASSERT_EQ(reply.status, 200);
    if (c.expected.is_null()) {
      EXPECT_EQ(reply.body, (Json{{"ok", true}, {"verse", nullptr}})) << c.shown.dump() << c.dir;
      EXPECT_EQ(ids_of(state_copy()["verse"]), c.shown);
      EXPECT_TRUE(display.take().is_null()) << "no frame without a step";
    } else {
      EXPECT_EQ(ids_of(reply.body["verse"]), c.expected) << c.shown.dump() << c.dir;
      EXPECT_EQ(ids_of(state_copy()["verse"]), c.expected);
      EXPECT_FALSE(display.take().is_null());
    }
  }
  // Steps enter the history as well: the newest entry is the result of the last case, not the
  // verses that it started from.
  EXPECT_EQ(history_copy()[0]["ids"], (Json{35, 36}));
}

// The primary version is still "zh", which has no id 100, so the step works only if it reads the
// version of the verse on screen.
TEST_F(ScriptureProjectionTest, NavStepsInTheVersesOwnVersion) {
  show_route(Json{{"ids", {100}}, {"v", "kjv"}});
  Reply reply = nav_route(Json{{"dir", "next"}});
  EXPECT_EQ(ids_of(reply.body["verse"]), Json{101});
  EXPECT_EQ(state_copy()["verseVer"], "kjv");
}

TEST_F(ScriptureProjectionTest, NavRefusalsAndNothingShown) {
  // The direction is checked even when no verse is shown. A valid direction with nothing to step
  // from is a success with a null verse, not an error.
  EXPECT_EQ(nav_route(Json{{"dir", "up"}}).body, (Json{{"ok", false}, {"error", "dir 必须是 next 或 prev"}}));
  EXPECT_EQ(nav_route(Json::object()).status, 400);
  EXPECT_EQ(nav_route(Json{{"dir", "next"}}).body, (Json{{"ok", true}, {"verse", nullptr}}));
}

TEST_F(ScriptureProjectionTest, BlackToggleAndExplicitValues) {
  struct Step {
    Json body;
    bool black;
  };
  // The steps build on each other, starting from a lit screen. Without "on" the value flips; with
  // it, the value is judged as true or false, so "x" is true while 0 and an empty list are false.
  // The empty list arrives when the screen is already lit, where a flip would have given true.
  for (const Step& step : std::vector<Step>{{Json::object(), true},
                                            {Json::object(), false},
                                            {Json{{"on", "x"}}, true},
                                            {Json{{"on", 0}}, false},
                                            {Json{{"on", Json::array()}}, false},
                                            {Json{{"on", true}}, true}}) {
    Reply reply = black_route(step.body);
    EXPECT_EQ(reply.body, (Json{{"ok", true}, {"black", step.black}})) << step.body.dump();
    EXPECT_EQ(state_copy()["black"], step.black);
  }
}

TEST_F(ScriptureProjectionTest, ClearDropsVersesAndNotice) {
  set_state({{"biln", true}});
  show_route(Json{{"ids", {16}}});
  notice_route(Json{{"text", "n"}, {"layout", "caption"}});
  // These are set after the show and the notice, so that clear finds a value to reset in each of
  // them. The lyrics are the exception and must survive.
  set_state({{"black", true}, {"flowActiveId", "x"}, {"lyrics", Json{{"songId", "s"}}}});
  EXPECT_EQ(clear_route(Json::object()).body, (Json{{"ok", true}}));
  Json state = state_copy();
  for (const char* key : {"verse", "verse2", "verse2Ver", "notice"}) EXPECT_TRUE(state[key].is_null()) << key;
  EXPECT_EQ(state["mode"], "verse");
  EXPECT_EQ(state["black"], false);
  EXPECT_EQ(state["flowActiveId"], "");
  EXPECT_EQ(state["lyrics"]["songId"], "s");
}

TEST_F(ScriptureProjectionTest, ModeSwitchKeepsCaptionsAndDropsFullscreenNotices) {
  EXPECT_EQ(mode_route(Json{{"mode", "x"}}).body, (Json{{"ok", false}, {"error", "mode 必须是 verse 或 lyrics"}}));
  // The caption lies over the picture and does not own the mode, so it stays through a mode
  // switch, unlike the fullscreen notice further down.
  notice_route(Json{{"text", "banner"}, {"layout", "caption"}});
  set_state({{"scroll", 3}, {"lyricsScrollMode", true}});
  // The mode is already "verse", yet the request still resets the scroll position and the lyrics
  // scrolling.
  Reply reply = mode_route(Json{{"mode", "verse"}});
  EXPECT_EQ(reply.body, (Json{{"ok", true}, {"mode", "verse"}, {"lyrics", nullptr}}));
  Json state = state_copy();
  EXPECT_EQ(state["notice"]["text"], "banner");
  EXPECT_EQ(state["scroll"], 0);
  EXPECT_EQ(state["lyricsScrollMode"], false);
  EXPECT_TRUE(state["_reset"].is_number_integer());

  notice_route(Json{{"text", "full"}});
  // Asking for "verse" must drop the notice for good: mode "verse" with the fullscreen record
  // still stored would leave the two in conflict.
  mode_route(Json{{"mode", "verse"}});
  state = state_copy();
  EXPECT_TRUE(state["notice"].is_null());
  EXPECT_EQ(state["mode"], "verse");

  set_state({{"black", true}});
  reply = mode_route(Json{{"mode", "lyrics"}});
  // No lyrics are loaded, so the switch succeeds and reports null. It also lights the black
  // screen.
  EXPECT_EQ(reply.body["lyrics"], nullptr);
  state = state_copy();
  EXPECT_EQ(state["mode"], "lyrics");
  EXPECT_EQ(state["black"], false);
}

TEST_F(ScriptureProjectionTest, HistoryKeepsDistinctVersesNewestFirst) {
  show_route(Json{{"ids", {1}}});
  show_route(Json{{"ids", {2}}});
  // Showing verse 1 again moves its entry to the front instead of adding a third one.
  show_route(Json{{"ids", {1}}});
  Json history = history_copy();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["ids"], Json{1});
  EXPECT_EQ(history[1]["ids"], Json{2});

  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["histLimit"] = 15;  // not a length the settings offer: counts as 10
  }
  // Eleven shows against a limit of 10 push out the oldest entry, so ids 11 down to 2 remain.
  for (int id = 1; id <= 11; ++id) show_route(Json{{"ids", {id}}});
  history = history_copy();
  ASSERT_EQ(history.size(), 10u);
  EXPECT_EQ(history[0]["ids"], Json{11});
  EXPECT_EQ(history[9]["ids"], Json{2});
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["histLimit"] = 20;
  }
  // Fourteen more verses on top of the ten kept would make 24, and the new limit cuts them to 20.
  for (int id = 12; id <= 25; ++id) show_route(Json{{"ids", {id}}});
  EXPECT_EQ(history_copy().size(), 20u);
  trim_history(10);
  EXPECT_EQ(history_copy().size(), 10u);

  Probe console("control");
  EXPECT_EQ(history_clear_route(Json::object()).body, (Json{{"ok", true}}));
  EXPECT_EQ(history_copy(), Json::array());
  // Clearing the history sends no frame to the control stream.
  EXPECT_TRUE(console.take().is_null());
  // A null or empty verse is ignored, so callers may pass on whatever they have without leaving
  // blank entries.
  push_history(nullptr);
  push_history(Json::object());
  EXPECT_EQ(history_copy(), Json::array());
}

TEST_F(ScriptureProjectionTest, VersionRefusals) {
  struct Case {
    Json body;
    const char* error;
  };
  // The flags must be real booleans, so "yes" and 1 are refused. Cycling cannot be combined with a
  // named version or with initialize, and initialize needs a version. A position that is a list is
  // still refused when no version comes with it. In the last row the version exists but this "kjv"
  // file has no John 3:1.
  std::vector<Case> cases{{Json{{"ver2", 5}}, "圣经版本无效"},
                          {Json{{"cycle", "yes"}}, "圣经版本无效"},
                          {Json{{"initialize", 1}, {"v", "zh"}}, "圣经版本无效"},
                          {Json{{"cycle", true}, {"v", "zh"}}, "圣经版本无效"},
                          {Json{{"cycle", true}, {"initialize", true}}, "圣经版本无效"},
                          {Json{{"v", "nope"}}, "圣经版本无效"},
                          {Json{{"v", 3}}, "圣经版本无效"},
                          {Json{{"initialize", true}}, "圣经版本无效"},
                          {Json{{"bcv", "x"}}, "经文位置无效"},
                          {Json{{"bcv", {{43, 3, 16}}}}, "圣经版本无效"},
                          {Json{{"v", "kjv"}, {"bcv", {{43, 3, 1}}}}, "当前译本找不到该经文"}};
  show_route(Json{{"ids", {1}}});
  for (const Case& c : cases) {
    Reply reply = version_route(c.body);
    EXPECT_EQ(reply.status, 400) << c.body.dump();
    EXPECT_EQ(reply.body["error"], c.error) << c.body.dump();
  }
  // All refusals run against the same state, so a row that changed the primary version or the
  // shown verse before failing would show up here.
  EXPECT_EQ(scripture::PRIMARY.code(), "zh");
  EXPECT_EQ(state_copy()["verse"]["ids"], Json{1});
}

TEST_F(ScriptureProjectionTest, VersionSetShowsTheVerseAgainAndSaves) {
  show_route(Json{{"ids", {16}}});
  set_state({{"flowActiveId", "entry"}});
  Probe display("display");
  // The position, not the id, carries the verse across versions: John 3:16 is id 16 in "zh" and id
  // 100 in "kjv". The roles are swapped at the same time, so id 16 returns as the second verse.
  Reply reply = version_route(Json{{"v", "kjv"}, {"bcv", {{43, 3, 16}}}, {"biln", true}, {"ver2", "zh"}});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body, (Json{{"ok", true}, {"ver", "kjv"}, {"name", "King James Version"}, {"biln", true}, {"ver2", "zh"}}));
  Json state = state_copy();
  EXPECT_EQ(state["verse"]["ids"], Json{100});
  EXPECT_EQ(state["verseVer"], "kjv");
  EXPECT_EQ(state["flowActiveId"], "");
  EXPECT_EQ(state["verse2"]["ids"], Json{16});
  EXPECT_EQ(state["verse2Ver"], "zh");
  EXPECT_EQ(history_copy()[0]["ids"], Json{100});
  {
    // The choice is also written to the display settings, beyond the live state checked above.
    std::lock_guard guard(CONFIG_LOCK);
    EXPECT_EQ(CONFIG["display"]["ver"], "kjv");
    EXPECT_EQ(CONFIG["display"]["biln"], true);
    EXPECT_EQ(CONFIG["display"]["ver2"], "zh");
  }
  EXPECT_FALSE(display.take().is_null());
  // The same request again changes nothing and tells nobody.
  version_route(Json{{"v", "kjv"}, {"biln", true}, {"ver2", "zh"}});
  EXPECT_TRUE(display.take().is_null());
  // A second version that is not installed counts as none.
  reply = version_route(Json{{"ver2", "nope"}});
  EXPECT_TRUE(reply.body["ver2"].is_null());
}

TEST_F(ScriptureProjectionTest, VersionInitialiseOnlyDecidesOnce) {
  // Initialising accepts only the primary version. The biln value sent with it is neither applied
  // nor saved, which is why the settings below must hold "ver" and nothing else.
  Reply reply = version_route(Json{{"v", "kjv"}, {"initialize", true}, {"biln", true}});
  EXPECT_EQ(reply.body["ver"], "kjv");
  EXPECT_EQ(reply.body["biln"], false);
  {
    std::lock_guard guard(CONFIG_LOCK);
    EXPECT_EQ(CONFIG["display"], (Json{{"ver", "kjv"}}));
  }
  EXPECT_EQ(state_copy()["verseVer"], "kjv");
  // The settings already name a version, so the later request succeeds but reports the version in
  // force instead of its own.
  reply = version_route(Json{{"v", "zh"}, {"initialize", true}});
  EXPECT_EQ(reply.body["ver"], "kjv");
  EXPECT_EQ(scripture::PRIMARY.code(), "kjv");
}

TEST_F(ScriptureProjectionTest, VersionInitialiseKeepsThePrimaryWhileSomethingIsShown) {
  show_route(Json{{"ids", {1}}});
  Reply reply = version_route(Json{{"v", "kjv"}, {"initialize", true}});
  // A late initialise must not change the version under a verse that is on screen. The reply and
  // the settings both take the version in use, "zh", not the requested one.
  EXPECT_EQ(reply.body["ver"], "zh");
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_EQ(CONFIG["display"]["ver"], "zh");
}

TEST_F(ScriptureProjectionTest, VersionInitialiseChangesNothingAfterCommandLineChoice) {
  scripture::PRIMARY_EXPLICIT = true;
  Reply reply = version_route(Json{{"v", "kjv"}, {"initialize", true}});
  // The flag belongs to the whole process, so it is put back straight after the call and cannot
  // affect other tests.
  scripture::PRIMARY_EXPLICIT = false;
  EXPECT_EQ(reply.body["ver"], "zh");
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_FALSE(member(CONFIG, "display").contains("ver"));
}

// With three versions, the next one in the cycle and the one picked as second can be told apart
// from the version just left.
class ThreeVersionTest : public ProjectionTest {
 protected:
  bool with_third_version() const override { return true; }
};

TEST_F(ThreeVersionTest, CycleVisitsEveryVersionAndPicksASecond) {
  const std::vector<std::string>& order = scripture::VERSION_ORDER;
  ASSERT_EQ(order.size(), 3u);
  // Starting from the last version makes the cycle wrap round to the first. The expectations index
  // the discovered order, so the test does not depend on which version comes first.
  scripture::select_primary_version(order[2]);
  Reply reply = version_route(Json{{"cycle", true}});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["ver"], order[0]);
  EXPECT_EQ(reply.body["ver2"], order[1]);
  EXPECT_EQ(reply.body["name"], scripture::_version_display_name(order[0]));
  // A set second version stays while it differs from the new primary.
  set_state({{"ver2", order[0]}});
  reply = version_route(Json{{"cycle", true}});
  // The new primary is order[1], which does not clash with the second version at order[0], so the
  // second is kept.
  EXPECT_EQ(reply.body["ver"], order[1]);
  EXPECT_EQ(reply.body["ver2"], order[0]);
}

TEST_F(ThreeVersionTest, CycleShowsTheLiveVerseAgainOrRefuses) {
  scripture::select_primary_version("zh");
  show_route(Json{{"ids", {16}}, {"v", "zh"}});
  const std::vector<std::string>& order = scripture::VERSION_ORDER;
  std::size_t at = std::find(order.begin(), order.end(), "zh") - order.begin();
  std::string next = order[(at + 1) % order.size()];
  Reply reply = version_route(Json{{"cycle", true}});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(state_copy()["verseVer"], next);
  // The ids for John 3:16 are 16, 100 and 7 in the three files, so the check uses the position,
  // which is the same whichever version comes next.
  EXPECT_EQ(state_copy()["verse"]["bcv"], (Json{{43, 3, 16}}));
  // John 3:17 exists in zh and kjv only: cycling to web refuses and keeps the primary.
  scripture::select_primary_version("kjv");
  show_route(Json{{"ids", {101}}, {"v", "kjv"}});
  at = std::find(order.begin(), order.end(), "kjv") - order.begin();
  // The refusal can occur only when "web" directly follows "kjv" in the discovered order; the
  // other possible successor, "zh", has the verse.
  if (order[(at + 1) % order.size()] == "web") {
    EXPECT_EQ(version_route(Json{{"cycle", true}}).body["error"], "当前译本找不到该经文");
    EXPECT_EQ(scripture::PRIMARY.code(), "kjv");
  }
  // Lyrics on screen: the primary changes, no verse is shown again.
  set_state({{"mode", "lyrics"}, {"lyrics", Json{{"songId", "s"}}}});
  Json before = state_copy()["verse"];
  reply = version_route(Json{{"cycle", true}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(state_copy()["verse"], before);
}

TEST_F(ScriptureProjectionTest, CycleWithOneVersionReportsCurrentValues) {
  scripture::testing::TempDir single;
  write_bible(single.file("Bible.db"), zh_bible());
  // The databases opened by SetUp are closed before the directory changes, so that discovery
  // starts again with the single file.
  scripture::close_db();
  scripture::set_static_data_dir(single.path().string());
  ASSERT_TRUE(scripture::discover_versions(std::nullopt));
  Probe display("display");
  Reply reply = version_route(Json{{"cycle", true}});
  // With nowhere to cycle to, the request is a success that reports the current values and sends
  // no frame.
  EXPECT_EQ(reply.body, (Json{{"ok", true}, {"ver", "zh"}, {"name", "和合本"}, {"biln", false}, {"ver2", nullptr}}));
  EXPECT_TRUE(display.take().is_null());
}

TEST_F(ScriptureProjectionTest, OnlyAFavouriteOpensTheAutomaticDisplay) {
  int ensured = 0;
  // The hook stands in for opening the display and only counts the requests for it.
  windows::set_ensure_windows_fullscreen_hook([&ensured] { ++ensured; });
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["windowsFullscreenEnabled"] = true;
  }
  ::testing::internal::CaptureStdout();
  // Each of the ten favourites calls the hook, with no merging of repeats. The search and the
  // request without a source add nothing, so the count stays at 10.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(show_route(Json{{"ids", {16}}, {"source", "favorite"}}).status, 200);
  EXPECT_EQ(show_route(Json{{"ids", {16}}, {"source", "search"}}).status, 200);
  EXPECT_EQ(show_route(Json{{"ids", {16}}}).status, 200);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // nothing starts on this system
  EXPECT_EQ(ensured, 10);
  {
    // The slot is read under its lock, and the lock is released before the hook is removed.
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    EXPECT_FALSE(windows::windows_slot_locked("default").starting);
  }
  // The hook holds a reference to the local counter, so it has to be removed before the test
  // returns.
  windows::set_ensure_windows_fullscreen_hook({});
}

}  // namespace
}  // namespace corvale::projection::testing
