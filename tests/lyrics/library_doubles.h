#pragma once
// Stand-ins for the library's neighbours in its tests. The parser double makes each non-blank
// line a "text" node and counts one output line per such node; a first line "@sermon" marks a
// sermon and a line "!bad" is a markup error, so the paths that depend on them can be driven
// before the real markup parser is plugged in.
#include <mutex>
#include <string>
#include <vector>

#include "app/load_phase.h"
#include "app/records.h"
#include "common/regex.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "lyrics/library_history.h"
#include "lyrics/library_services.h"

namespace corvale::lyrics::testing {

struct Recorded {
  std::mutex lock;
  std::vector<bool> broadcasts;        // include_display of each broadcast
  std::vector<double> settings_saves;  // delay of each settings save request
  std::vector<Json> restored_name_syncs;
  int outputs = 0;
};

inline Recorded& recorded() {
  static Recorded record;
  return record;
}

inline LyricsParseResult double_parse(const std::string& name, const Json& raw_lines) {
  LyricsParseResult result{Json{{"type", "root"}, {"children", Json::array()}}, Json::array(), {}};
  bool first_text = true;
  for (std::size_t i = 0; i < raw_lines.size(); ++i) {
    const Json& raw = raw_lines[i];
    std::string line = raw.is_string() ? raw.get<std::string>() : value_text(raw);
    result.lines.push_back(line);
    if (trim(line).empty()) continue;
    if (trim(line) == "!bad") {
      result.error = "《" + name + "》第 " + std::to_string(i + 1) + " 行：无法识别的标记";
      return result;
    }
    if (first_text && trim(line) == "@sermon") {
      result.tree["sermon"] = true;
      first_text = false;
      continue;
    }
    first_text = false;
    result.tree["children"].push_back(Json{{"type", "text"}, {"text", line}});
  }
  return result;
}

inline std::int64_t double_line_count(const Json& nodes) {
  std::int64_t count = 0;
  for (const Json& node : nodes)
    if (member(node, "type") == "text") ++count;
  return count;
}

inline bool double_jianpu(const std::string& line) {
  static const Regex pattern("^@music ((?:1=[#b]?[A-G]) (?:[1-9]|[12]\\d|3[0-2])/(?:1|2|4|8|16))$");
  return pattern.full_match(line);
}

// Media double: an object with a non-empty "images" list passes as it is; an image whose "id"
// is "bad" is refused like the media validator refuses a bad image id.
inline LyricsMediaCheck double_media(const Json& raw) {
  if (!raw.is_object()) return {nullptr, "缺少图集设置"};
  const Json& images = member(raw, "images");
  if (!images.is_array() || images.empty()) return {nullptr, "至少需要一张图片"};
  for (std::size_t i = 0; i < images.size(); ++i)
    if (member(images[i], "id") == "bad") return {nullptr, "的第 " + std::to_string(i + 1) + " 张图片 ID 无效"};
  return {Json{{"images", images}}, {}};
}

inline void install_doubles() {
  LibraryServices services;
  services.parser = {double_parse, double_line_count, double_jianpu};
  services.normalize_image_media = double_media;
  services.sync_lyrics_output = [] {
    std::lock_guard guard(recorded().lock);
    ++recorded().outputs;
    return Json(nullptr);
  };
  services.broadcast = [](bool include_display) {
    std::lock_guard guard(recorded().lock);
    recorded().broadcasts.push_back(include_display);
  };
  services.schedule_save = [](double delay) {
    std::lock_guard guard(recorded().lock);
    recorded().settings_saves.push_back(delay);
  };
  services.meeting_flow_sync_restored_song_names = [](const std::string& playlist_id, const Json& previous,
                                                      const Json& restored) {
    std::lock_guard guard(recorded().lock);
    recorded().restored_name_syncs.push_back(Json{{"playlistId", playlist_id}, {"previous", previous}, {"restored", restored}});
  };
  set_library_services(services);
  std::lock_guard guard(recorded().lock);
  recorded().broadcasts.clear();
  recorded().settings_saves.clear();
  recorded().restored_name_syncs.clear();
  recorded().outputs = 0;
}

// Fresh records, doubles in place, autosave off (tests of the file turn it on).
inline void fresh_library() {
  run_load_phase({});
  install_doubles();
  std::lock_guard guard(CONFIG_LOCK);
  CONFIG["autoSaveLyricsLibrary"] = false;
}

// Raw items for the validator.
inline Json text_item(const std::string& name, int lines = 1) {
  Json body = Json::array();
  for (int i = 0; i < lines; ++i) body.push_back(name + " line " + std::to_string(i + 1));
  return Json{{"name", name}, {"lines", body}};
}
inline Json divider_item(const std::string& name = "") { return Json{{"type", "divider"}, {"name", name}}; }
inline Json gallery_item(const std::string& name, const std::string& image_id = "a1") {
  return Json{{"type", "image"}, {"name", name}, {"media", Json{{"images", Json::array({Json{{"id", image_id}}})}}}};
}

// The library's active playlist items, and helpers that put records into it.
inline Json& active_songs() { return lyrics_songs(); }
inline std::vector<std::string> names_of(const Json& songs) {
  std::vector<std::string> names;
  for (const Json& song : songs) names.push_back(song["name"].get<std::string>());
  return names;
}

}  // namespace corvale::lyrics::testing
