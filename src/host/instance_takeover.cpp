#include "host/instance_takeover.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <iostream>
#include <thread>

#include "common/clock.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/command_line.h"
#include "core/product.h"
#include "core/records.h"
#include "host/instance_info.h"
#include "host/instance_locks.h"
#include "host/loopback_request.h"
#include "security/network_settings.h"

namespace corvale::host {

namespace {

constexpr double _REQUEST_WINDOW = 3.0;
constexpr double _RETRY_PAUSE = 0.2;
constexpr double _LOCK_WAIT = 12.0;
constexpr double _LOCK_POLL = 0.1;
constexpr double _PROBE_TIME_LIMIT = 0.8;
constexpr double _QUIT_TIME_LIMIT = 1.2;
// A probe reply is a small update record; anything larger is not an instance of ours, and a
// foreign listener must not make the starting process hold an unbounded body.
constexpr std::size_t _PROBE_BODY_LIMIT = 64 * 1024;

constexpr std::string_view _HTTPS_HINT =
    "Unable to contact the existing HTTPS instance. Check for an expired or changed certificate and certificate "
    "trust errors. Close that instance manually, then restart with valid certificate/key files.";

std::function<void(double)>& _pause_override() {
  static std::function<void(double)> pause;
  return pause;
}

void _pause(double seconds) {
  if (auto& pause = _pause_override()) return pause(seconds);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool _is_https(const Json& record) {
  const Json& scheme = member(record, "scheme");
  return scheme.is_string() && scheme.get_ref<const std::string&>() == "https";
}

bool _accepted_probe(const std::optional<LoopbackReply>& reply) {
  if (!reply || reply->status < 200 || reply->status > 299) return false;
  auto body = json_parse(reply->body);
  return body && body->is_object() && body->contains("current_version") && body->contains("checked");
}

}  // namespace

void set_takeover_pause_for_tests(std::function<void(double)> pause) { _pause_override() = std::move(pause); }

bool _request_existing_instance_exit(const Json& port) {
  try {
    Json record = _instance_info(port);
    int number = security::norm_port(port, DEFAULT_PORT);
    std::unique_ptr<LoopbackTls> tls;
    if (_is_https(record)) {
      try {
        tls = std::make_unique<LoopbackTls>(value_text(member(record, "sslCert")));
      } catch (const std::exception&) {
        return false;  // the recorded certificate cannot be trusted: send nothing
      }
    }
    std::string token = value_text(member(record, "controlToken"));
    std::vector<std::string> prefixes;
    for (const std::string& prefix : {norm_base_path(member(record, "basePath")), BASE_PATH, std::string()})
      if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(prefix);

    for (const std::string& prefix : prefixes) {
      LoopbackRequest probe;
      probe.port = number;
      probe.target = prefix + "/api/update";
      probe.headers = {{"User-Agent", concat({APP_NAME_EN, "/", APP_VERSION})}, {"Connection", "close"}};
      probe.time_limit = _PROBE_TIME_LIMIT;
      probe.max_body = _PROBE_BODY_LIMIT;
      probe.tls = tls.get();
      if (!_accepted_probe(loopback_request(probe))) continue;

      LoopbackRequest quit;
      quit.port = number;
      quit.method = "POST";
      quit.target = prefix + "/api/quit";
      quit.headers = {{"Content-Type", "application/json"}, {"Connection", "close"}};
      if (!token.empty()) quit.headers.emplace_back("X-Corvale-Instance-Token", token);
      quit.body = "{}";
      quit.time_limit = _QUIT_TIME_LIMIT;
      quit.read_body = false;
      quit.tls = tls.get();
      auto reply = loopback_request(quit);
      if (reply && reply->status >= 200 && reply->status <= 299) return true;
    }
  } catch (const std::exception&) {
    // Whatever goes wrong here only means the old instance was not asked.
  }
  return false;
}

bool replace_existing_instance(const Json& port) {
  if (enforce_single_instance(port)) return true;
  bool requested = false;
  double request_deadline = Clock::monotonic() + _REQUEST_WINDOW;
  // The deadline is checked only before an attempt: the first always runs, and one that has
  // started runs to its end.
  while (Clock::monotonic() < request_deadline && !requested) {
    if (enforce_single_instance(port)) return true;
    requested = _request_existing_instance_exit(port);
    if (!requested) _pause(_RETRY_PAUSE);
  }
  if (!requested) {
    if (_is_https(_instance_info(port))) std::cout << _HTTPS_HINT << std::endl;
    return false;
  }
  double lock_deadline = Clock::monotonic() + _LOCK_WAIT;
  while (Clock::monotonic() < lock_deadline) {
    if (enforce_single_instance(port)) return true;
    _pause(_LOCK_POLL);
  }
  return false;
}

}  // namespace corvale::host
