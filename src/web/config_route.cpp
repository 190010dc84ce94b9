// POST "/api/config": every key is checked before anything changes, applied under one hold of
// CONFIG_LOCK, saved at once and answered with the settings view. A request refused inside the
// update, or whose save fails, puts CONFIG back as it was, so no later save of another route can
// store half of a refused request.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "common/errors.h"
#include "common/random.h"
#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "core/style_defaults.h"
#include "core/ui_language.h"
#include "features/newcomer_access.h"
#include "flow/flow_backup_settings.h"
#include "flow/flow_directories.h"
#include "host/autostart.h"
#include "host/lan_address.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_file.h"
#include "projection/verse_history.h"
#include "security/network_settings.h"
#include "security/newcomer_password_check.h"
#include "store/setting_normalizers.h"
#include "store/settings_save.h"
#include "web/routes.h"
#include "web/settings_routes.h"
#include "web/settings_view.h"
#include "windows/display_control.h"
#include "windows/display_slots.h"

namespace corvale::web {

namespace {

// What one request changed beyond CONFIG: who must hear of it and what follows the save.
struct ConfigChanges {
  // language, lyrics_language, theme and obs_scene each lead to broadcast(true) after the save;
  // item_order on its own leads to broadcast(false).
  bool language = false;
  bool lyrics_language = false;
  bool theme = false;
  bool obs_scene = false;
  bool item_order = false;
  bool display_windows = false;
  bool scripture_reset = false;
  // The limit to trim the history to; empty when the request sends neither histLimit nor a reset,
  // and then nothing is trimmed.
  std::optional<int> history_cut;
};

// What a request carries besides CONFIG's own values, gathered before CONFIG_LOCK is taken.
struct ConfigRequest {
  // body and newcomer_check are references to objects of the running route call, so a
  // ConfigRequest must not outlive it.
  const Json& body;
  const security::NewcomerPasswordCheck& newcomer_check;
  Json monitors;                   // read afresh when the request names a monitor
  std::optional<Json> autostart;   // the entry's state after this request changed it
};

// The first refusal of the request's shape, before anything changes; empty when it may go on.
std::optional<std::pair<int, std::string>> _shape_refusal(const Json& body, bool local) {
  using Refusal = std::pair<int, std::string>;
  const Json& network = member(body, "network");
  if (body.contains("obsScene") && !body["obsScene"].is_object()) return Refusal{400, "OBS 设置无效"};
  if (body.contains("lyricsNewItemsFirst") && !body["lyricsNewItemsFirst"].is_boolean())
    return Refusal{400, "项目位置设置无效"};
  if (body.contains("network") && !network.is_object()) return Refusal{400, "network 必须是 JSON 对象"};
  // A real boolean is demanded because _updated_network stores this value as sent, whereas lan
  // goes through truthy.
  if (network.contains("displayLanPasswordless") && !network["displayLanPasswordless"].is_boolean())
    return Refusal{400, "局域网展示屏免密码状态无效"};
  // One key of the local-only list is enough to refuse the whole remote request, even when its
  // other keys would be accepted.
  bool local_only = std::any_of(LOCAL_ADMIN_CONFIG_KEYS.begin(), LOCAL_ADMIN_CONFIG_KEYS.end(),
                                [&](const auto& key) { return body.contains(std::string(key)); });
  if (local_only && !local) return Refusal{403, "Local access required"};
  if (body.contains("newcomerAccess") && !body["newcomerAccess"].is_object())
    return Refusal{400, "newcomerAccess 必须是 JSON 对象"};
  const Json& flow_backup = member(body, "flowBackup");
  if (body.contains("flowBackup") && !flow_backup.is_object()) return Refusal{400, "flowBackup 必须是 JSON 对象"};
  // An empty flowBackup object passes for a remote caller too: with no fields in it,
  // _updated_flow_backup only normalises what is already stored.
  if (!flow_backup.empty() && !local) return Refusal{403, "Local access required"};
  return std::nullopt;
}

bool _is_flow_slot(const std::string& id) {
  return std::find(MEETING_FLOW_SLOT_IDS.begin(), MEETING_FLOW_SLOT_IDS.end(), id) != MEETING_FLOW_SLOT_IDS.end();
}

// One slot's folders after the request; throws ValueError with the operator's message.
Json _updated_flow_backup(const Json& current, const Json& incoming) {
  // Edits go to a normalised copy. If importDirectory is refused after backupDirectory was
  // accepted, the copy is dropped and the stored folders stay as they were.
  Json config = flow::norm_flow_backup_config(current);
  std::string slot = value_text(member(incoming, "flowId"));
  // An empty slot passes here and is refused in the loop only when a directory is sent, so flowId
  // may be absent when no folder is to change.
  if (!slot.empty() && !_is_flow_slot(slot)) throw ValueError("未知流程");
  // Each row ties a request field to the map it edits and the purpose it is prepared for. A known
  // flowId sent with backupDirectory alone changes that slot in backupDirectories and skips the
  // import row.
  for (auto [field, target, purpose] : {std::tuple{"backupDirectory", "backupDirectories", "backup"},
                                        std::tuple{"importDirectory", "importDirectories", "import"}}) {
    if (!incoming.contains(field)) continue;
    if (slot.empty()) throw ValueError("未知流程");
    flow::PreparedFlowDirectory prepared = flow::_prepare_flow_directory(incoming[field], purpose);
    if (!prepared.error.empty()) throw ValueError(prepared.error);
    Json& directories = config[target];
    // A directory that is accepted but empty removes the slot's entry instead of storing an empty
    // path.
    if (prepared.directory.empty())
      directories.erase(slot);
    else
      directories[slot] = prepared.directory;
  }
  return flow::norm_flow_backup_config(config);
}

Json _updated_network(const Json& current, const Json& incoming) {
  // Starting from the stored object keeps what the request leaves out: {"lan": true} sets lan and
  // carries the stored port into the final normalisation. A stored value that is not an object
  // counts as empty.
  Json network = current.is_object() ? current : Json::object();
  if (incoming.contains("lan")) network["lan"] = truthy(incoming["lan"]);
  if (incoming.contains("port")) network["port"] = security::norm_port(incoming["port"]);
  if (incoming.contains("displayLanPasswordless")) network["displayLanPasswordless"] = incoming["displayLanPasswordless"];
  return security::norm_network_config(network);
}

// Needs CONFIG_LOCK held and changes CONFIG alone; the matching STATE update waits in _after_save
// until the settings are stored. The flags are set without comparing old and new values.
void _reset_scripture_settings_locked(ConfigChanges& changes) {
  CONFIG["uiLanguage"] = "auto";
  CONFIG["theme"] = "gray";
  CONFIG["histLimit"] = 10;
  CONFIG["autoFav"] = true;
  for (const char* key : {"clearOnLoad", "clearHistOnLoad", "showFavoriteActions"}) CONFIG[key] = false;
  // update needs an object, so any other stored value gives way to an empty one first. Display
  // keys that scripture_style_defaults does not name survive the reset.
  if (!CONFIG["display"].is_object()) CONFIG["display"] = Json::object();
  CONFIG["display"].update(scripture_style_defaults());
  changes.history_cut = 10;
  changes.language = true;
  changes.theme = true;
  changes.scripture_reset = true;
}

// Returns the id only when the given list has it; an empty or unknown id becomes "", which the
// caller stores rather than refuses.
std::string _monitor_choice(const Json& value, const Json& monitors) {
  std::string id = value_text(value);
  for (const Json& monitor : monitors)
    if (!id.empty() && value_text(member(monitor, "id")) == id) return id;
  return "";
}

// Applies the keys in their fixed order; throws ValueError for a refused flow folder or
// newcomer setting, leaving the caller to put CONFIG back.
void _apply_config_locked(const ConfigRequest& request, ConfigChanges& changes) {
  const Json& body = request.body;
  if (body.contains("obsScene")) {
    Json scene = security::norm_obs_scene_config(body["obsScene"]);
    // Both sides are normalised before they are compared, so a stored scene that differs only in
    // form is no change and keeps its revision.
    changes.obs_scene = scene != security::norm_obs_scene_config(member(CONFIG, "obsScene"));
    CONFIG["obsScene"] = scene;
    if (changes.obs_scene) CONFIG["obsSceneRevision"] = random_hex(8);
  }
  // Runs before the single keys below so that they win: a reset sent together with histLimit first
  // stores 10, then the normalised histLimit replaces both the stored value and history_cut.
  if (member(body, "resetScriptureSettings") == Json(true)) _reset_scripture_settings_locked(changes);
  for (const char* key : {"autoOpen", "loadAssignedFlowsOnStartup"})
    if (body.contains(key)) CONFIG[key] = truthy(body[key]);
  if (body.contains("windowsFullscreenEnabled")) {
    bool enabled = truthy(body["windowsFullscreenEnabled"]);
    // Compared before the assignment, while CONFIG still holds the old value.
    changes.display_windows = enabled != truthy(member(CONFIG, "windowsFullscreenEnabled"));
    CONFIG["windowsFullscreenEnabled"] = enabled;
  }
  if (body.contains("windowsFullscreenMonitor")) {
    std::string monitor = _monitor_choice(body["windowsFullscreenMonitor"], request.monitors);
    // Combined with the earlier result, so an unchanged monitor does not cancel the restart that a
    // changed windowsFullscreenEnabled asked for.
    changes.display_windows =
        changes.display_windows || monitor != value_text(member(CONFIG, "windowsFullscreenMonitor"));
    CONFIG["windowsFullscreenMonitor"] = monitor;
  }
  if (body.contains("autoSaveLyricsLibrary")) CONFIG["autoSaveLyricsLibrary"] = truthy(body["autoSaveLyricsLibrary"]);
  if (body.contains("lyricsNewItemsFirst")) {
    changes.item_order = member(CONFIG, "lyricsNewItemsFirst") != body["lyricsNewItemsFirst"];
    CONFIG["lyricsNewItemsFirst"] = body["lyricsNewItemsFirst"];
  }
  if (body.contains("flowBackup")) CONFIG["flowBackup"] = _updated_flow_backup(member(CONFIG, "flowBackup"), body["flowBackup"]);
  // request.autostart has a value only when the route found autoStart in the body, so the key is
  // present here.
  if (request.autostart) CONFIG["autoStart"] = truthy(body["autoStart"]);
  if (body.contains("histLimit")) {
    // The history is later cut to the same normalised number that is stored, not to the raw value
    // sent.
    changes.history_cut = store::norm_hist_limit(body["histLimit"]);
    CONFIG["histLimit"] = *changes.history_cut;
  }
  for (auto [key, flag] : {std::pair{"uiLanguage", &changes.language}, std::pair{"lyricsUiLanguage", &changes.lyrics_language}}) {
    if (!body.contains(key)) continue;
    Json mode = ui_language_or_auto(body[key]);
    *flag = member(CONFIG, key) != mode;
    CONFIG[key] = mode;
  }
  if (body.contains("theme")) {
    Json theme = setting_text(body["theme"]);
    changes.theme = member(CONFIG, "theme") != theme;
    CONFIG["theme"] = theme;
  }
  // The reset sets these four keys as well; coming after it, an explicit value in the same request
  // stands.
  for (const char* key : {"autoFav", "clearOnLoad", "clearHistOnLoad", "showFavoriteActions"})
    if (body.contains(key)) CONFIG[key] = truthy(body[key]);
  if (body.contains("network")) CONFIG["network"] = _updated_network(member(CONFIG, "network"), body["network"]);
  if (body.contains("newcomerAccess"))
    CONFIG["newcomerAccess"] = features::newcomer_registration::updated_config(
        member(CONFIG, "newcomerAccess"), body["newcomerAccess"],
        [&](const std::string& password) { return request.newcomer_check(password); });
}

// The follow-ups of a saved request, each under its own lock, never two at once.
void _after_save(const Json& body, const ConfigChanges& changes) {
  // Trimming waits for the successful save, so a failed one does not cut entries that the restored
  // histLimit still allows.
  if (changes.history_cut) projection::trim_history(*changes.history_cut);
  if (changes.scripture_reset) {
    // The hold on STATE_LOCK ends with this branch, before the autosave, window and broadcast
    // steps.
    std::lock_guard guard(STATE_LOCK);
    STATE.update(scripture_style_defaults());
  }
  if (member(body, "autoSaveLyricsLibrary") == Json(true)) {
    lyrics::resume_lyrics_library_autosave();
    lyrics::schedule_lyrics_library_save(0.05);
  }
  // The reply must not wait for display windows to close and open again.
  if (changes.display_windows) std::thread(windows::restart_windows_fullscreen_thread).detach();
  // At most one broadcast goes out: when theme and item_order both changed, only broadcast(true)
  // runs.
  if (changes.language || changes.lyrics_language || changes.theme || changes.obs_scene)
    broadcast(true);
  else if (changes.item_order)
    broadcast(false);
}

void _settings_config_route(Handler& handler, const std::string&, const Json& body) {
  bool local = handler._local_exempt();
  if (auto refusal = _shape_refusal(body, local)) return refuse_setting(handler, refusal->first, refusal->second);
  // A local caller is checked under a default LimitKey, any other caller under its own client key.
  security::NewcomerPasswordCheck newcomer_check(local ? security::LimitKey{} : handler._client_limit_key());
  // A caller that is locked out gets its 429 here, before the autostart entry or CONFIG is
  // touched.
  if (body.contains("newcomerAccess"))
    if (std::optional<Json> locked = newcomer_check.refusal()) return handler._json(*locked, 429);
  ConfigRequest request{body, newcomer_check, Json::array(), std::nullopt};
  if (body.contains("windowsFullscreenMonitor")) request.monitors = windows::monitors_json(windows::windows_monitors());
  // The entry changes first and stays changed whatever follows: it is the system's own state.
  if (body.contains("autoStart")) request.autostart = host::set_autostart(Json(truthy(body["autoStart"])));
  // The address and the admin right are needed by the view; looking them up here keeps both calls
  // out of the hold on CONFIG_LOCK.
  std::string lan = host::lan_ip().value_or("");
  bool admin = handler._admin_authorized();

  ConfigChanges changes;
  Json previous, view;
  std::string refused;
  {
    std::lock_guard guard(CONFIG_LOCK);
    // A full copy taken under the same hold as the changes; both the refusal below and a failed
    // save go back to it.
    previous = CONFIG;
    try {
      _apply_config_locked(request, changes);
      // Built before the lock is released, so the reply shows this request's values even if
      // another request changes CONFIG before it is sent.
      view = settings_view_locked(local, admin, lan);
    } catch (const ValueError& failure) {
      CONFIG = previous;
      refused = failure.what();
    }
  }
  if (!refused.empty()) return refuse_setting(handler, 400, refused);
  // The save runs with CONFIG_LOCK free, so the restore has to take it again. Returning from here
  // skips _after_save: no trimming, no window restart and no broadcast follow a 500.
  if (!store::save_data()) {
    {
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG = previous;
    }
    return refuse_setting(handler, 500, "设置保存失败，请重试");
  }
  _after_save(body, changes);
  // A request without autoStart passes a null Json in place of the entry's state.
  handler._json(host::_attach_autostart_info(view, request.autostart.value_or(Json())));
}

}  // namespace

void register_config_route() { register_post_route("/api/config", _settings_config_route); }

}  // namespace corvale::web
