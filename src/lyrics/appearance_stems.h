#pragma once
// File stems of the managed appearance images: the lyrics background slots and the sermon logo.
#include <string>
#include <vector>

namespace corvale::lyrics {

// "lyrics-background" for slot 1, "lyrics-background-N" for slot N otherwise.
std::string _lyrics_background_image_stem(int slot);
// Every background slot's stem in slot order, then "sermon-logo".
const std::vector<std::string>& appearance_asset_stems();

}  // namespace corvale::lyrics
