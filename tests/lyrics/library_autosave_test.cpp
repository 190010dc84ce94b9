// The library autosave: debounce, flushes, failures, ordering of writes, crashes and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "core/event_stream.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_file.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_items.h"
#include "store/settings_save.h"
#include "support/temp_dir.h"

using namespace corvale;
using namespace corvale::lyrics;
using namespace corvale::lyrics::testing;
namespace fs = std::filesystem;

namespace {

std::atomic<double> fake_now{1000.0};

void set_autosave(bool on) {
  std::lock_guard guard(CONFIG_LOCK);
  CONFIG["autoSaveLyricsLibrary"] = on;
}

// Renames the first playlist, so each state of the library can be told apart in its file.
void set_marker(const std::string& marker) {
  std::lock_guard guard(LYRICS_LOCK);
  LYRICS["playlists"][0]["name"] = marker;
}

std::string file_marker(const fs::path& path) {
  auto value = json_parse(read_file(path));
  return value ? (*value)["playlists"][0]["name"].get<std::string>() : "<unreadable>";
}

class LibraryAutosave : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_library();
    set_autosave(true);
    DATA_PATH = (dir.path() / "corvale-store.json").string();
    library = dir.path() / "corvale-lyrics-library.json";
    fake_now = 1000.0;
    Clock::set_monotonic_source([] { return fake_now.load(); });
  }
  void TearDown() override {
    set_lyrics_library_save_fired_hook_for_tests(nullptr);
    set_autosave(false);
    flush_lyrics_library_save();
    Clock::set_monotonic_source(nullptr);
    wake_lyrics_library_save_thread_for_tests();
    {
      std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
      _LYRICS_LIBRARY_SAVE_FAILED = false;
    }
    resume_lyrics_library_autosave();
    DATA_PATH.clear();
  }

  // Moves the fake clock and lets the save thread act on it.
  void advance_to(double offset) {
    fake_now = 1000.0 + offset;
    wait_lyrics_library_save_idle_for_tests();
  }

  TempDir dir;
  fs::path library;
};

}  // namespace

TEST_F(LibraryAutosave, ABurstOfRequestsEndsInOneWriteAfterTheLast) {
  const std::uint64_t copies = lyrics_library_copies_taken_for_tests();
  for (int i = 0; i < 5; ++i) {
    advance_to(0.2 * i);
    set_marker("state " + std::to_string(i));
    schedule_lyrics_library_save();
  }
  advance_to(1.59);
  EXPECT_FALSE(fs::exists(library));
  EXPECT_EQ(lyrics_library_copies_taken_for_tests(), copies);
  advance_to(1.61);
  EXPECT_EQ(lyrics_library_copies_taken_for_tests(), copies + 1);
  EXPECT_EQ(file_marker(library), "state 4");
  EXPECT_FALSE(lyrics_library_save_pending_for_tests());
  advance_to(10);
  EXPECT_EQ(lyrics_library_copies_taken_for_tests(), copies + 1);
}

TEST_F(LibraryAutosave, SteadyChangesAreWrittenAtMostFiveSecondsAfterTheFirstUnwritten) {
  // One change every 0.25 s for 12 s: each restarts the 0.8 s wait, and none may wait longer
  // than 5 s for the disk. In the second case another change comes in each time a timer fires,
  // before its write has started, so that timer is superseded by a newer one.
  for (const bool change_as_timer_fires : {false, true}) {
    SCOPED_TRACE(change_as_timer_fires ? "a change as each timer fires" : "no change as a timer fires");
    const double start = change_as_timer_fires ? 100.0 : 0.0;
    std::mutex newest_lock;
    std::string newest;  // the newest change made, by the test or on the save thread
    auto change = [&](const std::string& marker) {
      std::lock_guard guard(newest_lock);
      newest = marker;
      set_marker(marker);
      schedule_lyrics_library_save();
    };
    double last_hooked = -1;
    if (change_as_timer_fires)
      set_lyrics_library_save_fired_hook_for_tests([&] {
        // Once per moment: the timer that takes over may fire at the same moment.
        if (fake_now == last_hooked) return;
        last_hooked = fake_now;
        change("as a timer fired at " + std::to_string(fake_now - 1000.0 - start));
      });
    const std::uint64_t copies = lyrics_library_copies_taken_for_tests();
    std::vector<double> writes;  // clock offsets at which a write was seen
    double first_unwritten = 0;
    bool late = false;  // told once: the writes seen are listed at the end
    for (int i = 0; i <= 48; ++i) {
      const double at = 0.25 * i;
      advance_to(start + at);
      if (lyrics_library_copies_taken_for_tests() != copies + writes.size()) {
        writes.push_back(at);
        std::lock_guard guard(newest_lock);
        EXPECT_EQ(file_marker(library), newest) << "write seen at " << at;
        first_unwritten = at;  // every change before this moment is on disk now
      }
      if (!late && at > first_unwritten + 5.0) {
        late = true;
        ADD_FAILURE() << "the change made at " << first_unwritten << " s is still not on disk at " << at << " s";
      }
      change("change " + std::to_string(i));
    }
    set_lyrics_library_save_fired_hook_for_tests(nullptr);
    EXPECT_EQ(writes, (std::vector<double>{5.0, 10.0}));
    // After the last change the plain debounce applies again: 0.8 s, one write.
    advance_to(start + 12.79);
    EXPECT_EQ(lyrics_library_copies_taken_for_tests(), copies + 2);
    advance_to(start + 12.81);
    EXPECT_EQ(lyrics_library_copies_taken_for_tests(), copies + 3);
    EXPECT_EQ(file_marker(library), "change 48");
  }
}

TEST_F(LibraryAutosave, FlushesWriteAtOnceAndSupersedeTheTimer) {
  set_marker("flushed");
  EXPECT_EQ(flush_lyrics_library_save(), std::optional<bool>(true));  // nothing pending, written anyway
  EXPECT_EQ(file_marker(library), "flushed");
  const std::uint64_t copies = lyrics_library_copies_taken_for_tests();
  schedule_lyrics_library_save();
  EXPECT_EQ(flush_lyrics_library_save(), std::optional<bool>(true));
  advance_to(5);
  EXPECT_EQ(lyrics_library_copies_taken_for_tests(), copies + 1);
  // A timer whose generation is stale writes nothing.
  EXPECT_EQ(_save_lyrics_library_safely(-1), std::nullopt);
}

TEST_F(LibraryAutosave, NothingIsWrittenWhileOffOrBlocked) {
  set_autosave(false);
  schedule_lyrics_library_save();
  EXPECT_FALSE(lyrics_library_save_pending_for_tests());
  EXPECT_EQ(flush_lyrics_library_save(), std::nullopt);
  LyricsSaveRetryReply retry = retry_lyrics_library_save();
  EXPECT_EQ(retry.status, 409);
  EXPECT_EQ(retry.body, (Json{{"ok", false}, {"error", "请先在设置中启用歌单库自动保存"}}));

  // Turned off while a timer waits: the timer fires and writes nothing.
  set_autosave(true);
  schedule_lyrics_library_save();
  set_autosave(false);
  advance_to(1);
  EXPECT_FALSE(lyrics_library_save_pending_for_tests());

  set_autosave(true);
  _lyrics_library_load_error("broken");
  schedule_lyrics_library_save();
  EXPECT_FALSE(lyrics_library_save_pending_for_tests());
  EXPECT_EQ(flush_lyrics_library_save(true), std::nullopt);
  EXPECT_EQ(retry_lyrics_library_save().status, 409);
  EXPECT_FALSE(fs::exists(library));
  // The direct write of a backup ignores the block.
  save_lyrics_library_file();
  EXPECT_TRUE(fs::exists(library));
  std::lock_guard guard(recorded().lock);
  EXPECT_TRUE(recorded().broadcasts.empty());
}

TEST_F(LibraryAutosave, FailuresAreFlaggedToTheConsolesOnce) {
  fs::create_directory(library);  // the replace cannot land on a folder
  ::testing::internal::CaptureStdout();
  schedule_lyrics_library_save();
  advance_to(1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Warning] Failed to auto-save the hymn library (OSError).\n");
  EXPECT_TRUE(lyrics_library_save_failed());
  {
    std::lock_guard guard(recorded().lock);
    EXPECT_EQ(recorded().broadcasts, std::vector<bool>{false});
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(flush_lyrics_library_save(), std::optional<bool>(false));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Warning] Failed to auto-save the hymn library (OSError).\n");
  ::testing::internal::CaptureStdout();
  LyricsSaveRetryReply retry = retry_lyrics_library_save();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(retry.status, 500);
  EXPECT_EQ(retry.body["error"], "歌单保存失败，请检查磁盘空间和写入权限后重试");
  EXPECT_THROW(flush_lyrics_library_save(true), std::system_error);
  {
    std::lock_guard guard(recorded().lock);
    EXPECT_EQ(recorded().broadcasts, std::vector<bool>{false});
  }
  fs::remove(library);
  retry = retry_lyrics_library_save();
  EXPECT_EQ(retry.status, 200);
  EXPECT_EQ(retry.body, (Json{{"ok", true}}));
  EXPECT_FALSE(lyrics_library_save_failed());
  std::lock_guard guard(recorded().lock);
  EXPECT_EQ(recorded().broadcasts, (std::vector<bool>{false, false}));
}

TEST_F(LibraryAutosave, AnOlderCopyNeverLandsAfterANewerOne) {
  const fs::path other = dir.path() / "other.json";
  _save_json_file_atomic(other.string(), Json{{"playlists", {{{"name", "newer"}}}}}, 9);
  _save_json_file_atomic(other.string(), Json{{"playlists", {{{"name", "older"}}}}}, 5);
  EXPECT_EQ(file_marker(other), "newer");

  // Many writers racing: the file always ends with the newest state.
  save_lyrics_library_file();
  std::vector<std::thread> writers;
  std::atomic<int> counter{0};
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        set_marker("state " + std::to_string(++counter));
        save_lyrics_library_file();
      }
    });
  for (auto& writer : writers) writer.join();
  std::lock_guard guard(LYRICS_LOCK);
  EXPECT_EQ(file_marker(library), LYRICS["playlists"][0]["name"]);
}

TEST_F(LibraryAutosave, TurningTheSettingOnKeepsAFileThisRunNeverRead) {
  {
    std::ofstream out(library, std::ios::binary);
    out << "{\"a library\": \"from an earlier run\"}";
  }
  ::testing::internal::CaptureStdout();
  schedule_lyrics_library_save();
  advance_to(1);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  std::size_t kept = 0;
  for (const auto& item : fs::directory_iterator(dir.path())) {
    if (item.path().filename().string().find(".kept-") == std::string::npos) continue;
    ++kept;
    EXPECT_EQ(read_file(item.path()), "{\"a library\": \"from an earlier run\"}");
    EXPECT_NE(printed.find(item.path().filename().string()), std::string::npos);
  }
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(file_marker(library), "默认歌单");
}

TEST_F(LibraryAutosave, ShutdownFlushesThePendingSaveAndJoinsTheThread) {
  set_marker("before shutdown");
  schedule_lyrics_library_save();
  ASSERT_TRUE(lyrics_library_save_pending_for_tests());
  // The settings flush of the shutdown ends with the library flush.
  install_lyrics_library_flush();
  store::flush_save(false);
  store::set_lyrics_library_flush(nullptr);
  EXPECT_FALSE(lyrics_library_save_pending_for_tests());
  stop_lyrics_library_save_thread();
  EXPECT_EQ(file_marker(library), "before shutdown");
  schedule_lyrics_library_save();
  EXPECT_FALSE(lyrics_library_save_pending_for_tests());
  start_lyrics_library_save_thread();
  schedule_lyrics_library_save();
  EXPECT_TRUE(lyrics_library_save_pending_for_tests());
  advance_to(1);
  EXPECT_FALSE(lyrics_library_save_pending_for_tests());
}

TEST_F(LibraryAutosave, AKilledSaveNeverLeavesACorruptFileNorLosesAFinishedSave) {
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json songs = Json::array();
    for (int i = 0; i < 40; ++i) songs.push_back(text_item("Song " + std::to_string(i), 20));
    _set_active_lyrics_songs_locked(*_normalize_lyrics_songs(songs).value);
  }
  set_marker("0");
  save_lyrics_library_file();
  std::mt19937 random(12345);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int start = std::stoi(file_marker(library));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      for (int i = start + 1;; ++i) {
        set_marker(std::to_string(i));
        save_lyrics_library_file();
        // Reported only once the save has returned.
        if (::write(pipe_fds[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(1);
      }
    }
    ::close(pipe_fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    int finished = start, value = 0;
    while (::read(pipe_fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) finished = value;
    ::close(pipe_fds[0]);

    // Reloaded as the next start would.
    LyricsLibraryLoad loaded = load_lyrics_library_file();
    ASSERT_FALSE(loaded.error) << *loaded.error;
    EXPECT_EQ(loaded.playlists, 1);
    EXPECT_EQ(loaded.songs, 40);
    EXPECT_GE(std::stoi(file_marker(library)), finished);
  }
  // What the killed writers left half-written goes with the next save.
  save_lyrics_library_file();
  std::vector<std::string> entries;
  for (const auto& item : fs::directory_iterator(dir.path())) entries.push_back(item.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"corvale-lyrics-library.json"});
}

TEST_F(LibraryAutosave, TheProgramsBroadcastTellsOnlyTheConsoles) {
  set_library_services(default_library_services());
  // What the consoles see of the save: a page is sent a state only when its text changes.
  set_snapshot_source([](bool) {
    std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
    std::string text = _LYRICS_LIBRARY_SAVE_FAILED ? "failed" : "saved";
    return SnapshotTexts{text, text};
  });
  auto console = std::make_shared<SseQueue>(false);
  auto display = std::make_shared<SseQueue>(true);
  {
    std::lock_guard guard(CLIENTS_LOCK);
    CLIENTS.insert(console);
    CLIENTS.insert(display);
    CLIENT_INFO[console] = Json{{"page", "lyrics"}};
    CLIENT_INFO[display] = Json{{"page", "display"}};
  }
  fs::create_directory(library);  // the write fails
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(flush_lyrics_library_save(), std::optional<bool>(false));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(console->take().message);
  EXPECT_FALSE(display->take().message);
  fs::remove(library);
  EXPECT_EQ(flush_lyrics_library_save(), std::optional<bool>(true));
  EXPECT_TRUE(console->take().message);
  EXPECT_FALSE(display->take().message);
  set_snapshot_source({});
  std::lock_guard guard(CLIENTS_LOCK);
  CLIENTS.clear();
  CLIENT_INFO.clear();
}
