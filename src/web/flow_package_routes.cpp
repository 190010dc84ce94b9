/*
 * Serves the flow package routes: export, import, backup, deletion of the backup file and loading
 * of the assigned one. The two restoring routes refuse with 423 while the performance lock is on,
 * and both end in the same restore reply. Backup and deletion turn a package failure into a 400
 * with its text and let other exceptions pass on.
 */
#include "web/flow_package_routes.h"

#include <filesystem>
#include <mutex>

#include "common/safe_int.h"
#include "core/limits.h"
#include "core/records.h"
#include "flow/flow_assigned_backups.h"
#include "flow/flow_backup_file.h"
#include "flow/flow_backup_settings.h"
#include "flow/flow_package.h"
#include "flow/flow_package_restore.h"
#include "flow/meeting_flow_slots.h"
#include "projection/meeting_flow_view.h"
#include "web/backup_guard.h"
#include "web/package_routes.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

void _flow_error(Handler& handler, int status, std::string_view message) {
  handler._json(Json{{"ok", false}, {"error", message}}, status);
}

// Just the JSON value true counts as locked: a 1 or a "true" text does not. The flag is read under
// its lock, which is released before the caller acts on it.
bool _flow_performance_locked() {
  std::lock_guard guard(LYRICS_LOCK);
  return member(LYRICS, "performanceLocked") == true;
}

// {"ok": true}, the flow view after a restore, then the payload's members.
void _answer_flow_restore(Handler& handler, const flow::FlowRestoreResult& result) {
  if (!result.error.empty()) return _flow_error(handler, result.status, result.error);
  Json reply = {{"ok", true}};
  if (result.restored) reply["flow"] = projection::meeting_flow_view();
  // Written last, so a payload member named "ok" or "flow" replaces the one set above.
  for (const auto& [key, value] : result.payload.items()) reply[key] = value;
  handler._json(reply);
}

void _flow_import(Handler& handler, const std::string&, const Json&) {
  // Checked before the upload is read, so a refused import leaves no temp file to discard.
  if (_flow_performance_locked()) return _flow_error(handler, 423, "演出保护已开启");
  std::optional<std::filesystem::path> upload = handler._read_upload_to_temp(MAX_FLOW_ZIP_BODY);
  if (!upload) return _flow_error(handler, 400, "流程 ZIP 为空或过大");
  flow::FlowRestoreOptions options;
  std::optional<std::string> backup_time = handler.header("X-Corvale-Backup-Time");
  if (backup_time) options.backup_time = *backup_time;
  options.protect_newer = true;
  // A header value other than exactly "1" leaves the force off.
  options.force_older = handler.header_value("X-Corvale-Force-Older") == "1";
  flow::FlowRestoreResult result;
  try {
    result = flow::restore_flow_package(upload->string(), options);
  } catch (...) {
    // The restore may throw, so the temp file is discarded here as well as on the normal path,
    // then the same exception goes on.
    _discard_temp_file(*upload);
    throw;
  }
  _discard_temp_file(*upload);
  _answer_flow_restore(handler, result);
}

void _flow_backup(Handler& handler, const std::string&, const Json&) {
  std::string slot;
  {
    // The id is copied out so that the lock is free during the save; the rest of the route keeps
    // to this slot even if another becomes active meanwhile.
    std::lock_guard guard(STORE_LOCK);
    slot = flow::_active_meeting_flow_locked().id;
  }
  // With no backup directory assigned, nothing is saved and the reply tells the client to download
  // instead.
  if (!flow::flow_directory_assigned(slot, "backup")) return handler._json(Json{{"ok", true}, {"download", true}});
  std::string target;
  try {
    target = flow::save_flow_package_to_backup_directory(slot);
  } catch (...) {
    std::optional<std::string> text = package_failure_text(std::current_exception());
    // No text means the exception is not a package failure and goes on unchanged; an empty text is
    // one without words, which gets the fixed message.
    if (!text) throw;
    return _flow_error(handler, 400, text->empty() ? "更新同名流程备份失败" : *text);
  }
  std::int64_t backup_time = 0;
  {
    // Read after the save and under the lock again; a slot without a readable time gives 0.
    std::lock_guard guard(STORE_LOCK);
    backup_time = safe_int(member(member(STORE, "meetingFlowBackupTimes"), slot), 0);
  }
  handler._json(Json{{"ok", true},
                     {"saved", true},
                     {"filename", std::filesystem::path(target).filename().string()},
                     {"backupTime", backup_time}});
}

void _flow_delete_backup(Handler& handler, const std::string&, const Json&) {
  if (!handler._local_exempt()) return _flow_error(handler, 403, "Local access required");
  std::string filename;
  try {
    filename = flow::delete_flow_backup_file();
  } catch (const flow::MissingFlowBackup& missing) {
    // Caught ahead of the general handler, so a missing backup answers 404 instead of 400.
    return _flow_error(handler, 404, missing.what());
  } catch (...) {
    std::optional<std::string> text = package_failure_text(std::current_exception());
    if (!text) throw;
    return _flow_error(handler, 400, text->empty() ? "删除备份文件失败" : *text);
  }
  handler._json(Json{{"ok", true}, {"filename", filename}});
}

void _flow_load_assigned(Handler& handler, const std::string&, const Json& body) {
  // Comes before the lock check, so a caller without local access gets 403 whatever the lock's
  // state.
  if (!handler._local_exempt()) return _flow_error(handler, 403, "Local access required");
  if (_flow_performance_locked()) return _flow_error(handler, 423, "演出保护已开启");
  _answer_flow_restore(handler, flow::load_assigned_flow_backup(member(body, "forceOlder") == true));
}

}  // namespace

void register_flow_package_routes() {
  register_get_route("/api/flow/export", [](Handler& handler, const QueryParams&) {
    send_package(handler, [] { return flow::build_flow_package(); }, "生成流程备份失败");
  });
  register_post_route("/api/flow/import", _flow_import);
  register_post_route("/api/flow/backup", _flow_backup);
  register_post_route("/api/flow/delete-backup", _flow_delete_backup);
  register_post_route("/api/flow/load-assigned", _flow_load_assigned);
}

}  // namespace corvale::web
