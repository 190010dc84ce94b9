/*
 * Compiles patterns with PCRE2 and runs them on UTF-8 text, giving back byte offsets and copied
 * group texts. Matching goes through run(), whose callers differ in start offset and anchoring
 * options. find_all() calls it repeatedly, and replace_all() and split() cut the subject at the
 * offsets found. The compiled code is not changed after construction, and each run() has its own
 * match data.
 */
#include "common/regex.h"

// PCRE2 needs the width defined before its header is included; 8 selects the byte-based functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include "common/errors.h"

namespace corvale {

// An index out of range and a group that took no part read alike here; matched() tells them from a
// group that matched empty text.
std::string RegexMatch::group(std::size_t index) const {
  return index < groups.size() && groups[index] ? *groups[index] : std::string();
}

Regex::Regex(std::string_view pattern, std::uint32_t flags) : pattern_(pattern) {
  std::uint32_t options = PCRE2_UTF;
  // ASCII narrows the character classes but leaves PCRE2_UTF on, so "." still consumes a whole
  // code point.
  if (!(flags & ASCII)) options |= PCRE2_UCP;
  if (flags & CASELESS) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                   &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw ValueError("invalid regular expression at " + std::to_string(offset) + ": " +
                     reinterpret_cast<const char*>(message));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // a failed JIT falls back to the interpreter
  // The deleter restores the type that shared_ptr<void> hides from the header. Copies of a Regex
  // share one compiled pattern, and the last one frees it.
  code_ = std::shared_ptr<void>(code, [](void* p) { pcre2_code_free(static_cast<pcre2_code*>(p)); });
}

std::optional<RegexMatch> Regex::run(std::string_view subject, std::size_t from, std::uint32_t options) const {
  // A default-constructed Regex matches nothing: find_all() is empty and replace_all() returns the
  // subject unchanged.
  if (!code_) return std::nullopt;
  auto* code = static_cast<pcre2_code*>(code_.get());
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, options, data, nullptr);
  // Besides "no match", negative codes cover subjects that are not valid UTF-8, which therefore
  // throw. The match data is freed before either exit.
  if (rc < 0) {
    pcre2_match_data_free(data);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    // A match or depth limit reached is a failure of the request, not an answer "no match".
    throw std::runtime_error("regular expression matching failed (" + std::to_string(rc) + ")");
  }
  std::uint32_t count = pcre2_get_ovector_count(data);
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  RegexMatch match;
  match.start = ovector[0];
  match.end = ovector[1];
  std::uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  // Groups that took no part are kept as nullopt, so an index always equals the group number in
  // the pattern.
  for (std::uint32_t i = 0; i <= groups; ++i) {
    if (i < count && ovector[2 * i] != PCRE2_UNSET)
      match.groups.emplace_back(std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
    else
      match.groups.emplace_back(std::nullopt);
  }
  pcre2_match_data_free(data);
  return match;
}

bool Regex::full_match(std::string_view subject) const { return full_match_groups(subject).has_value(); }

// Anchoring the end inside the engine lets it try other alternatives: "a|ab" fully matches "ab",
// although match() stops after "a".
std::optional<RegexMatch> Regex::full_match_groups(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::optional<RegexMatch> Regex::match(std::string_view subject) const { return run(subject, 0, PCRE2_ANCHORED); }

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t from) const {
  // An offset equal to the size is allowed, because a pattern may match the empty text at the end.
  if (from > subject.size()) return std::nullopt;
  return run(subject, from, 0);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  std::size_t from = 0;
  // With "a*" on "baa" the matches are 0-0, 1-3 and 3-3; the last one needs the "<=" here.
  while (from <= subject.size()) {
    auto m = run(subject, from, 0);
    if (!m) break;
    std::size_t next = m->end;
    if (m->end == m->start) {
      // An empty match moves on by one whole character.
      next = m->end + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
    }
    out.push_back(std::move(*m));
    from = next;
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  std::size_t last = 0;
  for (const RegexMatch& m : find_all(subject)) {
    out.append(subject.substr(last, m.start - last));
    out.append(replacement);
    last = m.end;
  }
  out.append(subject.substr(last));
  return out;
}

std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> out;
  std::size_t last = 0;
  for (const RegexMatch& m : find_all(subject)) {
    // An empty match separates nothing and is skipped. Splitting "a,,b" at "," gives "a", "" and
    // "b", and a subject without a match comes back as one piece.
    if (m.start == m.end) continue;
    out.emplace_back(subject.substr(last, m.start - last));
    last = m.end;
  }
  out.emplace_back(subject.substr(last));
  return out;
}

}  // namespace corvale
