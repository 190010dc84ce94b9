#pragma once
// Small cleaners that turn any stored or submitted value into one valid setting. They never
// fail: unreadable input takes the setting's fixed default, so the same input gives the same
// setting wherever it is read (settings file, request body, lyrics file).
#include <string>

#include "common/json.h"
#include "core/limits.h"

namespace corvale::store {

// One of 10, 20, 50, 100; 10 for anything else.
int norm_hist_limit(const Json& n);
// The text "auto" or one of the integers 3, 4, 5.
Json norm_lyrics_columns(const Json& value);
// One of 0 (no wrapping), 30, 40, 50, 60, 70; 50 otherwise.
int norm_lyrics_wrap_length(const Json& value);
// 100 to 400 on the 50 grid, halves going up; 200 for unreadable input.
int norm_lyrics_default_font(const Json& value);
// 500 to 3000 on the 250 ms grid from 500, halves going up; `fallback` (itself clamped and
// snapped) for unreadable input.
int norm_animation_ms(const Json& value, int fallback = ANIMATION_MS_MIN);
// The comparison key of a song name: trimmed and fully case-folded.
std::string norm_lyrics_song_name(const Json& value);
// The locked song names: texts trimmed and cut to 160 characters, first occurrence (by
// comparison key) kept as written, empty names dropped.
Json norm_lyrics_locked_names(const Json& values);

}  // namespace corvale::store
