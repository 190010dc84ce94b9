// Download stems: safe on every platform, stable per name, and apart for names that clean alike.
#include <gtest/gtest.h>

#include <optional>

#include "packages/package_names.h"

using corvale::packages::_package_download_stem;

TEST(PackageDownloadStem, WorkedNames) {
  // A `stem` ending in a hyphen leaves the digest open and is compared as a prefix.
  struct Case { std::optional<std::string> value, fallback; std::string stem; };
  // Trimming outer spaces adds no digest, but replacing characters, guarding a reserved name or
  // shortening does. For 101 letters the result is 87 letters, a hyphen and 12 digest characters:
  // 100 in all, the longest length kept whole.
  for (const Case& c : std::vector<Case>{
           {"主日崇拜", "歌单", "主日崇拜"},
           {"  Easter 2024  ", "歌单", "Easter 2024"},
           {"", "A", "A"},
           {std::nullopt, std::nullopt, "file"},
           {"A/B", "A", "A_B-998d3ed8983a"},
           {"Song: Part 1?", "歌单", "Song_ Part 1-2b11d9e9c486"},
           {"Hymns\t2024", "歌单", "Hymns_2024-cc45a2736ed3"},
           {"CON", "歌单", "_CON-a3dbc4b644a9"},
           {"con.txt", "歌单", "_con.txt-d3bde286fd27"},
           {"nul", "A", "_nul-99e624275901"},
           {"COM10", "歌单", "COM10"},
           {"COM0", "歌单", "COM0"},
           {"...", "A", "A-ab5df625bc76"},
           {std::string(100, 'a'), "A", std::string(100, 'a')},
           {std::string(101, 'a'), "A", std::string(87, 'a') + "-9d0793397991"},
           {"\u3000图集\u00a0", "歌单", "图集"},
           {"///", "...", "file-"},
       }) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    std::string stem = _package_download_stem(c.value, c.fallback);
    if (c.stem.back() == '-') EXPECT_EQ(stem.substr(0, c.stem.size()), c.stem) << stem;
    else EXPECT_EQ(stem, c.stem);
  }
}

TEST(PackageDownloadStem, RunsBecomeOneUnderscoreAndDigestsKeepNamesApart) {
  std::string joined = _package_download_stem("a/:b", "A");
  EXPECT_EQ(joined.substr(0, 4), "a_b-");
  // Both names clean to a_b, so the digest must come from the name before cleaning. The next line
  // shows that an unused fallback does not enter it.
  EXPECT_NE(_package_download_stem("a:b", "A"), _package_download_stem("a?b", "A"));
  EXPECT_EQ(_package_download_stem("a:b", "A"), _package_download_stem("a:b", "B"));
}
