#pragma once
// Where the frontend build reads its sources and writes the embedded table, fixed when the
// build command itself is built, whatever folder it is started from.
#include <filesystem>

namespace corvale::frontend {

struct FrontendPaths {
  std::filesystem::path root;          // the folder that holds "frontend"
  std::filesystem::path frontend_dir;  // root / "frontend"
  std::filesystem::path output_file;   // the generated unit, in the build tree
};

FrontendPaths default_frontend_paths();
inline std::filesystem::path default_frontend_dir() { return default_frontend_paths().frontend_dir; }

}  // namespace corvale::frontend
