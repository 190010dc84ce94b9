/*
 * Checks the text of the generated resource module from its smallest piece up to the whole. The
 * first tests fix how a payload is cut into string literals and how a module of two made-up
 * resources is laid out. The later ones compare a stored fixture with the generator's text and
 * generate the full module from a copy of the real sources. Payloads are decoded and compared with
 * the resource text, so the tests do not fix the compressed bytes.
 */
#include "module_generation.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/atomic_file.h"
#include "common/base85.h"
#include "common/digest.h"
#include "common/text.h"
#include "common/zlib_stream.h"
#include "frontend_errors.h"
#include "frontend_fixture.h"
#include "page_composition.h"

namespace corvale::frontend {
namespace {

// A line end at the very end of the text adds no empty last element, so checks on how the module
// ends must look at the raw text instead.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(StringLiteralChunks, BreaksLikeTheTable) {
  struct Case {
    const char* text;
    std::size_t width;
    std::vector<std::string> chunks;
  };
  // A hyphen may end a chunk early, but not in every position. At width 5, "ab-cd-ef" gives "ab-"
  // and "cd-ef" although "ab-cd" would fit, while "zz-abcdefgh" is filled to "zz-ab". A leading
  // hyphen, as in "-2345678", is no place to break either. In each row the chunks joined give back
  // the text.
  for (const Case& c : std::initializer_list<Case>{
           {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
           {"12-4567-9abcdef", 6, {"12-", "4567-", "9abcde", "f"}},
           {"-2345678", 4, {"-234", "5678"}},
           {"zz-abcdefgh", 5, {"zz-ab", "cdefg", "h"}},
           {"7!--x1234567", 6, {"7!--x1", "234567"}},
           {"ab-cd-ef", 5, {"ab-", "cd-ef"}},
           {"x", 96, {"x"}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(_literal_chunks(c.text, c.width), c.chunks);
  }
  // The width defaults to 96, so 250 characters become 96, 96 and 58, each in its own indented and
  // quoted literal.
  std::string plain(250, 'q');
  EXPECT_EQ(_string_literal_chunks(plain), "        \"" + std::string(96, 'q') + "\"\n        \"" + std::string(96, 'q') +
                                               "\"\n        \"" + std::string(58, 'q') + "\"");
  // Base85 text holds "?": no "??" may reach the source, where it would read as a trigraph.
  EXPECT_EQ(_string_literal_chunks("a?\?<b?", 4), "        \"a\\?\\?<\"\n        \"b\\?\"");
}

TEST(ModuleText, FixedLayoutOfTwoResources) {
  std::string text_a = "<!DOCTYPE html>\n<p>甲</p>\n";
  std::string text_b(3000, 'z');
  std::string module = _module_text({{"a.html", text_a}, {"b.js", text_b}});
  auto lines = lines_of(module);
  EXPECT_TRUE(module.ends_with("}); }\n"));
  EXPECT_FALSE(module.ends_with("\n\n"));
  EXPECT_EQ(module.find('\r'), std::string::npos);
  EXPECT_EQ(module.find('\t'), std::string::npos);
  // Guards the fixed positions used below: the first eight lines are taken by index, without a
  // further size check.
  ASSERT_GT(lines.size(), 20u);
  std::vector<std::string> head(lines.begin(), lines.begin() + 8);
  EXPECT_EQ(head, (std::vector<std::string>{"// Generated embedded frontend resources; update with build_frontend.", "",
                                             "#include \"common/base85.h\"", "#include \"common/digest.h\"",
                                             "#include \"common/zlib_stream.h\"", "#include \"common/lru_cache.h\"", "",
                                             "static const corvale::web::EmbeddedEntry _PAYLOADS[] = {"}));
  // Payload entries: first line, chunk lines that decode to the resource, last line.
  std::size_t i = 8;
  // The index i moves through the module across both resources. It starts at 8, behind the fixed
  // head, and ends at the line after the last payload entry.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{{"a.html", text_a}, {"b.js", text_b}}) {
    EXPECT_EQ(lines[i++], "    {\"" + name + "\",");
    std::string payload;
    while (lines[i].starts_with("        \"")) {
      EXPECT_EQ(lines[i].find("??"), std::string::npos);
      // Escaping puts a backslash before each question mark, so it is undone before the line is
      // measured and decoded.
      std::string line = replace_all(lines[i], "\\?", "?");
      // The limit is 8 spaces, 2 quotes and 96 characters, which makes 106.
      EXPECT_LE(line.size(), 106u);
      EXPECT_TRUE(line.ends_with("\""));
      // Drops the 8 spaces and the opening quote in front, and the closing quote behind: 10
      // characters in all.
      payload += line.substr(9, line.size() - 10);
      ++i;
    }
    EXPECT_EQ(zlib_inflate(base85_decode(payload)), text);
    EXPECT_EQ(lines[i++], "    },");
  }
  std::vector<std::string> rest(lines.begin() + static_cast<long>(i), lines.end());
  // Everything after the payloads is compared word for word. The digests are those of the plain
  // resource text, not of the compressed payload, because the loader hashes what it has inflated.
  // The cache size equals the number of resources, here 2.
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "};",
                      "static const corvale::web::EmbeddedEntry _HASHES[] = {",
                      "    {\"a.html\", \"" + sha256_hex(text_a) + "\"},",
                      "    {\"b.js\", \"" + sha256_hex(text_b) + "\"},",
                      "};",
                      "",
                      "static corvale::LruCache cache_(2);",
                      "std::string load_frontend_resource(const std::string& name) { return cache_.get(name, [&] { std::string raw;",
                      "    try {",
                      "        raw = corvale::zlib_inflate(corvale::base85_decode(corvale::web::embedded_entry(_PAYLOADS, name)));",
                      "    } catch (const std::exception& error) {",
                      "        std::throw_with_nested(std::runtime_error(\"Unable to load embedded frontend resource: \" + name)); }",
                      "    if (corvale::sha256_hex(raw) != corvale::web::embedded_entry(_HASHES, name))",
                      "        throw std::runtime_error(\"Embedded frontend resource validation failed: \" + name);",
                      "    return raw; }); }",
                  }));
}

TEST(ModuleText, TheBrokenTableFixtureKeepsTheGeneratedLoader) {
  // The loader tests of the server run this fixture; it must stay the generator's text.
  std::string fixture = read_file(std::filesystem::path(CORVALE_SOURCE_DIR) / "tests/web/fixtures/broken_embedded_table.inc");
  auto fixture_lines = lines_of(fixture);
  // One tiny resource is enough: the first eight and the last eight lines hold neither resource
  // names nor their number. The cache line, which does hold the number, stands just before the
  // last eight and is left out.
  auto generated = lines_of(_module_text({{"x", "y"}}));
  std::vector<std::string> head(generated.begin(), generated.begin() + 8);
  std::vector<std::string> loader(generated.end() - 8, generated.end());
  EXPECT_EQ(std::vector<std::string>(fixture_lines.begin(), fixture_lines.begin() + 8), head);
  EXPECT_EQ(std::vector<std::string>(fixture_lines.end() - 8, fixture_lines.end()), loader);
}

TEST(GenerateModule, HoldsTheFourteenResourcesInOrder) {
  testing::FrontendFixture fixture;
  std::string module = generate_module(fixture.dir());
  // Two runs over the same sources must agree to the byte; otherwise a current file would be
  // reported as stale.
  EXPECT_EQ(module, generate_module(fixture.dir()));
  std::vector<std::string> payload_names, hash_names;
  for (const std::string& line : lines_of(module)) {
    // A payload entry opens with a line like {"a.html", and ends in a quote and a comma, while a
    // digest line ends in a quote, a brace and a comma, so no line matches both tests. The name
    // starts at column 6; with 2 closing characters, a 14-character line leaves 6 for "a.html".
    if (line.starts_with("    {\"") && line.ends_with("\",")) payload_names.push_back(line.substr(6, line.size() - 8));
    if (line.starts_with("    {\"") && line.ends_with("\"},")) hash_names.push_back(line.substr(6, line.find('"', 6) - 6));
    EXPECT_LE(line.size(), 120u);
  }
  std::vector<std::string> expected(RESOURCE_NAMES.begin(), RESOURCE_NAMES.end());
  EXPECT_EQ(payload_names, expected);
  EXPECT_EQ(hash_names, expected);
  EXPECT_NE(module.find("static corvale::LruCache cache_(14);"), std::string::npos);
  // The digest belongs to the composed page with its fragments filled in, not to the template
  // file.
  EXPECT_NE(module.find("    {\"display.html\", \"" + sha256_hex(load_source_resource("display.html", nullptr, fixture.dir())) +
                        "\"},"),
            std::string::npos);
}

TEST(GenerateModule, RefusesALyricsConsoleWithoutOneMusicPlayerMarker) {
  // Composing lyrics.html leaves this marker in the page, so a missing or doubled one is first
  // noticed when the module is generated.
  for (const char* replacement : {"", "__AUDIO_PLAYER_JS__\n__AUDIO_PLAYER_JS__"}) {
    SCOPED_TRACE(replacement);
    testing::FrontendFixture fixture;
    fixture.edit("lyrics.html", "__AUDIO_PLAYER_JS__", replacement);
    try {
      generate_module(fixture.dir());
      // Reached when nothing was thrown. An exception of another type is not caught here and fails
      // the test as well.
      ADD_FAILURE() << "no failure";
    } catch (const FrontendContentError& error) {
      EXPECT_STREQ(error.what(), "Music player module marker is invalid");
    }
  }
}

}  // namespace
}  // namespace corvale::frontend
