#pragma once
// Keeps the lyrics side of STATE in line with the library: the output of the selected item, the
// lyrics scroll keys and the background slot, optionally switching the projection mode; the
// seek of scrolling displays to the selected page; and the lyrics display settings record.
// Every write of STATE "lyrics" gets a new generation, so a seek can tell whether the output it
// was given is still the one on air (an equal output committed later is another one).
#include <cstdint>
#include <optional>

#include "common/json.h"

namespace corvale::projection {

// Generation of STATE "lyrics"; guarded by STATE_LOCK.
inline std::uint64_t LYRICS_OUTPUT_GENERATION = 0;
// Stores `output` as STATE "lyrics" under a new generation; the caller holds STATE_LOCK.
std::uint64_t store_lyrics_output_locked(Json output);

struct CommittedLyricsOutput {
  Json output;                              // the LyricsOutput, or null when nothing can be selected
  std::optional<std::uint64_t> generation;  // none when the projection was preserved
};

// set_mode: "lyrics" or "verse" switch the projection; anything else leaves the mode alone.
// preserve_projection: keep whatever is projected (the output is then built but not stored).
// Takes PROJECTION_MUTATION_LOCK; the caller holds neither STATE_LOCK nor LYRICS_LOCK. Never
// broadcasts: its callers do, after their own further changes.
CommittedLyricsOutput commit_lyrics_output(const Json& set_mode = nullptr, bool preserve_projection = false);
// Pauses a scrolling display and makes it jump to the output's page, when the output is still
// the one on air in lyrics mode and is in scroll mode. Takes STATE_LOCK.
void seek_lyrics_scroll_page(const CommittedLyricsOutput& current);
// The 41 lyrics style keys (STATE value or default), then "lyricsBgImages", "lyricsBgImageSlot"
// and "sermonLogoRevision". The caller holds STATE_LOCK.
Json _lyrics_settings_snapshot_locked();

// Makes commit_lyrics_output the synchronisation behind projection::sync_lyrics_output.
void install_lyrics_output_sync();

}  // namespace corvale::projection
