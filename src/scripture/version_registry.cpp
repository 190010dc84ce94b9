/*
 * Builds the registry of Bible versions from database files and tracks which one is primary.
 * discover_versions gathers candidate paths, keeps those with the Bible tables, names each from
 * its meta table or file name, and then picks the primary. The lookups afterwards read the shared
 * VERSIONS, VERSION_ORDER and PRIMARY, so discovery has to run before they can find a version. A
 * changed data folder takes effect on the registry only at the next discovery.
 */
#include "scripture/version_registry.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"
#include "core/standard_dirs.h"
#include "scripture/bible_connections.h"
#include "scripture/book_table.h"
#include "scripture/readonly_db.h"

namespace corvale::scripture {

namespace {

// Unset means the standard folder from get_static_dir.
std::optional<std::string> _static_dir_override;

bool _is_candidate_name(const std::string& name) {
  // As the shell's "*.db": lower-case suffix, hidden names left out.
  return !name.empty() && name[0] != '.' && ends_with(name, ".db");
}

std::vector<std::string> _candidates(const std::optional<std::string>& explicit_db) {
  std::vector<std::string> list;
  auto add = [&](const std::string& path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
  };
  std::error_code error;
  // The explicit file goes first, so it gets first claim on its code. It is normalized like the
  // folder entries so that add recognises the same file listed twice.
  if (explicit_db && !explicit_db->empty() && std::filesystem::exists(*explicit_db, error))
    add(absolute_normalized(*explicit_db).string());
  std::vector<std::string> found;
  std::filesystem::path folder = absolute_normalized(static_data_dir());
  // Errors go to the error code instead of being thrown: a missing folder ends the loop at once,
  // and the names found so far are kept.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (_is_candidate_name(name)) found.push_back((folder / name).string());
  }
  // Byte order of UTF-8 text is code-point order.
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) add(path);
  return list;
}

std::string _meta_value(const std::map<std::string, std::string>& meta, const char* key) {
  auto it = meta.find(key);
  return it == meta.end() ? std::string() : it->second;
}

}  // namespace

// code() and db_path() each load PRIMARY afresh, so a store between the two calls can pair one
// version's code with another's path.
std::string PrimaryVersion::code() const {
  auto value = load();
  return value ? value->code : std::string();
}

std::string PrimaryVersion::db_path() const {
  auto value = load();
  return value ? value->db_path : std::string();
}

// Takes no lock. The pointer leads into VERSIONS and must not be kept across discover_versions,
// which clears it.
const BibleVersion* find_version(std::string_view code) {
  for (const auto& [key, version] : VERSIONS)
    if (key == code) return &version;
  return nullptr;
}

std::string static_data_dir() { return _static_dir_override ? *_static_dir_override : get_static_dir(); }

void set_static_data_dir(std::optional<std::string> folder) { _static_dir_override = std::move(folder); }

namespace {

// Every row of the meta table, the last row of a key winning; empty on any failure.
std::map<std::string, std::string> _read_meta(const std::string& path) {
  std::map<std::string, std::string> meta;
  try {
    Database db = open_readonly_db(path);
    Statement rows(db, "SELECT key, value FROM meta");
    while (rows.step()) meta[rows.text("key")] = rows.text("value");
  } catch (const std::exception&) {
    return {};
  }
  return meta;
}

// Whether the file opens and has both Bible tables (empty tables pass).
bool _is_bible_db(const std::string& path) {
  // Only an exception rejects the file; the results of step are ignored, which is why empty tables
  // pass.
  try {
    Database db = open_readonly_db(path);
    Statement verses(db, "SELECT 1 FROM Bible LIMIT 1");
    verses.step();
    Statement books(db, "SELECT 1 FROM BibleID LIMIT 1");
    books.step();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool discover_versions(const std::optional<std::string>& explicit_db) {
  bool explicit_given = explicit_db && !explicit_db->empty();
  PRIMARY_EXPLICIT = explicit_given;
  std::vector<std::string> candidates = _candidates(explicit_db);

  VERSIONS.clear();
  VERSION_ORDER.clear();
  // Book tables and this thread's connections are keyed by code; a registry built again in the
  // same process must not serve another file's books under a reused code.
  clear_book_cache();
  close_db();

  for (const std::string& path : candidates) {
    if (!_is_bible_db(path)) continue;
    std::map<std::string, std::string> meta = _read_meta(path);
    std::string stem = std::filesystem::path(path).stem().string();
    std::string code, name, lang;
    std::string meta_code = _meta_value(meta, "code");
    // A code in the meta table outranks the file name. Without one, a file called bible.db in any
    // letter case becomes "zh", and another file such as kjv.db uses "kjv" as code and name with
    // an empty lang.
    if (!meta_code.empty()) {
      code = meta_code;
      name = _meta_value(meta, "name");
      if (name.empty()) name = _meta_value(meta, "title");
      if (name.empty()) name = code;
      lang = _meta_value(meta, "lang");
    } else if (to_lower(stem) == "bible") {
      code = "zh";
      name = "和合本（简体）";
      lang = "zh";
    } else {
      code = stem;
      name = stem;
    }
    std::string unique = code;
    // Files sharing a code are numbered from 2 in candidate order: "zh", "zh2", "zh3".
    for (int counter = 2; find_version(unique); ++counter) unique = code + std::to_string(counter);
    VERSIONS.emplace_back(unique, BibleVersion{path, name, lang});
    VERSION_ORDER.push_back(unique);
  }
  if (VERSIONS.empty()) return false;

  std::string primary;
  if (explicit_given) {
    // Normalized the same way as in _candidates, since the paths are compared as plain text.
    std::string wanted = absolute_normalized(*explicit_db).string();
    for (const auto& [code, version] : VERSIONS)
      if (version.path == wanted) {
        primary = code;
        break;
      }
  }
  // When no explicit file matched, the first version with lang "zh" is taken, then simply the
  // first one found.
  if (primary.empty())
    for (const auto& [code, version] : VERSIONS)
      if (version.lang == "zh") {
        primary = code;
        break;
      }
  if (primary.empty()) primary = VERSION_ORDER.front();

  // Moves the primary to the front and keeps the rest in order: a, zh, b becomes zh, a, b.
  // VERSIONS itself stays in discovery order.
  std::stable_partition(VERSION_ORDER.begin(), VERSION_ORDER.end(),
                        [&](const std::string& code) { return code == primary; });
  PRIMARY.store({primary, find_version(primary)->path});
  return true;
}

// An unknown code changes nothing and returns false. VERSION_ORDER is not rearranged, so the
// primary need not be its first entry after this.
bool select_primary_version(std::string_view code) {
  const BibleVersion* version = find_version(code);
  if (!version) return false;
  PRIMARY.store({std::string(code), version->path});
  return true;
}

// An empty or unknown code falls back to the primary, and the result is empty when PRIMARY holds
// nothing.
std::string _norm_ver(std::string_view version) {
  if (!version.empty() && find_version(version)) return std::string(version);
  return PRIMARY.code();
}

// Falls back to the code itself for an unknown version or one without a name.
std::string _version_display_name(std::string_view code) {
  const BibleVersion* version = find_version(code);
  if (version && !version->name.empty()) return version->name;
  return std::string(code);
}

}  // namespace corvale::scripture
