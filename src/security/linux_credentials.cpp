/*
 * On a first start, generation puts the new digests into CONFIG, saves, and checks the file on
 * disk before it returns the plain passwords; printing is a separate step that takes the returned
 * list. A failure on the way throws, so the caller gets no list to print. One role table links the
 * keys of that list to the settings fields for the check and to the labels for the printing.
 */
#include "security/linux_credentials.h"

#include <iostream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "core/records.h"
#include "security/network_settings.h"
#include "security/password_digest.h"
#include "security/password_policy.h"

namespace corvale::security {

namespace {

struct _Role {
  const char* key;
  const char* section;
  const char* field;
  const char* label;
};
constexpr _Role _ROLES[] = {{"accessPassword", "network", "passwordHash", "Access password (consoles)"},
                            {"displayPassword", "network", "displayPasswordHash", "Display password (display pages)"},
                            {"adminPassword", "adminSecurity", "passwordHash", "Administrator password"}};

// Gives null for an unknown key: the verification counts that as a mismatch, and the printing
// falls back to the key itself.
const _Role* _role(const std::string& key) {
  for (const _Role& role : _ROLES)
    if (key == role.key) return &role;
  return nullptr;
}

}  // namespace

void verify_saved_linux_credentials(const std::filesystem::path& path, const GeneratedCredentials& credentials) {
  std::string text = read_file(path);
  if (!valid_utf8(text)) throw ValueError("Settings file is not UTF-8 text");
  JsonLoadResult loaded = json_loads(text);
  if (!loaded.value) throw ValueError(loaded.error);
  if (!loaded.value->is_object()) throw ValueError("Invalid settings file");
  // Normalising turns a missing or malformed digest into the empty text, which then fails the
  // password check below instead of needing a test of its own.
  Json sections{{"network", norm_network_config(member(*loaded.value, "network"))},
                {"adminSecurity", norm_admin_security(member(*loaded.value, "adminSecurity"))}};
  for (const auto& [key, password] : credentials) {
    const _Role* role = _role(key);
    // One branch is a temporary Json, so the conditional yields a value, and the const reference
    // keeps it alive until the end of this turn.
    const Json& digest = role ? member(sections[role->section], role->field) : Json();
    if (!role || !_verify_password(password, digest))
      throw std::system_error(std::make_error_code(std::errc::io_error), "Saved security credentials do not match");
  }
}

GeneratedCredentials initialize_linux_security_credentials() {
  if (!SETTINGS_FILE_ABSENT_AT_START) return {};
  // Tested before anything is generated, so that a start without the save leaves CONFIG as it was.
  if (!SAVE_SETTINGS_STRICT) throw std::logic_error("settings save not installed");
  GeneratedCredentials credentials{{"accessPassword", random_password()}, {"displayPassword", random_password()}};
  // The slow digests are made before CONFIG_LOCK is taken, so nothing that needs the settings
  // waits for them.
  std::string access_hash = _password_hash(credentials[0].second);
  std::string display_hash = _password_hash(credentials[1].second);
  {
    std::lock_guard guard(CONFIG_LOCK);
    // The whole section is normalised and put back, so the port and the other switches survive and
    // only the two digests are replaced.
    Json network = norm_network_config(member(CONFIG, "network"));
    network["passwordHash"] = access_hash;
    network["displayPasswordHash"] = display_hash;
    CONFIG["network"] = std::move(network);
  }
  ACCESS_PASSWORD_HASH = access_hash;
  DISPLAY_PASSWORD_HASH = display_hash;
  SAVE_SETTINGS_STRICT();
  // Has to follow the save, because it reads the file and not CONFIG.
  verify_saved_linux_credentials(DATA_PATH, credentials);
  return credentials;
}

void print_linux_security_credentials(const GeneratedCredentials& credentials, bool show_existing) {
  for (const auto& [key, password] : credentials) {
    const _Role* role = _role(key);
    std::cout << "[Security] " << (role ? role->label : key.c_str()) << ", new (shown only this once): " << password
              << "\n";
  }
  if (show_existing) {
    for (const _Role& role : _ROLES) {
      if (std::string_view(role.key) == "adminPassword") continue;  // no administrator login in this edition
      bool generated = false;
      for (const auto& entry : credentials) generated = generated || entry.first == role.key;
      if (generated) continue;
      // The settings as loaded, which hold any digest an earlier start stored.
      bool set = false;
      {
        std::lock_guard guard(CONFIG_LOCK);
        // The reference may point into CONFIG, so it is used only while the lock is held; the
        // printing comes after.
        const Json& digest = member(member(CONFIG, role.section), role.field);
        set = digest.is_string() && !digest.get_ref<const std::string&>().empty();
      }
      std::cout << "[Security] " << role.label << ": " << (set ? "set" : "not set") << "\n";
    }
  }
  std::cout << std::flush;
}

}  // namespace corvale::security
