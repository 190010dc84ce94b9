#pragma once
// The offline reset of an instance's passwords from the command line, while the instance is
// stopped: new random passwords, only their digests stored, the file's owner, group and mode
// kept, and the stored digests read back before the passwords are shown.
#include <string>

#include "common/json.h"

namespace corvale::host {

// Replaces the passwords of `target` ("access", "display", "admin" or "all") in the settings
// file at `path` and returns {member: new password} for them, in the order accessPassword,
// displayPassword, adminPassword. `network` and `adminSecurity` are stored normalised whatever
// the target; every other member stays as it was, in its place. Throws ValueError "unknown
// password target" or "invalid settings file" (nothing written), the read, parse and write
// failures, and "Saved security credentials do not match" when the read-back disagrees.
Json _reset_linux_passwords(const std::string& path, const std::string& target);

// Reads the settings file again and checks every password of `credentials` against the digest
// now stored for it; throws ValueError "Invalid settings file" for a file that is not an object
// and std::runtime_error "Saved security credentials do not match" for any mismatch.
void verify_saved_credentials(const std::string& path, const Json& credentials);

// The reset as the start-up runs it for `--reset-password TARGET`: the settings file must exist,
// the data lock must be free (it is then held until the process ends), then the reset. On
// success the caller shows `credentials` with print_linux_security_credentials and exits 0;
// otherwise it writes `error` as one line on standard error and exits 1.
struct PasswordResetOutcome {
  int exit_status = 0;
  Json credentials = Json::object();
  std::string error;
};
PasswordResetOutcome run_offline_password_reset(const std::string& data_path, const std::string& target);

}  // namespace corvale::host
