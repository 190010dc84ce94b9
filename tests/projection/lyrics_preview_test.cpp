// Preview sessions and the render of unsaved lyrics, through the preview and render routes.
#include "projection/lyrics_fixture.h"
#include "projection/lyrics_preview.h"
#include "projection/lyrics_projection_routes.h"
#include "projection/projection_state.h"

using namespace corvale;
using namespace corvale::projection;
using namespace corvale::projection::testing;

namespace {

// The fixture stands in for the screen share with a flag and a counter, so a test can switch a
// share on and see whether a route stopped it. The helpers call one route function, whose second
// argument chooses between preview and render.
class LyricsPreview : public LyricsOutputFixture {
 protected:
  void SetUp() override {
    LyricsOutputFixture::SetUp();
    // Both values are set before the link is installed, so its callbacks start from a known state.
    screen_projecting = false;
    screen_stops = 0;
    set_screen_share_link(ScreenShareLink{[this] { return Json{{"projecting", screen_projecting.load()}}; },
                                          [this] {
                                            // The exchange returns the former value, so a stop is
                                            // counted only if a share was running.
                                            if (screen_projecting.exchange(false)) ++screen_stops;
                                          }});
  }
  void TearDown() override {
    // The callbacks hold this, so the link is taken out before the fixture object goes away.
    set_screen_share_link({});
    LyricsOutputFixture::TearDown();
  }
  Reply preview(const std::string& id, Json extra = Json::object()) {
    Json body{{"previewId", id}, {"name", "Draft"}, {"lines", {"draft line"}}};
    // Keys in extra are added to the body or replace its defaults, so a test can send other lines
    // or a flag such as updateOnly.
    body.update(extra);
    return lyrics_preview_route(body, false);
  }
  Reply stop(const Json& id) { return lyrics_preview_route(Json{{"enabled", false}, {"previewId", id}}, false); }
  Reply render(Json body) { return lyrics_preview_route(body, true); }
  // A verse on air with a caption notice, a marked flow entry and the black screen as given.
  void verse_on_air(bool black = false) {
    std::lock_guard guard(STATE_LOCK);
    STATE["mode"] = "verse";
    STATE["verse"] = Json{{"id", 16}, {"text", "v16"}};
    STATE["notice"] = Json{{"text", "n"}, {"layout", "caption"}};
    STATE["flowActiveId"] = "entry-1";
    STATE["black"] = black;
  }
  std::atomic<bool> screen_projecting{false};
  std::atomic<int> screen_stops{0};
};

TEST_F(LyricsPreview, StartProjectsAndStopRestoresThePictureBefore) {
  load(Json::array({numbered_song("Song", 2)}));
  // Starts from a black screen, so the start has something to clear and the stop something to
  // bring back.
  verse_on_air(true);
  Reply started = preview("a");
  ASSERT_EQ(started.status, 200) << started.body.dump();
  const Json& output = started.body["lyrics"];
  EXPECT_EQ(output["preview"], true);
  EXPECT_EQ(output["previewId"], "a");
  std::string song_id = output["songId"];
  // A search limited to position 0 means that the id begins with this prefix, which carries the
  // preview id.
  EXPECT_EQ(song_id.rfind("__preview__:a:", 0), 0u);
  EXPECT_EQ(song_id.size(), std::string("__preview__:a:").size() + 19);
  EXPECT_EQ(state("mode"), "lyrics");
  EXPECT_EQ(state("black"), false);
  EXPECT_TRUE(state("notice").is_null());
  EXPECT_EQ(state("flowActiveId"), "");
  EXPECT_EQ(state("lyrics"), output);
  EXPECT_EQ(window_calls, 1);

  Reply again = preview("a");
  // A repeated preview gets a new song id even for the same session and text.
  EXPECT_NE(again.body["lyrics"]["songId"], output["songId"]);

  // Two starts came before this stop, yet the verse returns. The second start therefore must not
  // save the first preview as the picture to restore.
  Reply stopped = stop("a");
  EXPECT_EQ(stopped.body, (Json{{"ok", true}, {"restored", true}}));
  EXPECT_EQ(state("mode"), "verse");
  EXPECT_EQ(state("verse")["text"], "v16");
  EXPECT_EQ(state("notice")["text"], "n");
  EXPECT_EQ(state("flowActiveId"), "entry-1");
  EXPECT_EQ(state("black"), true) << "the black screen of before comes back";
  EXPECT_EQ(stop("a").body, (Json{{"ok", true}, {"restored", false}})) << "no session any more";
}

TEST_F(LyricsPreview, ABlackScreenSwitchedOnDuringThePreviewStaysOn) {
  verse_on_air(false);
  preview("a");
  // Black was off when the preview began, so restoring the saved flag alone would light the screen
  // again. The stop keeps a black screen switched on in the meantime.
  set_state("black", true);
  EXPECT_EQ(stop("a").body["restored"], true);
  EXPECT_EQ(state("mode"), "verse");
  EXPECT_EQ(state("black"), true);
}

TEST_F(LyricsPreview, SecondConsoleIsRefusedWhileTheFirstPreviewIsOnRecord) {
  load(Json::array({numbered_song("Song", 2)}));
  verse_on_air();
  ASSERT_EQ(preview("a").status, 200);
  Reply refused = preview("b");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["error"], "另一台控制台正在使用预览模式");
  // A verse shown over the preview leaves the preview record in "lyrics".
  set_state("mode", "verse");
  // The refusal goes by the preview record left in the lyrics key and not by the mode, so the
  // first console keeps its claim while a verse covers it.
  EXPECT_EQ(preview("b").status, 409);
  EXPECT_EQ(stop("a").body["restored"], false) << "the verse shown over it stays";
  EXPECT_EQ(state("mode"), "verse");

  ASSERT_EQ(preview("a").status, 200);
  // Projecting a song replaces the preview record, which frees the place for the second console.
  // The session is then that of b, so a stop by a is answered with 409.
  ASSERT_EQ(lyrics_select_route(Json{{"songIndex", 0}, {"project", true}}).status, 200);
  EXPECT_EQ(preview("b").status, 200) << "the first preview has left the screen";
  Reply foreign = stop("a");
  EXPECT_EQ(foreign.status, 409);
  EXPECT_EQ(foreign.body["error"], "预览会话无效");
}

TEST_F(LyricsPreview, PreviewIdsAreTrimmedAndCut) {
  std::string long_id(120, 'x');
  // The spaces go first and the rest is cut to 96 characters, so 120 become 96.
  Reply started = preview("  " + long_id + " ");
  ASSERT_EQ(started.status, 200);
  EXPECT_EQ(started.body["lyrics"]["previewId"], std::string(96, 'x'));
  // The uncut id works here because a stop trims and cuts it in the same way as the start.
  EXPECT_EQ(stop(long_id).body["restored"], true);

  Reply blank = preview("   ");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.body["error"], "预览会话无效");
  // Without a session a blank id is just a stop with nothing to restore. Once a session exists, as
  // two lines below, the same call is a mismatch and gets 409.
  EXPECT_EQ(stop("  ").body, (Json{{"ok", true}, {"restored", false}}));
  preview("a");
  EXPECT_EQ(stop("  ").status, 409);
}

TEST_F(LyricsPreview, UpdateOnlyEndsTheSessionOnceThePreviewLostTheScreen) {
  verse_on_air();
  preview("a");
  set_state("mode", "verse");
  // An update must not take the screen back from the verse. The answer is ok with null lyrics, and
  // the session is dropped.
  Reply lost = preview("a", Json{{"updateOnly", true}});
  EXPECT_EQ(lost.body, (Json{{"ok", true}, {"lyrics", nullptr}}));
  EXPECT_EQ(state("mode"), "verse");
  std::lock_guard guard(STATE_LOCK);
  EXPECT_TRUE(LYRICS_PREVIEW_SESSION.is_null());
}

TEST_F(LyricsPreview, ScreenShareEndsAnUpdateOnlyCallOrIsStoppedByAStart) {
  preview("a");
  screen_projecting = true;
  // An update gives way to the share: null lyrics and no stop counted. The plain start further
  // down ends the share, once.
  EXPECT_TRUE(preview("a", Json{{"updateOnly", true}}).body["lyrics"].is_null());
  EXPECT_EQ(screen_stops, 0);
  screen_projecting = true;
  EXPECT_EQ(preview("a").status, 200);
  EXPECT_EQ(screen_stops, 1);
}

TEST_F(LyricsPreview, StopUnderAScreenShareKeepsTheCurrentBlackFlag) {
  verse_on_air(true);
  preview("a");
  screen_projecting = true;
  EXPECT_EQ(stop("a").body["restored"], true);
  EXPECT_EQ(state("mode"), "verse");
  // Black was on before the preview, which cleared it. With a share running the stop leaves the
  // flag as it is now, so the saved true does not come back, although the mode does.
  EXPECT_EQ(state("black"), false);
}

TEST_F(LyricsPreview, RefusalsChangeNothing) {
  verse_on_air();
  // The render flag chooses the route, because the two differ in what they refuse.
  struct Case {
    Json body;
    bool render;
    int status;
    std::string error;
  };
  // A blank name is refused only for a preview. Lines must be an array with at least one line that
  // is not blank; text or a missing key counts as empty. The notation error names the song and the
  // line, and is the same on both routes.
  const std::vector<Case> cases{
      {{{"previewId", "a"}, {"name", " "}, {"lines", {"x"}}}, false, 400, "请填写歌曲名称"},
      {{{"previewId", "a"}, {"name", "n"}, {"lines", {"", "   "}}}, false, 400, "诗歌内容为空"},
      {{{"previewId", "a"}, {"name", "n"}, {"lines", "text"}}, false, 400, "诗歌内容为空"},
      {{{"name", "n"}}, true, 400, "诗歌内容为空"},
      {{{"name", "t"}, {"lines", {"N: 1 2"}}}, true, 400, "《t》第 1 行：N: 音符之间不能有空格"},
      {{{"previewId", "a"}, {"name", "t"}, {"lines", {"N: 1 2"}}}, false, 400, "《t》第 1 行：N: 音符之间不能有空格"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Reply reply = lyrics_preview_route(c.body, c.render);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body["error"], c.error);
    // Checked after each refusal, so a body that fails late must not have switched the mode
    // either.
    EXPECT_EQ(state("mode"), "verse");
  }
  EXPECT_EQ(render(Json{{"name", ""}, {"lines", {0}}}).status, 200) << "a number is a line; the name defaults";
  EXPECT_EQ(window_calls, 0);
}

TEST_F(LyricsPreview, PerformanceLockRefusesShowingAndRenderingButNotStopping) {
  verse_on_air();
  preview("a");
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Set after the preview has started, since the lock would refuse the start itself.
    LYRICS["performanceLocked"] = true;
  }
  for (bool rendering : {false, true}) {
    Reply refused = lyrics_preview_route(Json{{"previewId", "a"}, {"name", "n"}, {"lines", {"x"}}}, rendering);
    EXPECT_EQ(refused.status, 423);
    EXPECT_EQ(refused.body["error"], "演出保护已开启");
  }
  // Stopping stays possible under the lock, so the picture from before can still come back.
  EXPECT_EQ(stop("a").body["restored"], true);
}

TEST_F(LyricsPreview, RenderBorrowsTheSourceItemsStyleAndPlace) {
  Json source = numbered_song("Source", 2, 2);
  // Values that differ from the defaults, so the render below can only have them from this item.
  source["font"] = 260;
  source["columns"] = 5;
  Json& songs = load(Json::array({numbered_song("First", 1), source, lyrics::testing::gallery_item("G")}));
  // The ids are copied now because the list is replaced later in the test.
  const std::string gallery_id = songs[2]["id"];
  const std::string source_id = songs[1]["id"];
  const std::string first_id = songs[0]["id"];

  // Three is no valid choice of lines per page, so the source's 2 is used. This differs from a
  // stored 3 in an item, which becomes 4.
  Json styled = render(Json{{"name", "x"}, {"lines", {"a", "b", "c"}}, {"songId", source_id}, {"linesPerPage", 3}})
                    .body["lyrics"];
  EXPECT_EQ(styled["songId"], source_id);
  EXPECT_EQ(styled["songIndex"], 1);
  EXPECT_EQ(styled["songCount"], 3);
  EXPECT_EQ(styled["font"], 260);
  EXPECT_EQ(styled["columns"], 5);
  EXPECT_EQ(styled["linesPerPage"], 2) << "3 is no choice: the source's lines per page stay";
  EXPECT_EQ(styled["scrollMode"], false);
  EXPECT_FALSE(styled.contains("preview"));

  // A valid choice wins over the source even when sent as text: two lines at one per page make two
  // pages.
  Json one_line = render(Json{{"name", "x"}, {"lines", {"a", "b"}}, {"songId", source_id}, {"linesPerPage", "1"}}).body["lyrics"];
  EXPECT_EQ(one_line["totalPages"], 2);

  // A gallery has no text style to lend and "nope" matches nothing. Both renders take the place of
  // the first item, at index 0.
  for (const Json& other : {Json(gallery_id), Json("nope")}) {
    Json placed = render(Json{{"name", "x"}, {"lines", {"a"}}, {"songId", other}}).body["lyrics"];
    EXPECT_EQ(placed["songId"], first_id) << other;
    EXPECT_EQ(placed["songIndex"], 0);
  }
  load(Json::array());
  Json alone = render(Json{{"name", "x"}, {"lines", {"a"}}}).body["lyrics"];
  EXPECT_EQ(alone["songIndex"], 0);
  // With no item to borrow an id from, the render gets one of its own, 32 characters long.
  EXPECT_EQ(alone["songId"].get<std::string>().size(), 32u);
  EXPECT_EQ(window_calls, 0) << "rendering changes no display";
  EXPECT_TRUE(state("lyrics").is_null());
}

}  // namespace
