#pragma once
// What the lyrics library needs from its neighbours (the markup parser, the gallery media
// validator, the lyrics output, the broadcast, the settings save, the meeting flows), reached
// through one replaceable set of functions so that each neighbour is plugged in where the
// program is assembled and tests can put recording doubles in its place.
#include <cstdint>
#include <functional>
#include <string>

#include "common/json.h"

namespace corvale::lyrics {

struct LyricsParseResult {
  Json tree;           // the root node: "type" "root", "children", "sermon" for a sermon text
  Json lines;          // the cleaned source lines
  std::string error;   // empty, or "《name》第 N 行：reason"
};

struct LyricsParser {
  // Parses an item's source lines (any value; the library passes an array).
  std::function<LyricsParseResult(const std::string& name, const Json& raw_lines)> parse_tree;
  // Output lines of a node list after its duplicate tags are expanded.
  std::function<std::int64_t(const Json& nodes)> output_line_count;
  // Whether one trimmed source line is a jianpu header (a whole-line match).
  std::function<bool(const std::string& line)> is_jianpu_header;
};

struct LyricsMediaCheck {
  Json media;          // {"images": [...]} when valid, else null
  std::string error;   // the validator's message when invalid
};

struct LibraryServices {
  LyricsParser parser;
  std::function<LyricsMediaCheck(const Json& raw_media)> normalize_image_media;
  // Recomputes and stores the lyrics output of the selected item; null when nothing shows.
  std::function<Json()> sync_lyrics_output;
  std::function<void(bool include_display)> broadcast;
  // The settings save after a delay in seconds.
  std::function<void(double delay)> schedule_save;
  std::function<void(const std::string& playlist_id, const Json& previous_songs, const Json& restored_songs)>
      meeting_flow_sync_restored_song_names;
};

// The services in use. Until a neighbour is plugged in, the output is null and the broadcast,
// the settings save and the meeting-flow update do nothing; a missing parser or media validator
// is a fault of the program's assembly and throws std::logic_error when first needed.
LibraryServices library_services();
void set_library_services(LibraryServices services);

// Shorthands that go through the services in use.
LyricsParseResult _parse_item_lines(const std::string& name, const Json& raw_lines);
std::int64_t _item_output_line_count(const Json& nodes);
bool _is_jianpu_header_line(const std::string& line);
LyricsMediaCheck _check_image_media(const Json& raw_media);
Json _sync_output();
void _broadcast(bool include_display = true);
void _schedule_settings_save(double delay);
void _sync_restored_song_names(const std::string& playlist_id, const Json& previous_songs, const Json& restored_songs);

}  // namespace corvale::lyrics
