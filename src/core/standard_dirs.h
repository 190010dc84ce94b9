#pragma once
// The folders the program builds its paths on: where it is installed, where every instance
// keeps its data, and where the read-only reference data lives.
#include <functional>
#include <string>
#include <vector>

namespace corvale {

// Element 0 of the process's command line and its arguments, remembered by the entry before
// anything else runs.
void remember_program_invocation(const std::string& argv0, std::vector<std::string> arguments = {});
const std::string& program_invocation();
const std::vector<std::string>& launch_arguments();

// The folder the program is installed in, from the path it was started by (links not resolved).
std::string get_exe_dir();
// The persistent data folder of all instances; created (with its parents) when missing.
// "$XDG_DATA_HOME/Corvale Dock" when XDG_DATA_HOME is absolute, else "~/.local/share/Corvale Dock".
std::string get_app_data_dir();
// The Store edition keeps its data in a folder of its own: start-up installs the edition's
// answer, and while MSIX_EDITION is set get_app_data_dir creates and returns that folder instead.
void set_edition_data_dir_source(std::function<std::string()> source);
// "static_data" beside the real executable when anything exists there, else the executable's folder.
std::string get_static_dir();

}  // namespace corvale
