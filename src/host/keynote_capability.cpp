#include "host/keynote_capability.h"

#include <mutex>

#include "common/clock.h"
#include "common/json.h"
#include "core/records.h"

namespace corvale::host {

namespace {

KeynotePlatform _system_platform() {
  KeynotePlatform platform;
  platform.find_program = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  platform.bundle_candidates = [] { return std::vector<std::string>{}; };
  platform.run = [](const std::vector<std::string>& argv, double time_limit) {
    return run_child(argv, time_limit_step(time_limit), 0);
  };
  return platform;
}

std::mutex _platform_lock;
std::optional<KeynotePlatform> _platform_override;

std::string _quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

Json _capability_json(const KeynoteCapability& record) {
  return Json{{"supported", record.supported}, {"target", record.target}, {"error", record.error}};
}

KeynoteCapability _capability_from_json(const Json& record) {
  return {record.value("supported", false), record.value("target", std::string()),
          record.value("error", std::string())};
}

bool _probe(const KeynotePlatform& platform, const std::string& runner, const std::string& target) {
  ChildRun run = platform.run({runner, "-e", "get id of " + target}, KEYNOTE_PROBE_TIME_LIMIT);
  return run.started && !run.stopped && run.exit_status == 0 &&
         run.out.find(KEYNOTE_BUNDLE_ID) != std::string::npos;
}

}  // namespace

const KeynotePlatform& keynote_platform() {
  static const KeynotePlatform system = _system_platform();
  std::lock_guard guard(_platform_lock);
  return _platform_override ? *_platform_override : system;
}

void set_keynote_platform(std::optional<KeynotePlatform> platform) {
  std::lock_guard guard(_platform_lock);
  _platform_override = std::move(platform);
}

std::vector<std::string> keynote_application_targets(const std::vector<std::string>& bundles) {
  std::vector<std::string> targets = {"application id " + _quoted(KEYNOTE_BUNDLE_ID),
                                      "application " + _quoted("Keynote")};
  for (const auto& bundle : bundles) targets.push_back("application " + json_text(Json(bundle)));
  return targets;
}

KeynoteCapability keynote_import_capability(bool refresh) {
  double now = Clock::monotonic();
  std::lock_guard guard(KEYNOTE_CAPABILITY_LOCK);
  const Json& cache = KEYNOTE_CAPABILITY_CACHE;
  if (!refresh && cache.is_object() && now - cache.value("time", 0.0) < KEYNOTE_CAPABILITY_MAX_AGE)
    return _capability_from_json(cache["record"]);

  KeynotePlatform platform = keynote_platform();
  KeynoteCapability record;
  std::optional<std::string> runner = platform.find_program("osascript");
  if (!runner) {
    record.error = KEYNOTE_NO_SCRIPT_RUNNER;
  } else {
    for (const auto& target : keynote_application_targets(platform.bundle_candidates())) {
      if (_probe(platform, *runner, target)) {
        record.supported = true;
        record.target = target;
        break;
      }
    }
    if (!record.supported) record.error = KEYNOTE_NOT_REACHABLE;
  }
  KEYNOTE_CAPABILITY_CACHE = Json{{"time", now}, {"record", _capability_json(record)}};
  return record;
}

}  // namespace corvale::host
