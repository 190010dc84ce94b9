/*
 * Builds an AppleScript program, runs it through osascript and turns the child's outcome into a
 * slide count, a message and a status. The script reports through CORVALE_ markers: the success
 * marker comes back on standard output, the refusals inside the error text on standard error. The
 * marker texts in the script and those searched for after the run must therefore change together.
 * Capability and program lookup are settled before the child starts, and a stop is judged before
 * its exit status.
 */
#include "gallery/keynote_export.h"

#include <filesystem>

#include "common/clock.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "host/child_process.h"
#include "host/keynote_capability.h"

namespace corvale::gallery {

namespace {

constexpr const char* _EXPORT_FAILED = "转换 Keynote 失败，请确认 Keynote 可用";
constexpr std::size_t _STDERR_TAIL_CHARACTERS = 160;

constexpr const char* _SCRIPT_HEAD =
    "\n"
    "on run argv\n"
    "    set sourcePath to item 1 of argv\n"
    "    set targetPath to item 2 of argv\n"
    "    set maximumSlides to item 3 of argv as integer\n"
    "    set sourceFile to POSIX file sourcePath\n"
    "    set targetFile to POSIX file targetPath\n"
    "    set sourceDocument to missing value\n"
    "    tell ";
// Starts with a line break because the application target has to finish the tell line. The count
// tests sit inside the try block, so its handler also closes a document that is refused.
constexpr const char* _SCRIPT_MIDDLE =
    "\n"
    "        try\n"
    "            set sourceDocument to open sourceFile\n"
    "            set slideCount to count of slides of sourceDocument\n"
    "            if slideCount < 1 then\n"
    "                error \"CORVALE_EMPTY:0\" number 10001\n"
    "            end if\n"
    "            if slideCount > maximumSlides then\n"
    "                error \"CORVALE_TOO_MANY:\" & (slideCount as text) number 10002\n"
    "            end if\n"
    "            export sourceDocument to targetFile ";
// The handler closes the document only if it was opened, then raises the same error again. Without
// that second raise the script would end normally and a refusal would look like a success.
constexpr const char* _SCRIPT_TAIL =
    "\n"
    "            close sourceDocument saving no\n"
    "            return \"CORVALE_SLIDES:\" & (slideCount as text)\n"
    "        on error errorMessage number errorNumber\n"
    "            if sourceDocument is not missing value then close sourceDocument saving no\n"
    "            error errorMessage number errorNumber\n"
    "        end try\n"
    "    end tell\n"
    "end run\n";

bool _is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The digits right after the first place where `marker` is followed by at least one digit.
std::optional<std::string> _marker_number(const std::string& text, std::string_view marker) {
  // A marker without digits does not end the search: for the marker "N:", the text "N: N:25 (1)"
  // gives "25".
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    std::size_t start = at + marker.size();
    std::size_t end = start;
    while (end < text.size() && _is_ascii_digit(text[end])) ++end;
    if (end > start) return text.substr(start, end - start);
  }
  return std::nullopt;
}

std::string _last_line(const std::string& text) {
  std::string trimmed = trim(text);
  std::size_t newline = trimmed.find_last_of('\n');
  std::string line = newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Cuts by code points, not bytes, so a multibyte character in the message is not split.
  return cut_code_points(line, _STDERR_TAIL_CHARACTERS);
}

}  // namespace

// The target becomes script source, so it must be a complete expression that can follow "tell".
std::string _keynote_export_script(const std::string& application_target, bool export_pdf) {
  return std::string(_SCRIPT_HEAD) + application_target + _SCRIPT_MIDDLE +
         (export_pdf ? "as PDF" : "as slide images with properties {image format:JPEG}") + _SCRIPT_TAIL;
}

KeynoteExportResult _run_keynote_export(const std::string& keynote_path, const std::string& target_path,
                                        bool export_pdf) {
  // One copy of the limit serves both the script argument and the refusal message, so the two
  // agree.
  const std::int64_t slide_limit = ACTIVE_LYRICS_MEDIA_LIMITS.images;
  host::KeynoteCapability capability = host::keynote_import_capability();
  if (!capability.supported) return {0, capability.error, 503};
  const host::KeynotePlatform& platform = host::keynote_platform();
  std::optional<std::string> runner = platform.find_program("osascript");
  if (!runner) return {0, std::string(host::KEYNOTE_NO_SCRIPT_RUNNER), 503};

  // The words after the script reach its run handler as items 1, 2 and 3, in this order. The
  // source path is made absolute so that it does not depend on a working directory.
  std::vector<std::string> argv = {*runner, "-e", _keynote_export_script(capability.target, export_pdf),
                                   std::filesystem::absolute(keynote_path).string(), target_path,
                                   std::to_string(slide_limit)};
  const double started = Clock::monotonic();
  enum class Stop { None, Cancelled, TimedOut } stop = Stop::None;
  host::ChildRun run = host::run_child(
      argv,
      [&] {
        // The wait paces the polling and ends early on a cancel. A cancel is tested before the
        // time limit, so it wins when both apply.
        if (PRESENTATION_IMPORT_CANCEL.wait_for(KEYNOTE_CANCEL_POLL_SECONDS)) stop = Stop::Cancelled;
        else if (Clock::monotonic() - started > KEYNOTE_EXPORT_TIME_LIMIT) stop = Stop::TimedOut;
        return stop != Stop::None;
      },
      KEYNOTE_STOP_GRACE_SECONDS);
  if (!run.started) return {0, std::string(_EXPORT_FAILED), 422};
  // Must come before the exit status test, since a stopped child would otherwise be reported as a
  // failed conversion.
  if (stop == Stop::Cancelled) return {0, std::string("导入已停止"), 409};
  if (stop == Stop::TimedOut) return {0, std::string("转换 Keynote 超时"), 422};

  if (run.exit_status != 0) {
    // The count found goes back with the refusal: "CORVALE_TOO_MANY:250" gives a slide count of
    // 250 and status 400.
    if (auto digits = _marker_number(run.err, "CORVALE_TOO_MANY:"))
      return {static_cast<int>(safe_int_text(*digits).value_or(0)),
              "Keynote 最多只能包含 " + std::to_string(slide_limit) + " 页", 400};
    if (run.err.find("CORVALE_EMPTY:0") != std::string::npos) return {0, std::string("Keynote 文件没有幻灯片"), 400};
    std::string tail = _last_line(run.err);
    return {0, tail.empty() ? std::string(_EXPORT_FAILED) : std::string(_EXPORT_FAILED) + "：" + tail, 422};
  }
  // A run that exits with 0 but prints no readable marker still succeeds, with a slide count of 0.
  auto digits = _marker_number(run.out, "CORVALE_SLIDES:");
  return {digits ? static_cast<int>(safe_int_text(*digits).value_or(0)) : 0, std::nullopt, 200};
}

}  // namespace corvale::gallery
