/*
 * Builds a download stem by cleaning the chosen name, falling back when nothing is left, and
 * appending a digest when the result differs from the trimmed name or is too long. Lengths are
 * counted in code points, not UTF-8 bytes, so a cut never splits a character.
 */
#include "packages/package_names.h"

#include <set>
#include <string_view>

#include "common/digest.h"
#include "common/text.h"

namespace corvale::packages {

namespace {

constexpr std::size_t _STEM_LIMIT = 100;
// 87 kept characters, "-" and 12 hex digits make exactly 100.
constexpr std::size_t _DIGESTED_KEEP = 87;

const std::set<std::string>& _windows_reserved_file_stems() {
  static const std::set<std::string> stems = [] {
    std::set<std::string> names{"CON", "PRN", "AUX", "NUL"};
    for (char digit = '1'; digit <= '9'; ++digit) {
      names.insert(std::string("COM") + digit);
      names.insert(std::string("LPT") + digit);
    }
    return names;
  }();
  return stems;
}

bool _forbidden(char32_t cp) { return cp < 0x20 || std::u32string_view(U"\\/:*?\"<>|").find(cp) != std::u32string_view::npos; }

bool _trimmed_char(char32_t cp) { return cp == U' ' || cp == U'.' || cp == U'_'; }

// The right end is always trimmed, the left end only when `left` is set.
std::u32string _trim_set(std::u32string text, bool left) {
  while (!text.empty() && _trimmed_char(text.back())) text.pop_back();
  std::size_t start = 0;
  while (left && start < text.size() && _trimmed_char(text[start])) ++start;
  return text.substr(start);
}

// Every run of forbidden characters becomes one "_", then " ._" leave both ends.
std::u32string _cleaned(const std::string& source) {
  std::u32string out;
  // Remembers that a run has its "_" already: "a/:b" becomes "a_b".
  bool in_run = false;
  for (char32_t cp : utf8_to_u32(source)) {
    if (_forbidden(cp)) {
      if (!in_run) out.push_back(U'_');
      in_run = true;
    } else {
      out.push_back(cp);
      in_run = false;
    }
  }
  return _trim_set(std::move(out), true);
}

}  // namespace

std::string _package_download_stem(const std::optional<std::string>& value, const std::optional<std::string>& fallback) {
  std::string fallback_text = trim(fallback.value_or(""));
  if (fallback_text.empty()) fallback_text = "file";
  std::string source = trim(value.value_or(""));
  if (source.empty()) source = fallback_text;

  std::u32string cleaned = _cleaned(source);
  if (cleaned.empty()) cleaned = _cleaned(fallback_text);
  if (cleaned.empty()) cleaned = U"file";
  bool altered = u32_to_utf8(cleaned) != source;
  // Windows reserves these names with an extension too, so only the part before the first dot is
  // compared: "con.txt" gets a leading "_".
  std::u32string base = cleaned.substr(0, cleaned.find(U'.'));
  if (_windows_reserved_file_stems().count(to_upper(u32_to_utf8(base)))) {
    cleaned.insert(cleaned.begin(), U'_');
    altered = true;
  }
  if (cleaned.size() > _STEM_LIMIT) altered = true;
  if (!altered) return u32_to_utf8(cleaned);
  // The cut can leave a space, dot or "_" at the end, which is trimmed again. The left end is
  // spared to keep the "_" put before a reserved name.
  std::u32string kept = _trim_set(cleaned.substr(0, _DIGESTED_KEEP), false);
  std::string stem = kept.empty() ? "file" : u32_to_utf8(kept);
  return stem + "-" + sha256_hex(source).substr(0, 12);
}

}  // namespace corvale::packages
