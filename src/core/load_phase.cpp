/*
 * Fills the process-wide values in one pass through run_load_phase: edition, backup folder, update
 * record, images, patterns, ports and at last the mutable records. Later steps use earlier
 * results, so the order matters, and an exception stops the phase there. The plain globals are
 * assigned without a lock, so the phase has to finish before other threads use them. The update
 * record differs: it goes through an atomic pointer and can be replaced while readers run.
 */
#include "core/load_phase.h"

#include <atomic>
#include <forward_list>
#include <mutex>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/paths.h"
#include "common/random.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/product.h"
#include "core/records.h"
#include "windows/windows_package.h"

namespace corvale {

namespace {

#include "image_assets_data.inc"

// The latest of the published records, which are never freed: readers take no lock and count
// no reference, and no reader is left holding a record that went away.
std::atomic<const Json*> _update_info{nullptr};
// Taken by publishers to guard the list of records; readers go through the atomic pointer instead.
std::mutex _update_records_lock;

struct _PwaIconSpec {
  const char* request_path;
  const char* file_name;
  const char* sizes;
};
constexpr _PwaIconSpec _PWA_ICON_SPECS[] = {{"/icon-192.png", "icon-192.png", "192x192"},
                                            {"/icon-512.png", "icon-512.png", "512x512"}};

std::string _decode_builtin(std::string_view name, std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes) throw std::runtime_error("built-in image " + std::string(name) + " is not valid Base64");
  return *bytes;
}

void _build_embedded_images() {
  // Clearing lets a repeated load start afresh, but it also drops the PWA icons, so load_pwa_icons
  // has to run after this.
  EMBEDDED_IMAGE_DATA.clear();
  EMBEDDED_IMAGE_DATA["/favicon.ico"] = {_decode_builtin("favicon", FAVICON_BASE64), "image/x-icon"};
  EMBEDDED_IMAGE_DATA["/QRC_1.png"] = {_decode_builtin("QRC_1", QRC_1_BASE64), "image/png"};
  EMBEDDED_IMAGE_DATA["/QRC_2.png"] = {_decode_builtin("QRC_2", QRC_2_BASE64), "image/png"};
}

void _compile_patterns() {
  RE_CLEAN_CHAR = Regex(RE_CLEAN_CHAR_PATTERN);
  RE_NUM_ONLY = Regex(RE_NUM_ONLY_PATTERN);
  RE_PARSE_REF_1 = Regex(RE_PARSE_REF_1_PATTERN);
  RE_PARSE_REF_2 = Regex(RE_PARSE_REF_2_PATTERN);
  RE_PARSE_REF_NUM = Regex(RE_PARSE_REF_NUM_PATTERN);
  RE_SPLIT_NUMS = Regex(RE_SPLIT_NUMS_PATTERN);
  RE_OPEN_END = Regex(RE_OPEN_END_PATTERN);
  RE_TRAILING_DELIM = Regex(RE_TRAILING_DELIM_PATTERN);
  RE_INSTANCE_NAME = Regex(RE_INSTANCE_NAME_PATTERN, Regex::ASCII);
  PASSWORD_HASH_RE = Regex(password_hash_pattern(), Regex::ASCII);
}

void _create_records() {
  INSTANCE_CONTROL_TOKEN = uuid4_hex();
  _INITIAL_LYRICS_PLAYLIST_ID = uuid4_hex();
  STORE = initial_store();
  CONFIG = initial_config();
  STATE = initial_state();
  // The id drawn above becomes both the active id and the id of the one initial playlist, so it
  // must be set first.
  LYRICS = initial_lyrics(_INITIAL_LYRICS_PLAYLIST_ID);
  HISTORY = Json::array();
  AUDIO_REMOTE = empty_audio_remote();
  MEETING_FLOW_UNDO = Json::object();
  MEETING_FLOW_REDO = Json::object();
  FAVORITE_HISTORY = Json{{"undo", nullptr}, {"redo", nullptr}};
  LYRICS_UNDO = nullptr;
  LYRICS_REDO = nullptr;
  LYRICS_SEARCH_INDEX = {};
  LYRICS_SEARCH_INDEX_REV = -1;
  // Counted up rather than reset, so a repeated load leaves a different value from the one before.
  ++LYRICS_GENERATION;
  STARTUP_LOAD_NOTICE = nullptr;
  KEYNOTE_CAPABILITY_CACHE = nullptr;
}

}  // namespace

const Json& update_info() {
  // The acquire load pairs with the release store in publish_update_info: a reader that sees the
  // new pointer also sees the finished record. Before the first publish the pointer is null and
  // the static initial record serves.
  if (const Json* record = _update_info.load(std::memory_order_acquire)) return *record;
  static const Json initial = initial_update_info();
  return initial;
}

void publish_update_info(Json record) {
  // Never destroyed, not even at exit, while a connection thread may still read a record.
  static auto* records = new std::forward_list<Json>();
  std::lock_guard guard(_update_records_lock);
  // A forward_list does not move its nodes, so references handed out earlier stay valid. The
  // pointer is stored only after the record is in place.
  records->push_front(std::move(record));
  _update_info.store(&records->front(), std::memory_order_release);
}

Json initial_update_info() {
  return Json{{"current_version", std::string(APP_VERSION)},
              {"latest_version", ""},
              {"available", false},
              {"url", std::string(UPDATE_PAGE_URL)},
              {"notes", Json::object()},
              {"checked", false}};
}

bool cloud_client_switched_on(const char* environment_value) {
  // Null counts as "1", so an unset variable means on. " OFF " becomes "off" and gives false; an
  // empty value matches none of the four words and gives true.
  std::string value = ascii_lower(trim(environment_value ? environment_value : "1"));
  return !(value == "0" || value == "false" || value == "off" || value == "no");
}

void load_pwa_icons(const std::filesystem::path& program_folder) {
  std::map<std::string, std::string> icon_data;
  for (const auto& spec : _PWA_ICON_SPECS) {
    try {
      icon_data[spec.request_path] = read_file(program_folder / spec.file_name);
    } catch (const std::system_error&) {
      // One unreadable file discards both: a good 192 icon is dropped when the 512 one fails, and
      // the size check below picks the fallback.
      icon_data.clear();
      break;
    }
  }
  PWA_MANIFEST_ICONS = Json::array();
  if (icon_data.size() == std::size(_PWA_ICON_SPECS)) {
    for (const auto& spec : _PWA_ICON_SPECS) EMBEDDED_IMAGE_DATA[spec.request_path] = {icon_data[spec.request_path], "image/png"};
    // These 12 hex digits become the ?v= of both icon addresses, which therefore change when the
    // content of the 512 icon does.
    PWA_ICON_REVISION = sha256_hex(icon_data["/icon-512.png"]).substr(0, 12);
    PWA_ICON_PATH = "/icon-192.png";
    for (const auto& spec : _PWA_ICON_SPECS)
      PWA_MANIFEST_ICONS.push_back(Json{{"src", std::string(spec.request_path) + "?v=" + PWA_ICON_REVISION},
                                        {"sizes", spec.sizes},
                                        {"type", "image/png"},
                                        {"purpose", "any maskable"}});
  } else {
    // Loading again (tests reset the records) must not keep the icons of an earlier load.
    for (const auto& spec : _PWA_ICON_SPECS) EMBEDDED_IMAGE_DATA.erase(std::string(spec.request_path));
    PWA_ICON_REVISION = "fallback";
    PWA_ICON_PATH = "/icon.svg";
    PWA_MANIFEST_ICONS.push_back(
        Json{{"src", "/icon.svg"}, {"sizes", "any"}, {"type", "image/svg+xml"}, {"purpose", "any maskable"}});
  }
}

void run_load_phase(const LoadPhaseInputs& inputs) {
  MSIX_EDITION = windows::is_msix();
  // A switched-on client whose component is not part of the build is left out silently.
  CORVALE_SERVER_FEATURE = cloud_client_switched_on(inputs.cloud_switch) && CLOUD_CLIENT_COMPONENT_PRESENT;

  FLOW_BACKUP_ROOT_DISPLAY = MSIX_EDITION ? "~/CorvaleDock-MSIX/backup" : "~/CorvaleDock/backup";
  {
    // weakly_canonical accepts a path whose last parts do not exist yet. The error_code overload
    // reports failure without throwing, and the absolute form is then kept.
    std::error_code error;
    auto expanded = absolute_normalized(expand_user(FLOW_BACKUP_ROOT_DISPLAY));
    auto canonical = std::filesystem::weakly_canonical(expanded, error);
    FLOW_BACKUP_ROOT = (error ? expanded : canonical).string();
  }
  publish_update_info(initial_update_info());
  _build_embedded_images();
  load_pwa_icons(inputs.program_folder);
  _compile_patterns();
  DEFAULT_PORT = MSIX_EDITION ? 12001 : 12000;
  ACTIVE_PORT_INSTANCE = DEFAULT_PORT;
  _create_records();
}

}  // namespace corvale
