#include "verse_text.h"

#include <algorithm>
#include <initializer_list>
#include <unicode/uchar.h>

#include "common/text.h"

namespace corvale::tools {

namespace {

constexpr char32_t _PILCROW = 0x00B6;

bool _one_of(char32_t cp, std::initializer_list<char32_t> set) {
  return std::find(set.begin(), set.end(), cp) != set.end();
}

// Punctuation that closes the word before it. A footnote placed just before it moves the
// missing space behind it ("Omega,<note/>”says" reads "Omega,” says").
bool _closes_word(char32_t cp) {
  return _one_of(cp, {U'.', U',', U';', U':', U'!', U'?', U')', U']', U'\u201D'});
}

// Characters that take no space before them: besides closing punctuation, the apostrophe
// (a footnote is never split from "’s"), dashes and the ellipsis.
bool _no_space_before(char32_t cp) {
  return is_space(cp) || _closes_word(cp) ||
         _one_of(cp, {U'\u2019', U'\'', U'"', U'-', U'\u2010', U'\u2013', U'\u2014', U'\u2026'});
}

// Characters that take no space after them: opening quotes and brackets, and dashes.
bool _no_space_after(char32_t cp) {
  return is_space(cp) || _one_of(cp, {U'\u201C', U'\u2018', U'(', U'[', U'-', U'\u2010', U'\u2013', U'\u2014'});
}

bool _is_tag_end(char c) { return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r'; }

// The element that starts at `start` ("<name ..." up to its end tag, or a self-closing
// tag): returns the offset just past it, or npos when it is cut off. `body` receives the
// text between the tags.
std::size_t _element_end(std::string_view raw, std::size_t start, std::string_view name, std::string_view& body) {
  std::size_t tag_end = raw.find('>', start);
  if (tag_end == std::string_view::npos) return tag_end;
  body = {};
  if (raw[tag_end - 1] == '/') return tag_end + 1;
  std::string close = "</" + std::string(name) + ">";
  std::size_t close_at = raw.find(close, tag_end);
  if (close_at == std::string_view::npos) return close_at;
  body = raw.substr(tag_end + 1, close_at - tag_end - 1);
  return close_at + close.size();
}

// The start of the next element with this name at or after `pos`, or npos.
std::size_t _find_element(std::string_view raw, std::size_t pos, std::string_view name) {
  std::string open = "<" + std::string(name);
  for (std::size_t at = raw.find(open, pos); at != std::string_view::npos; at = raw.find(open, at + 1))
    if (at + open.size() < raw.size() && _is_tag_end(raw[at + open.size()])) return at;
  return std::string_view::npos;
}

bool _is_letter_heading(std::string_view body) {
  return !body.empty() && std::all_of(body.begin(), body.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Where the chapter or the book closes inside the entry, or npos. The module's importer
// files whatever follows the last verse of a book (the glossary of one module, the letters'
// subscriptions in another) under that verse; none of it is verse text.
std::size_t _verse_end(std::string_view raw) {
  std::size_t end = std::string_view::npos;
  for (std::string_view name : {"chapter", "div"}) {
    for (std::size_t at = _find_element(raw, 0, name); at < end; at = _find_element(raw, at + 1, name)) {
      std::string_view tag = raw.substr(at, raw.find('>', at) - at);
      if (tag.find(" eID=") != std::string_view::npos &&
          (name == "chapter" || tag.find(" type=\"book\"") != std::string_view::npos)) {
        end = at;
        break;
      }
    }
  }
  return end;
}

}  // namespace

std::string prepare_entry(std::string_view whole) {
  std::string_view raw = whole.substr(0, _verse_end(whole));
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t note = _find_element(raw, pos, "note");
    std::size_t title = _find_element(raw, pos, "title");
    std::string_view body;
    if (note != std::string_view::npos && (title == std::string_view::npos || note < title)) {
      out.append(raw.substr(pos, note - pos));
      utf8_append(out, NOTE_MARK);
      pos = _element_end(raw, note, "note", body);  // a cut-off note runs to the end
    } else if (title != std::string_view::npos) {
      std::size_t end = _element_end(raw, title, "title", body);
      if (end != std::string_view::npos && _is_letter_heading(body)) {
        out.append(raw.substr(pos, title - pos));
        pos = end;
      } else {  // any other title stays for the filter; scanning goes on past its "<"
        out.append(raw.substr(pos, title + 1 - pos));
        pos = title + 1;
      }
    } else {
      out.append(raw.substr(pos));
      break;
    }
  }
  return out;
}

std::string plain_verse_text(std::string_view rendered) {
  std::u32string in = utf8_to_u32(rendered);
  std::u32string text;
  text.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    char32_t cp = in[i];
    if (cp == _PILCROW) {
      ++i;
      continue;
    }
    if (cp != NOTE_MARK) {
      text.push_back(cp);
      ++i;
      continue;
    }
    std::size_t after = i;
    while (after < in.size() && (in[after] == NOTE_MARK || in[after] == _PILCROW)) ++after;
    std::size_t next = after;
    while (next < in.size() && _closes_word(in[next])) ++next;
    bool join = !text.empty() && !_no_space_after(text.back()) && next < in.size() && !_no_space_before(in[next]);
    text.append(in, after, next - after);
    if (join) text.push_back(U' ');
    i = next;
  }

  // The words-of-Christ markup of the World English Bible also leaves a few spaces before
  // punctuation ("coins ?") and none after a closing quote ("clean.”Immediately"); both
  // are mended while the white space is collapsed.
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  char32_t last = 0;
  for (char32_t cp : text) {
    if (is_space(cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space ? !_closes_word(cp) : (last == U'\u201D' && u_isalnum(static_cast<UChar32>(cp))))
      out.push_back(' ');
    pending_space = false;
    utf8_append(out, cp);
    last = cp;
  }
  return out;
}

}  // namespace corvale::tools
