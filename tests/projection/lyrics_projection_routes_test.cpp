// The lyrics select, nav, progress, scroll and performance-lock routes over the real library
// and synchronisation.
#include "lyrics/library_history.h"
#include "projection/lyrics_fixture.h"
#include "projection/lyrics_projection_routes.h"
#include "projection/lyrics_scroll_routes.h"
#include "projection/snapshots.h"

using namespace corvale;
using namespace corvale::projection;
using namespace corvale::projection::testing;

namespace {

// The helpers read and set the selection directly, so a test can start from a state that the
// routes would not leave behind, such as a page past the end.
class LyricsRoutes : public LyricsOutputFixture {
 protected:
  // Both values are read under one guard, so they belong to the same moment.
  Json selection() {
    std::lock_guard guard(LYRICS_LOCK);
    return Json{LYRICS["songIndex"], LYRICS["pageIndex"]};
  }
  void select(int index, int page) {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["songIndex"] = index;
    LYRICS["pageIndex"] = page;
  }
  Json nav(const std::string& action) { return lyrics_nav_route(Json{{"action", action}}).body; }
  // Lines p0..p7 one per page, chorus blocks starting on pages 2 and 6.
  static Json chorus_song() {
    // The marks make no pages. Counting only the lines, the first mark comes before p2 and the
    // second before p6, so the page numbers equal the numbers in the texts.
    return Json{{"name", "Chorus"}, {"linesPerPage", 1},
                {"lines", {"p0", "p1", "[*", "p2", "p3", "*]", "p4", "p5", "[*", "p6", "*]", "p7"}}};
  }
};

TEST_F(LyricsRoutes, SelectRefusesBadRequestsWithoutChangingAnything) {
  Json& songs = load(Json::array({numbered_song("A", 2), numbered_song("B", 2)}));
  const std::string id = songs[1]["id"];
  struct Case {
    Json body;
    int status;
    const char* error;
  };
  // An id decides alone: an unknown one gives 404 even with a valid index beside it. It is
  // compared as sent, so a leading space already makes it unknown. The project key takes only a
  // boolean.
  for (const Case& c : std::vector<Case>{{Json::object(), 400, "歌曲索引无效"},
                                         {{{"songIndex", 2}}, 400, "歌曲索引无效"},
                                         {{{"songIndex", -1}}, 400, "歌曲索引无效"},
                                         {{{"songIndex", "x"}}, 400, "歌曲索引无效"},
                                         {{{"songId", "nope"}, {"songIndex", 0}}, 404, "歌曲已不存在"},
                                         {{{"songId", " " + id}, {"songIndex", 0}}, 404, "歌曲已不存在"},
                                         {{{"songIndex", 0}, {"project", "yes"}}, 400, "投屏状态无效"}}) {
    SCOPED_TRACE(c.body.dump());
    Reply reply = lyrics_select_route(c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", c.error}}));
    // Checked for every case, so a body with a valid index and a bad project value must be refused
    // before the selection moves.
    EXPECT_EQ(selection(), Json::array({0, 0}));
  }
  EXPECT_TRUE(state("lyrics").is_null());
}

TEST_F(LyricsRoutes, SelectProjectsPreparesOrBlacksOut) {
  Json& songs = load(Json::array({numbered_song("A", 2), divider_item("d"), numbered_song("B", 3)}));
  const std::string b_id = songs[2]["id"];
  set_state("flowActiveId", "entry");
  // The id points to index 2 and wins over the index 0. Page 99 is clamped to 2, the last of three
  // pages.
  Reply shown = lyrics_select_route(Json{{"songId", b_id}, {"songIndex", 0}, {"pageIndex", 99}, {"project", true}});
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body["lyrics"]["songName"], "B");
  EXPECT_EQ(shown.body["lyrics"]["pageIndex"], 2);
  EXPECT_EQ(state("lyrics"), shown.body["lyrics"]);
  EXPECT_EQ(state("flowActiveId"), "");
  EXPECT_EQ(window_calls, 1);

  // A divider chosen with projection shows the next item after it.
  EXPECT_EQ(lyrics_select_route(Json{{"songIndex", 1}}).body["lyrics"]["songName"], "B");
  // A negative page becomes 0. This call also leaves the selection at item 0, page 0, which the
  // check after the prepared select relies on.
  EXPECT_EQ(lyrics_select_route(Json{{"songIndex", 0}, {"pageIndex", -3}}).body["lyrics"]["pageIndex"], 0);
  EXPECT_EQ(window_calls, 1) << "only a select with project true opens the display windows";

  // Prepared while a verse is projected: nothing changes.
  set_state("mode", "verse");
  set_state("verse", Json{{"id", 1}});
  Json on_air = state("lyrics");
  // Prepared means that the output of B is only returned: the lyrics key and the selection keep
  // their values while the verse stays on the displays.
  Reply prepared = lyrics_select_route(Json{{"songIndex", 2}, {"project", false}, {"preserveProjection", true}});
  EXPECT_EQ(prepared.body["prepared"], true);
  EXPECT_EQ(prepared.body["lyrics"]["songName"], "B");
  EXPECT_EQ(state("lyrics"), on_air);
  EXPECT_EQ(selection(), Json::array({0, 0}));
  // A divider cannot be prepared and gets 400, where a projecting select would move on to the next
  // item.
  EXPECT_EQ(lyrics_select_route(Json{{"songIndex", 1}, {"project", false}, {"preserveProjection", true}}).status, 400);

  // Not projected: the item is selected and the displays go black, the mode stays.
  Reply dark = lyrics_select_route(Json{{"songIndex", 2}, {"project", false}});
  EXPECT_FALSE(dark.body.contains("prepared"));
  EXPECT_EQ(state("black"), true);
  EXPECT_EQ(state("mode"), "verse");
  EXPECT_EQ(selection()[0], 2);
  // With the screen black, preserveProjection no longer prepares.
  Reply while_black = lyrics_select_route(Json{{"songIndex", 0}, {"project", false}, {"preserveProjection", true}});
  EXPECT_FALSE(while_black.body.contains("prepared"));
  EXPECT_EQ(selection()[0], 0);
}

TEST_F(LyricsRoutes, NavStepsPagesWithoutCrossingItems) {
  // A single song of three pages, so a step past either end has no other page to go to.
  load(Json::array({numbered_song("A", 3)}));
  EXPECT_EQ(lyrics_nav_route(Json{{"action", "x"}}).body["error"], "诗歌导航操作无效");
  struct Step {
    int from;
    const char* action;
    int to;
  };
  // Steps stop at pages 0 and 2. A stored page 9 is brought into range, so next gives 2. A chorus
  // step in a song without a chorus stays where it is.
  for (const Step& s : std::vector<Step>{{0, "prev", 0}, {0, "next", 1}, {2, "next", 2}, {1, "home", 0},
                                         {0, "end", 2}, {9, "next", 2}, {1, "chorus_next", 1}}) {
    SCOPED_TRACE(std::string(s.action) + " from " + std::to_string(s.from));
    select(0, s.from);
    EXPECT_EQ(nav(s.action)["lyrics"]["pageIndex"], s.to);
  }
  EXPECT_EQ(state("mode"), "lyrics");
  EXPECT_EQ(window_calls, 0) << "stepping opens no display windows";
}

TEST_F(LyricsRoutes, ChorusStepsWrapAroundTheChorusStarts) {
  load(Json::array({chorus_song()}));
  struct Step {
    int from;
    const char* action;
    int to;
  };
  // The starts are pages 2 and 6. From 4 the nearest one on either side is taken, from 6 next
  // wraps to 2, and from 2 or 0 prev wraps to 6. Page 30 has no start after it, so next gives 2.
  for (const Step& s : std::vector<Step>{{4, "chorus_prev", 2}, {4, "chorus_next", 6}, {6, "chorus_next", 2},
                                         {2, "chorus_prev", 6}, {0, "chorus_prev", 6}, {30, "chorus_next", 2}}) {
    SCOPED_TRACE(std::string(s.action) + " from " + std::to_string(s.from));
    select(0, s.from);
    EXPECT_EQ(nav(s.action)["lyrics"]["pageIndex"], s.to);
  }
  // Pages flagged as chorus without a chorus start: every chorus page is a target.
  Json flagged = Json::array({Json::object(), Json::object(), Json::object(), Json{{"chorus", true}}, Json{{"chorus", true}}});
  // Only pages 3 and 4 are flagged: from 0 the next is 3, from 3 it is 4, and from 4 it wraps to
  // 3.
  EXPECT_EQ(chorus_target(flagged, 0, true), 3);
  EXPECT_EQ(chorus_target(flagged, 3, true), 4);
  EXPECT_EQ(chorus_target(flagged, 4, true), 3);
  // With no chorus page at all the current page is returned, so the caller needs no special case.
  EXPECT_EQ(chorus_target(Json::array({Json::object()}), 0, true), 0);
}

TEST_F(LyricsRoutes, SongStepsSkipDividersAndClearTheFlowEntry) {
  load(Json::array({numbered_song("A", 2), divider_item(), numbered_song("B", 2)}));
  // Starts on page 1, so the return to page 0 in the previous song can be seen.
  select(2, 1);
  set_state("flowActiveId", "entry");
  // Goes from index 2 over the divider at index 1 to A, and clears the flow entry.
  Json back = nav("prev_song");
  EXPECT_EQ(back["lyrics"]["songName"], "A");
  EXPECT_EQ(back["lyrics"]["pageIndex"], 0);
  EXPECT_EQ(state("flowActiveId"), "");
  EXPECT_EQ(nav("next_song")["lyrics"]["songName"], "B");

  select(0, 1);
  set_state("flowActiveId", "entry");
  set_state("mode", "verse");
  // There is no song before A, so the item and its page 1 stay. The step still clears the flow
  // entry and puts the lyrics on in place of the verse.
  Json kept = nav("prev_song");
  EXPECT_EQ(kept["lyrics"]["songName"], "A");
  EXPECT_EQ(kept["lyrics"]["pageIndex"], 1);
  EXPECT_EQ(state("flowActiveId"), "");
  EXPECT_EQ(state("mode"), "lyrics");

  load(Json::array({divider_item()}));
  // With nothing but a divider the answer is ok with null lyrics, not an error.
  EXPECT_EQ(nav("next"), (Json{{"ok", true}, {"lyrics", nullptr}}));
}

TEST_F(LyricsRoutes, ProgressFollowsOnlyTheSelectedScrollingSong) {
  Json scrolling = numbered_song("S", 3);
  scrolling["scrollMode"] = true;
  Json& songs = load(Json::array({scrolling, numbered_song("P", 3)}));
  const std::string s_id = songs[0]["id"], p_id = songs[1]["id"];
  lyrics_select_route(Json{{"songIndex", 0}});
  const Json unchanged{{"ok", true}, {"changed", false}};
  // A report from the selected scrolling song moves the stored page, and the lyrics key follows
  // it.
  EXPECT_EQ(lyrics_progress_route(Json{{"songId", s_id}, {"pageIndex", 1}}).body,
            (Json{{"ok", true}, {"changed", true}, {"pageIndex", 1}}));
  EXPECT_EQ(state("lyrics")["pageIndex"], 1);
  // The same page again is accepted but changes nothing, so pageIndex is still in the answer. The
  // reports ignored below get no pageIndex.
  EXPECT_EQ(lyrics_progress_route(Json{{"songId", s_id}, {"pageIndex", 1}}).body,
            (Json{{"ok", true}, {"changed", false}, {"pageIndex", 1}}));
  // With three pages, 3 and -1 are out of range, and the third body has no page. The last one
  // names a song that is not selected.
  for (const Json& body : {Json{{"songId", s_id}, {"pageIndex", 3}}, Json{{"songId", s_id}, {"pageIndex", -1}},
                           Json{{"songId", s_id}}, Json{{"songId", p_id}, {"pageIndex", 0}}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(lyrics_progress_route(body).body, unchanged);
  }
  lyrics_select_route(Json{{"songIndex", 1}});
  // Here the song is the selected one and the page is valid, so its page mode is what makes the
  // report count for nothing.
  EXPECT_EQ(lyrics_progress_route(Json{{"songId", p_id}, {"pageIndex", 2}}).body, unchanged) << "a page-mode song";
}

TEST_F(LyricsRoutes, ScrollSwitchesModeSpeedAndPlayback) {
  Json& songs = load(Json::array({numbered_song("A", 4)}));
  // Black screen and verse are set first, so the checks show that switching the scroll mode on
  // also brings the lyrics to the displays.
  set_state("black", true);
  set_state("mode", "verse");
  Reply on = lyrics_scroll_route(Json{{"enabled", true}});
  EXPECT_EQ(on.body["scrollMode"], true);
  EXPECT_EQ(on.body["scrollSpeed"], 2);
  // Enabling the mode only prepares scrolling; it starts with a separate playing request.
  EXPECT_EQ(on.body["scrollPlaying"], false);
  EXPECT_EQ(on.body["lyrics"]["scrollMode"], true);
  EXPECT_EQ(state("mode"), "lyrics");
  EXPECT_EQ(state("black"), false);
  EXPECT_TRUE(state("_scrollSeek").is_number_integer());

  // The route refuses speeds outside 1 to 5 with 400, while a stored speed out of range is clamped
  // in the output.
  for (const Json& speed : {Json(0), Json(6)}) {
    Reply refused = lyrics_scroll_route(Json{{"speed", speed}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "滚动速度只能是 1–5");
  }
  EXPECT_EQ(lyrics_scroll_route(Json{{"speed", "4"}}).body["scrollSpeed"], 4);
  // Text that is no number leaves the speed at 4, the value of the call before.
  EXPECT_EQ(lyrics_scroll_route(Json{{"speed", "fast"}}).body["scrollSpeed"], 4);

  // Kept for comparison: a start of playback must open a new scroll session.
  Json session = state("_scrollSession");
  Reply playing = lyrics_scroll_route(Json{{"playing", true}});
  EXPECT_EQ(playing.body["scrollPlaying"], true);
  // While playing, the scroll key holds the speed itself, so 4 here and 0 once paused.
  EXPECT_EQ(state("scroll"), 4);
  EXPECT_NE(state("_scrollSession"), session);

  // A pause alone keeps the song's settings and the pending undo step.
  Json snapshot;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The snapshot serves as a marker. As long as its action "reorder" can be read back, the
    // history has not been dropped.
    snapshot = lyrics::_lyrics_undo_snapshot_locked("reorder");
  }
  lyrics::_set_lyrics_undo(snapshot);
  Reply paused = lyrics_scroll_route(Json{{"playing", false}});
  EXPECT_EQ(paused.body["scrollPlaying"], false);
  EXPECT_EQ(state("scroll"), 0);
  EXPECT_EQ(lyrics::_lyrics_undo_action(), "reorder");
  lyrics_scroll_route(Json{{"speed", 3}});
  EXPECT_EQ(lyrics::_lyrics_undo_action(), "") << "a speed change drops the history";

  {
    std::lock_guard guard(LYRICS_LOCK);
    songs[0]["locked"] = true;
  }
  Reply locked = lyrics_scroll_route(Json{{"speed", 4}});
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(locked.body["error"], "项目已锁定，请先解锁");
  // The speed is already 3, so nothing in the locked item changes and playing is allowed. The lock
  // refused the 4 above because that would have altered the item.
  EXPECT_EQ(lyrics_scroll_route(Json{{"speed", 3}, {"playing", true}}).status, 200);

  load(Json::array());
  EXPECT_EQ(lyrics_scroll_route(Json{{"enabled", true}}).body["error"], "请先导入歌曲");
}

TEST_F(LyricsRoutes, ScrollMakesOlderStopTokensStale) {
  Json raw = numbered_song("A", 4);
  raw["scrollMode"] = true;
  load(Json::array({raw}));
  lyrics_scroll_route(Json{{"playing", true}});
  Json token = snapshot()["scrollStopToken"];
  // The token has to be present while the song plays; if it were empty, the comparison below would
  // prove little.
  ASSERT_FALSE(token.get<std::string>().empty());
  // Starting again while already playing still changes the token, so a stop request that holds the
  // older one no longer matches.
  lyrics_scroll_route(Json{{"playing", true}});
  EXPECT_NE(snapshot()["scrollStopToken"], token);
}

TEST_F(LyricsRoutes, PerformanceLockNeedsABooleanAndRaisesTheRevision) {
  load(Json::array({numbered_song("A", 2)}));
  // Values that could be read as true or false are refused too, since the route does no
  // conversion.
  for (const Json& value : {Json(1), Json("true"), Json(nullptr)}) {
    Reply refused = lyrics_performance_lock_route(Json{{"locked", value}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "演出保护状态无效");
  }
  std::int64_t revision = state("lyricsRev").get<std::int64_t>();
  Reply on = lyrics_performance_lock_route(Json{{"locked", true}});
  std::vector<std::string> keys;
  for (const auto& item : on.body.items()) keys.push_back(item.key());
  // The comparison is of an ordered list, so the order of the keys in the answer is fixed along
  // with their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "performanceLocked", "lyrics", "lyricsScrollMode", "lyricsScrollSpeed",
                                            "scrollPlaying"}));
  EXPECT_EQ(on.body["performanceLocked"], true);
  EXPECT_EQ(on.body["lyrics"]["songName"], "A");
  // The lock is already on, yet the call counts: two accepted calls raise lyricsRev by 2, and the
  // refused ones came before the first reading.
  lyrics_performance_lock_route(Json{{"locked", true}});
  EXPECT_EQ(state("lyricsRev"), revision + 2);
  EXPECT_EQ(snapshot()["performanceLocked"], true);
}

}  // namespace
