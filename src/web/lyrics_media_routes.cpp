/*
 * Serves the stored lyrics images and lets the console replace or clear the background images and
 * the sermon logo. GET requests look up an image file, read it up to a size limit and send it with
 * its content type. POST requests decode the upload first, then change the files under
 * SAVE_IO_LOCK, and only then copy the new revisions into STATE under STATE_LOCK. After that they
 * mark the lyrics revision, broadcast and reply, so displays hear of an image once its file is in
 * place.
 */
#include "web/lyrics_media_routes.h"

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/errors.h"
#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/appearance_images.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/media_input.h"
#include "lyrics/media_store.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

// At most limit + 1 bytes, so an oversized file is recognised without reading it whole. The file is
// read from the descriptor that the containment rule opened: what the lookup saw cannot be
// swapped for a link in between.
std::optional<std::string> _read_bounded(const std::string& path, std::int64_t limit) {
  FileInside file = lyrics::open_instance_file(path);
  // A file that cannot be opened and one that fails while being read give the same empty result,
  // which the caller answers with 404.
  if (!file) return std::nullopt;
  try {
    return file.read(static_cast<std::size_t>(limit + 1));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void _serve_image(Handler& handler, const std::optional<lyrics::ImageFile>& image, std::int64_t limit,
                  const QueryParams& params) {
  std::optional<std::string> bytes;
  if (image) bytes = _read_bounded(image->path, limit);
  if (!bytes) return handler._send(404, "not found", TEXT_CONTENT_TYPE);
  // The one extra byte shows the excess: a file of exactly limit bytes is sent, while any longer
  // one arrives as limit + 1 bytes and is refused.
  if (static_cast<std::int64_t>(bytes->size()) > limit) return handler._send(413, "image too large", TEXT_CONTENT_TYPE);
  // The v parameter is passed on as text, or as null when the URL has none.
  auto version = params.find("v");
  handler._send_image_response(*bytes, image->content_type, version == params.end() ? Json(nullptr) : Json(version->second));
}

// Null stands for a missing parameter, so the lookups take it in the same Json form as a field of
// a request body.
Json _media_query_value(const QueryParams& params, const char* name) {
  auto found = params.find(name);
  return found == params.end() ? Json(nullptr) : Json(found->second);
}

void _refuse_media_request(Handler& handler, int status, const std::string& message) {
  handler._json(Json{{"ok", false}, {"error", message}}, status);
}

// A body without an action counts as an upload; an unknown action is kept and refused by the
// route.
std::string _action(const Json& body) { return value_text(member(body, "action"), "upload"); }

// Runs one file change under SAVE_IO_LOCK: a ValueError answers 400 with its message; a disk failure
// brings STATE back in line with the files (broadcasting when that changed it) and answers 500 with
// `failure`. Returns whether the change succeeded.
template <class Change, class Refresh>
bool _change_files(Handler& handler, Change change, Refresh refresh, const std::string& failure) {
  try {
    // The guard lives inside the try block, so the lock is already released when a handler below
    // sends its answer or the refresh runs.
    std::lock_guard guard(SAVE_IO_LOCK);
    change();
    return true;
  } catch (const ValueError& error) {
    _refuse_media_request(handler, 400, error.what());
    // The response has been sent by now, so a caller that gets false must return without replying
    // again.
    return false;
  } catch (const std::system_error&) {
  }
  // Disk failures fall through to here. The files may be partly changed, so STATE is refreshed
  // from them before the 500 goes out.
  if (refresh()) broadcast();
  _refuse_media_request(handler, 500, failure);
  return false;
}

void _background_route(Handler& handler, const std::string&, const Json& body) {
  std::string action = _action(body);
  std::int64_t slot = safe_int(member(body, "slot"), 0);
  // Slots count from 1. A missing slot reads as 0 and is refused here, before the action is looked
  // at or any file touched.
  if (slot < 1 || slot > LYRICS_BACKGROUND_IMAGE_SLOTS) return _refuse_media_request(handler, 400, "背景图片位置无效");
  if (action == "clear") {
    if (!_change_files(handler, [&] { lyrics::clear_lyrics_background_image(slot); }, lyrics::refresh_lyrics_background_state,
                       "清除背景图片失败"))
      return;
  } else if (action == "upload") {
    std::string bytes;
    try {
      // Decoded before SAVE_IO_LOCK is taken, so malformed or oversized data is refused without
      // holding up other saves.
      bytes = lyrics::_decode_image_data_url(member(body, "data"), MAX_LYRICS_BACKGROUND_IMAGE, "背景图片数据无效",
                                             "背景图片不能超过 8 MB");
    } catch (const ValueError& error) {
      return _refuse_media_request(handler, 400, error.what());
    }
    if (!_change_files(handler, [&] { lyrics::save_lyrics_background_image(slot, bytes); }, lyrics::refresh_lyrics_background_state,
                       "保存背景图片失败"))
      return;
  } else {
    return _refuse_media_request(handler, 400, "背景图片操作无效");
  }
  // Read after the file change has succeeded, so STATE and the reply carry the revisions of the
  // new files.
  Json revisions = lyrics::lyrics_background_image_revisions();
  int active = 0;
  {
    std::lock_guard guard(STATE_LOCK);
    STATE["lyricsBgImages"] = revisions;
    // Runs in the same locked block, after the new revisions are in STATE, so no other holder of
    // STATE_LOCK sees them with a slot not yet normalised. The reply reports the resulting slot.
    active = lyrics::_normalize_lyrics_background_slot_locked(false);
  }
  lyrics::touch_lyrics_rev(LyricsTouched::nothing());
  broadcast();
  handler._json(Json{{"ok", true}, {"lyricsBgImages", revisions}, {"lyricsBgImageSlot", active}});
}

// Follows the same path as the background route, but there is a single logo: no slot to check and
// one revision number to publish.
void _sermon_logo_route(Handler& handler, const std::string&, const Json& body) {
  std::string action = _action(body);
  if (action == "clear") {
    if (!_change_files(handler, [] { lyrics::clear_sermon_logo(); }, lyrics::refresh_sermon_logo_state, "清除讲章 LOGO 失败")) return;
  } else if (action == "upload") {
    std::string bytes;
    try {
      bytes = lyrics::_decode_image_data_url(member(body, "data"), MAX_SERMON_LOGO_IMAGE, "讲章 LOGO 数据无效",
                                             "讲章 LOGO 不能超过 2 MB");
    } catch (const ValueError& error) {
      return _refuse_media_request(handler, 400, error.what());
    }
    if (!_change_files(handler, [&] { lyrics::save_sermon_logo(bytes); }, lyrics::refresh_sermon_logo_state, "保存讲章 LOGO 失败"))
      return;
  } else {
    return _refuse_media_request(handler, 400, "讲章 LOGO 操作无效");
  }
  std::int64_t revision = lyrics::sermon_logo_revision();
  {
    std::lock_guard guard(STATE_LOCK);
    STATE["sermonLogoRevision"] = revision;
  }
  lyrics::touch_lyrics_rev(LyricsTouched::nothing());
  broadcast();
  handler._json(Json{{"ok", true}, {"sermonLogoRevision", revision}});
}

}  // namespace

void register_lyrics_media_routes() {
  register_get_route("/api/lyrics/background-image", [](Handler& handler, const QueryParams& params) {
    std::int64_t slot = safe_int(_media_query_value(params, "slot"), 0);
    // The same range as in the POST route; a missing or unreadable slot becomes 0 and gets a 400,
    // not a 404.
    if (slot < 1 || slot > LYRICS_BACKGROUND_IMAGE_SLOTS) return handler._send(400, "invalid image slot", TEXT_CONTENT_TYPE);
    _serve_image(handler, lyrics::lyrics_background_image_info(slot), MAX_LYRICS_BACKGROUND_IMAGE, params);
  });
  register_get_route("/api/lyrics/media-image", [](Handler& handler, const QueryParams& params) {
    // An id that leads to no image gives an empty result, which _serve_image answers with 404.
    _serve_image(handler, lyrics::lyrics_media_image_info(_media_query_value(params, "id")), MAX_LYRICS_MEDIA_IMAGE, params);
  });
  register_get_route("/api/lyrics/sermon-logo", [](Handler& handler, const QueryParams& params) {
    _serve_image(handler, lyrics::sermon_logo_info(), MAX_SERMON_LOGO_IMAGE, params);
  });
  register_post_route("/api/lyrics/background-image", _background_route);
  register_post_route("/api/lyrics/sermon-logo", _sermon_logo_route);
}

}  // namespace corvale::web
