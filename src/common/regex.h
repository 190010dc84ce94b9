#pragma once
// Regular expressions on UTF-8 text through PCRE2. Patterns are compiled once; matching is
// safe from any thread. \d, \s and \w are Unicode-aware unless a pattern is compiled ASCII-only.
// A match that hits the engine's limits throws std::runtime_error instead of reporting no match.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

struct RegexMatch {
  std::size_t start = 0;  // byte offsets of the whole match
  std::size_t end = 0;
  std::vector<std::optional<std::string>> groups;  // groups[0] is the whole match

  // The text of a group, or the empty text when it did not take part.
  std::string group(std::size_t index) const;
  bool matched(std::size_t index) const { return index < groups.size() && groups[index].has_value(); }
};

class Regex {
 public:
  enum Flag : std::uint32_t { NONE = 0, CASELESS = 1, MULTILINE = 2, DOTALL = 4, ASCII = 8 };

  Regex() = default;
  // Throws ValueError for a pattern that does not compile.
  explicit Regex(std::string_view pattern, std::uint32_t flags = NONE);

  bool valid() const { return code_ != nullptr; }
  const std::string& pattern() const { return pattern_; }

  // The whole subject must match (a final "$" does not forgive a trailing line feed).
  bool full_match(std::string_view subject) const;
  std::optional<RegexMatch> full_match_groups(std::string_view subject) const;
  // A match that starts at the beginning of the subject.
  std::optional<RegexMatch> match(std::string_view subject) const;
  // The first match at or after a byte offset.
  std::optional<RegexMatch> search(std::string_view subject, std::size_t from = 0) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Replaces every match by the literal replacement text.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // Splits at every match (empty pieces kept, as a plain split does).
  std::vector<std::string> split(std::string_view subject) const;

 private:
  std::optional<RegexMatch> run(std::string_view subject, std::size_t from, std::uint32_t options) const;

  std::string pattern_;
  std::shared_ptr<void> code_;
};

}  // namespace corvale
