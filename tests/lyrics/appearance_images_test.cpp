/*
 * Stores, looks up and clears appearance images in a temporary directory, then checks both the
 * returned values and the files on disk. The fixture runs the load phase and points the global
 * DATA_PATH into that directory, so the image folder beside the store file starts out absent.
 * Uploads pass through type detection, which sets the file extension, and a stored file's
 * modification time serves as its revision. The slot test works on the shared STATE instead and
 * needs no image files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "lyrics/appearance_images.h"
#include "support/temp_dir.h"

using namespace corvale;
using namespace corvale::lyrics;
namespace fs = std::filesystem;

namespace {

const std::string JPEG = "\xFF\xD8\xFF\xE0 jpeg body";
// The count of 8 covers the signature alone; the body is appended as a separate literal.
const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + "png body";

class AppearanceImages : public ::testing::Test {
 protected:
  // DATA_PATH is set after the load phase and cleared in TearDown, which runs before dir_ is
  // destroyed, so the global does not keep a path into a deleted directory.
  void SetUp() override {
    run_load_phase({});
    DATA_PATH = (dir_.path() / "corvale-store.json").string();
  }
  void TearDown() override { DATA_PATH.clear(); }
  fs::path folder() const { return dir_.path() / "assets" / "appearance"; }
  TempDir dir_;
};

}  // namespace

// Detection returns an optional pair of extension and content type. "RIFF1234WEB" is one byte
// short of the twelve needed, and WAVE shares the RIFF start but is no image.
TEST(AppearanceDetection, FirstBytesOnly) {
  EXPECT_EQ(detect_lyrics_background_image(JPEG)->first, ".jpg");
  EXPECT_EQ(detect_lyrics_background_image(PNG)->second, "image/png");
  EXPECT_EQ(detect_lyrics_background_image("RIFF1234WEBP")->first, ".webp");
  EXPECT_FALSE(detect_lyrics_background_image("RIFF1234WEB"));
  EXPECT_FALSE(detect_lyrics_background_image("RIFF1234WAVE"));
  EXPECT_FALSE(detect_lyrics_background_image(""));
  EXPECT_EQ(appearance_asset_stems(),
            (std::vector<std::string>{"lyrics-background", "lyrics-background-2", "lyrics-background-3", "sermon-logo"}));
}

TEST_F(AppearanceImages, StoreReplacesOtherTypesAndClearRemovesAll) {
  EXPECT_THROW(save_sermon_logo(""), ValueError);
  EXPECT_FALSE(fs::exists(folder()));  // a refused image creates nothing
  save_lyrics_background_image(2, JPEG);
  // A slot may arrive as text with spaces around it: " 2 " means slot 2, so this PNG takes the
  // place of the JPEG stored just before.
  auto stored = save_lyrics_background_image(Json(" 2 "), PNG);
  EXPECT_EQ(stored.content_type, "image/png");
  EXPECT_FALSE(fs::exists(folder() / "lyrics-background-2.jpg"));
  EXPECT_EQ(read_file(folder() / "lyrics-background-2.png"), PNG);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 1);  // no temporary file left
  // A file put there from outside: the lookup takes the first type in table order.
  write_file_atomic(folder() / "lyrics-background-2.jpg", JPEG);
  EXPECT_EQ(lyrics_background_image_info(2)->content_type, "image/jpeg");
  // Both the .jpg and the .png go in one call, or the lookup below would still find one. The
  // result tells whether something was removed, hence false the second time.
  EXPECT_TRUE(clear_lyrics_background_image(2));
  EXPECT_FALSE(lyrics_background_image_info(2));
  EXPECT_FALSE(clear_lyrics_background_image(2));
  // Slots run from 1 to 3 and must be whole numbers. For the same bad slot a store throws, while a
  // lookup just returns empty.
  for (Json bad : {Json(0), Json(4), Json(2.5), Json("2.0"), Json(true), Json(nullptr)}) {
    EXPECT_THROW(save_lyrics_background_image(bad, PNG), ValueError) << bad.dump();
    EXPECT_FALSE(lyrics_background_image_info(bad));
  }
}

TEST_F(AppearanceImages, RevisionsFollowTheFiles) {
  // Zero stands for an empty slot; slot n is found at index n - 1.
  EXPECT_EQ(lyrics_background_image_revisions(), Json::array({0, 0, 0}));
  save_lyrics_background_image(3, JPEG);
  save_sermon_logo(PNG);
  Json revisions = lyrics_background_image_revisions();
  EXPECT_EQ(revisions[0], 0);
  EXPECT_GT(revisions[2].get<std::int64_t>(), 0);
  EXPECT_GT(sermon_logo_revision(), 0);
  EXPECT_EQ(clear_all_lyrics_background_images(), Json::array({0, 0, 0}));
  EXPECT_GT(sermon_logo_revision(), 0);  // the logo stays
}

TEST_F(AppearanceImages, SlotNormalisation) {
  struct Case { std::vector<int> filled; int before; bool advance; int after; };
  // Without advance a filled slot is kept and an empty one falls back to the first filled slot.
  // With advance the next filled slot follows, wrapping round: {1,3} goes from 1 to 3 and from 3
  // to 1. Starting at the empty slot 2 gives 1, not 3. No filled slot gives 0.
  for (const Case& c : std::initializer_list<Case>{{{}, 2, true, 0},       {{2}, 0, false, 2},      {{1, 2, 3}, 2, false, 2},
                                                   {{1, 2, 3}, 2, true, 3}, {{1, 2, 3}, 3, true, 1}, {{1, 3}, 1, true, 3},
                                                   {{1, 3}, 3, true, 1},    {{1, 3}, 2, true, 1},    {{2}, 2, true, 2},
                                                   {{1, 2}, 3, false, 1}}) {
    Json revisions = Json::array({0, 0, 0});
    for (int slot : c.filled) revisions[static_cast<std::size_t>(slot - 1)] = 1000 + slot;
    STATE["lyricsBgImages"] = revisions;
    STATE["lyricsBgImageSlot"] = c.before;
    EXPECT_EQ(_normalize_lyrics_background_slot_locked(c.advance), c.after);
    EXPECT_EQ(STATE["lyricsBgImageSlot"], c.after);
  }
  // Malformed values are repaired, never refused.
  STATE["lyricsBgImages"] = Json::array({"5", 0, 0, 9});
  // The list is cut to three entries and the text "5" stays as it is but counts as filled, so the
  // unreadable slot "x" falls back to slot 1.
  STATE["lyricsBgImageSlot"] = "x";
  EXPECT_EQ(_normalize_lyrics_background_slot_locked(), 1);
  EXPECT_EQ(STATE["lyricsBgImages"], Json::array({"5", 0, 0}));
}

TEST_F(AppearanceImages, EveryStoreRaisesTheRevision) {
  // Files written in a row share the file system's coarse time stamp; each store must still be new.
  std::vector<std::int64_t> logo, background;
  for (int round = 0; round < 3; ++round) {
    save_sermon_logo(PNG);
    logo.push_back(sermon_logo_revision());
    clear_sermon_logo();  // upload, clear, upload: the address must not come back
    EXPECT_EQ(sermon_logo_revision(), 0);
    // The second store overwrites an existing file with the same bytes, and that too must raise
    // the revision.
    for (int twice = 0; twice < 2; ++twice) {
      save_lyrics_background_image(1, JPEG);
      background.push_back(lyrics_background_image_revisions()[0].get<std::int64_t>());
    }
  }
  for (const auto* revisions : {&logo, &background})
    for (std::size_t i = 1; i < revisions->size(); ++i) EXPECT_GT((*revisions)[i], (*revisions)[i - 1]) << i;
  // Reading back gives the same revision: it is the file's own time.
  EXPECT_EQ(sermon_logo_revision(), 0);
  save_sermon_logo(PNG);
  EXPECT_EQ(sermon_logo_revision(), sermon_logo_revision());
  EXPECT_EQ(modification_time_ns(sermon_logo_info()->path), sermon_logo_revision());
}
