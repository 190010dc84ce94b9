#pragma once
// The frontend build command: regenerates the embedded page table when its text differs
// from the sources, or with --check only reports whether it is current.
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "frontend_paths.h"

namespace corvale::frontend {

// Runs the command with its arguments (without the program name); returns the exit status:
// 0 current or regenerated, 1 stale under --check, 2 bad arguments. Composition, reading and
// writing failures are thrown.
int build_frontend_main(const std::vector<std::string>& args, const FrontendPaths& paths, std::ostream& out,
                        std::ostream& err);

}  // namespace corvale::frontend
