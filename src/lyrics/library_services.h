#pragma once
// What the lyrics library needs from its neighbours that are reached at run time (the gallery
// media validator, the lyrics output, the broadcast, the settings save, the meeting flows),
// through one replaceable set of functions so that each neighbour is plugged in where the
// program is assembled and tests can put recording doubles in its place.
#include <functional>
#include <string>

#include "common/json.h"

namespace corvale::lyrics {

struct LyricsMediaCheck {
  Json media;          // {"images": [...]} when valid, else null
  std::string error;   // the validator's message when invalid
};

struct LibraryServices {
  std::function<LyricsMediaCheck(const Json& raw_media)> normalize_image_media;
  // Recomputes and stores the lyrics output of the selected item; null when nothing shows.
  std::function<Json()> sync_lyrics_output;
  std::function<void(bool include_display)> broadcast;
  // The settings save after a delay in seconds.
  std::function<void(double delay)> schedule_save;
  std::function<void(const std::string& playlist_id, const Json& previous_songs, const Json& restored_songs)>
      meeting_flow_sync_restored_song_names;
  // A renamed or edited item, and items moved to another playlist; true when a flow entry changed.
  std::function<bool(const std::string& playlist_id, const std::string& song_id, const std::string& name,
                     const Json& sermon, const Json& gallery)>
      meeting_flow_update_song;
  std::function<bool(const std::string& source_playlist_id, const std::string& target_playlist_id,
                     const std::string& target_playlist_name, const Json& song_targets)>
      meeting_flow_retarget_songs;
};

// The services in use. The settings save is the store's schedule_save and the broadcast the
// event streams' broadcast unless replaced; until the other neighbours are plugged in, the output
// is null and the meeting-flow updates do nothing, and a missing media validator is a fault of
// the program's assembly that throws std::logic_error when first needed.
LibraryServices library_services();
// The services a program starts with, before any neighbour is plugged in.
LibraryServices default_library_services();
void set_library_services(LibraryServices services);

// Shorthands that go through the services in use.
LyricsMediaCheck check_image_media(const Json& raw_media);
Json refresh_lyrics_output();
void broadcast_lyrics_change(bool include_display = true);
void schedule_settings_save(double delay);
void sync_restored_song_names(const std::string& playlist_id, const Json& previous_songs, const Json& restored_songs);
void update_flow_song(const std::string& playlist_id, const std::string& song_id, const std::string& name, bool sermon,
                       bool gallery);
void retarget_flow_songs(const std::string& source_playlist_id, const std::string& target_playlist_id,
                          const std::string& target_name, const Json& flow_targets);

}  // namespace corvale::lyrics
