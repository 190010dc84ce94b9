/*
 * Finds the gallery by id, applies one action to a copy of its picture list and hands that copy to
 * save_lyrics_gallery. A refused action returns before the save, so the stored list stays as it
 * was. LYRICS_LOCK is held from the lookup to the page update, and the save takes it again on the
 * same thread, so it has to be a recursive lock.
 */
#include "gallery/gallery_image_actions.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/errors.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "gallery/presentation_target.h"
#include "lyrics/library_state.h"
#include "lyrics/media_store.h"

namespace corvale::gallery {

namespace {

GallerySaveResult _action_refusal(std::string error, int status) { return {std::nullopt, std::move(error), status}; }

// An index as a whole number (a text of digits with blanks around it counts; 2.5, 2.0 and true do not).
std::optional<std::int64_t> _picture_index(const Json& value) {
  if (value.is_boolean() || value.is_number_float()) return std::nullopt;
  return safe_int(value);
}

// Where a shown picture goes when the picture at `from` moves to `to`.
std::int64_t _page_after_move(std::int64_t page, std::int64_t from, std::int64_t to) {
  // Moving picture 1 to 3 shifts pictures 2 and 3 down by one, so a shown page 2 becomes 1. Moving
  // 3 to 1 shifts 1 and 2 up, so page 1 becomes 2. Pages outside the moved range keep their
  // number.
  if (page == from) return to;
  if (from < page && page <= to) return page - 1;
  if (to <= page && page < from) return page + 1;
  return page;
}

}  // namespace

GallerySaveResult update_lyrics_gallery_image(const Json& song_id, const std::string& action, const Json& index_value,
                                              const std::optional<std::string>& image_data, const Json& label,
                                              const Json& target_index) {
  const std::string key = lyrics::lyrics_request_text(song_id);
  const std::optional<std::int64_t> index = _picture_index(index_value);

  std::lock_guard guard(LYRICS_LOCK);
  Json& songs = lyrics_songs();
  Json* gallery = nullptr;
  // An empty key matches nothing, so an item without an id cannot be picked by a request without
  // one. The pointer stays usable while the lock is held and the list is not resized.
  for (Json& song : songs)
    if (!key.empty() && song.is_object() && lyrics::lyrics_id_text(member(song, "id")) == key && member(song, "type") == "image") {
      gallery = &song;
      break;
    }
  if (!gallery) return _action_refusal("找不到要编辑的图集", 404);
  if (lyrics::_lyrics_song_readonly(*gallery)) return _action_refusal("项目已锁定，请先解锁", 423);
  const Json& media = member(*gallery, "media");
  Json images = media.is_object() && member(media, "images").is_array() ? media["images"] : Json::array();
  const auto n = static_cast<std::int64_t>(images.size());
  if (!index || *index < 0 || *index >= n) return _action_refusal("图片索引无效", 400);

  const std::int64_t active_index = safe_int(member(LYRICS, "songIndex"), -1);
  // The address comparison tells whether the shown item is this very gallery; the range checks
  // come first because songIndex may be -1 or past the end.
  const bool selected = active_index >= 0 && active_index < static_cast<std::int64_t>(songs.size()) &&
                        &songs[static_cast<std::size_t>(active_index)] == gallery;
  const std::int64_t current_page = std::max<std::int64_t>(0, safe_int(member(LYRICS, "pageIndex"), 0));
  std::int64_t next_page = current_page;

  std::optional<std::int64_t> destination;
  const bool named_move = action == "first" || action == "last" || action == "previous" || action == "next";
  // "previous" on the first picture gives -1 and "next" on the last gives n; the range check below
  // refuses both.
  if (action == "first") destination = 0;
  else if (action == "last") destination = n - 1;
  else if (action == "previous") destination = *index - 1;
  else if (action == "next") destination = *index + 1;
  else if (action == "move") destination = _picture_index(target_index);

  if (named_move || action == "move") {
    if (!destination || *destination < 0 || *destination >= n) return _action_refusal("目标图片索引无效", 400);
    Json picture = images[static_cast<std::size_t>(*index)];
    images.erase(static_cast<std::size_t>(*index));
    // The destination counts in the finished list. With A, B, C, D, moving 1 to 3 leaves A, C, D
    // after the erase, and inserting at 3 gives A, C, D, B.
    images.insert(images.begin() + *destination, std::move(picture));
    if (selected) next_page = _page_after_move(current_page, *index, *destination);
  } else if (action == "remove") {
    if (n <= 1) return _action_refusal("图集至少保留一张图片", 400);
    images.erase(static_cast<std::size_t>(*index));
    // A page after the removed picture moves down with it. Otherwise the page is capped at n - 2,
    // the new last index: removing picture 3 of four while it is shown gives page 2.
    if (selected) next_page = current_page > *index ? current_page - 1 : std::min(current_page, n - 2);
  } else if (action == "replace") {
    if (!image_data) return _action_refusal("缺少替换图片", 400);
    lyrics::StoredLyricsMedia stored;
    try {
      std::lock_guard io_guard(SAVE_IO_LOCK);
      stored = lyrics::save_lyrics_media_image(*image_data);
    } catch (const ValueError& refused) {
      return _action_refusal(refused.what(), 400);
    } catch (const std::system_error&) {
      return _action_refusal("保存图片失败", 500);
    }
    Json& picture = images[static_cast<std::size_t>(*index)];
    // Just the file reference changes, so the picture's other settings carry over to the new
    // image. An empty label keeps the old one.
    picture["mediaId"] = stored.id;
    picture["revision"] = stored.revision;
    std::string new_label = cut_code_points(trim(value_text(label)), MAX_GALLERY_NAME_LENGTH);
    if (!new_label.empty()) picture["label"] = new_label;
    else if (!picture.contains("label")) picture["label"] = "";
  } else {
    return _action_refusal("图集图片操作无效", 400);
  }

  GallerySaveOptions options;
  // Moving or removing works even when some image file is missing; a replacement requires the
  // files of all pictures to exist.
  options.allow_missing = action != "replace";
  GallerySaveResult saved = save_lyrics_gallery(Json(key), member(*gallery, "name"), Json{{"images", images}}, {}, options);
  // The page is written after the save succeeds, so a refused save leaves the page on the old
  // order.
  if (saved.gallery && selected) LYRICS["pageIndex"] = std::max<std::int64_t>(0, next_page);
  return saved;
}

}  // namespace corvale::gallery
