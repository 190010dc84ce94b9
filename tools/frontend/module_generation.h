#pragma once
// The text of the generated unit embedded_frontend: the fourteen resources, each as Base85
// of its zlib level-9 stream in chunked literals, their SHA-256 digests, and the loader.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend_paths.h"

namespace corvale::frontend {

inline constexpr std::string_view MODULE_DOC_LINE =
    "// Generated embedded frontend resources; update with build_frontend.";

// Composes every resource of `frontend_dir` (catalogs loaded once) and lays out the unit.
std::string generate_module(const std::filesystem::path& frontend_dir = default_frontend_dir());

// The unit's text for these (name, resource text) pairs, in order.
std::string _module_text(const std::vector<std::pair<std::string, std::string>>& resources);

// The chunk lines of a payload (eight spaces and a quoted chunk of at most `width`
// characters each, every "?" written as "\?"), joined by LF.
std::string _string_literal_chunks(std::string_view value, std::size_t width = 96);
// The chunks themselves, without indentation or quotes.
std::vector<std::string> _literal_chunks(std::string_view value, std::size_t width);

}  // namespace corvale::frontend
