#pragma once
// A fake macOS for the Keynote steps: probes always reach Keynote, and the script runner is a
// small shell script that runs the "presentation" it is handed as shell code, with the export
// target and the slide limit as $1 and $2. It can record the words it was started with, one
// NUL after each.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/records.h"
#include "host/keynote_capability.h"
#include "presentation_fixtures.h"

namespace corvale::testing {

inline void _forget_keynote_capability() {
  std::lock_guard guard(KEYNOTE_CAPABILITY_LOCK);
  KEYNOTE_CAPABILITY_CACHE = Json();
}

inline void install_fake_keynote(const std::filesystem::path& runner,
                                 const std::optional<std::filesystem::path>& words = std::nullopt) {
  std::string script = "#!/bin/sh\n";
  if (words) script += "printf '%s\\0' \"$@\" > \"" + words->string() + "\"\n";
  script += "source=\"$3\"\nshift 3\n. \"$source\"\n";
  write_fixture(runner, script);
  ::chmod(runner.c_str(), 0755);
  host::KeynotePlatform platform;
  platform.find_program = [runner](std::string_view name) -> std::optional<std::string> {
    if (name == "osascript") return runner.string();
    return std::nullopt;
  };
  platform.bundle_candidates = [] { return std::vector<std::string>{}; };
  platform.run = [](const std::vector<std::string>&, double) {
    host::ChildRun probe;
    probe.started = true;
    probe.exit_status = 0;
    probe.out = "com.apple.Keynote";
    return probe;
  };
  host::set_keynote_platform(platform);
  _forget_keynote_capability();
}

inline void remove_fake_keynote() {
  host::set_keynote_platform(std::nullopt);
  _forget_keynote_capability();
}

}  // namespace corvale::testing
