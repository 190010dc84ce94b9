#pragma once
// The Store-package edition exists only on Windows. What only Windows can tell (the package
// identity, the installation folder, LOCALAPPDATA) goes through `PackagePlatform`; this system's
// side answers as a system without packages, and tests install a fake.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/json.h"

namespace corvale::windows {

class PackagePlatform {
 public:
  virtual ~PackagePlatform() = default;
  // The package family name of the running process; empty without a package identity.
  virtual std::string package_family_name() = 0;
  // The folder that holds the program's executable.
  virtual std::string installation_folder() = 0;
  virtual std::optional<std::string> local_app_data() = 0;
  // The user's default interface language id; none where the function cannot be reached.
  virtual std::optional<std::uint16_t> ui_language_id() = 0;
  // Shows a message box and waits for it; false where there is no message box to show.
  virtual bool message_box(const std::string& text, const std::string& caption, unsigned style) = 0;
  // The platform's line end in text files.
  virtual std::string line_end() = 0;
};

// Installs a platform (nullptr: this system's own side) and forgets the values kept from the
// previous one, as a new process would.
void set_package_platform(std::shared_ptr<PackagePlatform> platform);

// A failed file-system step of the edition, with its message as it is.
class PackageFileError : public std::system_error {
 public:
  explicit PackageFileError(const std::string& message);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

std::optional<std::uint16_t> package_ui_language();
bool package_message_box(const std::string& text, const std::string& caption, unsigned style);
std::string package_line_end();

// True only when the process runs as the Windows Store (MSIX) package; false on Linux.
bool is_msix();
void set_is_msix_source(std::function<bool()> source);  // tests only; empty restores the system answer

// On Windows the program stops on systems older than Windows 10; elsewhere it does nothing.
void enforce_windows_version();

// The package family name, kept from the first call; empty without a package identity.
std::string package_family();

// The package settings "msix_config.json" in the installation folder; an empty object when the
// file is missing. The first successful reading is kept for the life of the process. Throws
// std::system_error for an unreadable file and ValueError for one that is not a JSON object.
Json configuration();

// The edition's data folder under LOCALAPPDATA (not created here). Throws PackageFileError when
// the package family does not belong to the configured package or LOCALAPPDATA is unavailable.
std::string data_directory();

// The Store edition's update record for `version`: the Store manages updates, so it never
// announces one; "url" is the Store's product page of the configured "store_id".
Json update_info(std::string_view version);

}  // namespace corvale::windows
