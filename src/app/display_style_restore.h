#pragma once
// Start-up restoration of the persisted display style (CONFIG "display") into STATE: every
// style key is brought back into the values the displays understand before any page sees it.
#include <string>
#include <vector>

namespace corvale {

// `registered_versions`: the codes of the registered Bible versions; `primary`: the primary
// version's code. Writes the 68 style keys, "biln", "ver2" and "verseVer" of STATE, and the
// replaced background styles back into CONFIG "display". Never fails, reports nothing.
void restore_display_style(const std::vector<std::string>& registered_versions, const std::string& primary);

}  // namespace corvale
