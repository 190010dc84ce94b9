#pragma once
// Plugs the lyrics output into its callers below it: the projection's synchronisation link,
// the library's own output calls (undo, redo, restores) and the facts of the active playlist
// that the request gates and the display style read.
namespace corvale {

void install_lyrics_output_wiring();

}  // namespace corvale
