/*
 * Creates a gallery or updates one in stages. A first section under LYRICS_LOCK refuses requests
 * that cannot succeed, then the limits and the picture records are checked before a file is
 * written. The images are stored under SAVE_IO_LOCK, without LYRICS_LOCK being taken here for that
 * step. A second section under LYRICS_LOCK looks the item up again and changes the list, because
 * the item may have gone or been locked in between.
 */
#include "gallery/gallery_save.h"

#include <mutex>
#include <system_error>

#include "common/errors.h"
#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "gallery/presentation_target.h"
#include "lyrics/appearance_images.h"
#include "lyrics/conflict_policies.h"
#include "lyrics/library_state.h"
#include "lyrics/media_records.h"
#include "lyrics/media_store.h"
#include "store/setting_normalizers.h"

namespace corvale::gallery {

namespace {

GallerySaveResult _gallery_refusal(std::string error, int status) { return {std::nullopt, std::move(error), status}; }

// An empty key returns null, which the save treats as a new gallery. The pointer leads into
// `songs`, so it must not outlive the lock or a change to the list's size.
Json* _gallery_item_locked(Json& songs, const std::string& key) {
  if (key.empty()) return nullptr;
  for (Json& song : songs)
    if (song.is_object() && lyrics::lyrics_id_text(member(song, "id")) == key) return &song;
  return nullptr;
}

// Erases the whole encoded character at a time, since removing a single byte would leave broken
// UTF-8. The loop also handles repeats.
std::string _without_leading_de(std::string message) {
  while (starts_with(message, "的")) message.erase(0, std::string_view("的").size());
  return message;
}

std::int64_t _stored_size(const Json& image) {
  auto file = lyrics::lyrics_media_image_info(member(image, "mediaId"));
  // A missing file counts as 0 bytes towards the total; whether it may be missing is decided later
  // by allow_missing.
  if (!file) return 0;
  auto status = lyrics::instance_file_status(file->path);
  return status ? static_cast<std::int64_t>(status->st_size) : 0;
}

// The fields of a new gallery item, in their stored order.
Json _new_lyrics_gallery_item(const std::string& id, const std::string& name, const Json& media) {
  return Json{{"id", id},
              {"type", "image"},
              {"name", name},
              {"lines", Json::array()},
              {"tree", Json{{"type", "root"}, {"children", Json::array()}}},
              {"outputLineCount", 0},
              {"linesPerPage", 1},
              {"columns", "auto"},
              {"font", DEFAULT_LYRICS_FONT},
              {"fontCustomized", false},
              {"scrollMode", false},
              {"scrollSpeed", DEFAULT_SCROLL_SPEED},
              {"locked", false},
              {"media", media}};
}

}  // namespace

GallerySaveResult save_lyrics_gallery(const Json& song_id, const Json& name, const Json& raw_media,
                                      std::vector<NewGalleryImage> new_images, const GallerySaveOptions& options) {
  const LyricsMediaLimits limits = options.limits.value_or(LYRICS_MEDIA_LOCAL_LIMITS);
  const std::string clean_name = cut_code_points(trim(value_text(name)), MAX_GALLERY_NAME_LENGTH);
  if (clean_name.empty()) return _gallery_refusal("请输入图集名称", 400);
  const std::string key = lyrics::lyrics_request_text(song_id);
  // A request with an id must find its item: an unknown id is refused with 404 and does not create
  // a gallery.
  const bool editing = !key.empty();
  const std::string name_key = store::norm_lyrics_song_name(Json(clean_name));

  {
    std::lock_guard guard(LYRICS_LOCK);
    Json& songs = lyrics_songs();
    Json* existing = _gallery_item_locked(songs, key);
    if (editing && !existing) return _gallery_refusal("找不到要编辑的图集", 404);
    if (editing && member(*existing, "type") != "image" && !options.replace_type)
      return _gallery_refusal("找不到要编辑的图集", 404);
    if (existing && lyrics::_lyrics_song_readonly(*existing)) return _gallery_refusal("项目已锁定，请先解锁", 423);
    // The limit concerns new items alone, so a full list can still be edited.
    if (!editing && songs.size() >= static_cast<std::size_t>(MAX_LYRIC_SONGS))
      return _gallery_refusal("歌单不能超过 " + std::to_string(MAX_LYRIC_SONGS) + " 项", 400);
    // The edited item is skipped by address, so a gallery can be saved under its own name. For a
    // new gallery `existing` is null and all songs are compared, by normalized name.
    for (const Json& song : songs)
      if (&song != existing && lyrics::_lyrics_song_key(song) == name_key)
        return _gallery_refusal("歌单中已有同名内容，请修改名称后再保存", 400);
  }

  Json existing_images = Json::array();
  if (raw_media.is_object() && member(raw_media, "images").is_array()) existing_images = raw_media["images"];
  if (existing_images.size() + new_images.size() > static_cast<std::size_t>(limits.images))
    return _gallery_refusal("每组最多只能包含 " + std::to_string(limits.images) + " 张图片", 400);
  // The total is checked when images are being added, so reordering or removing is not refused for
  // size. New bytes are summed first, and the file lookups stop as soon as the limit is passed.
  if (!new_images.empty()) {
    const std::string too_large = "图集图片总大小不能超过 " + _lyrics_media_limit_label(limits.total_mb);
    std::int64_t total_size = 0;
    for (const auto& image : new_images) total_size += static_cast<std::int64_t>(image.first.size());
    if (total_size > limits.total) return _gallery_refusal(too_large, 400);
    for (const Json& image : existing_images) {
      total_size += _stored_size(image);
      if (total_size > limits.total) return _gallery_refusal(too_large, 400);
    }
  }

  Json candidate = existing_images;
  // A trial run: the ids are computed from the bytes and the revision is a placeholder 0, so that
  // the normalizer can refuse bad settings before any image is written. The candidate list is not
  // stored.
  for (const auto& [bytes, settings] : new_images) {
    Json record = settings.is_object() ? settings : Json::object();
    record["mediaId"] = lyrics::lyrics_media_content_id(bytes);
    record["revision"] = 0;
    candidate.push_back(std::move(record));
  }
  lyrics::LyricsMediaCheck checked = lyrics::_normalize_lyrics_image_media(Json{{"images", candidate}});
  if (!checked.error.empty()) return _gallery_refusal(_without_leading_de(checked.error), 400);

  Json saved_images = Json::array();
  try {
    std::lock_guard guard(SAVE_IO_LOCK);
    for (const auto& [bytes, settings] : new_images) {
      lyrics::StoredLyricsMedia stored = lyrics::save_lyrics_media_image(bytes);
      Json record = settings.is_object() ? settings : Json::object();
      // The stored id and revision replace any that came with the settings, so a caller cannot
      // point new bytes at another file.
      record["mediaId"] = stored.id;
      record["revision"] = stored.revision;
      saved_images.push_back(std::move(record));
    }
  } catch (const ValueError& refused) {
    return _gallery_refusal(refused.what(), 400);
  } catch (const std::system_error&) {
    return _gallery_refusal("保存图片失败", 500);
  }
  Json all_images = existing_images;
  for (auto& image : saved_images) all_images.push_back(std::move(image));
  if (!options.allow_missing)
    for (const Json& image : all_images)
      if (!lyrics::lyrics_media_image_info(member(image, "mediaId"))) return _gallery_refusal("图片文件不存在，请重新选择", 400);
  // The check is repeated because the records now carry the revisions of the stored files. Its
  // normalized result, not the raw list, goes into the item.
  lyrics::LyricsMediaCheck media = lyrics::_normalize_lyrics_image_media(Json{{"images", all_images}});
  if (!media.error.empty()) return _gallery_refusal(_without_leading_de(media.error), 400);

  bool items_first = false;
  if (!editing) {
    // CONFIG_LOCK is released at the end of this block, before LYRICS_LOCK is taken, so this
    // function does not nest the two. An edit keeps its place and needs no setting.
    std::lock_guard guard(CONFIG_LOCK);
    items_first = truthy(member(CONFIG, "lyricsNewItemsFirst"));
  }

  std::lock_guard guard(LYRICS_LOCK);
  Json& songs = lyrics_songs();
  // The pointer from the first section ended with its lock; using it here could reach an item that
  // was moved or removed since.
  Json* existing = _gallery_item_locked(songs, key);
  if (editing && !existing) return _gallery_refusal("找不到要编辑的图集", 404);
  if (existing && lyrics::_lyrics_song_readonly(*existing)) return _gallery_refusal("项目已锁定，请先解锁", 423);
  std::string id;
  // Turning another kind of item into a gallery rebuilds it from defaults under its old id, so
  // references to the id still hold while its former lines and font settings go.
  if (existing && member(*existing, "type") != "image" && options.replace_type) {
    id = lyrics::lyrics_id_text(member(*existing, "id"));
    *existing = _new_lyrics_gallery_item(id, clean_name, media.media);
  } else if (existing) {
    // An ordinary edit touches the name and the media, leaving the item's other fields alone.
    id = lyrics::lyrics_id_text(member(*existing, "id"));
    (*existing)["name"] = clean_name;
    (*existing)["media"] = media.media;
  } else {
    id = uuid4_hex();
    std::int64_t position =
        lyrics::_insert_new_lyrics_items_locked(Json::array({_new_lyrics_gallery_item(id, clean_name, media.media)}), items_first);
    // The insert reports where the item landed, which depends on items_first. Selecting it also
    // resets the page, as the old page number belonged to another item.
    if (options.select_new) {
      LYRICS["songIndex"] = position;
      LYRICS["pageIndex"] = 0;
    }
  }
  // The reply is built while LYRICS_LOCK is still held, because it reads the active playlist.
  Json gallery{{"id", id},
               {"name", clean_name},
               {"type", "image"},
               {"media", media.media},
               {"playlistId", member(lyrics::_active_lyrics_playlist_locked(), "id")}};
  return {std::move(gallery), {}, 200};
}

}  // namespace corvale::gallery
