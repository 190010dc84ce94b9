/*
 * Resolves the root fixed at build time to its canonical form, or only makes it absolute when that
 * fails.
 */
#include "frontend_paths.h"

namespace corvale::frontend {

FrontendPaths default_frontend_paths() {
  std::error_code error;
  std::filesystem::path root = std::filesystem::canonical(CORVALE_FRONTEND_ROOT, error);
  if (error) root = std::filesystem::absolute(CORVALE_FRONTEND_ROOT);
  return {root, root / "frontend", std::filesystem::absolute(CORVALE_FRONTEND_OUTPUT)};
}

}  // namespace corvale::frontend
