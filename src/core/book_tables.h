#pragma once
// Bible book groups, pinyin initials and English abbreviations by book number (1 to 66).
#include <array>
#include <string_view>
#include <vector>

namespace corvale {

struct BookCategory {
  std::string_view name;
  int first;
  int last;
  std::string_view testament;
};

inline constexpr std::array<BookCategory, 10> CATEGORIES{{{"摩西五经", 1, 5, "旧约"},
                                                          {"历史书", 6, 17, "旧约"},
                                                          {"诗歌智慧", 18, 22, "旧约"},
                                                          {"大先知书", 23, 27, "旧约"},
                                                          {"小先知书", 28, 39, "旧约"},
                                                          {"四福音", 40, 43, "新约"},
                                                          {"教会历史", 44, 44, "新约"},
                                                          {"保罗书信", 45, 57, "新约"},
                                                          {"其他书信", 58, 65, "新约"},
                                                          {"启示录", 66, 66, "新约"}}};

// Pinyin initials of the Chinese book name, in capitals; empty for a number outside 1..66.
std::string_view book_pyinit(int book);
// English abbreviations of a book, in capitals; empty for a number outside 1..66.
const std::vector<std::string_view>& book_en_abbr(int book);

}  // namespace corvale
