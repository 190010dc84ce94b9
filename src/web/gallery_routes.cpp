/*
 * Serves three POST endpoints that change stored galleries and their pictures. The gallery
 * endpoint works through one large body in stages: it scans the fields, settles which song to
 * write to, decodes the pictures within the limits, saves, commits, and only then tells the rest
 * of the program. The action endpoint changes a single picture of an existing gallery and ends in
 * the same announcing step, so displays, meeting flows, revision, autosave and pages follow both
 * kinds of change. The cleanup endpoint only reports its result and announces nothing.
 */
#include "web/gallery_routes.h"

#include <mutex>

#include "common/errors.h"
#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "flow/meeting_flow_song_sync.h"
#include "gallery/gallery_body.h"
#include "gallery/gallery_image_actions.h"
#include "gallery/gallery_save.h"
#include "gallery/presentation_target.h"
#include "lyrics/import_commit.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_search.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/media_cleanup.h"
#include "lyrics/media_input.h"
#include "web/lyrics_route_support.h"
#include "web/presentation_import_session.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

const char* const _GALLERY_COUNTS[] = {"duplicateCount", "replacedCount", "renamedCount", "skippedCount",
                                       "protectedCount"};

// After a stored gallery or picture action: the displays, the meeting flows, the revision (which
// drops undo and redo), the autosave and every page.
Json _gallery_saved_locked_out(const Json& saved, bool preserve_projection) {
  Json output = lyrics_routes::sync_output(preserve_projection);
  // The ids and the name come from the stored record, not from the request: a request that creates
  // a gallery carries no songId, and the resolved target may have given it another name.
  flow::meeting_flow_update_song(value_text(member(saved, "playlistId")), value_text(member(saved, "id")),
                                 value_text(member(saved, "name")), false, true);
  lyrics::bump_lyrics_rev(lyrics::lyrics_summary_touched(saved));
  lyrics::schedule_lyrics_library_save();
  broadcast();
  return output;
}

// Checks run from cheap to costly: body form, protection, target, picture count, then decoding.
// Pictures gather in a local list, and the save is called only once every one of them was
// accepted.
void _gallery_route(Handler& handler) {
  std::optional<BodyPieces> body = handler._read_body_pieces(handler._lyrics_import_json_limit());
  gallery::GalleryBodyScan scan;
  if (body) scan = gallery::scan_gallery_body(*body, lyrics_media_package_keys());
  if (!body || !scan.object) return lyrics_routes::reply_error(handler, 400, "请求体必须是 JSON 对象");
  if (performance_protection_on()) return lyrics_routes::reply_error(handler, 423, "演出保护已开启");

  const Json& fields = scan.fields;
  Json song_id = member(fields, "songId");
  Json name = member(fields, "name");
  bool replace_type = false;
  // Stays empty when the request names a song itself; whether it is set decides at the end if the
  // conflict counts join the reply.
  std::optional<Json> target;
  if (lyrics::lyrics_request_text(song_id).empty()) {
    Json policy = fields.contains("conflictPolicy") ? fields["conflictPolicy"] : Json("");
    gallery::PresentationTarget resolved = gallery::_resolve_presentation_gallery_target(name, policy);
    if (!resolved.target) return lyrics_routes::reply_error(handler, 400, resolved.error);
    // A name conflict that needs the user's choice, or a skipped gallery, is a normal answer: ok
    // is true, the target's fields are merged in, and the route ends before any picture is
    // decoded.
    if (truthy(member(*resolved.target, "requiresChoice")) || truthy(member(*resolved.target, "skipped"))) {
      Json reply{{"ok", true}};
      reply.update(*resolved.target);
      return handler._json(reply);
    }
    song_id = member(*resolved.target, "songId");
    name = member(*resolved.target, "name");
    replace_type = member(*resolved.target, "replaceType") == Json(true);
    // Moved last, because the three reads above still need the target in place.
    target = std::move(resolved.target);
  }

  const LyricsMediaLimits limits = handler._lyrics_media_limits();
  // Counted on the scanned settings, before any picture is decoded. With a limit of 20, 20 entries
  // pass and 21 are refused.
  if (!scan.items_array || scan.item_settings.size() > static_cast<std::size_t>(limits.images))
    return lyrics_routes::reply_error(handler, 400, "一次最多选择 " + std::to_string(limits.images) + " 张图片");
  std::vector<gallery::NewGalleryImage> images;
  std::optional<std::string> refusal;
  std::int64_t total = 0;
  // The callback cannot reply for the route, so it leaves its reason in refusal and returns false;
  // the 400 is sent after the visit. Messages count from one: index 0 is reported as picture 1.
  gallery::visit_gallery_images(*body, scan, [&](std::size_t index, const std::optional<std::string>& data) {
    const Json& settings = scan.item_settings[index];
    if (!settings.is_object()) {
      refusal = "第 " + std::to_string(index + 1) + " 张图片数据无效";
      return false;
    }
    std::string bytes;
    try {
      bytes = lyrics::decode_lyrics_media_image(data ? Json(*data) : Json(), limits.image);
    } catch (const ValueError& refused) {
      refusal = refused.what();
      return false;
    }
    // Counts decoded bytes, not the longer text in the body. The sum is tested before the picture
    // is kept; a sum equal to the limit still passes.
    total += static_cast<std::int64_t>(bytes.size());
    if (total > limits.total) {
      refusal = "本次图片总大小不能超过 " + gallery::_lyrics_media_limit_label(limits.total_mb);
      return false;
    }
    images.emplace_back(std::move(bytes), settings);
    return true;
  });
  if (refusal) return lyrics_routes::reply_error(handler, 400, *refusal);

  const Json& media = member(fields, "media");
  // Absent or null settings are accepted; any other value that is not an object is refused.
  if (!media.is_null() && !media.is_object()) return lyrics_routes::reply_error(handler, 400, "缺少图集设置");
  if (media.is_object() && media.contains("images")) {
    const Json& kept = media["images"];
    if (!kept.is_array()) return lyrics_routes::reply_error(handler, 400, "至少需要一张图片");
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (!kept[i].is_object())
        return lyrics_routes::reply_error(handler, 400, "第 " + std::to_string(i + 1) + " 张图片数据无效");
  }
  // Only a JSON true counts. The flag acts twice: the save does not select the new pictures, and
  // the display output is built with the projection preserved.
  const bool preserve_projection = member(fields, "preserveProjection") == Json(true);
  gallery::GallerySaveOptions options;
  options.replace_type = replace_type;
  options.limits = limits;
  options.select_new = !preserve_projection;
  // Must be constructed before the save, since it stands for the state that the save is about to
  // change. A failed commit answers 500 before displays, flows or pages hear of the gallery.
  lyrics::ImportSnapshot before;
  gallery::GallerySaveResult saved = gallery::save_lyrics_gallery(song_id, name, media, std::move(images), options);
  if (!saved.gallery) return lyrics_routes::reply_error(handler, saved.status, saved.error);
  if (std::optional<std::string> failure = before.commit()) return lyrics_routes::reply_error(handler, 500, *failure);
  Json output = _gallery_saved_locked_out(*saved.gallery, preserve_projection);
  Json reply{{"ok", true}, {"lyrics", std::move(output)}, {"song", *saved.gallery}};
  if (target)
    for (const char* key : _GALLERY_COUNTS) reply[key] = safe_int(member(*target, key), 0);
  handler._json(reply);
}

void _gallery_action_route(Handler& handler, const Json& body) {
  if (performance_protection_on()) return lyrics_routes::reply_error(handler, 423, "演出保护已开启");
  const std::string action = value_text(member(body, "action"));
  std::optional<std::string> image_data;
  // Only "replace" reads and decodes picture data; for other actions image_data stays empty, and
  // the update call judges the action name.
  if (action == "replace") {
    try {
      image_data = lyrics::decode_lyrics_media_image(member(body, "data"), handler._lyrics_media_limits().image);
    } catch (const ValueError& refused) {
      return lyrics_routes::reply_error(handler, 400, refused.what());
    }
  }
  gallery::GallerySaveResult saved = gallery::update_lyrics_gallery_image(
      member(body, "songId"), action, member(body, "imageIndex"), image_data, member(body, "label"),
      member(body, "targetIndex"));
  if (!saved.gallery) return lyrics_routes::reply_error(handler, saved.status, saved.error);
  Json output = _gallery_saved_locked_out(*saved.gallery, false);
  handler._json(Json{{"ok", true}, {"lyrics", std::move(output)}, {"song", *saved.gallery}});
}

void _media_cleanup_route(Handler& handler, const Json& body) {
  // Anything but a JSON true, including a missing field, counts as not confirmed.
  lyrics::LyricsMediaCleanupResult result = lyrics::cleanup_unused_lyrics_media(member(body, "confirm") == Json(true));
  Json reply{{"ok", true}};
  reply.update(result.to_json());
  handler._json(reply);
}

}  // namespace

// The gallery route is registered without the JSON wrapper because it reads its own body in pieces
// under a larger limit; the other two receive a parsed body.
void register_gallery_routes() {
  register_post_route("/api/lyrics/gallery",
                      [](Handler& handler, const std::string&, const Json&) { _gallery_route(handler); });
  lyrics_routes::register_json_route("/api/lyrics/gallery/action", _gallery_action_route);
  lyrics_routes::register_json_route("/api/lyrics/media-cleanup", _media_cleanup_route);
}

}  // namespace corvale::web
