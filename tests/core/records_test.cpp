/*
 * Pins the contents that the load phase gives the global records STORE, CONFIG, LYRICS and STATE,
 * and the constants and patterns of the limits header. The Records fixture runs the load phase
 * before each of its tests, so a test may change the globals and the next one still starts from
 * fresh values. Keys are compared in iteration order, so moving a key fails a test just as
 * removing one does. The Limits tests have no fixture, and the one that needs loaded records runs
 * the load phase itself.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/regex.h"
#include "core/limits.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "core/style_defaults.h"

using namespace corvale;

namespace {

// Keeps the order in which the object yields its keys and does not sort them, so comparing the
// result with a vector checks position as well as presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override { run_load_phase({}); }
};

}  // namespace

TEST_F(Records, InitialKeyOrders) {
  EXPECT_EQ(keys_of(STORE), (std::vector<std::string>{
                                "favorites", "lyricsLockedNames", "meetingFlows", "meetingFlowOrder", "meetingFlowNames",
                                "meetingFlowDeleteLocks", "meetingFlowNotes", "meetingFlowMemos", "meetingNewcomers",
                                "meetingFlowBackupTimes", "meetingFlowModifiedTimes", "activeMeetingFlowId"}));
  EXPECT_EQ(keys_of(CONFIG),
            (std::vector<std::string>{"intercom", "obsScene", "obsSceneRevision", "autoOpen", "autoStart",
                                      "loadAssignedFlowsOnStartup", "display", "histLimit", "theme", "uiLanguage",
                                      "lyricsUiLanguage", "windowsFullscreenEnabled", "windowsFullscreenMonitor",
                                      "autoSaveLyricsLibrary", "lyricsNewItemsFirst", "flowBackup", "autoFav",
                                      "clearOnLoad", "clearHistOnLoad", "showFavoriteActions", "network",
                                      "newcomerAccess", "musicAccess", "screenAccess"}));
  EXPECT_EQ(keys_of(lyrics_record_view()), (std::vector<std::string>{"songs", "songIndex", "pageIndex", "performanceLocked",
                                                                      "activePlaylistId", "playlists"}));

  // STATE: 8 head keys, the 41 lyrics keys, the 27 scripture keys, then the 14 counters and switches.
  auto state = keys_of(STATE);
  // Must stop the test on a mismatch: the indexes and the end() - 14 below would leave the vector
  // if it were shorter. The sum is 8 + 41 + 27 + 14 = 90.
  ASSERT_EQ(state.size(), 90u);
  EXPECT_EQ(std::vector<std::string>(state.begin(), state.begin() + 8),
            (std::vector<std::string>{"verse", "verse2", "verse2Ver", "biln", "ver2", "mode", "lyrics", "notice"}));
  EXPECT_EQ(state[8], "lyricsFont");
  // The lyrics block starts at index 8 and holds 41 keys, so index 8 + 41 = 49 is the first
  // scripture key.
  EXPECT_EQ(state[49], "strokeWidth");
  EXPECT_EQ(std::vector<std::string>(state.end() - 14, state.end()),
            (std::vector<std::string>{"storeRev", "flowRev", "flowChangeSource", "flowActiveId", "lyricsRev",
                                      "lyricsChangeSource", "black", "scroll", "scrollSpeed", "lyricsScrollMode",
                                      "lyricsScrollSpeed", "lyricsBgImages", "lyricsBgImageSlot", "sermonLogoRevision"}));
  EXPECT_EQ(STATE["lyricsBgImages"], Json::array({0, 0, 0}));
}

TEST_F(Records, FreshStoreAndLibrary) {
  EXPECT_EQ(STORE["meetingFlowOrder"], Json::array({"flow1", "flow2", "flow3"}));
  EXPECT_EQ(STORE["activeMeetingFlowId"], "flow1");
  EXPECT_EQ(STORE["meetingFlows"], (Json{{"flow1", Json::array()}, {"flow2", Json::array()}, {"flow3", Json::array()}}));
  // Stops here on a wrong count, because the next line binds a reference to element 0.
  ASSERT_EQ(LYRICS["playlists"].size(), 1u);
  const Json& playlist = LYRICS["playlists"][0];
  EXPECT_EQ(playlist["name"], "默认歌单");
  EXPECT_EQ(playlist["locked"], false);
  // The id is random for each start, so the two places that hold it are compared with each other;
  // the pattern below then checks its form.
  EXPECT_EQ(playlist["id"], LYRICS["activePlaylistId"]);
  EXPECT_TRUE(Regex("[0-9a-f]{32}").full_match(playlist["id"].get<std::string>()));
  EXPECT_EQ(CONFIG["musicAccess"]["enabled"], true);
  EXPECT_EQ(CONFIG["intercom"], (Json{{"enabled", false}, {"passwordHash", ""}, {"password", ""}}));
  EXPECT_EQ(CONFIG["network"]["port"], 12000);
  EXPECT_EQ(update_info()["checked"], false);
  EXPECT_EQ(update_info()["latest_version"], "");
}

TEST_F(Records, SongsAreTheActivePlaylistsList) {
  // lyrics_songs() hands out the active playlist's own list, not a copy: the song pushed here
  // shows up both in LYRICS and in the record view.
  lyrics_songs().push_back(Json{{"name", "Amazing Grace"}});
  EXPECT_EQ(LYRICS["playlists"][0]["songs"].size(), 1u);
  EXPECT_EQ(lyrics_record_view()["songs"][0]["name"], "Amazing Grace");
  // A second playlist made active takes over "songs" at once.
  LYRICS["playlists"].push_back(Json{{"id", "p2"}, {"name", "B"}, {"locked", false}, {"songs", Json::array()}});
  // Changing the id is enough. The next lyrics_songs() call looks the list up again and finds the
  // empty one of p2, not the list with one song.
  LYRICS["activePlaylistId"] = "p2";
  EXPECT_TRUE(lyrics_songs().empty());
}

TEST_F(Records, EveryStartHasItsOwnRandomValues) {
  // Copied before the second load phase, which overwrites these globals; a reference would compare
  // the new value with itself.
  std::string token = INSTANCE_CONTROL_TOKEN, playlist = _INITIAL_LYRICS_PLAYLIST_ID;
  std::string obs = CONFIG["obsSceneRevision"];
  EXPECT_TRUE(Regex("[0-9a-f]{32}").full_match(token));
  EXPECT_TRUE(Regex("[0-9a-f]{16}").full_match(obs));
  run_load_phase({});
  EXPECT_NE(INSTANCE_CONTROL_TOKEN, token);
  EXPECT_NE(_INITIAL_LYRICS_PLAYLIST_ID, playlist);
  EXPECT_NE(CONFIG["obsSceneRevision"], obs);
}

TEST(Limits, DerivedValues) {
  // Results are written out as plain numbers, so a change to any limit they are derived from shows
  // up here.
  EXPECT_EQ(MAX_LYRICS_MEDIA_LOCAL_JSON_BODY, 1432704344);
  EXPECT_EQ(MAX_LYRICS_MEDIA_REMOTE_JSON_BODY, 358962520);
  EXPECT_EQ(MAX_PLAYLIST_ZIP_BODY, 536870912);
  EXPECT_EQ(MAX_FLOW_ZIP_BODY, MAX_TRANSFER_ZIP_BODY);
  // The pair pins the upper end of the slot range: 12 is the last number taken, 13 the first
  // refused.
  EXPECT_TRUE(is_meeting_flow_slot_id("flow12"));
  EXPECT_FALSE(is_meeting_flow_slot_id("flow13"));
  // The iteration count is a literal part of the pattern, so a hash made with another count does
  // not match. Each doubled backslash is one backslash in the pattern and makes the dollar sign
  // literal.
  EXPECT_EQ(password_hash_pattern(), "^pbkdf2_sha256\\$240000\\$[A-Za-z0-9_-]{22}\\$[A-Za-z0-9_-]{43}$");
  // 12 * 3600 = 43200. "permanent" is a long but finite time, 3650 days of 86400 seconds, and a
  // choice that is not offered gives 0.
  EXPECT_EQ(access_session_seconds("12h"), 43200);
  EXPECT_EQ(access_session_seconds("permanent"), 315360000);
  EXPECT_EQ(access_session_seconds("1h"), 0);
  EXPECT_EQ(lyrics_media_package_keys().front(), "label");
  EXPECT_EQ(lyrics_media_setting_keys().size(), 10u);
  EXPECT_EQ(local_backup_secret_fields()["network"], Json::array({"passwordHash", "displayPasswordHash"}));
}

TEST(Limits, InstanceNameAndDigestPatterns) {
  // No fixture does this for a plain TEST.
  run_load_phase({});
  // The 64-character name is the longest accepted; 65 is refused below. An underscore may stand
  // inside a name but not at its start.
  for (std::string good : {std::string("a"), std::string("Room_2"), std::string(64, 'x')}) EXPECT_TRUE(RE_INSTANCE_NAME.full_match(good)) << good;
  // The name with a trailing newline matters because a dollar anchor in many regex engines also
  // matches just before a final newline; the full match must still refuse it.
  for (std::string bad : {std::string(""), std::string("-x"), std::string("_x"), std::string(65, 'x'), std::string("a.b"),
                          std::string("a b"), std::string("a\n")})
    EXPECT_FALSE(RE_INSTANCE_NAME.full_match(bad)) << bad;
  std::string salt(22, 'A'), digest(43, 'B');
  // The one valid form. Each line after it changes a single part: the iteration count, a salt of
  // 21 characters instead of 22, and a padding sign after the digest.
  EXPECT_TRUE(PASSWORD_HASH_RE.full_match("pbkdf2_sha256$240000$" + salt + "$" + digest));
  EXPECT_FALSE(PASSWORD_HASH_RE.full_match("pbkdf2_sha256$100000$" + salt + "$" + digest));
  EXPECT_FALSE(PASSWORD_HASH_RE.full_match("pbkdf2_sha256$240000$" + salt.substr(1) + "$" + digest));
  EXPECT_FALSE(PASSWORD_HASH_RE.full_match("pbkdf2_sha256$240000$" + salt + "$" + digest + "="));
}
