#include "windows/windows_package.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/standard_dirs.h"

namespace corvale::windows {

namespace {

std::function<bool()> _is_msix_source;

std::mutex _CONFIGURATION_LOCK;
std::optional<Json> _configuration;

constexpr std::string_view STORE_PRODUCT_PAGE = "https://apps.microsoft.com/detail/";

}  // namespace

bool is_msix() { return _is_msix_source ? _is_msix_source() : false; }

void set_is_msix_source(std::function<bool()> source) { _is_msix_source = std::move(source); }

void enforce_windows_version() {}

Json configuration() {
  std::lock_guard guard(_CONFIGURATION_LOCK);
  if (_configuration) return *_configuration;
  std::filesystem::path path = std::filesystem::path(get_exe_dir()) / "msix_config.json";
  if (!std::filesystem::is_regular_file(path)) return Json::object();
  std::string text = read_file(path);
  if (!valid_utf8(text)) throw ValueError("msix_config.json is not UTF-8 text");
  auto parsed = json_loads(text);
  if (!parsed.value) throw ValueError("msix_config.json: " + parsed.error);
  _configuration = *parsed.value;
  return *_configuration;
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
