/*
 * Tests how settings reach the disk: the private writer that fills a `.tmp` file and renames it
 * over the target, the save that cleans up the shared records on the way out, the delayed save,
 * and a debounced timer on its own. One fixture serves three suites under different names, so
 * their tests start with a new folder and fresh records. Most timing tests move a fake clock
 * instead of sleeping, and they count writes through a hook that runs just before the rename. That
 * hook, the clock source and the library flush are process-wide settings, so they have to be
 * cleared again before the locals they capture go away.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/clock.h"
#include "flow/meeting_flow_slots.h"
#include "store/debounced_timer.h"
#include "store/private_json.h"
#include "store/settings_file.h"
#include "store/settings_save.h"
#include "store/store_fixture.h"
#include "support/time_limit.h"

using corvale::Clock;
using corvale::Json;
using namespace corvale::store;
using store_test::read_bytes;
using store_test::StoreFixture;
using store_test::write_bytes;
using ::testing::HasSubstr;

namespace {

mode_t mode_of(const std::string& path) {
  struct stat info {};
  // A failed stat gives 0, so a missing file can't pass for one with mode 0600. The mask keeps the
  // setuid, setgid and sticky bits, so a stray one of those also fails a comparison.
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Waits (bounded) for a condition that another thread makes true.
bool eventually(const std::function<bool()>& done) { return corvale::wait_until(done, 5, std::chrono::milliseconds(10)); }

// Counts the writes of the private writer by its hook, just before each rename.
class WriteCounter {
 public:
  WriteCounter() {
    // The hook captures `this`, so the destructor must clear it. There is one hook at a time: a
    // test that sets its own would silence this counter.
    set_before_replace_hook_for_tests([this](const std::string&) { ++count_; });
  }
  ~WriteCounter() { set_before_replace_hook_for_tests(nullptr); }
  int count() const { return count_; }

 private:
  // Atomic because a delayed save calls the hook on the timer's thread while the test polls the
  // count.
  std::atomic<int> count_{0};
};

// A monotonic clock that only moves when the test says so.
class FakeMonotonic {
 public:
  FakeMonotonic() {
    Clock::set_monotonic_source([this] {
      // Counting the reads lets `move_to` tell that somebody has looked at the clock since it
      // moved.
      ++reads_;
      return now_.load();
    });
  }
  ~FakeMonotonic() { Clock::set_monotonic_source(nullptr); }
  void set(double seconds) { now_ = seconds; }
  // Moves the clock, wakes the delayed-save worker and, while a save is pending, waits until
  // the worker has looked at the new time.
  void move_to(double seconds) {
    // The time must change before the read count is taken: a read counted after `before` is then
    // sure to have seen the new time. The other way round, a read of the old time could end the
    // wait too early.
    now_ = seconds;
    long before = reads_;
    wake_save_timer_for_tests();
    // With nothing pending the worker has no reason to read the clock, so the second condition
    // ends the wait at once. The result is dropped: a worker that never looks shows up in the
    // test's own checks.
    eventually([&] { return reads_ > before || !save_pending(); });
  }

 private:
  std::atomic<double> now_{1000.0};
  std::atomic<long> reads_{0};
};

}  // namespace

using PrivateWriter = StoreFixture;
using SaveData = StoreFixture;
using DelayedSave = StoreFixture;

TEST_F(PrivateWriter, TextFormOfTheFile) {
  std::string file = (folder_ / "data.json").string();
  // The keys are deliberately not in alphabetical order, so the comparison below also proves that
  // insertion order is kept.
  Json data = {{"name", "澄岚"},
               {"empty_list", Json::array()},
               {"empty_object", Json::object()},
               {"nested", {{"list", {1, 2.5}}}},
               {"nan", std::numeric_limits<double>::quiet_NaN()},
               {"inf", std::numeric_limits<double>::infinity()},
               {"ninf", -std::numeric_limits<double>::infinity()}};
  _write_private_json(file, data);
  // The expected text fixes the details: one space of indent per level, empty containers on one
  // line, non-ASCII text left unescaped and no newline at the end. NaN and the infinities are
  // written as bare words, which strict JSON parsers reject.
  EXPECT_EQ(read_bytes(file),
            "{\n \"name\": \"澄岚\",\n \"empty_list\": [],\n \"empty_object\": {},\n \"nested\": {\n  \"list\": [\n   1,\n"
            "   2.5\n  ]\n },\n \"nan\": NaN,\n \"inf\": Infinity,\n \"ninf\": -Infinity\n}");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(PrivateWriter, StaleTemporaryFileAndWideUmaskEndPrivate) {
  std::string file = (folder_ / "data.json").string();
  // The stale text is longer than the new content, so a writer that reused the file without
  // truncating it would leave a tail behind.
  write_bytes(file + ".tmp", "stale bytes that are longer than the new content");
  ::chmod((file + ".tmp").c_str(), 0644);
  // With a umask of 0 no permission bits are stripped, so the 0600 seen below must come from the
  // writer itself.
  mode_t old_mask = ::umask(0);
  // The mode is checked inside the hook because the content is already on disk by then: private
  // only after the rename would be too late.
  set_before_replace_hook_for_tests([&](const std::string& temporary) { EXPECT_EQ(mode_of(temporary), 0600u); });
  _write_private_json(file, Json{{"a", 1}});
  set_before_replace_hook_for_tests(nullptr);
  ::umask(old_mask);
  EXPECT_EQ(read_bytes(file), "{\n \"a\": 1\n}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

TEST_F(PrivateWriter, PreservePermissionsKeepsOwnerGroupAndMode) {
  std::string file = (folder_ / "data.json").string();
  write_bytes(file, "{}");
  ::chmod(file.c_str(), 0640);
  // Only root may give a file to another owner, so an ordinary user's run checks the mode and the
  // content but not the ids.
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 1234, 2345), 0);
  }
  _write_private_json(file, Json{{"b", 2}}, {.preserve_permissions = true});
  // The rename puts a new file in place, so owner, group and mode survive only if the writer
  // copies them over from the old one.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 2345u);
  }
  EXPECT_EQ(read_bytes(file), "{\n \"b\": 2\n}");
}

TEST_F(PrivateWriter, PreserveOnMissingFileFailsBeforeAnyTemporaryFile) {
  std::string file = (folder_ / "missing.json").string();
  EXPECT_THROW(_write_private_json(file, Json::object(), {.preserve_permissions = true}), std::system_error);
  // The empty folder shows that neither the target nor a `.tmp` file is left once the permissions
  // to copy can't be read.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(PrivateWriter, FailureBeforeTheRenameKeepsTheOldFile) {
  std::string file = (folder_ / "data.json").string();
  write_bytes(file, "old");
  // Throwing from the hook stands in for a disk error at the last moment: the temporary file is
  // there, the target is untouched. The writer must pass the error on and remove its `.tmp`.
  set_before_replace_hook_for_tests([](const std::string&) { throw std::system_error(ENOSPC, std::generic_category(), "full"); });
  EXPECT_THROW(_write_private_json(file, Json{{"new", true}}), std::system_error);
  set_before_replace_hook_for_tests(nullptr);
  EXPECT_EQ(read_bytes(file), "old");
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

TEST_F(PrivateWriter, CrashBetweenWriteAndRenameLeavesTheOldFile) {
  std::string file = (folder_ / "data.json").string();
  _write_private_json(file, Json{{"generation", 1}});
  // The bytes are kept from a real first write, so the check after the crash compares the whole
  // file and not just one field.
  std::string old_bytes = read_bytes(file);
  // The child writes a new version and is killed once its temporary file is complete.
  EXPECT_EXIT(
      {
        set_before_replace_hook_for_tests([](const std::string&) { ::raise(SIGKILL); });
        _write_private_json(file, Json{{"generation", 2}, {"padding", std::string(100000, 'p')}});
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // SIGKILL can't be caught, so no cleanup runs in the child and its `.tmp` stays. The hook was
  // set in the child process only, which is why this process has nothing to clear.
  EXPECT_EQ(read_bytes(file), old_bytes);
  ASSERT_TRUE(std::filesystem::exists(file + ".tmp"));
  EXPECT_THAT(read_bytes(file + ".tmp"), HasSubstr("\"generation\": 2"));
  // The next write reuses and removes the leftover.
  _write_private_json(file, Json{{"generation", 3}});
  EXPECT_EQ(read_bytes(file), "{\n \"generation\": 3\n}");
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

TEST_F(SaveData, WritesTheRecordsAndRepairsTheFlowOrder) {
  ASSERT_TRUE(load_data());
  {
    std::lock_guard guard(corvale::STORE_LOCK);
    // The repair keeps the first of the two "flow9" entries and drops "nope", which leaves one
    // entry. The empty active id below is then filled with "flow9".
    corvale::STORE["meetingFlowOrder"] = Json::array({"flow9", "flow9", "nope"});
    corvale::STORE["activeMeetingFlowId"] = "";
    corvale::STORE["favorites"].push_back(Json{{"bcv", {{1, 1, 1}}}, {"locked", false}});
  }
  {
    std::lock_guard guard(corvale::CONFIG_LOCK);
    // Values of the wrong type or outside the choices are converted or replaced in the file: "100"
    // becomes the number 100, "fr" becomes "auto" and "yes" becomes true.
    corvale::CONFIG["histLimit"] = "100";
    corvale::CONFIG["uiLanguage"] = "fr";
    corvale::CONFIG["display"]["font"] = 999;  // the display object is written as held
    corvale::CONFIG["autoStart"] = "yes";
  }
  ASSERT_TRUE(save_data());
  Json file = settings_json();
  EXPECT_EQ(file["meetingFlowOrder"], Json::array({"flow9"}));
  // The repaired order also goes back into the shared record, so memory and file agree after a
  // save.
  EXPECT_EQ(corvale::STORE["meetingFlowOrder"], Json::array({"flow9"}));
  EXPECT_EQ(file["activeMeetingFlowId"], "flow9");
  EXPECT_EQ(file["favorites"].size(), 1u);
  EXPECT_EQ(file["histLimit"], 100);
  EXPECT_EQ(file["uiLanguage"], "auto");
  EXPECT_EQ(file["display"]["font"], 999);
  EXPECT_EQ(file["autoStart"], true);
}

TEST_F(SaveData, MissingValueIsAFailureAndNothingIsWritten) {
  ASSERT_TRUE(load_data());
  // This first save creates the file that must stay byte for byte the same after the failed one.
  ASSERT_TRUE(save_data());
  std::string before = settings_text();
  {
    std::lock_guard guard(corvale::CONFIG_LOCK);
    // A missing key is not filled with a default on saving: the save reports a KeyError and
    // returns false before touching the file.
    corvale::CONFIG.erase("lyricsNewItemsFirst");
  }
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(save_data());
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[Warning] Failed to save favorites/settings (KeyError)."));
  EXPECT_EQ(settings_text(), before);
}

TEST_F(SaveData, UnwritableFolderKeepsTheOldFile) {
  ASSERT_TRUE(load_data());
  ASSERT_TRUE(save_data());
  std::string before = settings_text();
  // Root may write into read-only folders, so the temporary file's place is taken by a folder.
  std::filesystem::create_directory(path().string() + ".tmp");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(save_data());
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[Warning] Failed to save favorites/settings (OSError)."));
  ::testing::internal::CaptureStdout();
  // With `true` the error is thrown to the caller, and the warning is still printed first.
  EXPECT_THROW(save_data(true), std::system_error);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("(OSError)."));
  EXPECT_EQ(settings_text(), before);
}

TEST_F(SaveData, MissingInstanceFolderFails) {
  // The parent of the target is a regular file, so no temporary file can be opened beneath it.
  corvale::DATA_PATH = (folder_ / "not-a-folder" / "corvale-store.json").string();
  write_bytes(folder_ / "not-a-folder", "a regular file where the folder must be");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(save_data());
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("(OSError)."));
}

TEST_F(DelayedSave, BurstLeadsToOneSaveAfterTheLastRequest) {
  FakeMonotonic clock;
  WriteCounter writes;
  clock.set(1000.0);
  for (int i = 0; i < 10; ++i) {
    // Requests come at 1000.0, 1000.1 and so on up to 1000.9. Each restarts the default wait of
    // 0.8 s, so the save falls due at 1000.9 + 0.8 = 1001.7.
    clock.set(1000.0 + 0.1 * i);
    schedule_save();
  }
  // The last request came at 1000.9: nothing before 1001.7.
  clock.move_to(1001.69);
  EXPECT_EQ(writes.count(), 0);
  EXPECT_TRUE(save_pending());
  clock.move_to(1001.71);
  // The count rises just before the rename, so the file may not be in place yet. Taking the save
  // lock further down waits for the rest of the save.
  EXPECT_TRUE(eventually([&] { return writes.count() == 1; }));
  clock.move_to(1100.0);
  EXPECT_EQ(writes.count(), 1);
  EXPECT_FALSE(save_pending());
  { std::lock_guard finished(corvale::SAVE_IO_LOCK); }  // the timer's save has completed
  EXPECT_TRUE(std::filesystem::exists(path()));
}

TEST_F(DelayedSave, SteadyRequestsAreSavedAtMostFiveSecondsAfterTheFirstUnsaved) {
  FakeMonotonic clock;
  WriteCounter writes;
  // One request every 0.25 s: each restarts the 0.8 s wait, but not past 5 s from the first.
  for (double at = 1000.0; at < 1005.0; at += 0.25) {
    clock.move_to(at);
    schedule_save();
  }
  // The last request came at 1004.75, so the 0.8 s wait alone would end at 1005.55. The bound,
  // 1000.0 + 5, comes first.
  clock.move_to(1004.99);
  EXPECT_EQ(writes.count(), 0);
  clock.move_to(1005.0);
  EXPECT_TRUE(eventually([&] { return writes.count() == 1; }));
  // The bound starts again with the first request after that save.
  for (double at = 1005.25; at < 1010.25; at += 0.25) {
    clock.move_to(at);
    schedule_save();
  }
  clock.move_to(1010.24);
  EXPECT_EQ(writes.count(), 1);
  // The first request after the save came at 1005.25, which puts the new bound at 1010.25. The
  // last one, at 1010.0, would otherwise hold the save back until 1010.8.
  clock.move_to(1010.25);
  EXPECT_TRUE(eventually([&] { return writes.count() == 2; }));
  EXPECT_FALSE(save_pending());
  { std::lock_guard finished(corvale::SAVE_IO_LOCK); }  // the timer's save has completed
}

TEST_F(DelayedSave, FlushSavesAtOnceAndCancelsTheTimer) {
  FakeMonotonic clock;
  WriteCounter writes;
  std::vector<bool> library_flushes;
  // The callback captures a local vector by reference, so it must be unset before the test
  // returns.
  set_lyrics_library_flush([&](bool raise_errors) { library_flushes.push_back(raise_errors); });
  schedule_save(0.3);
  flush_save();
  EXPECT_EQ(writes.count(), 1);
  EXPECT_FALSE(save_pending());
  // The dropped request was due at 1000.3. Going far past it shows that the flush cancelled the
  // timer and didn't merely save ahead of it.
  clock.move_to(5000.0);
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(library_flushes, std::vector<bool>{false});
  set_lyrics_library_flush(nullptr);
}

TEST_F(DelayedSave, FailedSettingsSaveStillFlushesTheLibraryUnlessRaised) {
  std::vector<bool> library_flushes;
  set_lyrics_library_flush([&](bool raise_errors) { library_flushes.push_back(raise_errors); });
  // This flag makes the settings save refuse to run. A plain flush swallows the refusal and goes
  // on to the library; `flush_save(true)` throws first, so the library isn't reached and the list
  // stays at one entry.
  corvale::_SETTINGS_LOAD_FAILED = true;
  ::testing::internal::CaptureStdout();
  flush_save();
  EXPECT_EQ(library_flushes, std::vector<bool>{false});
  EXPECT_THROW(flush_save(true), SettingsSaveRefused);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(library_flushes, std::vector<bool>{false});
  corvale::_SETTINGS_LOAD_FAILED = false;
  flush_save(true);
  EXPECT_EQ(library_flushes, (std::vector<bool>{false, true}));
  set_lyrics_library_flush(nullptr);
}

TEST_F(DelayedSave, RealClockRunsTheSaveOnItsThread) {
  WriteCounter writes;
  auto start = std::chrono::steady_clock::now();
  schedule_save(0.05);
  EXPECT_TRUE(eventually([&] { return writes.count() == 1; }));
  // The lower limit is 45 ms for a 50 ms delay, which leaves a little room for rounding between
  // clocks.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  { std::lock_guard finished(corvale::SAVE_IO_LOCK); }  // the timer's save has completed
}

TEST(DebouncedTimerTest, RequestDuringARunIsKeptAndStopDropsThePending) {
  std::atomic<int> runs{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  // The callback holds the first run open until `release` is set, so the second request is certain
  // to arrive in the middle of it.
  DebouncedTimer timer([&] {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++runs;
  });
  timer.schedule(0);
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  timer.schedule(0);  // arrives while the first run is under way
  EXPECT_TRUE(timer.pending());
  release = true;
  // Two runs prove that the request made during the first was neither merged into it nor lost.
  EXPECT_TRUE(eventually([&] { return runs == 2; }));
  // The long delay keeps this request from falling due, so the first cancel finds something to
  // drop and the second doesn't.
  timer.schedule(60);
  EXPECT_TRUE(timer.cancel());
  EXPECT_FALSE(timer.cancel());
  timer.schedule(60);
  timer.stop();
  timer.schedule(0);  // ignored after stop
  EXPECT_FALSE(timer.pending());
  EXPECT_EQ(runs, 2);
}

TEST(DebouncedTimerTest, CancelAndWaitReturnsOnlyOnceTheRunUnderWayHasEnded) {
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  DebouncedTimer timer([&] {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    finished = true;
  });
  timer.schedule(0);
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  timer.schedule(0);  // a second run, due once the first one ends
  timer.cancel_and_wait();
  // `finished` is set at the very end of the callback, so seeing it here means the call waited out
  // the whole run.
  EXPECT_TRUE(finished);
  EXPECT_FALSE(timer.pending());
  finished = false;
  // A run takes 200 ms, so 300 ms is enough for a wrongly kept second run to set the flag again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(finished) << "the dropped run ran after all";
  timer.cancel_and_wait();  // nothing under way: returns at once
}
