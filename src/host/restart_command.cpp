#include "host/restart_command.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "common/paths.h"
#include "core/command_line.h"
#include "core/records.h"
#include "core/standard_dirs.h"

extern char** environ;

namespace corvale::host {

namespace {

// Options that decide what the old process opened or which TLS files it was given; the new
// process gets its own choices instead. Matched like the parser matches them, so abbreviated
// forms ("--open lyrics") are dropped too.
bool _takes_value(const std::string& option) {
  return option == "--open-page" || option == "--ssl-cert" || option == "--ssl-key";
}

}  // namespace

std::string program_element() {
  const std::string& invoked = program_invocation();
  // A bare name was found through PATH and means nothing against the working folder.
  if (invoked.empty() || invoked.find('/') == std::string::npos) return executable_path().string();
  return absolute_normalized(invoked).string();
}

std::vector<std::string> _https_arguments() {
  if (SSL_CERT_FILE.empty()) return {};
  return {"--ssl-cert", SSL_CERT_FILE, "--ssl-key", SSL_KEY_FILE};
}

std::vector<std::string> _restart_command(const std::vector<std::string>& launch_arguments) {
  std::vector<std::string> kept;
  bool autostart = false;
  for (std::size_t i = 0; i < launch_arguments.size(); ++i) {
    const std::string& argument = launch_arguments[i];
    std::string option = match_long_option(argument);
    bool joined = argument.find('=') != std::string::npos;
    if (_takes_value(option)) {
      if (!joined) ++i;  // its value goes with it
      continue;
    }
    if (option == "--no-open") continue;
    if (option == "--autostart") autostart = true;
    kept.push_back(argument);
  }
  if (!autostart) kept.push_back("--no-open");
  for (auto& argument : _https_arguments()) kept.push_back(argument);
  kept.insert(kept.begin(), program_element());
  return kept;
}

pid_t spawn_detached(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Close every descriptor above the standard streams: the new process must not inherit the
  // old listening socket or lock files.
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(fds);
    while (dirent* entry = ::readdir(fds)) {
      int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) posix_spawn_file_actions_addclose(&actions, fd);
    }
    ::closedir(fds);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + command[0]);
  return pid;
}

}  // namespace corvale::host
