#pragma once
// Song texts that more than one benchmark measures.
#include <string>
#include <vector>

#include "common/json.h"

namespace corvale::bench {

// Eight verses of four score lines, each line with four verse rows, a chorus of two score lines
// repeated after every verse pair, and a plain closing: 300 lines.
inline Json long_hymn_with_scores() {
  std::vector<std::string> lines = {"@music 1=D 3/4", ""};
  const std::vector<std::string> notes = {"N: 5,|1.2/3|2-1|", "N: 3.4/5|6-5|", "N: 5.4/3|2.1/2|", "N: 3--|1--||"};
  const std::vector<std::string> words = {"主|恩典何|甘甜|", "救我脱|罪恶|", "前我失|丧今被|", "寻|回||"};
  for (int verse = 0; verse < 8; ++verse) {
    for (std::size_t k = 0; k < notes.size(); ++k) {
      if (k == 0) lines.push_back(verse % 2 == 0 ? "D: mf" : "D: p");
      lines.push_back(notes[k]);
      for (char row = '1'; row <= '4'; ++row) lines.push_back(std::string{'L', row, ':', ' '} + words[k]);
      lines.emplace_back("");
    }
    if (verse % 2 == 1) {
      lines.insert(lines.end(), {"[*", "N: 1.2/3|2-1|", "L: 哈利路|亚们|", "", "N: 5,--|1--||", "L: 阿|们||", "*]", ""});
    }
  }
  lines.insert(lines.end(), {"[[", "阿们", "阿们", "]]"});
  return Json(lines);
}

// Ten verses of four plain lines with a blank line between them.
inline Json plain_song_40_lines() {
  std::vector<std::string> lines;
  for (int verse = 0; verse < 10; ++verse) {
    if (verse > 0) lines.emplace_back("");
    lines.insert(lines.end(), {"Amazing grace! how sweet the sound", "That saved a wretch like me!",
                               "I once was lost, but now am found,", "Was blind, but now I see."});
  }
  return Json(lines);
}

}  // namespace corvale::bench
