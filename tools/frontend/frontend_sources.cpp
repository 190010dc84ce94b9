/*
 * Turns a bare file name into text by looking through the family folders one level below the
 * frontend folder. A name ending in .js may lead to a file or to a folder of parts, and the found
 * path carries that choice on to the reading step, which joins the parts. Nothing is remembered
 * between calls, so each lookup lists the folders again.
 */
#include "frontend_sources.h"

#include <algorithm>
#include <cerrno>

#include "common/text.h"
#include "frontend_errors.h"

namespace corvale::frontend {

namespace {

std::vector<std::filesystem::path> _family_folders(const std::filesystem::path& frontend_dir) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  for (std::filesystem::directory_iterator it(frontend_dir, error), end; !error && it != end; it.increment(error))
    if (it->is_directory(error)) folders.push_back(it->path());
  if (error) throw FrontendReadError(error.value(), std::generic_category(), frontend_dir.string());
  // Directory order is unspecified; sorting makes the two places named in the duplicate error come
  // out the same on each run.
  std::sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace

std::filesystem::path find_frontend_source(const std::filesystem::path& frontend_dir, std::string_view name) {
  std::vector<std::filesystem::path> found;
  for (const std::filesystem::path& family : _family_folders(frontend_dir)) {
    std::error_code ignored;
    std::filesystem::path file = family / name;
    if (std::filesystem::exists(file, ignored)) found.push_back(file);
    if (ends_with(name, ".js")) {
      // For "music.js" this is the folder "music". A file and a part folder of the same script
      // count as two places, even inside one family, and are refused below.
      std::filesystem::path parts = family / name.substr(0, name.size() - 3);
      if (std::filesystem::is_directory(parts, ignored)) found.push_back(parts);
    }
  }
  if (found.empty())
    throw FrontendReadError(ENOENT, std::generic_category(),
                            "no page family folder of " + frontend_dir.string() + " holds " + std::string(name));
  if (found.size() > 1)
    throw FrontendContentError("Frontend source " + std::string(name) + " is in more than one place: " +
                               found[0].lexically_relative(frontend_dir).string() + ", " +
                               found[1].lexically_relative(frontend_dir).string());
  return found.front();
}

std::vector<std::filesystem::path> script_parts(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> parts;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || it->path().extension() != ".js")
      throw FrontendContentError("Script part folder holds more than script parts: " + it->path().string());
    parts.push_back(it->path());
  }
  if (error) throw FrontendReadError(error.value(), std::generic_category(), folder.string());
  if (parts.empty()) throw FrontendContentError("Script part folder holds no parts: " + folder.string());
  // Names sort as text, so "10.js" comes before "2.js"; numbered parts need the same number of
  // digits.
  std::sort(parts.begin(), parts.end());
  return parts;
}

std::string read_found_source(const std::filesystem::path& found) {
  std::error_code ignored;
  if (!std::filesystem::is_directory(found, ignored)) return read_source_text(found);
  std::string text;
  // Nothing is put between parts, so a part without a final line end runs straight into the next
  // one.
  for (const std::filesystem::path& part : script_parts(found)) text += read_source_text(part);
  return text;
}

std::string read_frontend_source(const std::filesystem::path& frontend_dir, std::string_view name) {
  return read_found_source(find_frontend_source(frontend_dir, name));
}

}  // namespace corvale::frontend
