#include "app/application.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/startup.h"
#include "common/memory_release.h"
#include "common/paths.h"
#include "core/command_line.h"
#include "core/load_phase.h"
#include "core/standard_dirs.h"
#include "core/records.h"
#include "features/cloud_client_state.h"
#include "web/page_templates.h"
#include "windows/startup_error.h"

namespace corvale {

namespace {

int _terminal_width() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) return std::max(20, std::atoi(columns));
  return 80;
}

// The Store edition has no console: a failed start is shown once, in its dialog and its log.
void _report_failed_start(const std::exception& failure) {
  std::string language = "auto";
  {
    std::lock_guard guard(CONFIG_LOCK);
    const Json& value = member(CONFIG, "uiLanguage");
    if (value.is_string()) language = value.get<std::string>();
  }
  windows::show_startup_error(failure, language);
}

}  // namespace

int run_application(int argc, char** argv) {
  // A peer that goes away mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  set_memory_release_thresholds();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  remember_program_invocation(argc > 0 && argv[0] ? argv[0] : "", arguments);
  try {
    run_load_phase({executable_path().parent_path(), std::getenv("CORVALE_SERVER_ENABLED")});
    // A client without a service address is off, exactly as if switched off: no page
    // fragments, no routes.
    if (CORVALE_SERVER_FEATURE) CORVALE_SERVER_FEATURE = features::cloud::load_component();
    web::prepare_pages();
  } catch (const std::exception& error) {
    std::cerr << "Corvale Dock could not load: " << error.what() << std::endl;
    return 1;
  }
  ParseOutcome outcome = parse_command_line(arguments, _terminal_width());
  std::cout << outcome.out << std::flush;
  std::cerr << outcome.err << std::flush;
  if (!outcome.options) return outcome.exit_status;
  try {
    return run_server(*outcome.options);
  } catch (const EarlyExit& exit) {
    if (MSIX_EDITION && !exit.message.empty()) _report_failed_start(std::runtime_error(exit.message));
    if (!exit.message.empty())
      std::cerr << exit.message << (exit.message.back() == '\n' ? "" : "\n") << std::flush;
    return exit.status;
  } catch (const std::exception& error) {
    if (MSIX_EDITION) _report_failed_start(error);
    std::cerr << "Corvale Dock stopped on an unexpected error: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace corvale
