#include "web/package_routes.h"

#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "core/limits.h"
#include "core/records.h"
#include "packages/local_backup.h"
#include "packages/local_backup_restore.h"
#include "packages/package_archive.h"
#include "packages/playlist_package.h"
#include "packages/playlist_package_restore.h"
#include "projection/lyrics_console_view.h"
#include "store/settings_save.h"
#include "web/backup_guard.h"
#include "web/handler.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

constexpr std::string_view _LOCAL_ONLY = "仅限本机操作";

void _package_error(Handler& handler, int status, std::string_view message) {
  handler._json(Json{{"ok", false}, {"error", message}}, status);
}

// The backup download holds every write off while it streams, so only a page of this instance
// (or an address typed by the operator) may start it, never a request another site made.
bool _cross_site(const Handler& handler) {
  std::optional<std::string> site = handler.header("Sec-Fetch-Site");
  return site && *site != "same-origin" && *site != "none";
}

// A file that could not be written (a full disk, no permission) is answered 500 with what
// failed and what to check; its system text would show the operator a path of this computer.
bool _answer_disk_failure(Handler& handler, std::string_view what_failed, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error&) {
    _package_error(handler, 500, disk_write_failure_message(what_failed));
    return true;
  } catch (...) {
    return false;
  }
}

// Runs `build`; a package failure before any reply byte is answered 400 with its text, or
// `fallback` when the text is empty, a disk failure as above. True when it was.
bool _answer_package_failure(Handler& handler, std::string_view fallback, const std::function<void()>& build) {
  try {
    build();
    return false;
  } catch (...) {
    std::optional<std::string> text = package_failure_text(std::current_exception());
    if (!text || handler.reply_started()) throw;
    if (!_answer_disk_failure(handler, fallback, std::current_exception()))
      _package_error(handler, 400, text->empty() ? std::string(fallback) : *text);
    return true;
  }
}

void _local_backup_export(Handler& handler, const QueryParams&) {
  if (!handler._local_exempt() || _cross_site(handler)) return _package_error(handler, 403, _LOCAL_ONLY);
  if (!begin_local_backup_operation()) return _package_error(handler, 423, LOCAL_BACKUP_BUSY);
  struct _End {
    ~_End() { end_local_backup_operation(); }
  } end_flag;
  std::lock_guard guard(LOCAL_DATA_MUTATION_LOCK);
  // The backup goes to the client as it is built; what can refuse it does so before the head.
  _answer_package_failure(handler, "生成本机备份失败", [&] {
    handler._stream_download(packages::local_backup_download_name(),
                             [](const Handler::DownloadStart& start, const Handler::DownloadWrite& write) {
                               packages::build_local_backup_package({start, write});
                             });
  });
}

void _local_backup_import(Handler& handler, const std::string&, const Json&) {
  if (!handler._local_exempt()) return _package_error(handler, 403, _LOCAL_ONLY);
  std::optional<std::filesystem::path> upload = handler._read_upload_to_temp(MAX_TRANSFER_ZIP_BODY);
  if (!upload) return _package_error(handler, 400, "本机备份为空或过大");
  packages::LocalBackupRestoreResult result;
  try {
    result = packages::restore_local_backup_package(upload->string());
  } catch (...) {
    std::optional<std::string> text = package_failure_text(std::current_exception());
    if (!text) throw;
    if (!_answer_disk_failure(handler, "恢复本机备份失败", std::current_exception()))
      _package_error(handler, 400, text->empty() ? "恢复本机备份失败" : *text);
    _discard_temp_file(*upload);
    return;
  }
  _discard_temp_file(*upload);
  handler._json(Json{{"ok", true},
                     {"playlistCount", result.playlist_count},
                     {"songCount", result.song_count},
                     {"appearanceCount", result.appearance_count}});
}

void _playlist_import(Handler& handler, const std::string&, const Json&) {
  {
    std::lock_guard guard(LYRICS_LOCK);
    if (member(LYRICS, "performanceLocked") == true) return _package_error(handler, 423, "演出保护已开启");
  }
  std::optional<std::filesystem::path> upload = handler._read_upload_to_temp(MAX_PLAYLIST_ZIP_BODY);
  if (!upload) return _package_error(handler, 400, "歌单 ZIP 为空或过大");
  std::string policy = handler.header_value("X-Corvale-Conflict-Policy");
  packages::PlaylistPackageOutcome outcome;
  try {
    outcome = packages::restore_playlist_package(upload->string(), policy);
  } catch (...) {
    _discard_temp_file(*upload);
    throw;
  }
  _discard_temp_file(*upload);
  if (!outcome.error.empty()) return _package_error(handler, outcome.status, outcome.error);
  const Json& summary = outcome.summary;
  if (member(summary, "requiresChoice") == true) {
    Json reply = {{"ok", true}};
    for (const auto& [key, value] : summary.items()) reply[key] = value;
    return handler._json(reply);
  }
  // With nothing taken there is no new output to show: the console gets its view as it stands.
  Json reply = {{"ok", true}, {"lyrics", outcome.nothing_taken ? projection::lyrics_view() : outcome.lyrics}};
  const Json& imported = member(summary, "importedCount");
  const Json& songs = member(summary, "songs");
  reply["songCount"] = !imported.is_null() ? imported : Json(songs.is_array() ? songs.size() : 0);
  reply["playlistName"] = member(summary, "name").is_string() ? member(summary, "name") : Json("");
  for (const char* key : {"importedCount", "duplicateCount", "replacedCount", "renamedCount", "skippedCount", "protectedCount"})
    reply[key] = member(summary, key).is_null() ? Json(0) : member(summary, key);
  handler._json(reply);
}

}  // namespace

void send_package(Handler& handler, const std::function<packages::PackageFile()>& build, std::string_view fallback) {
  packages::PackageFile package;
  if (!_answer_package_failure(handler, fallback, [&] { package = build(); })) handler._send_download(package.path, package.filename);
}

std::optional<std::string> package_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ValueError& refusal) {
    return refusal.what();
  } catch (const store::SettingsSaveRefused& refusal) {
    return refusal.what();
  } catch (const packages::ZipFormatError& damaged) {
    return damaged.what();
  } catch (const std::system_error& disk) {
    return disk.what();
  } catch (const nlohmann::json::exception& json) {
    return json.what();
  } catch (...) {
    return std::nullopt;
  }
}

void register_package_routes() {
  register_get_route("/api/local-backup/export", _local_backup_export);
  register_get_route("/api/lyrics/playlist/export", [](Handler& handler, const QueryParams&) {
    send_package(handler, [] { return packages::build_playlist_package(); }, "生成歌单 ZIP 失败");
  });
  register_get_route("/api/lyrics/gallery/export", [](Handler& handler, const QueryParams& params) {
    auto found = params.find("songId");
    Json song_id = found == params.end() ? Json() : Json(found->second);
    send_package(handler, [&] { return packages::build_gallery_package(song_id); }, "生成图集 ZIP 失败");
  });
  register_post_route("/api/local-backup/import", _local_backup_import);
  register_post_route("/api/lyrics/playlist/import", _playlist_import);
}

}  // namespace corvale::web
