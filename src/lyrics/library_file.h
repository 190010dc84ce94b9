#pragma once
// The library file "corvale-lyrics-library.json" beside the settings file: where it lives, its
// content built from the live library, the check that turns a stored library back into live
// playlists (keeping their ids), the start-up load, and the one atomic writer of the file.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "common/json.h"
#include "core/limits.h"
#include "core/lyrics_touched.h"
#include "lyrics/library_state.h"

namespace corvale::lyrics {

// "corvale-lyrics-library.json" in instance_data_dir() (appearance_images.h): beside the
// settings file, else in the application data folder.
std::string lyrics_library_path();

// Writes `payload` as two-space indented JSON (raw UTF-8, one final line feed) through the
// atomic writer, under SAVE_IO_LOCK, creating the folder first. A copy whose `sequence` is
// older than the last one written to that path is dropped, since a newer state is already on
// disk (0: not ordered). A file at `path` that this run neither loaded nor wrote is first moved
// aside to "<path>.kept-YYYYMMDD-HHMMSS" and named in one console line, so it is never lost.
// Throws when the write fails; the previous file then stays as it was.
void _save_json_file_atomic(const std::string& path, const Json& payload, std::uint64_t sequence = 0);

// {"activePlaylistId", "performanceLocked", "playlists"} with items in saved form plus "id";
// takes LYRICS_LOCK (re-entrant) while it copies.
Json _lyrics_library_file_view();
// The whole file document ("format", "version", then the view), written nowhere; for exports.
Json lyrics_library_document();

// Checks a stored library and turns it into {"activePlaylistId", "performanceLocked",
// "playlists"} of live records, keeping stored ids (cut to 80 characters) and replacing missing
// or repeated ones by "playlist-"/"song-" + 32 hex digits. Takes no lock.
CheckedJson norm_lyrics_library_file(const Json& value, const Json& default_font = DEFAULT_LYRICS_FONT);
// Makes a checked library the live one: LYRICS, the stored locked names, empty history. Returns
// what it changed among the items, for the revision the caller raises (or notes it changed).
LyricsTouched _apply_lyrics_library(const Json& library);

struct LyricsLibraryLoad {
  std::int64_t playlists = 0;
  std::int64_t songs = 0;                  // items of every kind
  std::optional<std::string> error;
};

// Records a failed load: the autosave is blocked until the block is lifted.
LyricsLibraryLoad _lyrics_library_load_error(const std::string& message);
void resume_lyrics_library_autosave();
bool lyrics_library_autosave_blocked();

// The start-up load: (0, 0, none) without a file; (playlists, items, none) after a load, which
// raises "lyricsRev" once; (0, 0, message) with the autosave blocked when the file cannot be
// used. It never writes the file.
LyricsLibraryLoad load_lyrics_library_file();
// The start-up step around it: loads when "autoSaveLyricsLibrary" is on, prints its console
// lines and appends its "lyricsLoaded" or "lyricsError" item to `notice_items`.
void load_lyrics_library_at_startup(Json& notice_items, std::ostream& out);

// Removes the temporary files that writes of the library file cut short left beside it; the
// start-up calls it before any write.
void remove_interrupted_library_writes();

// Writes the live library to its file now, whatever the setting and the block (the local
// backup and its restore write this way). Throws when the write fails.
void save_lyrics_library_file();
// How many copies of the library have been taken for writing so far (each save takes one).
std::uint64_t lyrics_library_copies_taken_for_tests();

}  // namespace corvale::lyrics
