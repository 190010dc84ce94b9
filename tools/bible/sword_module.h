#pragma once
// Reading the canonical verses of one installed SWORD Bible module as plain text.
#include <filesystem>
#include <string>
#include <vector>

namespace corvale::tools {

struct VerseRow {
  int book = 0;  // canon book number, 1 to 66
  int chapter = 0;
  int verse = 0;
  std::string text;
};

// Every verse of books 1 to 66 that has text, in reading order. Verses that are empty in
// the module, or that only repeat the entry of the verse before (linked verses), are left
// out. `sword_path` is the library folder that holds "mods.d" and "modules"; no other
// folder (such as ~/.sword) is consulted. Throws std::runtime_error when the module is
// missing or its text cannot be cleaned.
std::vector<VerseRow> read_sword_bible(const std::filesystem::path& sword_path, const std::string& module);

}  // namespace corvale::tools
