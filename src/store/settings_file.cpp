/*
 * Loads the settings file into STORE and CONFIG by way of separate, cleaned records. load_data
 * reads and parses the file, clean_settings builds both records without touching the global ones,
 * and load_data then merges each into its global record under that record's lock. Cleaning can
 * also create data, such as a new intercom password, that exists only in memory until it is saved,
 * so the result carries a flag asking for a save. A file that fails to load sets
 * _SETTINGS_LOAD_FAILED, which save_data checks before writing.
 */
#include "store/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

#include "common/atomic_file.h"
#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "core/ui_language.h"
#include "features/feature_configs.h"
#include "flow/flow_backup_settings.h"
#include "flow/meeting_flow_entries.h"
#include "flow/meeting_flow_slots.h"
#include "security/network_settings.h"
#include "security/password_digest.h"
#include "security/password_policy.h"
#include "store/setting_normalizers.h"

namespace corvale::store {

namespace {

// Equal as stored data: objects compare without regard to member order, a boolean never
// equals a number.
bool _same_value(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      // With equal sizes and unique keys, finding each key of one object in the other is enough;
      // no second pass the other way is needed.
      auto other = b.find(it.key());
      if (other == b.end() || !_same_value(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!_same_value(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// Only an absent key takes the fallback. A stored null or a value of another type is passed on
// unchanged.
Json _stored_or(const Json& stored, std::string_view key, Json fallback) {
  return stored.contains(key) ? stored[std::string(key)] : fallback;
}

// Like _stored_or, but a stored value is reduced to a boolean, so the result has one type whatever
// the file holds.
bool _truth_or(const Json& stored, std::string_view key, bool fallback) {
  return stored.contains(key) ? truthy(stored[std::string(key)]) : fallback;
}

// Stricter than truthy: the number 1 or the text "true" does not count.
bool _exactly_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

Json _clean_favorites(const Json& stored) {
  Json favorites = Json::array();
  if (stored.is_array())
    for (const Json& row : stored)
      if (row.is_object()) favorites.push_back(row);
  // Rows keep their order and duplicates stay; [{"a":1}, 3, null] becomes [{"a":1}].
  return favorites;
}

Json _clean_store(const Json& stored) {
  // The order is cleaned first because it decides which flow ids exist: flows and locks are
  // collected by walking it, and names, notes, memos and times are normalized against it. A stored
  // flow whose id is not in the order is therefore left out. The order must hold at least one id,
  // since the first one is read below without a check.
  Json order = flow::norm_meeting_flow_order(member(stored, "meetingFlowOrder"));
  const Json& flows = member(stored, "meetingFlows");
  const Json& locks = member(stored, "meetingFlowDeleteLocks");
  Json cleaned_flows = Json::object();
  Json cleaned_locks = Json::object();
  for (const Json& id_value : order) {
    const std::string& id = id_value.get_ref<const std::string&>();
    cleaned_flows[id] = flows.is_object() ? flow::norm_meeting_flow(member(flows, id)) : Json::array();
    // Only set locks are recorded; an unlocked flow has no entry rather than a false one.
    if (_exactly_true(member(locks, id))) cleaned_locks[id] = true;
  }
  std::string active = value_text(member(stored, "activeMeetingFlowId"));
  // An active id outside the order falls back to the first flow: with the order ["1", "2"], a
  // stored "7" becomes "1".
  if (std::find(order.begin(), order.end(), Json(active)) == order.end()) active = order[0].get<std::string>();
  return Json{{"favorites", _clean_favorites(member(stored, "favorites"))},
              {"lyricsLockedNames", norm_lyrics_locked_names(member(stored, "lyricsLockedNames"))},
              {"meetingFlows", std::move(cleaned_flows)},
              {"meetingFlowOrder", order},
              {"meetingFlowNames", flow::norm_meeting_flow_names(member(stored, "meetingFlowNames"), order)},
              {"meetingFlowDeleteLocks", std::move(cleaned_locks)},
              {"meetingFlowNotes", flow::norm_meeting_flow_notes(member(stored, "meetingFlowNotes"), order)},
              {"meetingFlowMemos", flow::norm_meeting_flow_memos(member(stored, "meetingFlowMemos"), order)},
              {"meetingNewcomers", features::newcomer_registration::normalize_state(member(stored, "meetingNewcomers"))},
              {"meetingFlowBackupTimes", flow::norm_meeting_flow_times(member(stored, "meetingFlowBackupTimes"), order)},
              {"meetingFlowModifiedTimes",
               flow::norm_meeting_flow_times(member(stored, "meetingFlowModifiedTimes"), order)},
              {"activeMeetingFlowId", active}};
}

// A missing intercom password gets a new one with its digest; a plain copy that does not match
// the digest is dropped, the digest stays. True when the record changed.
bool _repair_intercom(Json& intercom) {
  // Both password entries must already be strings, or get_ref throws, so normalize_config has to
  // run first. The digest decides: when it is empty a new password is made even if a plain one was
  // stored. The digest is a reference into the record and must not be used as the old value after
  // the assignment below.
  const std::string& digest = intercom["passwordHash"].get_ref<const std::string&>();
  if (digest.empty()) {
    std::string password = security::random_password(8);
    intercom["passwordHash"] = security::_password_hash(password);
    intercom["password"] = password;
    return true;
  }
  const std::string& password = intercom["password"].get_ref<const std::string&>();
  if (!password.empty() && !security::_verify_password(password, digest)) {
    intercom["password"] = "";
    return true;
  }
  return false;
}

}  // namespace

// The base class is built before the members, so the message can still read cause_type before it
// is moved away. The detailed cause is left out of the message and is available only through
// cause_message().
SettingsLoadError::SettingsLoadError(const std::string& path, std::string cause_type, std::string cause_message)
    : ValueError("Unable to load settings: " + path + " (" + cause_type +
                 "). The original file was kept. Restore a valid settings file before restarting."),
      cause_type_(std::move(cause_type)),
      cause_message_(std::move(cause_message)) {}

CleanedSettings clean_settings(const Json& raw) {
  static const Json empty = Json::object();
  // Any non-object is swapped for the empty object, so it takes the same path as a file without
  // keys and still yields complete records.
  const Json& stored = raw.is_object() ? raw : empty;
  CleanedSettings out;
  out.store = _clean_store(stored);

  // The older switch is not consulted when the newer key is present: a stored null there gives
  // false even if this one is true.
  Json legacy_first = member(stored, "lyricsNewPlaylistsFirst");
  Json& config = out.config = Json::object();
  config["autoOpen"] = _stored_or(stored, "autoOpen", true);
  config["autoStart"] = truthy(member(stored, "autoStart"));
  config["loadAssignedFlowsOnStartup"] = truthy(member(stored, "loadAssignedFlowsOnStartup"));
  config["windowsFullscreenEnabled"] = truthy(member(stored, "windowsFullscreenEnabled"));
  config["windowsFullscreenMonitor"] = value_text(member(stored, "windowsFullscreenMonitor"));
  config["autoSaveLyricsLibrary"] = _truth_or(stored, "autoSaveLyricsLibrary", true);
  // Only an absent key (not a stored null) falls back to the older name of this switch.
  config["lyricsNewItemsFirst"] =
      _exactly_true(stored.contains("lyricsNewItemsFirst") ? stored["lyricsNewItemsFirst"] : legacy_first);
  config["flowBackup"] = flow::norm_flow_backup_config(member(stored, "flowBackup"));
  config["obsScene"] = security::norm_obs_scene_config(member(stored, "obsScene"));
  // Made anew on each call and not part of what settings_file_object writes, so a revision does
  // not carry over from one load to the next.
  config["obsSceneRevision"] = random_hex(8);
  const Json& display = member(stored, "display");
  config["display"] = display.is_object() ? display : Json::object();
  config["histLimit"] = norm_hist_limit(member(stored, "histLimit"));
  config["uiLanguage"] = ui_language_or_auto(member(stored, "uiLanguage"));
  config["lyricsUiLanguage"] = ui_language_or_auto(member(stored, "lyricsUiLanguage"));
  config["theme"] = _stored_or(stored, "theme", "gray");
  config["autoFav"] = _stored_or(stored, "autoFav", true);
  config["clearOnLoad"] = _stored_or(stored, "clearOnLoad", false);
  config["clearHistOnLoad"] = _stored_or(stored, "clearHistOnLoad", false);
  config["showFavoriteActions"] = truthy(member(stored, "showFavoriteActions"));
  config["network"] = security::norm_network_config(member(stored, "network"));

  Json intercom = features::intercom::normalize_config(member(stored, "intercom"));
  // Must run on the normalized record and before it is moved into the config. A true result has to
  // reach needs_save, or a newly made password would be lost at the next start.
  bool intercom_changed = _repair_intercom(intercom);
  config["intercom"] = std::move(intercom);

  const Json& admin = member(stored, "adminSecurity");
  config["adminSecurity"] = security::norm_admin_security(admin);
  const Json& console_lock = member(stored, "consoleLockEnabled");
  const Json& older_console_lock = member(admin, "consoleLockEnabled");
  // A boolean at the top level wins over the one inside adminSecurity. With "yes" at the top and
  // true inside, the result is true; with no boolean in either place the key stays absent, which
  // is not the same as false.
  if (console_lock.is_boolean()) {
    config["consoleLockEnabled"] = console_lock;
  } else if (older_console_lock.is_boolean()) {
    config["consoleLockEnabled"] = older_console_lock;
  }
  out.keep_console_lock = config.contains("consoleLockEnabled");

  const Json& newcomer = member(stored, "newcomerAccess");
  const Json& music = member(stored, "musicAccess");
  const Json& screen = member(stored, "screenAccess");
  config["newcomerAccess"] = features::newcomer_registration::normalize_config(newcomer);
  config["musicAccess"] = features::music_remote::normalize_config(music);
  config["screenAccess"] = features::screen_share::normalize_config(screen);

  // The newcomer check looks at the stored section, not the cleaned one. For music and screen
  // access, a difference between the cleaned and stored forms asks for a save. Changes that
  // cleaning makes to other settings, such as the history limit, do not; they are simply made
  // again at the next load.
  out.needs_save = intercom_changed || !features::newcomer_registration::password_configured(newcomer) ||
                   !_same_value(config["musicAccess"], music) || !_same_value(config["screenAccess"], screen);
  return out;
}

bool load_data() {
  const std::string path = DATA_PATH;
  if (path.empty()) return false;
  Json stored = Json::object();
  struct stat info {};
  // Only ENOENT and ENOTDIR mean that there is no file and defaults apply. Another stat error,
  // such as EACCES, counts as an existing file, so reading is tried and a failure there blocks
  // saving instead of letting defaults replace the file.
  bool exists = ::stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
  if (exists) {
    auto fail = [&](std::string type, std::string message) {
      // Set before the throw, so later saves are refused even if the caller catches the error and
      // carries on.
      _SETTINGS_LOAD_FAILED = true;
      throw SettingsLoadError(path, std::move(type), std::move(message));
    };
    std::string text;
    try {
      text = read_file(path);
    } catch (const std::system_error& error) {
      fail("OSError", error.what());
    }
    if (!valid_utf8(text)) fail("UnicodeDecodeError", "the settings file is not UTF-8 text");
    // NaN and Infinity are accepted because the writer puts them out as bare words; refusing them
    // here would make a file it wrote unloadable.
    JsonLoadResult parsed = json_loads(text, {.allow_nan = true, .allow_bom = false});
    if (!parsed.value) fail("JSONDecodeError", parsed.error);
    if (!parsed.value->is_object()) fail("ValueError", "Settings must be a JSON object");
    stored = std::move(*parsed.value);
  }
  // Cleaning (with its digest work) runs with no lock held; the records change only below.
  CleanedSettings cleaned = clean_settings(stored);
  // Reached only after parsing and cleaning have succeeded, so a good load after a failed one
  // allows saves again.
  _SETTINGS_LOAD_FAILED = false;
  {
    // The two locks are taken one after the other, never together, so no lock order arises here.
    // Between the blocks another thread can see the new STORE beside the old CONFIG.
    std::lock_guard guard(STORE_LOCK);
    for (auto it = cleaned.store.begin(); it != cleaned.store.end(); ++it) STORE[it.key()] = std::move(it.value());
  }
  {
    std::lock_guard guard(CONFIG_LOCK);
    for (auto it = cleaned.config.begin(); it != cleaned.config.end(); ++it) CONFIG[it.key()] = std::move(it.value());
    // The loop above only sets keys, so a value left from an earlier load has to be removed
    // explicitly.
    if (!cleaned.keep_console_lock) CONFIG.erase("consoleLockEnabled");
  }
  return cleaned.needs_save;
}

}  // namespace corvale::store
