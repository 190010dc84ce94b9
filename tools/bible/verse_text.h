#pragma once
// Turning one verse of a SWORD module into the plain text the displays project.
#include <string>
#include <string_view>

namespace corvale::tools {

// Stands in for a removed footnote until plain_verse_text decides whether the words on
// either side need a space (a private-use code point, never part of a verse).
inline constexpr char32_t NOTE_MARK = 0xE000;

// The raw module entry up to the end of its chapter or book (what follows belongs to no
// verse), with every <note> element (footnotes and cross references, with their contents)
// replaced by NOTE_MARK, and without the Hebrew letter headings over the stanzas of Psalm
// 119 ("ALEPH", which one module marks as canonical titles). The rest of the markup, psalm
// superscriptions included, is left for SWORD's plain-text filter.
std::string prepare_entry(std::string_view raw);

// The plain-text rendering of a marked entry cleaned for projection: footnote marks become
// a space where the footnote stood between two words (the World English Bible attaches
// its footnotes without one: "God<note>…</note>created"), pilcrows go, every run of
// white space becomes one space, and the ends are trimmed.
std::string plain_verse_text(std::string_view rendered);

}  // namespace corvale::tools
