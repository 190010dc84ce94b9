// The synchronisation of STATE's lyrics keys with the library, the scroll seek and the lyrics
// display settings record.
#include "projection/lyrics_fixture.h"
#include "projection/lyrics_output.h"

using namespace corvale;
using namespace corvale::projection;
using namespace corvale::projection::testing;

namespace {

// These tests change the selection and STATE by hand and then commit, so each check shows what a
// single commit_lyrics_output call did to the STATE keys.
class LyricsOutputSync : public LyricsOutputFixture {
 protected:
  // Writes the selection without committing it, and gives the lock back on return. STATE still
  // shows the old item until the next commit.
  void select(int index, int page = 0) {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["songIndex"] = index;
    LYRICS["pageIndex"] = page;
  }
};

TEST_F(LyricsOutputSync, ItemChangeStampsResetStopsScrollAndAdvancesTheBackground) {
  load(Json::array({numbered_song("A", 3), numbered_song("B", 3)}));
  // Slots count from 1 and the 0 marks a slot to pass over. Only slots 1 and 3 can follow each
  // other here, which the item change below relies on.
  set_state("lyricsBgImages", Json::array({5, 0, 7}));
  set_state("lyricsBgImageSlot", 1);

  CommittedLyricsOutput first = commit_lyrics_output("lyrics");
  EXPECT_EQ(first.output["songName"], "A");
  Json first_reset = state("_reset");
  EXPECT_TRUE(first_reset.is_number_integer());
  EXPECT_EQ(state("lyricsBgImageSlot"), 1) << "the first output after start-up keeps the slot";
  EXPECT_EQ(state("mode"), "lyrics");
  EXPECT_EQ(state("black"), false);

  set_state("scroll", 3);
  select(0, 1);
  commit_lyrics_output("lyrics");
  EXPECT_EQ(state("_reset"), first_reset) << "a page step of the same item";
  EXPECT_EQ(state("scroll"), 0) << "a page-mode item never keeps a running scroll";
  EXPECT_EQ(state("lyricsBgImageSlot"), 1);

  select(1);
  CommittedLyricsOutput second = commit_lyrics_output("lyrics");
  EXPECT_EQ(second.output["songName"], "B");
  EXPECT_NE(state("_reset"), first_reset);
  // Slot 2 holds 0, so the step from slot 1 lands on slot 3. Moving by one without looking at the
  // entry would give 2.
  EXPECT_EQ(state("lyricsBgImageSlot"), 3);
  EXPECT_EQ(state("lyrics"), second.output);
}

TEST_F(LyricsOutputSync, SameItemInScrollModeKeepsItsRunningScroll) {
  Json raw = numbered_song("A", 3);
  raw["scrollMode"] = true;
  // Above the range on purpose: the commit brings 9 down to 5 before it reaches lyricsScrollSpeed.
  raw["scrollSpeed"] = 9;
  Json& songs = load(Json::array({raw}));
  commit_lyrics_output("lyrics");
  EXPECT_EQ(state("lyricsScrollMode"), true);
  EXPECT_EQ(state("lyricsScrollSpeed"), 5);
  set_state("scroll", 4);
  Json reset = state("_reset");
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Renamed through the reference that load returned, so the id stays the same. The commit then
    // treats it as the same item: the scroll and _reset survive while the new name still reaches
    // STATE.
    songs[0]["name"] = "A renamed";
  }
  commit_lyrics_output();
  EXPECT_EQ(state("scroll"), 4);
  EXPECT_EQ(state("_reset"), reset);
  EXPECT_EQ(state("lyrics")["songName"], "A renamed");
}

TEST_F(LyricsOutputSync, PreservedProjectionKeepsStateButBlackScreenDoesNot) {
  load(Json::array({numbered_song("A", 2)}));
  set_state("mode", "verse");
  set_state("verse", Json{{"id", 1}, {"text", "v"}});
  set_state("lyrics", nullptr);
  // With the verse visible, the second argument makes the commit compute and return the output
  // without storing it. The missing generation tells the caller that nothing was committed.
  CommittedLyricsOutput kept = commit_lyrics_output(nullptr, true);
  EXPECT_EQ(kept.output["songName"], "A");
  EXPECT_FALSE(kept.generation);
  EXPECT_TRUE(state("lyrics").is_null());
  EXPECT_EQ(state("mode"), "verse");

  // A black screen leaves no picture to preserve, so the same call now commits, hands out a
  // generation and fills the lyrics key.
  set_state("black", true);
  CommittedLyricsOutput committed = commit_lyrics_output(nullptr, true);
  EXPECT_TRUE(committed.generation);
  EXPECT_EQ(state("lyrics"), committed.output);
}

TEST_F(LyricsOutputSync, EmptyPlaylistCommitsNullAndResetsTheScrollKeys) {
  load(Json::array({numbered_song("A", 2)}));
  commit_lyrics_output("lyrics");
  set_state("scroll", 2);
  // The song is in page mode, so its own commit left this flag false. Setting it by hand makes the
  // reset by the empty list visible.
  set_state("lyricsScrollMode", true);
  load(Json::array());
  CommittedLyricsOutput empty = commit_lyrics_output();
  EXPECT_TRUE(empty.output.is_null());
  EXPECT_TRUE(state("lyrics").is_null());
  EXPECT_EQ(state("lyricsScrollMode"), false);
  EXPECT_EQ(state("lyricsScrollSpeed"), 2);
  EXPECT_EQ(state("scroll"), 0);
}

TEST_F(LyricsOutputSync, SeekActsOnlyOnTheOutputStillOnAir) {
  Json raw = numbered_song("A", 5);
  raw["scrollMode"] = true;
  load(Json::array({raw, numbered_song("B", 2)}));
  select(0, 3);
  CommittedLyricsOutput on_air = commit_lyrics_output("lyrics");
  set_state("scroll", 2);
  // A seek stops the running scroll (2 becomes 0), stores page 3 of the record as _scrollPage and
  // stamps _scrollSeek.
  seek_lyrics_scroll_page(on_air);
  EXPECT_EQ(state("scroll"), 0);
  EXPECT_EQ(state("_scrollPage"), 3);
  Json seek = state("_scrollSeek");
  EXPECT_TRUE(seek.is_number_integer());

  // An equal output committed later is another one: the older record no longer seeks.
  CommittedLyricsOutput later = commit_lyrics_output("lyrics");
  // The equality must hold first: with the same content in both records, a comparison of outputs
  // could not tell the older one apart.
  ASSERT_EQ(later.output, on_air.output);
  set_state("scroll", 2);
  seek_lyrics_scroll_page(on_air);
  EXPECT_EQ(state("scroll"), 2);
  EXPECT_EQ(state("_scrollSeek"), seek);

  // The later record is still the newest commit, so the mode alone is what stops this seek.
  set_state("mode", "verse");
  seek_lyrics_scroll_page(later);
  EXPECT_EQ(state("scroll"), 2) << "no seek while verses are shown";

  select(1);
  // Committing with "lyrics" brings the mode back, which leaves the item's page mode as the reason
  // for no seek.
  CommittedLyricsOutput page_mode = commit_lyrics_output("lyrics");
  set_state("scroll", 2);
  seek_lyrics_scroll_page(page_mode);
  EXPECT_EQ(state("_scrollSeek"), seek) << "no seek for an item in page mode";
}

TEST_F(LyricsOutputSync, SettingsRecordFillsDefaultsAndReadsTheImageKeys) {
  Json settings;
  {
    std::lock_guard guard(STATE_LOCK);
    // Four kinds of damage: a missing key, a null, a number kept as text and text that is no
    // number. They come out as 500, an empty array, 2 and 0.
    STATE.erase("lyricsWeight");
    STATE["lyricsBgImages"] = nullptr;
    STATE["lyricsBgImageSlot"] = "2";
    STATE["sermonLogoRevision"] = "x";
    settings = _lyrics_settings_snapshot_locked();
  }
  EXPECT_EQ(settings.size(), 44u);
  EXPECT_EQ(settings["lyricsWeight"], 500);
  EXPECT_EQ(settings["lyricsBgImages"], Json::array());
  EXPECT_EQ(settings["lyricsBgImageSlot"], 2);
  EXPECT_EQ(settings["sermonLogoRevision"], 0);
  std::vector<std::string> tail;
  // Collects the keys in the order of the record, because the test fixes the three image keys as
  // its last entries.
  for (auto it = settings.items().begin(); it != settings.items().end(); ++it) tail.push_back(it.key());
  EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()),
            (std::vector<std::string>{"lyricsBgImages", "lyricsBgImageSlot", "sermonLogoRevision"}));
}

}  // namespace
