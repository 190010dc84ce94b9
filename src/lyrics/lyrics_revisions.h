#pragma once
// Closing a change of the lyrics library: the revision the consoles compare, with what the change
// touched for the search index (library_search.h), the undo and redo steps set in the same locked
// step, the library autosave, and the stored names of locked items.
#include <string>

#include "common/json.h"
#include "core/lyrics_touched.h"

namespace corvale::lyrics {

// Raises STATE "lyricsRev" by one, records the change source and notes what the change touched;
// returns the new revision. The caller must not hold STATE_LOCK.
long long touch_lyrics_rev(const LyricsTouched& touched, const std::string& source = "client");
// The same for a change that replaced the library wholesale (a restore, the file's load): the
// change source stays as it was, since no console and no flow made it.
long long raise_restored_lyrics_rev(const LyricsTouched& touched);
// Commits a change: revision, both history slots (null clears), then the library save. The
// caller holds neither LYRICS_UNDO_LOCK nor STATE_LOCK.
long long bump_lyrics_rev(const LyricsTouched& touched, Json undo_snapshot = nullptr, Json redo_snapshot = nullptr,
                          const std::string& source = "client");
// Rebuilds STORE "lyricsLockedNames" from the locked items of every playlist (dividers left
// out). It does not save; callers follow it with the settings save after 0.3 s. The caller may
// hold LYRICS_LOCK but not STORE_LOCK.
void _sync_lyrics_locked_names();

}  // namespace corvale::lyrics
