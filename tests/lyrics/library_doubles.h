#pragma once
// Stand-ins for the library's neighbours in its tests (the markup parser is the real one): a
// gallery media check, and recorders of the output, broadcasts, settings saves and flow updates.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "lyrics/library_history.h"
#include "lyrics/library_services.h"
#include "lyrics/playlist_items.h"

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
// A text item whose `lines` lines are sung `times` times: `lines` * `times` output lines.
inline Json duplicated_item(const std::string& name, int lines, int times) {
  Json body = Json::array({"[+" + std::to_string(times)});
  for (int i = 0; i < lines; ++i) body.push_back(name + " line " + std::to_string(i + 1));
  body.push_back("+" + std::to_string(times) + "]");
  return Json{{"name", name}, {"lines", body}};
}
// A sermon item with `points` points, one output line each.
inline Json sermon_item(const std::string& name, int points = 1) {
  Json body = Json::array({"@sermon", ""});
  for (int i = 0; i < points; ++i) body.push_back("P: point " + std::to_string(i + 1));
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

// Cleaned item records of raw items; a refusal fails the test.
inline Json records(const Json& raw) {
  CheckedJson checked = _normalize_lyrics_songs(raw);
  EXPECT_TRUE(checked.ok()) << checked.error;
  return checked.value.value_or(Json::array());
}

}  // namespace corvale::lyrics::testing
