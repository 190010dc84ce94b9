#pragma once
// The process-wide records, run-time variables and locks that request threads, event streams,
// timers and background threads share. They are created once by the load phase (see
// load_phase.h) before any other thread exists and are never replaced: loading and every
// change work on their contents, so a reference to one stays valid for the life of the process.
//
// Lock order of a POST request: the mutation locks (projection / local data / cloud, then
// lyrics, flow, favourites), then PROJECTION_MUTATION_LOCK when lyrics output is synchronised
// inside another route, then LYRICS_LOCK, then STATE_LOCK or STORE_LOCK. SAVE_IO_LOCK comes
// before STORE_LOCK and CONFIG_LOCK; a thread holding STORE_LOCK or CONFIG_LOCK never starts a
// settings save. A plain lock is never taken again by the thread that holds it.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/shared_text.h"
#include "core/limits.h"
#include "core/lyrics_touched.h"

namespace corvale {

// A one-shot flag that threads can wait for (set, clear, wait with a time-out).
class Event {
 public:
  void set();
  void clear();
  bool is_set() const;
  bool wait_for(double seconds);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool flag_ = false;
};

// Persisted records and the live state.
inline Json STORE;
inline Json CONFIG;
inline Json STATE;
// The lyrics library. Its "songs" are always the active playlist's list: read and change them
// through lyrics_songs(), never through a second copy.
inline Json LYRICS;
Json& lyrics_songs(Json& lyrics = LYRICS);
// LYRICS with "songs" in its place, as clients and files see it.
Json lyrics_record_view(const Json& lyrics = LYRICS);

inline Json HISTORY;
inline Json AUDIO_REMOTE;
inline Json MEETING_FLOW_UNDO;
inline Json MEETING_FLOW_REDO;
inline Json FAVORITE_HISTORY;
inline Json LYRICS_UNDO;
inline Json LYRICS_REDO;
// The search index of the lyrics library: per playlist, one item per library item that is not a
// divider, in library order. Each item keeps the folded search key of its name; the keys of every
// name seen are kept beside, so that reading an item again folds only a name that is new. Between
// searches the changes of the library note what they touched, and the next search reads again
// only those items (lyrics/library_search.h).
struct LyricsSearchIndex {
  struct Item {
    Json id;
    Json name;
    bool gallery = false;
    bool sermon = false;
    bool jianpu = false;
    bool locked = false;
    const std::string* key = nullptr;  // in `keys_by_name`, which only grows between prunings
  };
  struct Playlist {
    Json id;
    Json name;
    bool locked = false;
    std::vector<Item> items;
  };
  std::vector<Playlist> playlists;
  std::unordered_map<std::string, std::string> keys_by_name;
  // What the changes since the index was brought up to date touched, and the lyrics revisions
  // that those changes raised: a revision raised any other way has the index built again.
  LyricsTouched pending;
  std::set<long long> noted_revisions;
  // Items read from the library since the index was created: what bringing it up to date cost.
  std::uint64_t items_read = 0;
};
inline LyricsSearchIndex LYRICS_SEARCH_INDEX;
inline long long LYRICS_SEARCH_INDEX_REV = -1;
// Raised each time LYRICS is created anew, when its revision starts again from 0: an index kept
// by revision is then of another library.
inline std::uint64_t LYRICS_GENERATION = 0;
inline std::string _INITIAL_LYRICS_PLAYLIST_ID;

// Run-time variables that the start-up or later requests replace as a whole.
inline std::string DATA_PATH;  // empty until the start-up sets it
inline std::string BASE_PATH;
inline std::string ACTIVE_INSTANCE_NAME;
inline int DEFAULT_PORT = 12000;
inline int ACTIVE_PORT_INSTANCE = 12000;
inline std::string SSL_CERT_FILE;
inline std::string SSL_KEY_FILE;
// The digests in force; request threads read them while a settings change may replace them.
inline SharedText ACCESS_PASSWORD_HASH;
inline SharedText DISPLAY_PASSWORD_HASH;
inline std::atomic<bool> REQUIRE_KEY{false};
inline std::atomic<bool> RESTART_REQUESTED{false};
inline Json STARTUP_LOAD_NOTICE;
inline std::atomic<bool> _SETTINGS_LOAD_FAILED{false};
inline bool LOCAL_BACKUP_ACTIVE = false;
inline Json KEYNOTE_CAPABILITY_CACHE;
inline std::string INSTANCE_CONTROL_TOKEN;
// The gallery limits of the request this thread serves.
inline thread_local LyricsMediaLimits ACTIVE_LYRICS_MEDIA_LIMITS = LYRICS_MEDIA_LOCAL_LIMITS;
// Setting the limits returns a token; resetting with it restores the value from before, so
// nested settings unwind in order.
struct LyricsMediaLimitsToken {
  LyricsMediaLimits previous;
};
inline LyricsMediaLimitsToken set_active_lyrics_media_limits(const LyricsMediaLimits& limits) {
  LyricsMediaLimitsToken token{ACTIVE_LYRICS_MEDIA_LIMITS};
  ACTIVE_LYRICS_MEDIA_LIMITS = limits;
  return token;
}
inline void reset_active_lyrics_media_limits(const LyricsMediaLimitsToken& token) {
  ACTIVE_LYRICS_MEDIA_LIMITS = token.previous;
}

// Locks. Re-entrant where a holder may take them again.
inline std::recursive_mutex CLOUD_MUTATION_LOCK;
inline std::recursive_mutex PROJECTION_MUTATION_LOCK;
inline std::recursive_mutex LOCAL_DATA_MUTATION_LOCK;
inline std::mutex LYRICS_MUTATION_LOCK;
inline std::mutex FLOW_MUTATION_LOCK;
inline std::mutex FAVORITE_MUTATION_LOCK;
inline std::recursive_mutex STORE_LOCK;  // re-entrant: save paths re-enter
inline std::recursive_mutex CONFIG_LOCK;
inline std::mutex STATE_LOCK;            // not re-entrant, by design
inline std::recursive_mutex VERSION_LOCK;
inline std::recursive_mutex LYRICS_LOCK;
inline std::mutex LYRICS_UNDO_LOCK;
inline std::mutex HISTORY_LOCK;
inline std::mutex CLIENTS_LOCK;
inline std::mutex AUDIO_REMOTE_LOCK;
inline std::mutex NOTICE_EXPIRY_LOCK;
inline std::mutex SAVE_IO_LOCK;
inline std::mutex _SAVE_TIMER_LOCK;
inline std::mutex LOCAL_BACKUP_STATE_LOCK;
inline std::mutex PRESENTATION_IMPORT_LOCK;
inline Event PRESENTATION_IMPORT_CANCEL;
inline std::mutex KEYNOTE_CAPABILITY_LOCK;
inline std::mutex WINDOWS_DISPLAY_LOCK;
inline std::mutex WINDOWS_DISPLAY_ACTION_LOCK;
inline std::mutex _LYRICS_LIBRARY_SAVE_LOCK;
inline std::mutex _HTML_GZIP_CACHE_LOCK;
inline std::mutex _WINDOWS_LAN_IP_CACHE_LOCK;

// Lyrics library autosave state (guarded by _LYRICS_LIBRARY_SAVE_LOCK).
inline long long _LYRICS_LIBRARY_SAVE_GENERATION = 0;
inline bool _LYRICS_LIBRARY_AUTOSAVE_BLOCKED = false;
inline bool _LYRICS_LIBRARY_SAVE_FAILED = false;

// Initial values, as the load phase creates them.
Json initial_store();
Json initial_config();
Json initial_state();
Json initial_lyrics(const std::string& playlist_id);
Json empty_audio_remote();

}  // namespace corvale
