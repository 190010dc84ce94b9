/*
 * Runs the Keynote export and text import against a fake script runner, so Keynote itself is not
 * needed. Each deck is a text file of shell code that plays the export, printing markers, failing,
 * hanging or writing a PDF, and the fixture reads back the words the runner was started with. The
 * cancel flag and the clock source are shared by the whole process, so the fixture resets them
 * after its tests. The remaining tests do without the fake: one imports with no script runner
 * present, and two check how slide images are ordered and collected.
 */
#include <gtest/gtest.h>


#include <atomic>
#include <thread>

#include "common/clock.h"
#include "common/text.h"
#include "core/records.h"
#include "gallery/keynote_export.h"
#include "gallery/keynote_import.h"
#include "host/keynote_capability.h"
#include "fake_keynote.h"
#include "presentation_fixtures.h"
#include "support/temp_dir.h"

namespace corvale::gallery {
namespace {

namespace fs = std::filesystem;

class KeynoteThroughFakeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::install_fake_keynote(dir.path() / "osascript", dir.path() / "words"); }
  // The cancel flag and the clock source outlive the fixture. A flag left set would stop the next
  // import, and the clock source of the time limit test refers to a local variable of that test.
  void TearDown() override {
    testing::remove_fake_keynote();
    Clock::set_monotonic_source(nullptr);
    PRESENTATION_IMPORT_CANCEL.clear();
  }
  // The counter gives each deck its own name, deck1.key, deck2.key and so on, so several decks can
  // exist within one test.
  std::string keynote(const std::string& shell) {
    fs::path path = dir.path() / ("deck" + std::to_string(++counter) + ".key");
    testing::write_fixture(path, shell);
    return path.string();
  }
  // Words are split at NUL because the script program is itself a word and contains line breaks. A
  // word counts only once its NUL is reached; text after the last one is dropped.
  std::vector<std::string> words() {
    std::vector<std::string> lines;
    std::string text = testing::fixture_bytes(dir.path() / "words"), line;
    for (char c : text) {
      // The exchange hands over the finished word and empties the buffer for the next, so two NULs
      // in a row give an empty word.
      if (c == '\0') lines.push_back(std::exchange(line, ""));
      else line += c;
    }
    return lines;
  }
  // Searches the system temp directory, where the import makes its folders, not the fixture's own.
  // Comparing rfind at position 0 makes this a test for the start of the name.
  static bool leftover_folders(const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
  }

  TempDir dir;
  int counter = 0;
};

TEST_F(KeynoteThroughFakeTest, OutcomesOfTheScriptRunner) {
  // Longer than the 160 characters that the error message keeps, so the cut becomes visible.
  const std::string long_line(200, 'z');
  struct Case {
    const char* name;
    std::string shell;
    int count;
    std::optional<std::string> error;
    int status;
  };
  // The slide count comes from the marker on either output stream and survives a refusal, as with
  // 961. In the long failure row, stderr ends with an empty line, so the message must take the
  // last line that has text and keep 160 of its 200 characters.
  for (const Case& c : std::vector<Case>{
           {"slides declared", "echo 'CORVALE_SLIDES:12'", 12, std::nullopt, 200},
           {"no marker", "echo done", 0, std::nullopt, 200},
           {"too many", "echo 'execution error: CORVALE_TOO_MANY:961 (10002)' >&2; exit 1", 961,
            "Keynote 最多只能包含 960 页", 400},
           {"empty", "echo 'CORVALE_EMPTY:0 (10001)' >&2; exit 1", 0, "Keynote 文件没有幻灯片", 400},
           {"other failure, last line cut", "printf 'first\\n" + long_line + "\\n\\n' >&2; exit 1", 0,
            "转换 Keynote 失败，请确认 Keynote 可用：" + long_line.substr(0, 160), 422},
           {"failure without stderr", "exit 2", 0, "转换 Keynote 失败，请确认 Keynote 可用", 422},
       }) {
    SCOPED_TRACE(c.name);
    KeynoteExportResult result = _run_keynote_export(keynote(c.shell), "/tmp/target", false);
    EXPECT_EQ(result.slide_count, c.count);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST_F(KeynoteThroughFakeTest, PathsAndLimitTravelAsWordsAfterTheProgram) {
  // The working directory belongs to the process, so it is put back before the comparison. The
  // deck is named relatively here to show that the runner receives an absolute path.
  fs::path before = fs::current_path();
  fs::current_path(dir.path());
  testing::write_fixture(dir.path() / "relative.key", "true");
  _run_keynote_export("relative.key", "/some/target", true);
  fs::current_path(before);
  // The program text is the same for any deck: file, target and page limit follow it as separate
  // words, so characters in a path cannot change the script.
  EXPECT_EQ(words(), (std::vector<std::string>{"-e", _keynote_export_script("application id \"com.apple.Keynote\"", true),
                                               (dir.path() / "relative.key").string(), "/some/target", "960"}));
}

TEST_F(KeynoteThroughFakeTest, ScriptChecksTheCountBeforeExportingAndNeverSaves) {
  std::string script = _keynote_export_script("application \"Keynote\"");
  EXPECT_EQ(script.substr(0, 14), "\non run argv\n ");
  EXPECT_NE(script.find("    tell application \"Keynote\"\n        try\n"), std::string::npos);
  // The position in the text matters: the count check has to stand before the export, or a deck
  // that is too large would be exported first and refused afterwards.
  EXPECT_LT(script.find("error \"CORVALE_TOO_MANY:\" & (slideCount as text) number 10002"),
            script.find("export sourceDocument to targetFile as slide images with properties {image format:JPEG}\n"));
  EXPECT_NE(script.find("error \"CORVALE_EMPTY:0\" number 10001"), std::string::npos);
  EXPECT_NE(script.find("if sourceDocument is not missing value then close sourceDocument saving no\n"), std::string::npos);
  EXPECT_EQ(script.find("saving yes"), std::string::npos);
  EXPECT_TRUE(script.ends_with("    end tell\nend run\n"));
  EXPECT_NE(_keynote_export_script("application \"Keynote\"", true).find("export sourceDocument to targetFile as PDF\n"),
            std::string::npos);
}

TEST_F(KeynoteThroughFakeTest, CancelStopsTheRunnerAndKillsOneThatIgnoresTerm) {
  struct Case {
    const char* name;
    std::string shell;
    double at_least, below;
  };
  for (const Case& c : std::vector<Case>{
           {"ends on TERM within a poll", "sleep 30", 0.0, 1.0},
           {"ignores TERM: killed after two seconds", "trap '' TERM\nwhile :; do sleep 0.05; done", 2.0, 4.0},
       }) {
    SCOPED_TRACE(c.name);
    // The previous round left the flag set, which would cancel this round before its script had
    // started.
    PRESENTATION_IMPORT_CANCEL.clear();
    std::string deck = keynote(c.shell);
    std::atomic<double> cancelled_at{0};
    std::thread canceller([&] {
      // Leaves the runner time to start, so the cancel meets a running script.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Stored before the flag is set, so the importing thread cannot see the cancel and subtract
      // a time that is not yet written.
      cancelled_at = Clock::monotonic();
      PRESENTATION_IMPORT_CANCEL.set();
    });
    KeynoteExportResult result = _run_keynote_export(deck, "/tmp/target");
    double took = Clock::monotonic() - cancelled_at;
    canceller.join();
    EXPECT_EQ(result.error, "导入已停止");
    EXPECT_EQ(result.status, 409);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
  }
}

TEST_F(KeynoteThroughFakeTest, TimeLimitOfThreeMinutes) {
  // Atomic because the importing thread reads it while the other thread moves it.
  std::atomic<double> now{5000};
  Clock::set_monotonic_source([&] { return now.load(); });
  // The script answers TERM with exit status 0, so the timeout has to be reported even though the
  // runner ends as if it had succeeded.
  std::string deck = keynote("trap 'exit 0' TERM\nwhile :; do sleep 0.05; done");
  std::thread clock_mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Jumps 180.5 seconds from 5000, just past the 180 second limit, after only 300 real
    // milliseconds.
    now = 5180.5;
  });
  KeynoteExportResult result = _run_keynote_export(deck, "/tmp/target");
  clock_mover.join();
  EXPECT_EQ(result.error, "转换 Keynote 超时");
  EXPECT_EQ(result.status, 422);
}

TEST_F(KeynoteThroughFakeTest, TextImportReadsTheExportedPdfAndRemovesItsFolder) {
  fs::path pdf = dir.path() / "exported.pdf";
  testing::write_fixture(pdf, testing::pdf_bytes({{{"Amazing grace"}}, {{}}, {{"How sweet"}}}));
  // Inside the deck's shell code, "$1" is the export target, so the copy puts a prepared PDF where
  // the import looks for it. The blank middle page still counts, giving 3, but adds no second
  // separator.
  PresentationTextResult result =
      extract_keynote_text(keynote("cp '" + pdf.string() + "' \"$1\"\necho CORVALE_SLIDES:3"));
  ASSERT_TRUE(result.lines) << result.error;
  EXPECT_EQ(*result.lines, (std::vector<std::string>{"Amazing grace", "", "How sweet"}));
  EXPECT_EQ(result.count, 3);
  EXPECT_TRUE(ends_with(words()[3], "/slides.pdf"));  // the target, after "-e", the program and the file
  EXPECT_FALSE(leftover_folders("corvale-keynote-text-"));

  // A refused export keeps the export's count; the PDF's own refusal keeps its wording.
  EXPECT_EQ(extract_keynote_text(keynote("echo 'CORVALE_TOO_MANY:999' >&2; exit 1")).count, 999);
  // The script declares four slides but writes no PDF. The count therefore comes from the export
  // and the error from reading the PDF.
  PresentationTextResult no_pdf = extract_keynote_text(keynote("echo CORVALE_SLIDES:4"));
  EXPECT_EQ(no_pdf.error, "PDF 文件无效或已损坏");
  EXPECT_EQ(no_pdf.count, 4);
  EXPECT_FALSE(leftover_folders("corvale-keynote-text-"));
}

TEST(KeynoteOnLinux, NoScriptRunnerAnswers503AndLeavesNoFolder) {
  {
    // An answer cached by an earlier test could hide the missing runner. The inner block releases
    // the lock before the import starts.
    std::lock_guard guard(KEYNOTE_CAPABILITY_LOCK);
    KEYNOTE_CAPABILITY_CACHE = Json();
  }
  PresentationTextResult result = extract_keynote_text("/nonexistent.key");
  EXPECT_FALSE(result.lines);
  EXPECT_EQ(result.error, "找不到 macOS 自动化工具");
  EXPECT_EQ(result.status, 503);
  EXPECT_EQ(result.count, 0);
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_NE(entry.path().filename().string().rfind("corvale-keynote-text-", 0), 0u);
}

TEST(SlideOrder, NaturalOrderOfBaseNames) {
  // Letter case is ignored and digits compare as numbers, so 2 comes before 10. The last number
  // does not fit in 64 bits, so the comparison must not depend on converting it.
  std::vector<std::string> sorted = {"slide1.JPG", "Slide2.jpeg", "slide10.jpeg", "slide99999999999999999999.jpg",
                                     "slide100000000000000000000.jpg"};
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    SCOPED_TRACE(sorted[i]);
    EXPECT_TRUE(slide_name_before(sorted[i], sorted[i + 1]));
    EXPECT_FALSE(slide_name_before(sorted[i + 1], sorted[i]));
  }
  // Leading zeros do not count: 001 and 1 are equivalent, so neither name comes before the other.
  EXPECT_FALSE(slide_name_before("slide.001.jpeg", "slide.1.jpeg"));
  EXPECT_FALSE(slide_name_before("slide.1.jpeg", "slide.001.jpeg"));
  EXPECT_TRUE(slide_name_before("slide", "slide1"));
}

TEST(SlideOrder, ImagesCollectedAtAnyDepthInSlideOrder) {
  TempDir dir;
  fs::create_directories(dir.path() / "slides" / "nested");
  // Folders play no part in the order: nested/slide2.jpeg lands between slide1 and slide4. The
  // text file and the TIFF are left out.
  for (const char* name : {"slides/Slide10.jpeg", "slides/nested/slide2.jpeg", "slide1.JPG", "slides/notes.txt",
                           "slides/slide3.tiff", "slides/slide4.png"})
    testing::write_fixture(dir.path() / name, "x");
  std::vector<std::string> names;
  for (const auto& path : keynote_slide_images(dir.path())) names.push_back(path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"slide1.JPG", "slide2.jpeg", "slide4.png", "Slide10.jpeg"}));
}

}  // namespace
}  // namespace corvale::gallery
