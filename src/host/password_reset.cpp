/*
 * Gives a stopped instance new random passwords by replacing their digests in its settings file.
 * The entry point checks the file and the instance, then the reset changes the parsed settings,
 * replaces the file and reads it again to prove that each new password verifies. The plain
 * passwords exist only in the returned record; the file receives digests.
 */
#include "host/password_reset.h"

#include <array>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "host/instance_locks.h"
#include "security/network_settings.h"
#include "security/password_digest.h"
#include "security/password_policy.h"

namespace corvale::host {

namespace {

struct _Target {
  const char* member;   // in the credentials record
  const char* section;  // of the settings file
  const char* digest;   // member of that section
};

// The part of each first name before "Password" is the target word accepted by
// _reset_linux_passwords, so the two must change together.
constexpr std::array<_Target, 3> _TARGETS{{{"accessPassword", "network", "passwordHash"},
                                           {"displayPassword", "network", "displayPasswordHash"},
                                           {"adminPassword", "adminSecurity", "passwordHash"}}};

Json _read_settings(const std::string& path) {
  auto loaded = json_loads(read_file(path));
  if (!loaded.value) throw ValueError(loaded.error);
  return std::move(*loaded.value);
}

// The file is replaced with the new text; its mode is given to the new file before the first
// byte, and its owner and group afterwards when they are not this process's own (an
// administrator resetting another account's instance).
void _write_keeping_permissions(const std::string& path, const Json& data) {
  // Taken before the write, because the replacement is a new file and the old mode and owner could
  // not be read afterwards.
  struct stat before{};
  if (::stat(path.c_str(), &before) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot read the permissions of " + path);
  // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600.
  write_file_atomic(path, json_dumps(data, {.indent = 1}), before.st_mode & 07777);
  struct stat after{};
  if (::stat(path.c_str(), &after) == 0 && (after.st_uid != before.st_uid || after.st_gid != before.st_gid) &&
      ::chown(path.c_str(), before.st_uid, before.st_gid) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot restore the owner of " + path);
}

}  // namespace

// Works from the file, not from the data in memory, so it tests what was really stored, normalized
// the same way as during the reset.
void verify_saved_credentials(const std::string& path, const Json& credentials) {
  Json saved = _read_settings(path);
  if (!saved.is_object()) throw ValueError("Invalid settings file");
  Json sections{{"network", security::norm_network_config(member(saved, "network"))},
                {"adminSecurity", security::norm_admin_security(member(saved, "adminSecurity"))}};
  for (const _Target& target : _TARGETS) {
    const Json& password = member(credentials, target.member);
    // A password that was not reset is absent from the record and is skipped.
    if (password.is_null()) continue;
    if (!password.is_string() ||
        !security::_verify_password(password.get_ref<const std::string&>(), sections[target.section][target.digest]))
      throw std::runtime_error("Saved security credentials do not match");
  }
}

Json _reset_linux_passwords(const std::string& path, const std::string& target) {
  // An unknown word would match no row below and still rewrite the file, so it is refused before
  // anything is read.
  if (target != "access" && target != "display" && target != "admin" && target != "all")
    throw ValueError("unknown password target");
  Json data = _read_settings(path);
  if (!data.is_object()) throw ValueError("invalid settings file");
  Json sections{{"network", security::norm_network_config(member(data, "network"))},
                {"adminSecurity", security::norm_admin_security(member(data, "adminSecurity"))}};
  Json credentials = Json::object();
  for (const _Target& row : _TARGETS) {
    std::string name = row.member;
    // "admin" becomes "adminPassword" and selects the third row alone; "all" selects every row,
    // each with its own password.
    if (target != "all" && name != target + "Password") continue;
    std::string password = security::random_password();
    sections[row.section][row.digest] = security::_password_hash(password);
    credentials[name] = password;
  }
  // Both sections are written back in their places (appended when missing, network first).
  data["network"] = sections["network"];
  // Members outside these two sections keep the values that were read.
  data["adminSecurity"] = sections["adminSecurity"];
  _write_keeping_permissions(path, data);
  // Has to follow the write, since it reads the file again.
  verify_saved_credentials(path, credentials);
  return credentials;
}

PasswordResetOutcome run_offline_password_reset(const std::string& data_path, const std::string& target) {
  std::error_code error;
  // With the error code a failing check does not throw and is reported like a missing file.
  if (!std::filesystem::is_regular_file(data_path, error))
    return {1, Json::object(), "The instance settings file does not exist: " + data_path};
  // Comes before the reset, so a refusal leaves the file untouched.
  if (!enforce_data_instance(data_path))
    return {1, Json::object(), "Stop the selected instance before resetting its password."};
  try {
    // Any standard exception from the reset, a failed verification included, turns into status 1
    // with its message and no credentials.
    return {0, _reset_linux_passwords(data_path, target), ""};
  } catch (const std::exception& failure) {
    return {1, Json::object(), std::string("Unable to reset the password: ") + failure.what()};
  }
}

}  // namespace corvale::host
