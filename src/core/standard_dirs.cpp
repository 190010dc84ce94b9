#include "core/standard_dirs.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "common/paths.h"
#include "core/load_phase.h"
#include "core/product.h"

namespace corvale {

namespace {
std::string _invocation;
std::vector<std::string> _arguments;
std::function<std::string()> _edition_data_dir;
}  // namespace

void set_edition_data_dir_source(std::function<std::string()> source) { _edition_data_dir = std::move(source); }

void remember_program_invocation(const std::string& argv0, std::vector<std::string> arguments) {
  _invocation = argv0;
  _arguments = std::move(arguments);
}

const std::string& program_invocation() { return _invocation; }
const std::vector<std::string>& launch_arguments() { return _arguments; }

std::string get_exe_dir() {
  // A bare name was found through PATH; only the real executable tells where it lives.
  if (_invocation.find('/') == std::string::npos) return executable_path().parent_path().string();
  return absolute_normalized(_invocation).parent_path().string();
}

std::string get_app_data_dir() {
  if (MSIX_EDITION && _edition_data_dir) {
    std::filesystem::path folder = _edition_data_dir();  // its failures end the start-up
    create_private_directories(folder);
    return folder.string();
  }
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && std::filesystem::path(xdg).is_absolute()) base = xdg;
  else base = home_dir() / ".local" / "share";
  std::filesystem::path folder = base / std::string(APP_NAME_EN);
  create_private_directories(folder);  // throws when a file stands in the way
  return folder.string();
}

std::string get_static_dir() {
  std::filesystem::path program_folder = absolute_normalized(executable_path().parent_path());
  std::filesystem::path static_folder = program_folder / "static_data";
  std::error_code error;
  // Existence alone counts: a folder, a file, or a link that leads to something.
  if (std::filesystem::exists(static_folder, error)) return static_folder.string();
  return program_folder.string();
}

}  // namespace corvale
