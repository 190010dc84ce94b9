/*
 * Builds the records of a playlist from a raw item list. _normalize_lyrics_songs walks the list
 * once and sends each item down a divider, gallery or text path; a text item is parsed, or takes
 * over a known parse, and is then checked and counted before its record is assembled. The first
 * refusal drops the records built so far, so the caller gets either one record per raw item in
 * input order or just a message. Known parses taken before a refusal stay taken.
 */
#include "lyrics/playlist_items.h"

#include <algorithm>

#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "store/setting_normalizers.h"
#include "lyrics/library_services.h"
#include "lyrics/lyrics_parse.h"
#include "lyrics/output_line_count.h"

namespace corvale::lyrics {

namespace {

bool _one_of_lines_choices(std::optional<std::int64_t> value) {
  return value && std::find(LYRICS_LINES_CHOICES.begin(), LYRICS_LINES_CHOICES.end(), *value) !=
                      LYRICS_LINES_CHOICES.end();
}

// A JSON integer (booleans and fractions excluded) from 0 to 120.
std::optional<std::int64_t> _sermon_wrap(const Json& value) {
  // Excludes true, 12.0 and "12": only a number written as an integer passes.
  if (!value.is_number_integer()) return std::nullopt;
  // Unsigned values are compared before the cast, because one beyond the signed range would change
  // its value: 18446744073709551615 would read as -1.
  if (value.is_number_unsigned()) {
    auto wrap = value.get<std::uint64_t>();
    if (wrap > static_cast<std::uint64_t>(MAX_LYRICS_SERMON_WRAP)) return std::nullopt;
    return static_cast<std::int64_t>(wrap);
  }
  auto wrap = value.get<std::int64_t>();
  if (wrap < 0 || wrap > MAX_LYRICS_SERMON_WRAP) return std::nullopt;
  return wrap;
}

// Reuse needs a matching id, a successful parse and identical lines; if one of them fails, the
// text is parsed normally. The entry is erased once its content is moved out, so a second raw item
// with the same id gets its own parse rather than an emptied one.
LyricsParseResult _parse_unless_known(const std::string& name, const Json& raw, const Json& raw_lines,
                                      KnownLyricsParses* known) {
  if (known) {
    auto found = known->find(lyrics_id_text(member(raw, "id")));
    if (found != known->end() && found->second.ok() && found->second.lines == raw_lines) {
      LyricsParseResult reused = std::move(found->second);
      known->erase(found);
      return reused;
    }
  }
  return _parse_lyrics_tree(name, raw_lines);
}

// An empty root node, a new object for every item.
Json _empty_lyrics_tree() { return Json{{"type", "root"}, {"children", Json::array()}}; }

}  // namespace

// Unlike gallery and text records, this one has no font, columns or scroll members.
Json lyrics_divider_record(const std::string& name, bool locked) {
  return Json{{"id", uuid4_hex()},        {"type", "divider"},        {"name", name},  {"lines", Json::array()},
              {"tree", _empty_lyrics_tree()}, {"outputLineCount", 0}, {"locked", locked}};
}

// Nothing is put between name and rest, so `rest` brings its own connecting word: "A" and "的字号无效"
// give "《A》的字号无效".
std::string lyrics_item_message(const std::string& name, std::string_view rest) {
  std::string message = "《" + name + "》";
  message += rest;
  return message;
}

// Checks lines per page and sermon wrap itself, but fills columns, font and scrolling with
// defaults whatever the raw item says. _read_playlist applies those from the raw item afterwards.
CheckedJson _normalize_lyrics_songs(const Json& raw_songs, const Json& default_font, KnownLyricsParses* known) {
  if (!raw_songs.is_array() || raw_songs.empty()) return refuse_checked("歌单为空");
  if (raw_songs.size() > static_cast<std::size_t>(MAX_LYRIC_SONGS))
    return refuse_checked("歌单不能超过 " + std::to_string(MAX_LYRIC_SONGS) + " 首");
  const int font = store::norm_lyrics_default_font(default_font);
  Json records = Json::array();
  std::int64_t total = 0;
  for (const Json& raw : raw_songs) {
    if (!raw.is_object()) return refuse_checked("歌曲数据格式错误");
    // Trimmed before the cut, so leading blanks do not use up the 160 code points.
    std::string name = cut_code_points(trim(value_text(member(raw, "name"), "未命名")), MAX_LYRICS_SONG_NAME);
    // Covers a name that is present but consists of blanks.
    if (name.empty()) name = "未命名";
    // A type other than divider or image, or none, falls through to the text path.
    const std::string type = to_lower(trim(value_text(member(raw, "type"))));

    if (type == "divider") {
      // A divider whose name ended up as the placeholder gets the divider label instead.
      records.push_back(lyrics_divider_record(name == "未命名" ? std::string(LYRICS_DIVIDER_NAME) : name,
                                               truthy(member(raw, "locked"))));
      continue;
    }

    if (type == "image") {
      LyricsMediaCheck media = check_image_media(member(raw, "media"));
      if (!media.error.empty() || media.media.is_null())
        return refuse_checked(lyrics_item_message(name, media.error));
      // Galleries add nothing to the running line total. No "locked" member is set here; the
      // playlist reader adds it.
      records.push_back(Json{{"id", uuid4_hex()},
                             {"type", "image"},
                             {"name", name},
                             {"lines", Json::array()},
                             {"tree", _empty_lyrics_tree()},
                             {"outputLineCount", 0},
                             {"linesPerPage", 1},
                             {"columns", "auto"},
                             {"font", font},
                             {"fontCustomized", false},
                             {"scrollMode", false},
                             {"scrollSpeed", DEFAULT_SCROLL_SPEED},
                             {"media", std::move(media.media)}});
      continue;
    }

    const Json& raw_lines = member(raw, "lines");
    if (!raw_lines.is_array()) return refuse_checked(lyrics_item_message(name, "缺少诗歌内容"));
    LyricsParseResult parsed = _parse_unless_known(name, raw, raw_lines, known);
    if (!parsed.error.empty()) return refuse_checked(parsed.error);

    std::optional<std::int64_t> lines_per_page =
        safe_int(raw.contains("linesPerPage") ? raw["linesPerPage"] : Json(DEFAULT_LYRICS_LINES));
    if (!_one_of_lines_choices(lines_per_page)) return refuse_checked(lyrics_item_message(name, "的每页行数无效"));

    // Checked for each text item, even where the value is not kept because the text is no sermon.
    std::optional<std::int64_t> wrap = _sermon_wrap(raw.contains("sermonWrapChars") ? raw["sermonWrapChars"] : Json(0));
    if (!wrap) return refuse_checked("每行字数须为 0–120 的整数");

    // Counted in place: a conditional between the tree's list and a new one would copy the list.
    static const Json no_children = Json::array();
    const Json& children = member(parsed.tree, "children");
    std::int64_t output_lines = _lyrics_output_line_count(children.is_array() ? children : no_children);
    if (output_lines > MAX_LYRIC_LINES_PER_SONG)
      return refuse_checked(lyrics_item_message(
          name, "复制后的诗歌不能超过 " + std::to_string(MAX_LYRIC_LINES_PER_SONG) + " 行"));
    // The total is tested after each item, and one item adds at most MAX_LYRIC_LINES_PER_SONG, so
    // the sum cannot run away before the refusal.
    total += output_lines;
    if (total > MAX_LYRIC_LINES) return refuse_checked("歌单复制后的诗歌总行数不能超过 " + std::to_string(MAX_LYRIC_LINES));

    // Read before the tree is moved away below. A wrap of 20 is stored as 20 for a sermon and as 0
    // for other texts.
    const bool sermon = truthy(member(parsed.tree, "sermon"));
    Json record{{"id", uuid4_hex()},
                {"name", name},
                {"lines", nullptr},
                {"tree", nullptr},
                {"outputLineCount", output_lines},
                {"sermonWrapChars", sermon ? *wrap : 0},
                {"linesPerPage", *lines_per_page},
                {"columns", DEFAULT_LYRICS_COLUMNS},
                {"font", font},
                {"fontCustomized", false},
                {"scrollMode", false},
                {"scrollSpeed", DEFAULT_SCROLL_SPEED}};
    // Moved in after the list is built: its values would be copied, and a tree is most of an item.
    record["lines"] = std::move(parsed.lines);
    // `children` points into parsed.tree, so this move must stay behind its last use.
    record["tree"] = std::move(parsed.tree);
    // Longer ids are cut, not refused, and a blank one leaves the key out.
    std::string server_id = cut_code_points(trim(value_text(member(raw, "serverSongId"))), MAX_LYRICS_SERVER_SONG_ID);
    if (!server_id.empty()) record["serverSongId"] = server_id;
    records.push_back(std::move(record));
  }
  return accept_checked(std::move(records));
}

}  // namespace corvale::lyrics
