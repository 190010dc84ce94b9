/*
 * Builds the output record of one library item: the page shown, the settings it is drawn with and
 * the full page list. A text item first has its settings clamped and written back, then its pages
 * are looked up, and the record is filled from both. A gallery skips the text steps and counts
 * each image as a page. For the selected item the clamped page is also stored in LYRICS, so
 * callers must hold the library's lock on that path.
 */
#include "projection/lyrics_output.h"

#include <algorithm>

#include "common/safe_int.h"
#include "core/records.h"
#include "lyrics/library_services.h"
#include "lyrics/library_state.h"
#include "lyrics/media_records.h"
#include "projection/lyrics_page_cache.h"
#include "store/setting_normalizers.h"

namespace corvale::projection {

namespace {

// With 4 pages, 9 gives 3 and -1 gives 0; an unreadable index gives 0. Having no pages returns
// early because total - 1 would put the upper bound below the lower one.
std::int64_t _clamped_page(const Json& page_index, std::int64_t total) {
  if (total <= 0) return 0;
  return std::clamp<std::int64_t>(safe_int(page_index, 0), 0, total - 1);
}

// The item and where the output stands: the keys both forms share, in their order.
void _add_position(Json& output, const Json& song, std::int64_t song_index, std::int64_t song_count, std::int64_t page,
                   std::int64_t total) {
  output["songId"] = song["id"];
  output["songName"] = song["name"];
  output["songIndex"] = song_index;
  output["songCount"] = song_count;
  output["pageIndex"] = page;
  output["totalPages"] = total;
}

// Font, lines, columns and scroll settings of a text item, clamped and written back.
void _normalize_text_item_settings(Json& song, const Json& default_font) {
  // The item's own font comes first, then the default handed in, then the built-in constant.
  std::int64_t font = safe_int(member(song, "font")).value_or(safe_int(default_font, DEFAULT_LYRICS_FONT));
  font = std::clamp<std::int64_t>(font, LYRICS_DEFAULT_FONT_MIN, LYRICS_DEFAULT_FONT_MAX);
  // Rounds to the nearest ten, halves upward: 84 becomes 80 and 85 becomes 90.
  song["font"] = (font + 5) / 10 * 10;
  song["linesPerPage"] = lyrics::lyrics_song_lines_per_page(song);
  song["columns"] = store::norm_lyrics_columns(song.contains("columns") ? song["columns"] : Json(DEFAULT_LYRICS_COLUMNS));
  song["scrollMode"] = truthy(member(song, "scrollMode"));
  song["scrollSpeed"] = lyrics_scroll_speed(member(song, "scrollSpeed"));
}

// The song must have been through _normalize_text_item_settings, because its settings are read
// here without fallbacks.
Json _text_output(const Json& song, std::int64_t song_index, std::int64_t song_count, const Json& page_index,
                  const LyricsItemPages& cut) {
  // The pages belong to `cut`; references into them are used only during this call, and the output
  // receives copies.
  const Json& audience_pages = cut.audience->pages;
  std::int64_t total = static_cast<std::int64_t>(audience_pages.size());
  std::int64_t page = _clamped_page(page_index, total);
  // An item without pages is shown as this empty object, which yields no items and false flags. It
  // is static so that `shown` can refer to it without copying a page.
  static const Json no_page = Json::object();
  const Json& shown = total > 0 ? audience_pages[static_cast<std::size_t>(page)] : no_page;
  const Json& items = member(shown, "items");
  Json output;
  _add_position(output, song, song_index, song_count, page, total);
  output["linesPerPage"] = song["linesPerPage"];
  output["columns"] = song["columns"];
  output["font"] = song["font"];
  output["items"] = items.is_array() ? items : Json::array();
  output["chorus"] = truthy(member(shown, "chorus"));
  output["sermon"] = truthy(member(shown, "sermon"));
  output["pages"] = audience_pages;
  output["fitItems"] = cut.audience->fit_items;
  output["scrollMode"] = song["scrollMode"];
  output["scrollSpeed"] = song["scrollSpeed"];
  output["hasChorus"] = cut.audience->has_chorus;
  return output;
}

// Each image is one page, and the text fields are filled with neutral values so that readers find
// the same keys as in a text output. The "contentType" key is set only here and tells the two
// forms apart. Only the columns are written back to the item.
Json _gallery_output(Json& song, std::int64_t song_index, std::int64_t song_count, const Json& page_index,
                     const Json& default_font) {
  Json media = lyrics::_lyrics_public_media(member(song, "media"));
  Json images = member(media, "images").is_array() ? member(media, "images") : Json::array();
  std::int64_t total = static_cast<std::int64_t>(images.size());
  std::int64_t page = _clamped_page(page_index, total);
  song["columns"] = store::norm_lyrics_columns(song.contains("columns") ? song["columns"] : Json("auto"));
  Json output;
  output["contentType"] = "image";
  _add_position(output, song, song_index, song_count, page, total);
  output["linesPerPage"] = 1;
  output["columns"] = song["columns"];
  // The default font is used here; a font stored on the gallery item plays no part.
  output["font"] = store::norm_lyrics_default_font(default_font);
  output["items"] = Json::array();
  output["pages"] = Json::array();
  output["fitItems"] = Json::array();
  output["chorus"] = false;
  output["sermon"] = false;
  output["scrollMode"] = false;
  output["scrollSpeed"] = DEFAULT_SCROLL_SPEED;
  output["hasChorus"] = false;
  // The current image must be copied out before the list is moved into the output on the next
  // statement. A gallery without images gives an empty object.
  output["media"] = total > 0 ? images[static_cast<std::size_t>(page)] : Json::object();
  output["mediaImages"] = std::move(images);
  return output;
}

}  // namespace

// 0 becomes 1 and 9 becomes 5; a missing or unreadable speed becomes the default.
std::int64_t lyrics_scroll_speed(const Json& value) { return std::clamp<std::int64_t>(safe_int(value, DEFAULT_SCROLL_SPEED), 1, 5); }

Json _lyrics_song_output(Json& song, std::int64_t song_index, std::int64_t song_count, const Json& page_index,
                         const Json& default_font) {
  // Has to come before the pages are looked up, since the lookup is handed the song with its
  // settings already clamped.
  _normalize_text_item_settings(song, default_font);
  return _text_output(song, song_index, song_count, page_index, lyrics_item_pages_locked(song));
}

// Differs from the overload above only in where the pages come from: the caches handed in by the
// caller.
Json _lyrics_song_output(Json& song, std::int64_t song_index, std::int64_t song_count, const Json& page_index,
                         const Json& default_font, lyrics::LyricsPageCaches& caches) {
  _normalize_text_item_settings(song, default_font);
  return _text_output(song, song_index, song_count, page_index, lyrics_item_pages(song, caches));
}

// Only galleries are singled out, so a divider would be treated as text; lyrics_view leaves
// dividers out before it calls this for a prepared item.
Json _lyrics_item_output_locked(Json& song, std::int64_t song_index, std::int64_t song_count, const Json& page_index,
                                const Json& default_font) {
  if (lyrics::lyrics_is_gallery(song)) return _gallery_output(song, song_index, song_count, page_index, default_font);
  return _lyrics_song_output(song, song_index, song_count, page_index, default_font);
}

// Gives null when nothing is selected. The selected song is reached through a pointer, and its
// index is read without a check, so the selection must supply both together.
Json _lyrics_current_locked(const Json& default_font) {
  lyrics::SelectedLyricsSong selected = lyrics::_lyrics_selected_song_locked();
  if (!selected.song) return nullptr;
  Json& songs = lyrics_songs();
  Json output = _lyrics_item_output_locked(*selected.song, static_cast<std::int64_t>(*selected.index),
                                           static_cast<std::int64_t>(songs.size()), member(LYRICS, "pageIndex"), default_font);
  // Stores the page really shown: if the index was 9 and the item now has 4 pages, 3 is kept and
  // later calls start from there.
  LYRICS["pageIndex"] = output["pageIndex"];
  return output;
}

}  // namespace corvale::projection
