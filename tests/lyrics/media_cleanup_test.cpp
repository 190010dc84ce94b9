// The unused gallery media cleanup: which files count, what protects a file, the daily run's
// lines, its lock against gallery writes and its thread on the clock seam.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "lyrics/media_cleanup.h"
#include "lyrics/media_store.h"
#include "support/temp_dir.h"

using namespace corvale;
using namespace corvale::lyrics;
namespace fs = std::filesystem;

namespace {

// In seconds, the unit the tests add to the wall clock, and a double so that a quarter of it can
// be stepped.
constexpr double DAY = 86400;

std::string id_of(char c) { return std::string(32, c); }

// Takes the ids as Json rather than strings, so a test can slip in a wrong type such as 5.
Json gallery_item(const Json& ids) {
  Json images = Json::array();
  for (const Json& id : ids) images.push_back(Json{{"mediaId", id}});
  return Json{{"type", "image"}, {"media", {{"images", images}}}};
}

// Points the data path into a temporary folder, where the store and the cleanup then find their
// images. The seams and clock sources are process-wide, so TearDown clears them before another
// test can meet them.
class MediaCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    DATA_PATH = (dir_.path() / "corvale-store.json").string();
    fs::create_directories(folder());
    LYRICS["playlists"] = Json::array({Json{{"id", "p1"}, {"songs", Json::array()}}});
  }
  void TearDown() override {
    LYRICS_MEDIA_CLEANUP_SEAMS = {};
    Clock::set_wall_source(nullptr);
    Clock::set_monotonic_source(nullptr);
    DATA_PATH.clear();
  }
  fs::path folder() const { return dir_.path() / "lyrics-media" / "images"; }
  // The content is just repeated 'x', no real picture: the cleanup goes by name, size and age.
  fs::path put(const std::string& name, std::size_t size = 10) {
    write_file_atomic(folder() / name, std::string(size, 'x'));
    return folder() / name;
  }
  TempDir dir_;
};

}  // namespace

TEST(MediaReferences, IdsFromGalleryItemsOnly) {
  Json songs = Json::array({gallery_item({" " + std::string(32, 'A') + " ", id_of('b'), "short", 5}),
                            Json{{"type", "Image"}, {"media", gallery_item({id_of('c')})["media"]}},
                            Json{{"type", "song"}, {"media", gallery_item({id_of('d')})["media"]}},
                            Json{{"type", "image"}, {"media", nullptr}}, "text"});
  // The padded capital id comes back trimmed and in lower case. "short" and 5 are dropped, and the
  // items typed "Image" and "song" contribute nothing, so c and d are absent.
  EXPECT_EQ(_lyrics_media_ids_from_songs(songs), (std::set<std::string>{id_of('a'), id_of('b')}));
  EXPECT_TRUE(_lyrics_media_ids_from_songs(nullptr).empty());
}

// Images a and b are protected by playlists, c by the undo step and d by the redo step.
// Unreferenced are the two files of e and the one of f: 3 files with 100 + 20 + 5 = 125 bytes.
TEST_F(MediaCleanup, RemovesExactlyTheUnreferencedImages) {
  LYRICS["playlists"] = Json::array({Json{{"id", "p1"}, {"songs", {gallery_item({id_of('a')})}}},
                                     Json{{"id", "p2"}, {"songs", {gallery_item({std::string(32, 'B')})}}}});
  LYRICS_UNDO = Json{{"playlist", {{"songs", {gallery_item({id_of('c')})}}}}};
  LYRICS_REDO = Json{{"playlist", {{"songs", {gallery_item({id_of('d')})}}}}};
  for (char c : {'a', 'b', 'c', 'd'}) put(id_of(c) + ".jpg");
  put(id_of('e') + ".jpg", 100);
  put(id_of('e') + ".png", 20);
  put(id_of('f') + ".JPG", 5);
  const fs::path left_alone[] = {put("." + id_of('9') + ".jpg.0123456789abcdef.tmp"), put(id_of('9') + ".jpg.tmp"),
                                 put(std::string(31, '9') + ".jpg"), put(id_of('9') + ".gif"), put("notes.txt")};
  // A folder and a symbolic link with well-formed image names: neither is a regular file, so both
  // must be left alone and uncounted.
  fs::create_directory(folder() / (id_of('8') + ".jpg"));
  fs::create_symlink(folder() / "notes.txt", folder() / (id_of('7') + ".jpg"));
  // Fills the size cache for e before the removal. Otherwise the lookup after it would return 0
  // whether or not the cleanup dropped the entry.
  lyrics_media_image_size(id_of('e'), 3);

  Json counted = cleanup_unused_lyrics_media().to_json();
  EXPECT_EQ(counted, (Json{{"unusedCount", 3}, {"unusedBytes", 125}, {"removedCount", 0}, {"removedBytes", 0}, {"failedCount", 0}}));
  EXPECT_TRUE(fs::exists(folder() / (id_of('e') + ".jpg")));  // counting removes nothing

  Json removed = cleanup_unused_lyrics_media(true).to_json();
  EXPECT_EQ(removed, (Json{{"unusedCount", 3}, {"unusedBytes", 125}, {"removedCount", 3}, {"removedBytes", 125}, {"failedCount", 0}}));
  for (char c : {'a', 'b', 'c', 'd'}) EXPECT_TRUE(fs::exists(folder() / (id_of(c) + ".jpg"))) << c;
  for (const char* gone : {".jpg", ".png"}) EXPECT_FALSE(fs::exists(folder() / (id_of('e') + gone)));
  EXPECT_FALSE(fs::exists(folder() / (id_of('f') + ".JPG")));
  for (const fs::path& path : left_alone) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_directory(folder() / (id_of('8') + ".jpg")));
  EXPECT_TRUE(fs::is_symlink(folder() / (id_of('7') + ".jpg")));
  EXPECT_EQ(lyrics_media_image_size(id_of('e'), 3), 0);  // the removed id's cached sizes are gone

  // Once the undo step is replaced, its picture is no longer protected.
  LYRICS_UNDO = nullptr;
  EXPECT_EQ(cleanup_unused_lyrics_media(true).removed_count, 1);
  EXPECT_FALSE(fs::exists(folder() / (id_of('c') + ".jpg")));
}

TEST_F(MediaCleanup, MinimumAgeUsesTheWallClock) {
  put(id_of('a') + ".jpg");
  // Read before the source is replaced: the lambda holds a fixed number and doesn't call the clock
  // it stands in for. The file keeps its real modification time, so moving the clock ahead makes
  // it look older.
  const double now = Clock::wall();
  Clock::set_wall_source([now] { return now + 6 * DAY; });
  const Json seven_days = static_cast<std::int64_t>(7 * DAY);
  EXPECT_EQ(cleanup_unused_lyrics_media(true, seven_days).unused_count, 0);
  // A negative or unreadable age acts as no minimum, so the file counts at once.
  for (Json age : {Json(-5), Json("abc")}) EXPECT_EQ(cleanup_unused_lyrics_media(false, age).unused_count, 1);
  Clock::set_wall_source([now] { return now + 7 * DAY + 1; });
  EXPECT_EQ(cleanup_unused_lyrics_media(true, seven_days).removed_count, 1);
}

TEST_F(MediaCleanup, FailedRemovalIsCountedAndKeepsTheCache) {
  put(id_of('a') + ".jpg", 30);
  put(id_of('b') + ".jpg", 40);
  lyrics_media_image_size(id_of('a'), 1);
  // Fails for one file and really deletes the other. The run must go on after the failure: 70
  // bytes unused, 40 removed, one failed.
  LYRICS_MEDIA_CLEANUP_SEAMS.remove = [this](const fs::path& path, std::error_code& error) {
    if (path.filename() == id_of('a') + ".jpg") {
      error = std::make_error_code(std::errc::device_or_resource_busy);
      return false;
    }
    return fs::remove(path, error);
  };
  auto result = cleanup_unused_lyrics_media(true);
  EXPECT_EQ(result.to_json(), (Json{{"unusedCount", 2}, {"unusedBytes", 70}, {"removedCount", 1}, {"removedBytes", 40}, {"failedCount", 1}}));
  EXPECT_EQ(lyrics_media_image_size(id_of('a'), 1), 30);
}

// Each case compares the whole output, so a run with nothing to clean must print nothing.
TEST_F(MediaCleanup, DailyRunLines) {
  const double now = Clock::wall();
  Clock::set_wall_source([now] { return now + 8 * DAY; });
  struct Case { std::string name; std::vector<std::size_t> sizes; bool fail_first; bool throws; std::string lines; };
  for (const Case& c : std::vector<Case>{
           {"nothing", {}, false, false, ""},
           {"one and a half", {1048576, 524288}, false, false, "  Auto-cleaned hymn media: 2 unused image(s), 1.5 MB\n"},
           {"small", {51200}, false, false, "  Auto-cleaned hymn media: 1 unused image(s), 0.0 MB\n"},
           {"failed", {10, 20}, true, false,
            "  Auto-cleaned hymn media: 1 unused image(s), 0.0 MB\n  [Warning] Failed to remove 1 unused hymn image(s).\n"},
           {"check failed", {10}, false, true, "  [Warning] Failed to check unused hymn media: disk gone\n"},
       }) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture. The file that the "failed" case leaves behind would otherwise
    // be counted in the next one.
    fs::remove_all(folder());
    fs::create_directories(folder());
    // Files are named a, b and so on. The sizes 1048576 and 524288 add up to 1.5 MB, while 51200
    // bytes are about 0.049 MB and print as 0.0.
    for (std::size_t i = 0; i < c.sizes.size(); ++i) put(id_of(static_cast<char>('a' + i)) + ".jpg", c.sizes[i]);
    LYRICS_MEDIA_CLEANUP_SEAMS = {};
    if (c.fail_first)
      LYRICS_MEDIA_CLEANUP_SEAMS.remove = [](const fs::path& path, std::error_code& error) {
        // Returning false without setting an error still counts as a failed removal. The success
        // line then names just the one image that went.
        if (path.filename().string()[0] == 'a') return false;
        return fs::remove(path, error);
      };
    // An exception in mid-run must end as a warning line and not leave the function.
    if (c.throws) LYRICS_MEDIA_CLEANUP_SEAMS.after_references = [] { throw std::runtime_error("disk gone"); };
    std::ostringstream out;
    run_lyrics_media_cleanup_once(out);
    EXPECT_EQ(out.str(), c.lines);
  }
}

// The old picture is unreferenced, so the run may delete it. If the save didn't wait, it could
// find the file present and write nothing, the run would then delete it, and the playlist would
// point to a missing image.
TEST_F(MediaCleanup, GallerySaveDuringARunWaitsAndKeepsItsFile) {
  const std::string old_picture = "\xFF\xD8\xFF an old picture";
  StoredLyricsMedia stored = save_lyrics_media_image(old_picture);
  const double now = Clock::wall();
  Clock::set_wall_source([now] { return now + 8 * DAY; });
  // Declared outside the hook on purpose: the destructor of a future from std::async waits for its
  // task, and inside the hook that would block the run which the task is waiting for.
  std::future<void> gallery_save;
  std::atomic<bool> saved{false};
  LYRICS_MEDIA_CLEANUP_SEAMS.after_references = [&] {
    // A gallery save arrives while the references are already collected: it must wait for the run.
    gallery_save = std::async(std::launch::async, [&] {
      std::lock_guard local(LOCAL_DATA_MUTATION_LOCK);
      {
        // The file lock covers just the write and is released before the playlist lock is taken.
        std::lock_guard io(SAVE_IO_LOCK);
        save_lyrics_media_image(old_picture);
      }
      std::lock_guard guard(LYRICS_LOCK);
      LYRICS["playlists"][0]["songs"].push_back(gallery_item({stored.id}));
      saved = true;
    });
    EXPECT_EQ(gallery_save.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(saved);
  };
  std::ostringstream out;
  run_lyrics_media_cleanup_once(out);
  // Cleared before the next cleanup below, which would otherwise call the hook again and start a
  // second save.
  LYRICS_MEDIA_CLEANUP_SEAMS = {};
  // Waits for the save to finish and rethrows an exception from it.
  gallery_save.get();
  EXPECT_TRUE(fs::exists(folder() / (stored.id + ".jpg")));
  EXPECT_EQ(cleanup_unused_lyrics_media(true).removed_count, 0);  // referenced from now on
}

TEST_F(MediaCleanup, ThreadRunsDailyOnTheClockSeamAndStops) {
  // Atomic because the clock can be read from the cleanup thread while this test advances it.
  std::atomic<double> monotonic{1000};
  Clock::set_monotonic_source([&] { return monotonic.load(); });
  const double now = Clock::wall();
  Clock::set_wall_source([now] { return now + 8 * DAY; });
  put(id_of('a') + ".jpg");
  // The counter is compared with its value at the start, as it may already include earlier runs.
  std::int64_t runs = lyrics_media_cleanup_runs_for_tests();
  start_lyrics_media_cleanup_thread();
  // Measured on the real clock, so a thread that never runs ends in a failed check and not in a
  // hanging test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lyrics_media_cleanup_runs_for_tests() == runs && std::chrono::steady_clock::now() < deadline) {
    // Four passes move the clock by one day. The wake makes the thread look at the new time
    // without a real wait.
    monotonic = monotonic + DAY / 4;
    wake_lyrics_media_cleanup_thread_for_tests();
    std::this_thread::yield();
  }
  // Stopped before the local clock value, which the source captures by reference, goes out of
  // scope.
  stop_lyrics_media_cleanup_thread();
  EXPECT_GT(lyrics_media_cleanup_runs_for_tests(), runs);
  EXPECT_FALSE(fs::exists(folder() / (id_of('a') + ".jpg")));
}
