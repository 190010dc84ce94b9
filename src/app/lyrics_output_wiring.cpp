/*
 * Installs the projection's sync link, then hands the lyrics library callbacks for output
 * synchronisation and for the active playlist's facts.
 */
#include "app/lyrics_output_wiring.h"

#include "lyrics/library_services.h"
#include "lyrics/library_state.h"
#include "projection/lyrics_output_link.h"
#include "projection/lyrics_output_sync.h"

namespace corvale {

void install_lyrics_output_wiring() {
  projection::install_lyrics_output_sync();
  // Starts from the current services and changes one member, so callbacks installed earlier stay
  // in place.
  lyrics::LibraryServices services = lyrics::library_services();
  services.sync_lyrics_output = [] { return projection::sync_lyrics_output(); };
  lyrics::set_library_services(std::move(services));
  lyrics::ACTIVE_PLAYLIST_FACTS = [] {
    Json& playlist = lyrics::_active_lyrics_playlist_locked();
    return lyrics::ActivePlaylistFacts{lyrics::_lyrics_playlist_readonly(playlist), playlist["id"]};
  };
}

}  // namespace corvale
