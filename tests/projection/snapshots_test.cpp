// Snapshots, projection mode, online devices and broadcast.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

#include "core/style_defaults.h"
#include "projection/online_devices.h"
#include "projection/projection_state.h"
#include "projection/snapshots.h"
#include "projection_fixture.h"

namespace corvale::projection::testing {
namespace {

using SnapshotTest = ProjectionTest;

// Keys come back in the object's own iteration order, so comparing the vectors checks order as
// well as presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The expected list is the contract for key order. Both style blocks are read from the default
// tables, so a new style key needs no edit here, while a new state or completion key must be added
// at its place.
TEST_F(SnapshotTest, FreshSnapshotListsStateThenCompletionsInOrder) {
  Json taken = snapshot();
  std::vector<std::string> expected{"verse", "verse2", "verse2Ver", "biln", "ver2", "mode", "lyrics", "notice"};
  for (auto& [key, value] : lyrics_style_defaults().items()) expected.push_back(key);
  for (auto& [key, value] : scripture_style_defaults().items()) expected.push_back(key);
  for (const char* key : {"storeRev", "flowRev", "flowChangeSource", "flowActiveId", "lyricsRev", "lyricsChangeSource",
                          "black", "scroll", "scrollSpeed", "lyricsScrollMode", "lyricsScrollSpeed", "lyricsBgImages",
                          "lyricsBgImageSlot", "sermonLogoRevision", "verseVer", "scrollStopToken", "bibleVersion",
                          "theme", "uiLanguage", "lyricsUiLanguage", "lyricsNewItemsFirst", "obsSceneRevision",
                          "performanceLocked", "onlineDevices", "audioRemote", "screenShare", "projectionMode",
                          "lyricsSaveFailed"})
    expected.push_back(key);
  EXPECT_EQ(keys_of(taken), expected);
  EXPECT_EQ(taken["mode"], "verse");
  EXPECT_TRUE(taken["verse"].is_null());
  EXPECT_EQ(taken["scrollStopToken"], "");
  EXPECT_EQ(taken["projectionMode"], "");
  EXPECT_EQ(taken["theme"], "gray");
  EXPECT_EQ(taken["uiLanguage"], "auto");
  EXPECT_EQ(taken["bibleVersion"], "zh");
  EXPECT_EQ(taken["bgStyle"], "midnight-blue");
  EXPECT_EQ(taken["lyricsBgImages"], Json::array({0, 0, 0}));
  EXPECT_EQ(taken["onlineDevices"], (Json{{"count", 0}, {"sessions", 0}, {"warning", false}, {"items", Json::array()}}));
  EXPECT_EQ(taken["screenShare"]["source"], "");
  EXPECT_EQ(taken["screenShare"]["session"].get<std::string>().size(), 16u);
  EXPECT_EQ(taken["audioRemote"], empty_audio_remote());
  EXPECT_EQ(taken["lyricsSaveFailed"], false);
}

TEST_F(SnapshotTest, ConsoleSettingsAreReadLeniently) {
  {
    std::lock_guard guard(CONFIG_LOCK);
    // Each bad value falls back on its own: the empty theme gives gray, the language fr gives
    // auto, and the integer 1 is read as true.
    CONFIG["theme"] = "";
    CONFIG["uiLanguage"] = "fr";
    CONFIG["lyricsUiLanguage"] = "zh-Hant";
    CONFIG["lyricsNewItemsFirst"] = 1;
    CONFIG["obsSceneRevision"] = "0123456789abcdef";
  }
  Json taken = snapshot();
  EXPECT_EQ(taken["theme"], "gray");
  EXPECT_EQ(taken["uiLanguage"], "auto");
  EXPECT_EQ(taken["lyricsUiLanguage"], "zh-Hant");
  EXPECT_EQ(taken["lyricsNewItemsFirst"], true);
  EXPECT_EQ(taken["obsSceneRevision"], "0123456789abcdef");
}

TEST_F(SnapshotTest, DisplaySnapshotDropsConsoleOnlyKeys) {
  // A fresh state has no _reset, so it is set here to show that this underscore key reaches
  // displays.
  set_state({{"_reset", 5}});
  Json console = snapshot();
  Json display = display_snapshot(&console);
  for (const char* key : {"onlineDevices", "audioRemote", "lyricsUiLanguage", "lyricsNewItemsFirst", "lyricsSaveFailed",
                          "obsSceneRevision"})
    EXPECT_FALSE(display.contains(key)) << key;
  for (const char* key : {"scrollStopToken", "theme", "uiLanguage", "performanceLocked", "screenShare", "projectionMode",
                          "_reset", "bibleVersion", "font"})
    EXPECT_TRUE(display.contains(key)) << key;
  // The first loop names six keys. With this size it proves that those six and no others were
  // dropped.
  EXPECT_EQ(display.size(), console.size() - 6);
  // A snapshot without the console-only keys comes back as it was, with nothing filled in.
  Json partial{{"mode", "verse"}};
  EXPECT_EQ(display_snapshot(&partial), partial);
}

// The token is empty while scroll is 0 and otherwise 24 lower-case hex digits. The same state must
// give the same token again, and a change to one of the fields below must give another.
TEST_F(SnapshotTest, ScrollStopTokenNamesOneScrollingRun) {
  Json state{{"mode", "verse"}, {"scroll", 0}, {"verse", Json{{"ref", "约翰福音 3:16"}}}, {"verseVer", "zh"}};
  EXPECT_EQ(_scroll_stop_token(state), "");
  state["scroll"] = 3;
  std::string token = _scroll_stop_token(state);
  EXPECT_EQ(token.size(), 24u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(_scroll_stop_token(state), token);
  // Each change is made on a fresh copy, so it alone must alter the token. Four of the keys, such
  // as _reset, are missing from the base state: going from absent to a value counts too.
  for (auto change : std::vector<std::pair<std::string, Json>>{{"scroll", 4},
                                                               {"mode", "lyrics"},
                                                               {"_reset", 1},
                                                               {"_scrollSeek", 2},
                                                               {"_scrollSession", 3},
                                                               {"verseVer", "kjv"},
                                                               {"verse", Json{{"ref", "约翰福音 3:17"}}},
                                                               {"lyrics", Json{{"songId", "a"}}}}) {
    Json changed = state;
    changed[change.first] = change.second;
    EXPECT_NE(_scroll_stop_token(changed), token) << change.first;
  }
  // The process token is part of it, so another process never stops this run.
  std::string saved = INSTANCE_CONTROL_TOKEN;
  // This is a global, put back by hand below. The check in between is an EXPECT because a failed
  // ASSERT would return early and leave the wrong token for later tests.
  INSTANCE_CONTROL_TOKEN = "another-process";
  EXPECT_NE(_scroll_stop_token(state), token);
  INSTANCE_CONTROL_TOKEN = saved;
  // Missing verse reference and song id still give a token.
  EXPECT_EQ(_scroll_stop_token(Json{{"scroll", 1}, {"verse", Json::object()}}).size(), 24u);
}

// The cases fix the precedence. Black comes first and blanks even a projecting share. Next, a
// share counts if it has a source and is projecting. Last, the mode names an output if the state
// holds content for it, so a share that is merely connected leaves verse in place.
TEST_F(SnapshotTest, ProjectionModeCases) {
  Json idle_screen = screen_share_state();
  Json sharing{{"source", "dev1"}, {"projecting", true}};
  Json connected{{"source", "dev1"}, {"projecting", false}};
  Json sourceless{{"source", ""}, {"projecting", true}};
  Json verse{{"ids", {1}}};
  struct Case {
    const char* name;
    Json state;
    Json screen;
    std::string expected;
  };
  // Some rows pin lenient reading: a missing mode counts as verse, the text yes counts as black,
  // and an empty notice object is no content. The mode slides gives an empty string although the
  // state has a value under that key.
  std::vector<Case> cases{
      {"fresh", Json{{"mode", "verse"}, {"verse", nullptr}, {"black", false}}, idle_screen, ""},
      {"verse shown", Json{{"mode", "verse"}, {"verse", verse}}, idle_screen, "verse"},
      {"black wins over share", Json{{"mode", "verse"}, {"verse", verse}, {"black", true}}, sharing, ""},
      {"share projecting", Json{{"mode", "verse"}, {"verse", verse}}, sharing, "screen"},
      {"share connected only", Json{{"mode", "verse"}, {"verse", verse}}, connected, "verse"},
      {"projecting without source", Json{{"mode", "lyrics"}, {"lyrics", nullptr}}, sourceless, ""},
      {"lyrics without output", Json{{"mode", "lyrics"}, {"verse", verse}}, idle_screen, ""},
      {"unknown mode", Json{{"mode", "slides"}, {"slides", 1}}, idle_screen, ""},
      {"notice", Json{{"mode", "notice"}, {"notice", Json{{"kind", "text"}}}}, idle_screen, "notice"},
      {"empty notice", Json{{"mode", "notice"}, {"notice", Json::object()}}, idle_screen, ""},
      {"mode missing", Json{{"verse", verse}}, idle_screen, "verse"},
      {"black as text", Json{{"mode", "verse"}, {"verse", verse}, {"black", "yes"}}, idle_screen, ""}};
  for (const Case& c : cases) EXPECT_EQ(projection_mode(&c.state, &c.screen), c.expected) << c.name;
  set_state({{"verse", verse}, {"black", false}});
  EXPECT_EQ(projection_mode(), "verse");
}

TEST(OnlineDevices, GroupsConsolePagesByAddress) {
  auto record = [](const char* ip, const char* system, const char* page) {
    return Json{{"ip", ip}, {"system", system}, {"page", page}};
  };
  struct Case {
    const char* name;
    Json records;
    Json expected;
  };
  std::vector<Case> cases{
      {"nothing open", Json::array(), Json{{"count", 0}, {"sessions", 0}, {"warning", false}, {"items", Json::array()}}},
      {"one device, two consoles",
       Json::array({record("127.0.0.1", "Linux", "control"), record("127.0.0.1", "Linux", "lyrics"),
                    record("127.0.0.1", "Linux", "display"), record("10.0.0.9", "Windows", "other")}),
       Json{{"count", 1},
            {"sessions", 2},
            {"warning", false},
            {"items", Json::array({Json{{"ip", "127.0.0.1"}, {"system", "Linux"}, {"sessions", 2}}})}}},
      {"numeric order, IPv4 before IPv6, other texts last",
       Json::array({record("192.168.1.20", "Windows", "control"), record("host.local", "macOS", "control"),
                    record("::1", "Linux", "control"), record("10.0.0.5", "Android", "lyrics"),
                    record("192.168.1.9", "iOS", "control"), record("", "Linux", "control")}),
       Json{{"count", 5},
            {"sessions", 5},
            {"warning", true},
            {"items", Json::array({Json{{"ip", "10.0.0.5"}, {"system", "Android"}, {"sessions", 1}},
                                   Json{{"ip", "192.168.1.9"}, {"system", "iOS"}, {"sessions", 1}},
                                   Json{{"ip", "192.168.1.20"}, {"system", "Windows"}, {"sessions", 1}},
                                   Json{{"ip", "::1"}, {"system", "Linux"}, {"sessions", 1}},
                                   Json{{"ip", "host.local"}, {"system", "macOS"}, {"sessions", 1}}})}}},
      {"first named system sticks",
       Json::array({record("10.0.0.1", "", "control"), record("10.0.0.1", "Windows", "lyrics"),
                    record("10.0.0.1", "Linux", "control")}),
       Json{{"count", 1},
            {"sessions", 3},
            {"warning", false},
            {"items", Json::array({Json{{"ip", "10.0.0.1"}, {"system", "Windows"}, {"sessions", 3}}})}}}};
  for (const Case& c : cases) EXPECT_EQ(summarize_devices(c.records), c.expected) << c.name;
}

TEST_F(SnapshotTest, BroadcastServesEachPageItsSnapshot) {
  Probe display("display");
  Probe console("control", "127.0.0.1", "Linux");
  Probe other("other");
  broadcast();
  Json to_display = display.take();
  Json to_console = console.take();
  Json to_other = other.take();
  EXPECT_FALSE(to_display.contains("onlineDevices"));
  EXPECT_EQ(to_console["onlineDevices"]["count"], 1);
  EXPECT_EQ(to_console["onlineDevices"]["sessions"], 1);
  EXPECT_TRUE(to_other.contains("onlineDevices"));
  // Console-only changes leave the display's unread state alone.
  set_state({{"_reset", 1}});
  broadcast();
  set_state({{"_reset", 2}});
  // With false the broadcast leaves displays out, so their unread state stays at 1. The console
  // had not read state 1 either; there state 2 replaces it, and a single take() gives 2.
  broadcast(false);
  EXPECT_EQ(display.take()["_reset"], 1);
  EXPECT_EQ(console.take()["_reset"], 2);
  EXPECT_TRUE(display.take().is_null());
}

TEST_F(SnapshotTest, BroadcastTextIsOneLineWithChineseUnescaped) {
  Probe display("display");
  // The verse text holds a real line break, which must leave as its two-character JSON escape; a
  // raw one would split the line.
  set_state({{"verse", Json{{"ref", "约翰福音 3:16"}, {"text", "line\nbreak"}}}, {"mode", "verse"}});
  broadcast();
  std::optional<std::string> text = display.take_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_NE(text->find("\"ref\": \"约翰福音 3:16\""), std::string::npos);
  EXPECT_NE(text->find("\"mode\": \"verse\", "), std::string::npos);
}

// Two broadcasts race: the first copies the state, then stalls before handing its texts out
// while the second copies a newer state and distributes. Every queue must end on the newer one.
TEST_F(SnapshotTest, RacingBroadcastsEndOnTheNewerState) {
  Probe display("display");
  Probe console("control");
  std::mutex lock;
  std::condition_variable changed;
  bool first_copied = false;
  bool release_first = false;
  int calls = 0;
  set_snapshot_source([&](bool include_display) {
    // The copy is made before the lock and the stall, so the first call holds state 1 while the
    // second overtakes it.
    SnapshotTexts texts = broadcast_snapshot_texts(include_display);
    std::unique_lock guard(lock);
    if (++calls == 1) {
      first_copied = true;
      changed.notify_all();
      // Waiting releases the mutex, so the second call can pass through this source. If
      // broadcast() held a lock of its own across the source call, the second broadcast would
      // block and the test would hang.
      changed.wait(guard, [&] { return release_first; });
    }
    return texts;
  });
  set_state({{"_reset", 1}});
  std::thread older([] { broadcast(); });
  {
    // State 2 may be set only after the first copy exists, or both broadcasts would carry it and
    // nothing would race. The predicate covers a notification sent before this wait began.
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return first_copied; });
  }
  set_state({{"_reset", 2}});
  broadcast();
  {
    std::lock_guard guard(lock);
    release_first = true;
  }
  changed.notify_all();
  // The older broadcast has to finish handing out before the queues are read, or a late overwrite
  // would go unnoticed.
  older.join();
  EXPECT_EQ(display.take()["_reset"], 2);
  EXPECT_EQ(console.take()["_reset"], 2);
}

// A numbered broadcast never suppresses a display's state because a console-only broadcast
// with a higher number came in between.
TEST_F(SnapshotTest, ConsoleOnlyBroadcastDoesNotHideOlderDisplayState) {
  Probe display("display");
  set_state({{"_reset", 7}});
  broadcast();
  broadcast(false);
  EXPECT_EQ(display.take()["_reset"], 7);
}

// Every page is sent a state only when its text differs from the one it was last given: a
// console-only change reaches no display, and a repeated state reaches nobody.
TEST_F(SnapshotTest, BroadcastSendsEachPageOnlyWhatChangedForIt) {
  Probe display("display");
  Probe console("control");
  broadcast();
  // Reading the first states empties both queues, so a null below means that nothing new was sent.
  ASSERT_FALSE(display.take().is_null());
  ASSERT_FALSE(console.take().is_null());
  broadcast();
  EXPECT_TRUE(display.take().is_null()) << "the display was sent the state it has";
  EXPECT_TRUE(console.take().is_null()) << "the console was sent the state it has";

  // Held by pointer so that the page can leave in mid-test. Its address differs from the first
  // console's, which makes it a second device and not a second session.
  auto second_console = std::make_unique<Probe>("lyrics", "10.0.0.5", "Windows");
  broadcast();
  EXPECT_TRUE(display.take().is_null()) << "a console's join reached the display";
  EXPECT_EQ(console.take()["onlineDevices"]["count"], 2);
  second_console.reset();
  broadcast();
  EXPECT_TRUE(display.take().is_null()) << "a console's leave reached the display";
  EXPECT_EQ(console.take()["onlineDevices"]["count"], 1);

  // The state a page was given earlier but not last is a change again.
  set_state({{"black", true}});
  broadcast();
  set_state({{"black", false}});
  // The comparison is with the text last given, not last read. Nobody has read the black state, so
  // comparing with the last one read would skip this broadcast and leave black true in the queues.
  broadcast();
  EXPECT_EQ(display.take()["black"], false);
  EXPECT_EQ(console.take()["black"], false);
}

// Joins and leaves reach the consoles in one broadcast a short time after the first of a
// burst, never in one each; the time runs on the clock seam.
TEST_F(SnapshotTest, StreamJoinsAndLeavesReachTheConsolesInOneDelayedBroadcast) {
  std::atomic<double> now{1000.0};
  Clock::set_monotonic_source([&] { return now.load(); });
  // Moving the fake clock wakes nobody by itself, so each step also wakes the delayed broadcast to
  // look at the time again.
  auto advance = [&](double seconds) {
    now = now + seconds;
    wake_online_devices_broadcast_for_tests();
  };
  Probe console("control");
  Probe display("display");
  broadcast();
  console.take();
  display.take();

  std::vector<std::unique_ptr<Probe>> joined;
  for (int i = 0; i < 20; ++i) {
    joined.push_back(std::make_unique<Probe>(i % 2 ? "display" : "control", "10.0.0." + std::to_string(i + 1)));
    online_devices_changed();
  }
  joined.erase(joined.begin(), joined.begin() + 4);  // two consoles and two displays leave again
  online_devices_changed();
  advance(ONLINE_DEVICES_BROADCAST_DELAY / 2);
  EXPECT_TRUE(console.take().is_null()) << "the burst went out before its delay";
  advance(ONLINE_DEVICES_BROADCAST_DELAY / 2);
  Json seen = console.take(30);
  // Ten consoles joined and two left; with the first console that makes nine. Displays are not
  // counted.
  EXPECT_EQ(seen["onlineDevices"]["count"], 9) << seen["onlineDevices"];
  EXPECT_TRUE(console.take().is_null()) << "one burst, one broadcast";
  EXPECT_TRUE(display.take().is_null()) << "displays do not show the online devices";

  // A change right after that broadcast waits for a delay of its own.
  joined.erase(joined.end() - 2);  // the console of 10.0.0.19
  online_devices_changed();
  EXPECT_TRUE(console.take().is_null());
  advance(ONLINE_DEVICES_BROADCAST_DELAY);
  EXPECT_EQ(console.take(30)["onlineDevices"]["count"], 8);
}

}  // namespace
}  // namespace corvale::projection::testing
