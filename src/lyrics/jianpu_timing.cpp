/*
 * Works out how long note tokens last and where the underlines of neighbouring notes run together.
 * The meter read from a header text sets the beat, and token durations add up to a position within
 * the measure. Two neighbours are joined when both have underlines and lie in the same beat or the
 * same tuplet.
 */
#include "lyrics/jianpu_timing.h"

#include <optional>

#include "common/regex.h"
#include "common/text.h"
#include "lyrics/jianpu_grammar.h"
#include "lyrics/jianpu_lines.h"

namespace corvale::lyrics {

namespace {

// The lookarounds keep a fraction from being cut out of a longer run, so "3/4/4" gives no meter.
// For "3/16" the alternative 1 fails on the 6 that follows, and 16 is reached later.
const Regex METER_RE{R"re((?<![\d/])(\d{1,2})\s*/\s*(1|2|4|8|16)(?![\d/]))re"};

// Digits of any script count, as the pattern's \d accepts them.
int _digits_value(std::string_view digits) {
  int value = 0;
  for (std::size_t i = 0; i < digits.size();) value = value * 10 + decimal_digit_value(utf8_next(digits, i));
  return value;
}

}  // namespace

JianpuMeter _jianpu_meter(std::string_view header) {
  auto m = METER_RE.search(header);
  if (!m) return {};
  return {_digits_value(m->group(1)), _digits_value(m->group(2))};
}

JianpuTiming _jianpu_note_timing(std::string_view token) {
  auto m = JIANPU_BASE_NOTE_RE.full_match_groups(jianpu_without_grace(token));
  if (!m) return {};
  std::string rhythm = m->group(4);
  int underlines = 0, dots = 0;
  for (char c : rhythm) {
    if (c == '/') ++underlines;
    else if (c == '.') ++dots;
  }
  // One underline halves the quarter to 24 ticks and two give 12. With one dot 24 becomes 36, with
  // two dots 42.
  int duration = JIANPU_QUARTER_TICKS >> underlines;
  if (dots == 1) duration = duration * 3 / 2;
  else if (dots == 2) duration = duration * 7 / 4;
  return {underlines, duration};
}

std::vector<int> _jianpu_beam_joins(const Json& notes, JianpuMeter meter, const Json& tuplets) {
  const std::size_t count = notes.is_array() ? notes.size() : 0;
  std::vector<int> joins(count, 0);
  if (count == 0) return joins;
  int beat = meter.denominator > 0 ? JIANPU_WHOLE_NOTE_TICKS / meter.denominator : JIANPU_QUARTER_TICKS;
  // In 6/8 the beat is 24 * 3 = 72 ticks, while 3/8 keeps 24.
  if (meter.numerator > 3 && meter.numerator % 3 == 0) beat *= 3;
  if (beat <= 0) beat = 1;

  std::vector<std::optional<std::size_t>> group(count);
  if (tuplets.is_array()) {
    for (std::size_t g = 0; g < tuplets.size(); ++g) {
      const Json& entry = tuplets[g];
      if (!entry.is_array() || entry.size() < 2 || !entry[0].is_number_integer() || !entry[1].is_number_integer())
        continue;
      auto start = entry[0].get<std::int64_t>(), end = entry[1].get<std::int64_t>();
      if (start < 0 || start > end || end >= static_cast<std::int64_t>(count)) continue;
      for (auto k = start; k <= end; ++k) group[static_cast<std::size_t>(k)] = g;
    }
  }

  struct Previous {
    std::size_t index;
    int underlines;
    long position;
  };
  std::optional<Previous> previous;
  long position = 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::string token = notes[k].is_string() ? notes[k].get<std::string>() : std::string();
    if (is_jianpu_bar(token)) {
      position = 0;
      previous.reset();
      continue;
    }
    JianpuTiming timing = _jianpu_note_timing(token);
    if (previous && previous->underlines > 0 && timing.underlines > 0) {
      // In 4/4, "1/2/3/4/" starts at 0, 24, 48 and 72, in beats 0, 0, 1 and 1, so the joins are 1,
      // 0, 1, 0. A tuplet note joins within its own tuplet alone.
      bool joined = group[previous->index] || group[k]
                        ? group[previous->index] == group[k]
                        : previous->position / beat == position / beat;
      if (joined) joins[previous->index] = std::min(previous->underlines, timing.underlines);
    }
    previous = Previous{k, timing.underlines, position};
    position += timing.duration;
  }
  return joins;
}

}  // namespace corvale::lyrics
