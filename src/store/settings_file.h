#pragma once
// The settings file of an instance (DATA_PATH, "corvale-store.json"): one flat JSON object that
// holds the persisted store (favourites, locked lyrics names, meeting flows, newcomers list) and
// the persisted settings. Every value is cleaned on load, never refused; a file that exists but
// cannot be read stops the load and blocks every later save, so it is never overwritten.
#include <string>

#include "common/errors.h"
#include "common/json.h"

namespace corvale::store {

// The load failure: "Unable to load settings: <path> (<cause type>). The original file was
// kept. Restore a valid settings file before restarting."
class SettingsLoadError : public ValueError {
 public:
  SettingsLoadError(const std::string& path, std::string cause_type, std::string cause_message);
  const std::string& cause_type() const { return cause_type_; }
  const std::string& cause_message() const { return cause_message_; }

 private:
  std::string cause_type_;
  std::string cause_message_;
};

// The records as a stored object makes them, before they replace the contents of STORE and CONFIG.
struct CleanedSettings {
  Json store;   // the 12 store keys, in file order
  Json config;  // the settings keys in load order (obsSceneRevision fresh, adminSecurity included)
  bool keep_console_lock = false;  // false: "consoleLockEnabled" leaves CONFIG
  bool needs_save = false;
};

// Cleans a parsed settings object (any value; a non-object counts as empty). Takes no lock.
CleanedSettings clean_settings(const Json& stored);

// Reads DATA_PATH into STORE and CONFIG; true when the cleaned settings must be written back at
// once. No DATA_PATH: false and nothing changes. Throws SettingsLoadError (and sets
// _SETTINGS_LOAD_FAILED) when the file exists but cannot be read, is not UTF-8 JSON or holds
// no object; then nothing is applied.
bool load_data();

}  // namespace corvale::store
