#pragma once
// The desktop alert shown when HTTPS cannot start: a native macOS alert in the user's
// language, through the script runner. Other systems show nothing; the command-line error on
// standard error carries the same text there.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvale::host {

inline constexpr std::string_view HTTPS_ALERT_TITLE = "CorvaleDock · HTTPS";

// "zh-tw", "en" ...: the locale name's part before any encoding suffix, lower case, "_" made
// "-"; "en" for no locale, C and POSIX. Throws ValueError for a name it cannot read.
std::string https_alert_language(const std::string& locale_name);
// The locale name of character classification from LC_ALL, LC_CTYPE, then LANG.
std::string https_alert_locale_name();
// The alert's own text for a language (Simplified, Traditional Chinese or English).
std::string https_alert_text(const std::string& language);

// The platform seam: runs the command and waits for it. macOS runs it with its standard
// streams on the null device and a 60 s limit; elsewhere it does nothing.
using AlertRunner = std::function<void(const std::vector<std::string>&)>;
void set_https_alert_runner_for_tests(AlertRunner runner);  // empty: the platform's own
// Runs a program by path with the standard streams on the null device, waits at most
// `time_limit` seconds, then kills it; its status is ignored. Throws std::system_error when it
// cannot be started.
void run_with_time_limit(const std::vector<std::string>& command, double time_limit);

// Shows the alert for the failure text and returns when it is gone. Never fails: any problem
// (no runner, an unreadable locale, a runner that cannot start) ends the attempt silently.
void _show_https_startup_error(const std::string& error_text);

}  // namespace corvale::host
