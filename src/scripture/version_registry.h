#pragma once
// The installed Bible versions: found once at start-up, then read by every request. The members
// of VERSIONS and VERSION_ORDER never change after discovery; only the primary does, and it is
// swapped as one value so that a reader sees the old or the new primary, never a mixture.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::scripture {

struct BibleVersion {
  std::string path;  // absolute, links not resolved
  std::string name;
  std::string lang;  // empty when the file names none
};

// The primary version's code and its file ("PRIMARY" and "DB_PATH"), published together.
class PrimaryVersion {
 public:
  struct Value {
    std::string code;
    std::string db_path;
  };
  std::shared_ptr<const Value> load() const { return value_.load(); }
  void store(Value value) { value_.store(std::make_shared<const Value>(std::move(value))); }
  void clear() { value_.store(nullptr); }
  // The empty text before any version became primary.
  std::string code() const;
  std::string db_path() const;

 private:
  std::atomic<std::shared_ptr<const Value>> value_;
};

// Code to version, in registration order. Frozen after discovery.
inline std::vector<std::pair<std::string, BibleVersion>> VERSIONS;
// The order of lists and cycling: the primary chosen at discovery first, then registration order.
inline std::vector<std::string> VERSION_ORDER;
inline PrimaryVersion PRIMARY;
// True when the command line named a database file.
inline bool PRIMARY_EXPLICIT = false;
// VERSION_LOCK (records.h) guards readers that need several of these values to agree.

// The registered version of a code, or null.
const BibleVersion* find_version(std::string_view code);

// The folder of the Bible files and "Hymns.db": get_static_dir(), unless a test has
// pointed it at a fixture folder.
std::string static_data_dir();
void set_static_data_dir(std::optional<std::string> folder);

// Builds the registry from the static folder and the --db file (empty: not given). False when
// no version could be registered; the primary then keeps its value.
bool discover_versions(const std::optional<std::string>& explicit_db);

// Makes a registered version primary; false (nothing changed) for any other code.
bool select_primary_version(std::string_view code);

// The code itself when registered, otherwise the primary's code.
std::string _norm_ver(std::string_view version);
// The version's name, else the code, else the empty text.
std::string _version_display_name(std::string_view code);

}  // namespace corvale::scripture
