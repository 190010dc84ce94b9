#pragma once
// Whether Keynote can be driven on this machine, and through which application specifier.
// The answer is cached for a minute: the settings replies of the consoles ask for it often,
// and each real check starts several short-lived processes.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/child_process.h"

namespace corvale::host {

struct KeynoteCapability {
  bool supported = false;
  std::string target;  // the application specifier that answered, empty when none did
  std::string error;   // empty when supported
};

inline constexpr std::string_view KEYNOTE_BUNDLE_ID = "com.apple.Keynote";
inline constexpr std::string_view KEYNOTE_NO_SCRIPT_RUNNER = "找不到 macOS 自动化工具";
inline constexpr std::string_view KEYNOTE_NOT_REACHABLE = "未检测到可用的 Keynote，请确认已安装并允许自动化控制";
inline constexpr double KEYNOTE_CAPABILITY_MAX_AGE = 60.0;
inline constexpr double KEYNOTE_PROBE_TIME_LIMIT = 5.0;

// The macOS side of the check. Linux has no script runner, so its seam finds no program and
// nothing is ever looked up or started there; tests install a fake.
struct KeynotePlatform {
  // The path of a program on the executable search path, or none.
  std::function<std::optional<std::string>(std::string_view program)> find_program;
  // The valid Keynote bundles, absolute paths in order of discovery.
  std::function<std::vector<std::string>()> bundle_candidates;
  // Runs a command with its output captured, killed once `time_limit` seconds have passed.
  std::function<ChildRun(const std::vector<std::string>& argv, double time_limit)> run;
};
const KeynotePlatform& keynote_platform();
void set_keynote_platform(std::optional<KeynotePlatform> platform);  // tests only; none: the system's

// The specifiers in the order they are probed: by bundle id, by name, then one per bundle path.
std::vector<std::string> keynote_application_targets(const std::vector<std::string>& bundles);

// A copy of the cached record when it is younger than a minute, unless `refresh` asks for a new check.
KeynoteCapability keynote_import_capability(bool refresh = false);

}  // namespace corvale::host
