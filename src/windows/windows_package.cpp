#include "windows/windows_package.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/standard_dirs.h"

namespace corvale::windows {

namespace {

std::function<bool()> _is_msix_source;

// No packages here: no identity, the folder of the executable, the environment as it is.
class NoPackagePlatform : public PackagePlatform {
 public:
  std::string package_family_name() override { return {}; }
  std::string installation_folder() override { return get_exe_dir(); }
  std::optional<std::string> local_app_data() override {
    const char* value = std::getenv("LOCALAPPDATA");
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::optional<std::uint16_t> ui_language_id() override { return std::nullopt; }
  bool message_box(const std::string&, const std::string&, unsigned) override { return false; }
  std::string line_end() override { return "\n"; }
};

// The platform and the two values kept from it, under one lock.
std::mutex _PACKAGE_LOCK;
std::shared_ptr<PackagePlatform> _PACKAGE_PLATFORM = std::make_shared<NoPackagePlatform>();
std::optional<Json> _configuration;
std::optional<std::string> _package_family;

std::shared_ptr<PackagePlatform> _package_platform() {
  std::lock_guard guard(_PACKAGE_LOCK);
  return _PACKAGE_PLATFORM;
}

constexpr std::string_view STORE_PRODUCT_PAGE = "https://apps.microsoft.com/detail/";

}  // namespace

PackageFileError::PackageFileError(const std::string& message)
    : std::system_error(std::make_error_code(std::errc::operation_not_permitted), message), message_(message) {}

void set_package_platform(std::shared_ptr<PackagePlatform> platform) {
  std::lock_guard guard(_PACKAGE_LOCK);
  _PACKAGE_PLATFORM = platform ? std::move(platform) : std::make_shared<NoPackagePlatform>();
  _configuration.reset();
  _package_family.reset();
}

std::optional<std::uint16_t> package_ui_language() { return _package_platform()->ui_language_id(); }

bool package_message_box(const std::string& text, const std::string& caption, unsigned style) {
  return _package_platform()->message_box(text, caption, style);
}

std::string package_line_end() { return _package_platform()->line_end(); }

bool is_msix() { return _is_msix_source ? _is_msix_source() : false; }

void set_is_msix_source(std::function<bool()> source) { _is_msix_source = std::move(source); }

void enforce_windows_version() {}

std::string package_family() {
  std::lock_guard guard(_PACKAGE_LOCK);
  if (!_package_family) _package_family = _PACKAGE_PLATFORM->package_family_name();
  return *_package_family;
}

Json configuration() {
  std::lock_guard guard(_PACKAGE_LOCK);
  if (_configuration) return *_configuration;
  std::filesystem::path path = std::filesystem::path(_PACKAGE_PLATFORM->installation_folder()) / "msix_config.json";
  if (!std::filesystem::is_regular_file(path)) return Json::object();
  std::string text = read_file(path);
  if (!valid_utf8(text)) throw ValueError("msix_config.json is not UTF-8 text");
  auto parsed = json_loads(text);
  if (!parsed.value) throw ValueError("msix_config.json: " + parsed.error);
  // Every caller looks keys up, so any other value would fail them further on.
  if (!parsed.value->is_object()) throw ValueError("msix_config.json must hold a JSON object");
  _configuration = *parsed.value;
  return *_configuration;
}

std::string data_directory() {
  std::string family = package_family();
  std::string expected = value_text(member(configuration(), "package_name"));
  if (!family.empty() && !expected.empty() && !case_fold(family).starts_with(case_fold(expected) + "_"))
    throw PackageFileError("Launch this MSIX from its installed application entry");
  std::optional<std::string> root = _package_platform()->local_app_data();
  if (!root || root->empty()) throw PackageFileError("LOCALAPPDATA is unavailable");
  std::filesystem::path folder(*root);
  if (!family.empty()) return (folder / "Packages" / family / "LocalState" / "CorvaleDock").string();
  return (folder / "CorvaleDock-MSIX-Test").string();
}

Json update_info(std::string_view version) {
  Json settings = configuration();
  std::string store_id = trim(value_text(member(settings, "store_id")));
  return Json{{"current_version", std::string(version)},
              {"latest_version", ""},
              {"available", false},
              {"package_name", value_text(member(settings, "package_name"))},
              {"url", store_id.empty() ? "" : std::string(STORE_PRODUCT_PAGE) + store_id},
              {"notes", Json::object()},
              {"checked", true},
              {"store_managed", true}};
}

}  // namespace corvale::windows
