#pragma once
// Where a frontend source lies. The sources are kept one folder per page family
// (frontend/control/, frontend/lyrics/, frontend/shared/ ...), while the build names each by its
// file name alone, so a file can change family without the composition noticing. A script too
// long for one file is a folder named after it without ".js", whose ".js" parts are joined in
// the order of their file names.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::frontend {

// The file, or the part folder of a split script, named `name` in one family folder of
// `frontend_dir`. Throws FrontendReadError when no family folder holds it (or the folder cannot
// be listed), FrontendContentError when two do.
std::filesystem::path find_frontend_source(const std::filesystem::path& frontend_dir, std::string_view name);

// The parts of a split script in their order. Throws FrontendContentError for a folder without
// parts or with anything but ".js" files, so that no part is ever left out unseen.
std::vector<std::filesystem::path> script_parts(const std::filesystem::path& folder);

// The text of a source that find_frontend_source gave (a split script's parts joined), as
// read_source_text gives it.
std::string read_found_source(const std::filesystem::path& found);

// The text of the source named `name`: read_found_source of where it is found.
std::string read_frontend_source(const std::filesystem::path& frontend_dir, std::string_view name);

}  // namespace corvale::frontend
