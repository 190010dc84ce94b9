/*
 * Turns an uploaded PDF, PPTX or Keynote file into a gallery song of the lyrics library. The
 * handler first runs the checks that need no upload, then takes the import lock, stages the file
 * through PresentationImportSession and passes it to the importer of its kind. The result leaves
 * by one of three ways: an error, a question or skip that is answered without a commit, or a
 * committed song that is announced to the rest of the program. The import lock is shared with the
 * text import, so a gallery import and a text import cannot run together.
 */
#include <mutex>

#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "flow/meeting_flow_song_sync.h"
#include "gallery/presentation_gallery.h"
#include "gallery/presentation_target.h"
#include "lyrics/import_commit.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_search.h"
#include "lyrics/lyrics_revisions.h"
#include "projection/lyrics_output_link.h"
#include "web/presentation_import_session.h"

namespace corvale::web {

namespace {

struct GalleryFormat {
  const char* label;
  const char* suffix;
  const char* busy_error;
  const char* platform;  // the one system that converts this kind, or null for every system
};

// No value for an unknown kind, which the caller answers with 400 before it uses a field of the
// format.
std::optional<GalleryFormat> _gallery_format(const std::string& kind) {
  if (kind == "pdf") return GalleryFormat{"PDF", ".pdf", "另一个文件正在导入", nullptr};
  if (kind == "pptx") return GalleryFormat{"PPTX", ".pptx", "另一个 PPTX 正在导入", "Windows"};
  if (kind == "keynote") return GalleryFormat{"Keynote", ".key", "另一个演示文稿正在导入", "macOS"};
  return std::nullopt;
}

// PowerPoint renders slides only on Windows and Keynote only on macOS; this build runs on neither.
bool _converts_here(const GalleryFormat& format) { return format.platform == nullptr; }

void _refuse_gallery_import(Handler& handler, int status, const std::string& error) {
  handler._json(Json{{"ok", false}, {"error", error}}, status);
}

// A stored gallery: the displays, the meeting flows, the revision, the autosave and every page
// catch up, in that order.
void _answer_stored_gallery(Handler& handler, Json song, int page_count) {
  // The import statistics travel inside the song under "_importStats". They are taken out before
  // the song is used, and their fields are merged into the top level of the reply at the end.
  Json stats = song.contains("_importStats") ? song["_importStats"] : Json::object();
  song.erase("_importStats");
  Json output = projection::sync_lyrics_output();
  flow::meeting_flow_update_song(value_text(member(song, "playlistId")), value_text(member(song, "id")),
                                 value_text(member(song, "name")), false, true);
  lyrics::bump_lyrics_rev(lyrics::lyrics_summary_touched(song));
  lyrics::schedule_lyrics_library_save();
  broadcast();
  Json reply{{"ok", true}, {"lyrics", std::move(output)}, {"song", std::move(song)}, {"pageCount", page_count}};
  reply.update(stats);
  handler._json(reply);
}

}  // namespace

void _handle_presentation_import(Handler& handler, const std::string& kind) {
  const std::string conflict_policy = handler.header_value("X-Corvale-Conflict-Policy");
  std::optional<GalleryFormat> format = _gallery_format(kind);
  if (!format) return _refuse_gallery_import(handler, 400, "未知演示文稿格式");
  gallery::PdfPassword password;
  if (kind == "pdf") {
    password = gallery::_decode_pdf_password(handler.header("X-Corvale-PDF-Password"));
    if (!password.error.empty()) return _refuse_gallery_import(handler, 400, password.error);
  }
  // The platform name can be used in the message because this test fails only when it is not null.
  if (!_converts_here(*format))
    return _refuse_gallery_import(handler, 404, std::string("仅 ") + format->platform + " 支持导入 " + format->label);
  if (performance_protection_on()) return _refuse_gallery_import(handler, 423, "演出保护已开启");
  // Does not wait: a second import is answered with 409 at once. The lock is declared before the
  // session, so the session ends first, and its clean-up still runs under the lock.
  std::unique_lock import_lock(PRESENTATION_IMPORT_LOCK, std::try_to_lock);
  if (!import_lock.owns_lock()) return _refuse_gallery_import(handler, 409, format->busy_error);

  // Must follow the lock, because the constructor clears the shared cancel flag. Created earlier,
  // a request about to be refused would wipe out the cancellation of the running import.
  PresentationImportSession session(handler);
  auto upload = session.read_upload(format->suffix);
  if (!upload)
    return _refuse_gallery_import(handler, 400,
                                  std::string(format->label) + " 文件为空或超过 " + handler._lyrics_import_source_limit_label());
  QueryParams query = handler._query_params();
  Json name = query.contains("name") ? Json(query["name"]) : Json();
  lyrics::ImportSnapshot before;
  gallery::PresentationImportResult imported;
  if (kind == "pdf") imported = gallery::import_pdf_gallery(upload->string(), name, password.password, conflict_policy);
  else if (kind == "pptx") imported = gallery::import_pptx_gallery(upload->string(), name, conflict_policy);
  else imported = gallery::import_keynote_gallery(upload->string(), name, conflict_policy);

  // "passwordRequired" is added only for the two password refusals of a PDF, so that the console
  // can tell them from other errors.
  if (!imported.error.empty()) {
    Json reply{{"ok", false}, {"error", imported.error}};
    if (kind == "pdf" && is_pdf_password_refusal(imported.error)) reply["passwordRequired"] = true;
    return handler._json(reply, imported.status);
  }
  Json result = imported.result.value_or(Json::object());
  // Nothing was stored in these two cases, so the reply passes the importer's fields on and leaves
  // out the commit, the revision and the broadcast.
  if (truthy(member(result, "requiresChoice")) || truthy(member(result, "skipped"))) {
    Json reply{{"ok", true}};
    reply.update(result);
    return handler._json(reply);
  }
  if (std::optional<std::string> failure = before.commit()) return _refuse_gallery_import(handler, 500, *failure);
  _answer_stored_gallery(handler, std::move(result), imported.count);
}

}  // namespace corvale::web
