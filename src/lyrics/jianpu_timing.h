#pragma once
// Note durations in ticks and the beam joins of a score line: for every token, how many
// underlines run on to the next token. The pages only draw the joins the server computes.
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace corvale::lyrics {

inline constexpr int JIANPU_WHOLE_NOTE_TICKS = 192;
inline constexpr int JIANPU_QUARTER_TICKS = 48;

struct JianpuMeter {
  int numerator = 4;
  int denominator = 4;
  bool operator==(const JianpuMeter&) const = default;
};
// The time signature found in a header text ("@music 1=C 3/4" or "1=C 3/4"); 4/4 when none.
JianpuMeter _jianpu_meter(std::string_view header);

struct JianpuTiming {
  int underlines = 0;
  int duration = JIANPU_QUARTER_TICKS;
  bool operator==(const JianpuTiming&) const = default;
};
JianpuTiming _jianpu_note_timing(std::string_view token);

// One entry per token (bars and dashes included). `tuplets` is the line's tuplet list; entries
// that are not [start, end, ...] within the line are skipped.
std::vector<int> _jianpu_beam_joins(const Json& notes, JianpuMeter meter, const Json& tuplets = Json::array());

}  // namespace corvale::lyrics
