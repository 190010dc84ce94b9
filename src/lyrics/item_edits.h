#pragma once
// Changing one item of the active playlist in place: its title and text (the console's text
// editor), or its title alone.
#include <string>

#include "common/json.h"
#include "core/limits.h"

namespace corvale::lyrics {

struct LyricsEditOutcome {
  Json result;                  // {"id", "name", "linesPerPage", "playlistId", "sermon"}, else null
  std::string error;
  int status = 200;
  bool save_settings = false;   // an edit never asks for a settings save
};

struct LyricsRenameOutcome {
  Json result;                  // {"id", "name", "playlistId", "sermon", "gallery"}, else null
  std::string error;
  int status = 200;
  Json snapshot;                // the "rename-song" undo step when the title changed, else null
};

// Replaces a text item's title and lines with a freshly validated version and keeps its own
// settings; `lines_per_page` and `sermon_wrap_chars` are null unless the request gives them.
// Dividers and galleries hold no text and are not found. Allowed under the performance lock.
LyricsEditOutcome update_lyrics_song(const Json& song_id, const Json& name, const Json& raw_lines,
                                     const Json& default_font = DEFAULT_LYRICS_FONT,
                                     const Json& lines_per_page = nullptr, const Json& sermon_wrap_chars = nullptr);
// Changes a lyrics, sermon or gallery item's title only.
LyricsRenameOutcome rename_lyrics_song(const Json& song_id, const Json& name);

}  // namespace corvale::lyrics
