/*
 * Builds the stem list once, on first use, from the slot count and the fixed logo stem; later
 * calls return the same vector, so callers may keep the reference.
 */
#include "lyrics/appearance_stems.h"

#include "app/limits.h"

namespace corvale::lyrics {

std::string _lyrics_background_image_stem(int slot) {
  return slot == 1 ? "lyrics-background" : "lyrics-background-" + std::to_string(slot);
}

const std::vector<std::string>& appearance_asset_stems() {
  static const std::vector<std::string> stems = [] {
    std::vector<std::string> out;
    for (int slot = 1; slot <= LYRICS_BACKGROUND_IMAGE_SLOTS; ++slot) out.push_back(_lyrics_background_image_stem(slot));
    out.push_back("sermon-logo");
    return out;
  }();
  return stems;
}

}  // namespace corvale::lyrics
