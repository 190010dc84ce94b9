// The favourites filter: a verse favourite is shown when its reference or its text holds the
// typed text, in any letter case. Both consoles' favourites lists use the same rule.
var favFilterInput = document.getElementById('favFilter');
function favFilterText() { return favFilterInput ? favFilterInput.value.trim() : ''; }
// `needle` is the filter's text in lower case; the empty text shows everything.
function favoriteFilterMatches(entry, needle) {
  if (!needle) return true;
  return (String(entry.ref || '') + ' ' + String(entry.text || '')).toLowerCase().indexOf(needle) >= 0;
}
