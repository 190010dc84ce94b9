/*
 * Holds one process-wide set of replaceable functions and routes the library's outward calls
 * through it. Each shorthand takes a snapshot of the current set under a mutex, then calls the
 * function after the mutex is released. An empty function is skipped, except for the media check,
 * which throws.
 */
#include "lyrics/library_services.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/event_stream.h"
#include "store/settings_save.h"

namespace corvale::lyrics {

namespace {

std::mutex _services_lock;

std::shared_ptr<const LibraryServices> _initial_services() {
  return std::make_shared<const LibraryServices>(default_library_services());
}

std::shared_ptr<const LibraryServices>& _services_slot() {
  // Built on first use rather than at program start; the callers here hold _services_lock while
  // they use the returned reference.
  static std::shared_ptr<const LibraryServices> services = _initial_services();
  return services;
}

// Copying the shared pointer keeps this set alive for the whole call even if another thread
// installs a new one. Because the lock ends here, a service may itself call set_library_services
// without deadlock.
std::shared_ptr<const LibraryServices> _current() {
  std::lock_guard guard(_services_lock);
  return _services_slot();
}

[[noreturn]] void _missing(const char* what) {
  throw std::logic_error(std::string("the lyrics library has no ") + what);
}

}  // namespace

LibraryServices default_library_services() {
  LibraryServices services;
  services.schedule_save = [](double delay) { store::schedule_save(delay); };
  services.broadcast = [](bool include_display) { broadcast(include_display); };
  return services;
}

// Returns a copy, so edits to it take effect only once it is passed to set_library_services.
LibraryServices library_services() { return *_current(); }

void set_library_services(LibraryServices services) {
  // The new set is allocated before locking, which keeps the locked part down to the pointer swap.
  // Calls already running finish with the old set.
  auto next = std::make_shared<const LibraryServices>(std::move(services));
  std::lock_guard guard(_services_lock);
  _services_slot() = std::move(next);
}

LyricsMediaCheck check_image_media(const Json& raw_media) {
  auto services = _current();
  if (!services->normalize_image_media) _missing("gallery media validator");
  return services->normalize_image_media(raw_media);
}

Json refresh_lyrics_output() {
  auto services = _current();
  return services->sync_lyrics_output ? services->sync_lyrics_output() : Json(nullptr);
}

void broadcast_lyrics_change(bool include_display) {
  auto services = _current();
  if (services->broadcast) services->broadcast(include_display);
}

void schedule_settings_save(double delay) {
  auto services = _current();
  if (services->schedule_save) services->schedule_save(delay);
}

void sync_restored_song_names(const std::string& playlist_id, const Json& previous_songs, const Json& restored_songs) {
  auto services = _current();
  if (services->meeting_flow_sync_restored_song_names)
    services->meeting_flow_sync_restored_song_names(playlist_id, previous_songs, restored_songs);
}

void update_flow_song(const std::string& playlist_id, const std::string& song_id, const std::string& name, bool sermon,
                       bool gallery) {
  auto services = _current();
  // The two flags are converted to Json for the call, and the returned "changed" result is
  // dropped.
  if (services->meeting_flow_update_song) services->meeting_flow_update_song(playlist_id, song_id, name, sermon, gallery);
}

void retarget_flow_songs(const std::string& source_playlist_id, const std::string& target_playlist_id,
                          const std::string& target_name, const Json& flow_targets) {
  auto services = _current();
  if (services->meeting_flow_retarget_songs)
    services->meeting_flow_retarget_songs(source_playlist_id, target_playlist_id, target_name, flow_targets);
}

}  // namespace corvale::lyrics
