#include "host/https_alert.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/errors.h"
#include "common/regex.h"
#include "common/text.h"

extern char** environ;

namespace corvale::host {

namespace {

constexpr double _RUNNER_TIME_LIMIT = 60.0;
constexpr std::string_view _SCRIPT_RUNNER = "/usr/bin/osascript";
// Gives up five seconds before the runner's own limit ends it.
constexpr std::string_view _SCRIPT =
    "on run argv\n"
    "display alert (item 1 of argv) message (item 2 of argv) as critical buttons {\"OK\"} default button 1 giving up after 55\n"
    "end run";

std::mutex _runner_lock;
AlertRunner _runner;

void _platform_runner([[maybe_unused]] const std::vector<std::string>& command) {
#ifdef __APPLE__
  run_with_time_limit(command, _RUNNER_TIME_LIMIT);
#endif
}

}  // namespace

std::string https_alert_language(const std::string& locale_name) {
  std::string code = locale_name.substr(0, locale_name.find_first_of(".@"));
  if (code.empty() || code == "C" || code == "POSIX") return "en";
  static const Regex shape(R"([A-Za-z]{2,8}(?:[_-][A-Za-z0-9]{1,8})*)", Regex::ASCII);
  if (!shape.full_match(code)) throw ValueError("unknown locale: " + locale_name);
  return replace_all(ascii_lower(code), "_", "-");
}

std::string https_alert_locale_name() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "";
}

std::string https_alert_text(const std::string& language) {
  if (language.rfind("zh", 0) == 0) {
    for (const char* marker : {"tw", "hk", "mo", "hant"})
      if (language.find(marker) != std::string::npos) return "HTTPS 啟動失敗。請檢查憑證和私鑰，修正後重新啟動。";
    return "HTTPS 启动失败。请检查证书和私钥，修正后重新启动。";
  }
  return "HTTPS could not start. Check the certificate and private key, then restart.";
}

namespace {

// The script runner's command: the runner, "-e", the script, the title and the message, which
// reach the script as arguments, never as script text.
std::vector<std::string> _https_alert_command(const std::string& language, const std::string& error_text) {
  return {std::string(_SCRIPT_RUNNER), "-e", std::string(_SCRIPT), std::string(HTTPS_ALERT_TITLE),
          https_alert_text(language) + "\n\n" + error_text};
}

}  // namespace

void set_https_alert_runner_for_tests(AlertRunner runner) {
  std::lock_guard guard(_runner_lock);
  _runner = std::move(runner);
}

void run_with_time_limit(const std::vector<std::string>& command, double time_limit) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "cannot start " + command[0]);
  double deadline = Clock::monotonic() + time_limit;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    if (Clock::monotonic() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void _show_https_startup_error(const std::string& error_text) {
  try {
    AlertRunner runner;
    {
      std::lock_guard guard(_runner_lock);
      runner = _runner;
    }
    auto command = _https_alert_command(https_alert_language(https_alert_locale_name()), error_text);
    if (runner) runner(command);
    else _platform_runner(command);
  } catch (const std::exception&) {
    // The alert is a courtesy: the caller reports the same failure on standard error.
  }
}

}  // namespace corvale::host
