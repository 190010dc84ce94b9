#pragma once
// The review statuses of playlist songs: the summaries of the credential's own submissions,
// synced from the cloud into the credential file on the GET side, and the playlist songs
// matched to them by content hash, with recent hashes kept in memory so that an unchanged song
// is not parsed again.
#include <string>

#include "common/json.h"

namespace corvale::features::cloud {

inline constexpr std::size_t PLAYLIST_HASH_CACHE_SIZE = 300;
inline constexpr std::size_t MAX_PLAYLIST_STATUS_IDS = 300;

// Without `full`: the stored cache record, fetched with "statusOnly" only when the revision
// differs. With `full`: the cloud's whole answer to "/submissions/mine".
Json _sync_submission_cache(const Json& config, const Json& revision = nullptr, bool full = false);

// The revision of summaries sent without one: SHA-256 of their canonical JSON text.
std::string summaries_revision(const Json& summaries);

// The song's upload content hash, or "" for an unknown song or one that fails validation.
std::string _playlist_song_hash(const std::string& song_id);

// Song id to reportable status, in the order of the ids.
Json _playlist_submission_statuses(const Json& song_ids, const Json& submissions);

void forget_playlist_hashes_locked();

}  // namespace corvale::features::cloud
