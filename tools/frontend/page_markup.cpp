/*
 * Reads HTML as a stream of start tags, end tags and text, and collects from it the ids, the texts
 * outside ignored parts and the translatable attribute values. The tokenizer walks the text once
 * and hands each piece of markup to a parser that returns the position after it, or npos when a
 * tag never closes. Text gathers in `pending_` until an event cuts it off, and is decoded except
 * inside script and style, which `cdata_elem_` marks. The inspector keeps a stack of open
 * elements, each with a flag that says whether its content is ignored.
 */
#include "page_markup.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "common/text.h"

namespace corvale::frontend {

namespace {

struct _Entity {
  const char* name;
  const char* value;
};
// The binary search below needs the entries sorted by name in byte order. A name includes its ";"
// where it has one, so "amp" and "amp;" are different entries.
constexpr _Entity _ENTITIES[] = {
#include "html_entities.inc"
};

const _Entity* _find_entity(std::string_view name) {
  auto it = std::lower_bound(std::begin(_ENTITIES), std::end(_ENTITIES), name,
                             [](const _Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it != std::end(_ENTITIES) && name == it->name) return it;
  return nullptr;
}

// Windows-1252 meanings of the C1 range, as browsers read numeric references to it.
constexpr char32_t _C1_REPLACEMENTS[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

bool _invalid_codepoint(char32_t cp) {
  if ((cp >= 0x1 && cp <= 0x8) || cp == 0xB || (cp >= 0xE && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
  return (cp & 0xFFFE) == 0xFFFE;
}

// The order of the branches matters: 0x80 to 0x9F must be mapped before the invalid test, which
// would drop them. So 0x80 becomes 0x20AC, a surrogate or a value above 0x10FFFF becomes 0xFFFD,
// and 0x01 becomes an empty string, which makes the reference vanish.
std::string _numeric_reference(char32_t cp) {
  std::string out;
  if (cp == 0) cp = 0xFFFD;
  else if (cp == 0x0D) cp = 0x0D;
  else if (cp >= 0x80 && cp <= 0x9F) cp = _C1_REPLACEMENTS[cp - 0x80];
  else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  else if (_invalid_codepoint(cp)) return out;
  utf8_append(out, cp);
  return out;
}

bool _is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool _is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool _is_digit(char c) { return c >= '0' && c <= '9'; }
bool _is_hex(char c) { return _is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool _istarts(std::string_view text, std::size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
  return true;
}

// Elements that have no end tag. On the inspector's stack one would stay until an outer element
// closes.
bool _void_element(std::string_view tag) {
  static const std::set<std::string, std::less<>> names{"area", "base", "br",    "col",   "embed",  "hr",    "img",
                                                        "input", "link", "meta", "param", "source", "track", "wbr"};
  return names.count(tag) != 0;
}

}  // namespace

// Goes through the text once and never reads its own output again, so "&amp;lt;" gives "&lt;" and
// not "<".
std::string html_unescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    std::size_t p = i + 1;
    if (p < text.size() && text[p] == '#') {
      std::size_t q = p + 1;
      bool hex = q < text.size() && (text[q] == 'x' || text[q] == 'X');
      if (hex) ++q;
      std::size_t digits_start = q;
      std::uint64_t value = 0;
      while (q < text.size() && (hex ? _is_hex(text[q]) : _is_digit(text[q]))) {
        int d = _is_digit(text[q]) ? text[q] - '0' : (std::tolower(static_cast<unsigned char>(text[q])) - 'a' + 10);
        // The cap keeps a long row of digits from overflowing, and is still above 0x10FFFF, so
        // such a reference ends as 0xFFFD.
        value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d), 0x7FFFFFFF);
        ++q;
      }
      // "&#;" and "&#x" hold no digits: only the "&" is written, and the rest is then read as
      // plain text.
      if (q == digits_start) {
        out += '&';
        ++i;
        continue;
      }
      if (q < text.size() && text[q] == ';') ++q;
      out += _numeric_reference(static_cast<char32_t>(value));
      i = q;
      continue;
    }
    // A name of up to 32 characters that are not blanks, "<", "&", "#" or ";", then maybe ";".
    std::size_t q = p;
    while (q < text.size() && q - p < 32 && std::strchr("\t\n\f <&#;", text[q]) == nullptr) ++q;
    if (q == p) {
      out += '&';
      ++i;
      continue;
    }
    if (q < text.size() && text[q] == ';') ++q;
    std::string_view name = text.substr(p, q - p);
    if (const _Entity* entity = _find_entity(name)) {
      out += entity->value;
    } else {
      bool found = false;
      // No entry has the whole name, so the longest known beginning is taken: "&notit;" is read as
      // "not" followed by "it;". A name of one character gives a length of 0 and skips the loop.
      for (std::size_t len = name.size() - 1; len >= 2; --len) {
        if (const _Entity* legacy = _find_entity(name.substr(0, len))) {
          out += legacy->value;
          out.append(name.substr(len));
          found = true;
          break;
        }
      }
      if (!found) {
        out += '&';
        out.append(name);
      }
    }
    i = q;
  }
  return out;
}

void HtmlTokenizer::handle_starttag(const std::string&, const std::vector<HtmlAttribute>&) {}
void HtmlTokenizer::handle_endtag(const std::string&) {}
void HtmlTokenizer::handle_data(const std::string&) {}

// References are decoded only when the text is complete. The handler is called once for each
// unbroken stretch, never for an empty one.
void HtmlTokenizer::flush_text() {
  if (pending_.empty()) return;
  std::string data = cdata_elem_.empty() ? html_unescape(pending_) : pending_;
  pending_.clear();
  handle_data(data);
}

void HtmlTokenizer::feed_all(std::string_view text) {
  text_ = text;
  pending_.clear();
  cdata_elem_.clear();
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    if (!cdata_elem_.empty()) {
      // Script and style hold text up to their own end tag, never tags.
      std::size_t search = pos;
      std::size_t end = std::string_view::npos;
      while ((search = text.find("</", search)) != std::string_view::npos) {
        // The name must end here: in a script, "</scripts>" is text like the rest.
        std::size_t after = search + 2 + cdata_elem_.size();
        if (_istarts(text, search + 2, cdata_elem_) && (after >= n || _is_space(text[after]) || text[after] == '/' || text[after] == '>')) {
          end = search;
          break;
        }
        search += 2;
      }
      if (end == std::string_view::npos) {
        pending_.append(text.substr(pos));
        pos = n;
        break;
      }
      pending_.append(text.substr(pos, end - pos));
      pos = end;
      std::size_t next = parse_endtag(pos);
      if (next == std::string_view::npos) {
        pending_.append(text.substr(pos));
        pos = n;
        break;
      }
      pos = next;
      continue;
    }
    std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) {
      pending_.append(text.substr(pos));
      pos = n;
      break;
    }
    // Not flushed yet: the two tag parsers flush only once the tag is known to be complete, so an
    // unclosed tag joins this text in a single piece.
    pending_.append(text.substr(pos, lt - pos));
    pos = lt;
    std::size_t next = std::string_view::npos;
    if (lt + 1 < n && _is_alpha(text[lt + 1])) {
      next = parse_starttag(lt);
    } else if (text.substr(lt, 2) == "</") {
      next = parse_endtag(lt);
    } else if (text.substr(lt, 2) == "<!" || text.substr(lt, 2) == "<?") {
      // skip_markup cannot fail, so the text before can go out at once; a comment therefore splits
      // the text around it in two.
      flush_text();
      next = skip_markup(lt);
    } else {
      // A lone "<" is text.
      pending_ += '<';
      pos = lt + 1;
      continue;
    }
    if (next == std::string_view::npos) {
      // Markup that never closes: the rest is text.
      pending_.append(text.substr(lt));
      pos = n;
      break;
    }
    pos = next;
  }
  flush_text();
}

std::size_t HtmlTokenizer::skip_markup(std::size_t pos) {
  std::string_view text = text_;
  if (text.substr(pos, 4) == "<!--") {
    std::size_t end = text.find("-->", pos + 4);
    // An unclosed comment runs to the end of the text and is still a comment.
    return end == std::string_view::npos ? text.size() : end + 3;
  }
  // A marked section ends at "]>", so a plain ">" inside it does not end it early.
  if (text.substr(pos, 3) == "<![") {
    std::size_t end = text.find("]>", pos + 3);
    return end == std::string_view::npos ? text.size() : end + 2;
  }
  std::size_t end = text.find('>', pos + 2);
  return end == std::string_view::npos ? text.size() : end + 1;
}

std::size_t HtmlTokenizer::parse_starttag(std::size_t pos) {
  std::string_view text = text_;
  const std::size_t n = text.size();
  std::size_t p = pos + 1;
  std::size_t name_start = p;
  while (p < n && !_is_space(text[p]) && text[p] != '/' && text[p] != '>' && text[p] != '\0') ++p;
  std::string tag = ascii_lower(text.substr(name_start, p - name_start));
  std::vector<HtmlAttribute> attrs;
  bool self_closing = false;
  while (true) {
    while (p < n && (_is_space(text[p]) || (text[p] == '/' && !(p + 1 < n && text[p + 1] == '>')))) ++p;
    if (p >= n) return std::string_view::npos;
    if (text[p] == '>') { ++p; break; }
    // The loop above has passed the stray slashes, so this one is followed by ">", and adding 2
    // skips both.
    if (text[p] == '/' ) { self_closing = true; p += 2; break; }
    std::size_t attr_start = p;
    ++p;  // the first character of a name may be "="
    while (p < n && !_is_space(text[p]) && text[p] != '/' && text[p] != '=' && text[p] != '>') ++p;
    std::string name = ascii_lower(text.substr(attr_start, p - attr_start));
    std::size_t q = p;
    while (q < n && _is_space(text[q])) ++q;
    if (q < n && text[q] == '=') {
      while (q < n && text[q] == '=') ++q;
      while (q < n && _is_space(text[q])) ++q;
      std::string value;
      if (q < n && (text[q] == '"' || text[q] == '\'')) {
        char quote = text[q];
        std::size_t close = text.find(quote, q + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        value = std::string(text.substr(q + 1, close - q - 1));
        q = close + 1;
      } else {
        // A slash is part of an unquoted value: "<a href=x/>" gives "x/" and is not self-closing.
        std::size_t v = q;
        while (q < n && !_is_space(text[q]) && text[q] != '>') ++q;
        value = std::string(text.substr(v, q - v));
      }
      attrs.emplace_back(name, html_unescape(value));
      p = q;
    } else {
      attrs.emplace_back(name, std::nullopt);
    }
  }
  flush_text();
  handle_starttag(tag, attrs);
  // "<br/>" sends both events. A self-closing script never enters script mode, so what follows it
  // is read as markup.
  if (self_closing) handle_endtag(tag);
  else if (tag == "script" || tag == "style") cdata_elem_ = tag;
  return p;
}

std::size_t HtmlTokenizer::parse_endtag(std::size_t pos) {
  std::string_view text = text_;
  const std::size_t n = text.size();
  std::size_t gt = text.find('>', pos + 2);
  if (gt == std::string_view::npos) return std::string_view::npos;
  std::size_t p = pos + 2;
  while (p < gt && _is_space(text[p])) ++p;
  // No flush here, so "a</>b" comes out as the single text "ab".
  if (p == gt) {
    // "</>" and "</ >" say nothing.
    return gt + 1;
  }
  if (!_is_alpha(text[p])) {
    flush_text();
    return gt + 1;  // a bogus comment
  }
  std::size_t name_start = p;
  while (p < n && !_is_space(text[p]) && text[p] != '/' && text[p] != '>') ++p;
  std::string tag = ascii_lower(text.substr(name_start, p - name_start));
  flush_text();
  // Cleared after the flush, which looks at it to leave script and style text undecoded.
  cdata_elem_.clear();
  handle_endtag(tag);
  return gt + 1;
}

void _FrontendHTMLInspector::handle_starttag(const std::string& tag, const std::vector<HtmlAttribute>& attrs) {
  std::map<std::string, std::optional<std::string>> by_name;
  for (const auto& [name, value] : attrs) by_name[name] = value;
  // The flag takes in the state outside the element, so everything nested in a skipped one is
  // skipped too.
  bool is_ignored = ignored() || tag == "script" || tag == "style" || by_name.count("data-i18n-skip") != 0;
  if (!_void_element(tag)) _translation_stack.emplace_back(tag, is_ignored);
  auto id = by_name.find("id");
  // Ids are collected before the ignored test below, so those in skipped parts count as well. Of
  // two id attributes on one tag, the later one is used.
  if (id != by_name.end() && id->second && !id->second->empty()) ids.push_back(*id->second);
  if (is_ignored) return;
  for (const auto& [name, value] : attrs) {
    if (!TRANSLATABLE_ATTRIBUTES.count(name) || !value) continue;
    std::string trimmed = trim(*value);
    if (!trimmed.empty()) attributes.push_back(std::move(trimmed));
  }
}

void _FrontendHTMLInspector::handle_data(const std::string& data) {
  if (ignored()) return;
  std::string trimmed = trim(data);
  if (!trimmed.empty()) text.push_back(std::move(trimmed));
}

void _FrontendHTMLInspector::handle_endtag(const std::string& tag) {
  // Closing an element also drops whatever was left open inside it: with div, p and span open in
  // that order, "</div>" removes all three. An end tag without an open partner changes nothing.
  for (std::size_t i = _translation_stack.size(); i-- > 0;) {
    if (_translation_stack[i].first == tag) {
      _translation_stack.resize(i);
      return;
    }
  }
}

_FrontendHTMLInspector _inspect_html(std::string_view text) {
  // feed_all resets only the reading state, not the collected lists, so each text gets an
  // inspector of its own.
  _FrontendHTMLInspector inspector;
  inspector.feed_all(text);
  return inspector;
}

}  // namespace corvale::frontend
