#pragma once
// One Keynote export through the script runner: the slide count is checked by the script before
// anything is exported, the run can be cancelled and is bounded in time, and its outcome becomes
// a slide count, a message and an HTTP status. The paths and the limit reach the script as
// command-line words, never as program text.
#include <optional>
#include <string>

namespace corvale::gallery {

inline constexpr double KEYNOTE_EXPORT_TIME_LIMIT = 180.0;
inline constexpr double KEYNOTE_CANCEL_POLL_SECONDS = 0.15;
inline constexpr double KEYNOTE_STOP_GRACE_SECONDS = 2.0;

struct KeynoteExportResult {
  int slide_count = 0;
  std::optional<std::string> error;
  int status = 200;
};

std::string _keynote_export_script(const std::string& application_target, bool export_pdf = false);

// Reads the slide limit from the request's media limits.
KeynoteExportResult _run_keynote_export(const std::string& keynote_path, const std::string& target_path,
                                        bool export_pdf = false);

}  // namespace corvale::gallery
