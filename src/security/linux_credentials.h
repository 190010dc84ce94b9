#pragma once
// Passwords that the system makes up itself at the first start on Linux. Only their digests
// are stored; a new password is shown once, and only after the settings file has been read
// back from disk and the password verified against the digest stored there.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvale::security {

// Role key ("accessPassword", "displayPassword", "adminPassword") and the new plain password,
// in the order generated. Lives in memory only.
using GeneratedCredentials = std::vector<std::pair<std::string, std::string>>;

// Reads the settings file fresh from disk and checks every password against its stored
// digest. Throws what the read or parse throws, ValueError "Invalid settings file" for a
// value that is no object, and an I/O system_error "Saved security credentials do not match".
void verify_saved_linux_credentials(const std::filesystem::path& path, const GeneratedCredentials& credentials);

// Whether the settings file was absent before the settings were loaded: the first start.
// The start-up sets it before loading the settings.
inline bool SETTINGS_FILE_ABSENT_AT_START = false;
// The strict settings save (failures thrown); the settings store installs it.
inline std::function<void()> SAVE_SETTINGS_STRICT;

// At the first start: new access and display passwords, their digests saved and verified.
// Every other start: an empty result and no change.
GeneratedCredentials initialize_linux_security_credentials();
// Prints the passwords of this run; with show_existing also whether the other roles have one
// in the loaded settings.
void print_linux_security_credentials(const GeneratedCredentials& credentials, bool show_existing = false);

}  // namespace corvale::security
