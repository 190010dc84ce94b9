/*
 * Builds the settings object from STORE and CONFIG and hands it to _write_private_json, either at
 * once or from a delayed timer. Immediate, delayed and flushing saves all end in save_data, which
 * takes SAVE_IO_LOCK first; settings_file_object then takes STORE_LOCK and CONFIG_LOCK in turn,
 * releasing one before the other. flush_save also runs a callback, held under its own lock, after
 * the settings save. When a load has failed, save_data refuses to write.
 */
#include "store/settings_save.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/errors.h"
#include "common/safe_int.h"
#include "core/records.h"
#include "core/ui_language.h"
#include "features/feature_configs.h"
#include "flow/flow_backup_settings.h"
#include "flow/meeting_flow_slots.h"
#include "security/network_settings.h"
#include "store/debounced_timer.h"
#include "store/private_json.h"
#include "store/setting_normalizers.h"

namespace corvale::store {

namespace {

std::mutex _library_flush_lock;
std::shared_ptr<std::function<void(bool)>> _library_flush;

// Built on first use, by whichever function asks first, even if that only queries or stops the
// timer.
DebouncedTimer& _save_timer() {
  // The delayed save never passes failures on: its warning line is the only trace.
  static DebouncedTimer timer([] { save_data(false); });
  return timer;
}

// Returns a copy, so the result stays valid after the record's lock is released. A held null is
// kept; only an absent key takes the fallback.
Json _held_or(const Json& record, std::string_view key, Json fallback) {
  auto it = record.find(key);
  return it == record.end() ? fallback : *it;
}

}  // namespace

SettingsSaveRefused::SettingsSaveRefused()
    : std::runtime_error("Settings loading failed; original file is protected") {}

namespace {

// The settings object exactly as the file holds it, built from copies of STORE and CONFIG.
// Repairs STORE "meetingFlowOrder" in place. Throws on a value it cannot copy or clean.
Json settings_file_object() {
  Json out = Json::object();
  {
    std::lock_guard guard(STORE_LOCK);
    // at() throws when the key is absent, as it does for "lyricsNewItemsFirst" below. The save
    // then fails with "KeyError" and the old file stays, instead of being replaced by one without
    // these entries.
    out["favorites"] = STORE.at("favorites");
    out["lyricsLockedNames"] = _held_or(STORE, "lyricsLockedNames", Json::array());
    out["meetingFlows"] = _held_or(STORE, "meetingFlows", Json::object());
    // Both the call and the uses of this reference stay inside the STORE_LOCK block, because the
    // order belongs to the shared record.
    const Json& order = flow::_meeting_flow_ids_locked();
    out["meetingFlowOrder"] = order;
    for (const char* key : {"meetingFlowNames", "meetingFlowDeleteLocks", "meetingFlowNotes", "meetingFlowMemos",
                            "meetingNewcomers", "meetingFlowBackupTimes", "meetingFlowModifiedTimes"})
      out[key] = _held_or(STORE, key, Json::object());
    const Json& active = member(STORE, "activeMeetingFlowId");
    // An empty active id is replaced by the first flow. Whether a non-empty id is in the order is
    // not checked here; clean_settings does that on load.
    out["activeMeetingFlowId"] = truthy(active) ? active : order.at(0);
  }
  {
    std::lock_guard guard(CONFIG_LOCK);
    // Sections passed through a normalizer are cleaned on the way out without changing CONFIG
    // itself, while others, such as display and network, are written as held.
    const Json& c = CONFIG;
    out["autoOpen"] = _held_or(c, "autoOpen", true);
    out["autoStart"] = truthy(member(c, "autoStart"));
    out["loadAssignedFlowsOnStartup"] = truthy(member(c, "loadAssignedFlowsOnStartup"));
    out["windowsFullscreenEnabled"] = truthy(member(c, "windowsFullscreenEnabled"));
    out["windowsFullscreenMonitor"] = value_text(member(c, "windowsFullscreenMonitor"));
    out["autoSaveLyricsLibrary"] = truthy(_held_or(c, "autoSaveLyricsLibrary", true));
    out["lyricsNewItemsFirst"] = c.at("lyricsNewItemsFirst");
    out["flowBackup"] = flow::norm_flow_backup_config(member(c, "flowBackup"));
    out["obsScene"] = security::norm_obs_scene_config(member(c, "obsScene"));
    out["display"] = _held_or(c, "display", Json::object());
    out["histLimit"] = norm_hist_limit(member(c, "histLimit"));
    out["uiLanguage"] = ui_language_or_auto(member(c, "uiLanguage"));
    out["lyricsUiLanguage"] = ui_language_or_auto(member(c, "lyricsUiLanguage"));
    out["theme"] = _held_or(c, "theme", "gray");
    out["autoFav"] = _held_or(c, "autoFav", true);
    out["clearOnLoad"] = _held_or(c, "clearOnLoad", false);
    out["clearHistOnLoad"] = _held_or(c, "clearHistOnLoad", false);
    out["showFavoriteActions"] = truthy(member(c, "showFavoriteActions"));
    out["network"] = _held_or(c, "network", Json::object());
    out["intercom"] = features::intercom::normalize_config(member(c, "intercom"));
    out["musicAccess"] = features::music_remote::normalize_config(member(c, "musicAccess"));
    out["screenAccess"] = features::screen_share::normalize_config(member(c, "screenAccess"));
    out["newcomerAccess"] = features::newcomer_registration::normalize_config(member(c, "newcomerAccess"));
    // The administrator digest lives only here; dropping the section would lose it.
    if (c.contains("adminSecurity")) out["adminSecurity"] = security::norm_admin_security(c["adminSecurity"]);
    // Written only when held, because clean_settings treats an absent key differently from a
    // stored false, which would override the older value in adminSecurity.
    if (c.contains("consoleLockEnabled")) out["consoleLockEnabled"] = c["consoleLockEnabled"];
  }
  return out;
}

}  // namespace

// JSON exceptions are not in the list, so a missing "favorites" entry counts as a program fault.
bool save_failure_expected(const std::exception& failure) {
  return dynamic_cast<const std::system_error*>(&failure) || dynamic_cast<const ValueError*>(&failure) ||
         dynamic_cast<const SettingsSaveRefused*>(&failure);
}

// The pointer must not be null. Derived types have to be caught before their bases:
// Json::out_of_range before Json::exception, and the specific types before std::exception.
std::string failure_type_name(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SettingsSaveRefused&) {
    return "SettingsSaveRefused";
  } catch (const std::system_error&) {
    return "OSError";
  } catch (const Json::out_of_range&) {
    return "KeyError";
  } catch (const Json::exception&) {
    return "TypeError";
  } catch (const ValueError&) {
    return "ValueError";
  } catch (const std::exception&) {
    return "RuntimeError";
  } catch (...) {
    return "UnknownError";
  }
}

bool save_data(bool raise_errors) {
  std::lock_guard io(SAVE_IO_LOCK);
  const std::string path = DATA_PATH;
  if (path.empty()) return true;
  try {
    // Thrown inside the try block, so a refusal gets the same warning and the same raise_errors
    // handling as a failed write.
    if (_SETTINGS_LOAD_FAILED) throw SettingsSaveRefused();
    // The copies are taken and written under SAVE_IO_LOCK: the save that starts last writes last.
    _write_private_json(path, settings_file_object());
    return true;
  } catch (...) {
    std::cout << "  [Warning] Failed to save favorites/settings (" << failure_type_name(std::current_exception())
              << ")." << std::endl;
    // Rethrows the original exception with its type intact, which save_failure_expected depends
    // on.
    if (raise_errors) throw;
    return false;
  }
}

void remove_interrupted_settings_write() {
  std::lock_guard io(SAVE_IO_LOCK);
  if (DATA_PATH.empty()) return;
  // Must match the temporary name that _write_private_json builds. SAVE_IO_LOCK keeps this from
  // deleting the file of a running save.
  const std::filesystem::path temporary = DATA_PATH + ".tmp";
  std::error_code error;
  // symlink_status does not follow links, so a link or directory with this name is left alone.
  // Errors are ignored, and start-up goes on.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(temporary, error))) std::filesystem::remove(temporary, error);
}

void schedule_save(double delay) {
  std::lock_guard guard(_SAVE_TIMER_LOCK);
  _save_timer().schedule(delay);
}

bool save_pending() { return _save_timer().pending(); }

void flush_save(bool raise_errors) {
  {
    // Released before the save, so schedule_save does not wait for the disk, and a change
    // scheduled meanwhile keeps its own delayed save.
    std::lock_guard guard(_SAVE_TIMER_LOCK);
    _save_timer().cancel();
  }
  // Without raise_errors the result is ignored and the library is flushed even if the settings
  // save failed.
  save_data(raise_errors);
  std::shared_ptr<std::function<void(bool)>> library;
  {
    std::lock_guard guard(_library_flush_lock);
    // Copied under the lock and called outside it, so a long flush does not block
    // set_lyrics_library_flush.
    library = _library_flush;
  }
  if (library) (*library)(raise_errors);
}

void stop_save_timer() { _save_timer().stop(); }

void wake_save_timer_for_tests() { _save_timer().wake(); }

void set_lyrics_library_flush(std::function<void(bool raise_errors)> flush) {
  std::lock_guard guard(_library_flush_lock);
  // An empty function is stored as a null pointer, which flush_save skips; calling an empty
  // std::function would throw.
  _library_flush = flush ? std::make_shared<std::function<void(bool)>>(std::move(flush)) : nullptr;
}

}  // namespace corvale::store
