#pragma once
// Stand-ins for the settings store's cleaners of lyrics values, kept here until the store's own
// (corvale::store) are in the tree; each one behaves exactly like the store's and is meant to be
// replaced by a using-declaration of it. They never fail.
#include <exception>
#include <string>

#include "common/json.h"

namespace corvale::lyrics {

// The same-name key of a name: its text form, trimmed and fully case-folded.
std::string norm_lyrics_song_name(const Json& value);
// Locked item names: texts trimmed and cut to 160 characters, empty keys and repeated keys
// dropped (the first of several names with one key wins). Anything but a list gives [].
Json norm_lyrics_locked_names(const Json& values);
// 100 to 400 on the 50 grid, halves going up; 200 for unreadable input.
int norm_lyrics_default_font(const Json& value);
// "auto" or one of the integers 3, 4, 5.
Json norm_lyrics_columns(const Json& value);

// The type name printed in a save warning for a failure ("OSError", "ValueError", ...).
std::string _failure_type_name(const std::exception_ptr& failure);

}  // namespace corvale::lyrics
