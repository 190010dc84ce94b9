// Build-time tool: the hymn texts kept in tools/hymns/songs to the hymn database
// "Hymns.db" (tables song_info, song_author_info, song_content).
//
//   corvale-hymns-build --out static_data/Hymns.db tools/hymns/songs/*.txt
//
// Each source file holds one hymn: header lines "Title: …", "Author: …" and "Lang: …"
// (1 Traditional Chinese, 2 Simplified Chinese, 3 other), one blank line, then the text
// with its verses separated by blank lines. Hymn ids follow the order of the file names.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bible/sqlite_image.h"
#include "common/atomic_file.h"
#include "common/text.h"

namespace corvale::tools {

namespace {

struct Hymn {
  std::string title, author, content;
  // 0 means that no Lang header has been read; accepted values are 1 to 3.
  int lang = 0;
};

// Being noreturn, it lets callers go on as if the tested condition held.
[[noreturn]] void _bad(const std::filesystem::path& file, const std::string& message) {
  throw std::runtime_error(file.string() + ": " + message);
}

std::vector<std::string> _lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // The <= yields a last empty line after a final newline: "a\r\nb\n" gives "a", "b" and "". Once
  // the end is reached, pos becomes size + 1 and the loop stops.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

Hymn _read_hymn(const std::filesystem::path& file) {
  std::string source = read_file(file);
  if (!valid_utf8(source)) _bad(file, "not UTF-8 text");
  std::vector<std::string> lines = _lines(source);

  Hymn hymn;
  std::size_t i = 0;
  // Stops at the first blank line and leaves i there for the body loop to continue from.
  for (; i < lines.size() && !trim(lines[i]).empty(); ++i) {
    // Only the first colon splits the line, so "Title: A: B" gives the title "A: B".
    std::size_t colon = lines[i].find(':');
    if (colon == std::string::npos) _bad(file, "header line without \":\": " + lines[i]);
    std::string key = ascii_lower(trim(lines[i].substr(0, colon)));
    std::string value = trim(lines[i].substr(colon + 1));
    if (key == "title") {
      hymn.title = value;
    } else if (key == "author") {
      hymn.author = value;
    } else if (key == "lang") {
      if (value != "1" && value != "2" && value != "3") _bad(file, "Lang must be 1, 2 or 3");
      // The test above leaves a single digit, so subtracting '0' gives its number.
      hymn.lang = value[0] - '0';
    } else {
      _bad(file, "unknown header " + key);
    }
  }
  // Also catches an empty file or one that starts with a blank line, since no header was read
  // then.
  if (hymn.title.empty() || hymn.author.empty() || hymn.lang == 0) _bad(file, "needs Title, Author and Lang");

  // Verses keep their blank-line separators; runs of blank lines become one, and the
  // text is stored with LF line ends and no trailing spaces.
  std::vector<std::string> body;
  for (; i < lines.size(); ++i) {
    std::string line = trim_right(lines[i]);
    // A blank line is kept only after a line with text. This also drops the separator that i still
    // points to.
    if (line.empty() && (body.empty() || body.back().empty())) continue;
    body.push_back(std::move(line));
  }
  while (!body.empty() && body.back().empty()) body.pop_back();
  if (body.empty()) _bad(file, "has no text");
  // The first body line is never empty, so content is empty only before that line is added, and
  // each later line gets its newline: "a", "", "b" become "a\n\nb".
  for (const std::string& line : body) hymn.content += (hymn.content.empty() ? "" : "\n") + line;
  return hymn;
}

// Fills the three tables inside one transaction, builds the index after the rows are in, and saves
// the image to out only after COMMIT.
void _write_database(const std::vector<Hymn>& hymns, const std::filesystem::path& out) {
  SqliteImage db;
  db.exec(
      "CREATE TABLE song_author_info (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE song_info (id INTEGER PRIMARY KEY, name TEXT, lang INTEGER, authorId INTEGER);"
      "CREATE TABLE song_content (songId INTEGER, content TEXT);"
      "BEGIN;");
  {
    // The inner block destroys the insert objects before the index is built and the transaction is
    // committed.
    SqliteInsert author_row(db, "INSERT INTO song_author_info (id, name) VALUES (?, ?)");
    SqliteInsert song_row(db, "INSERT INTO song_info (id, name, lang, authorId) VALUES (?, ?, ?, ?)");
    SqliteInsert content_row(db, "INSERT INTO song_content (songId, content) VALUES (?, ?)");
    std::map<std::string, std::int64_t> authors;
    std::int64_t song_id = 0;
    for (const Hymn& hymn : hymns) {
      // The size is taken before the insertion, so new authors get 1, 2, 3 without gaps. For
      // authors A, B, A the ids are 1, 2, 1, and the third hymn adds no author row. Names must
      // match exactly to share an id.
      auto [author, added] = authors.emplace(hymn.author, static_cast<std::int64_t>(authors.size()) + 1);
      if (added) author_row.bind(1, author->second).bind(2, hymn.author).run();
      ++song_id;
      song_row.bind(1, song_id).bind(2, hymn.title).bind(3, hymn.lang).bind(4, author->second).run();
      content_row.bind(1, song_id).bind(2, hymn.content).run();
    }
  }
  db.exec(
      "CREATE INDEX song_content_song ON song_content (songId);"
      "COMMIT;");
  db.save(out);
}

}  // namespace

}  // namespace corvale::tools

int main(int argc, char** argv) {
  using namespace corvale::tools;
  // Four arguments are the least: the program, --out, the database and one hymn file.
  if (argc < 4 || std::string(argv[1]) != "--out") {
    std::cerr << "usage: " << argv[0] << " --out FILE HYMN.txt...\n";
    return 2;
  }
  try {
    std::vector<std::filesystem::path> files(argv + 3, argv + argc);
    // Only the file name counts, not its directory, and names compare as text: "10.txt" comes
    // before "2.txt", while "02.txt" comes before "10.txt". Renaming a file can therefore change
    // hymn ids.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    std::vector<Hymn> hymns;
    // All hymns are read before any output is made, so a bad source file ends the run with the
    // database file untouched.
    for (const auto& file : files) hymns.push_back(_read_hymn(file));
    _write_database(hymns, argv[2]);
    std::cout << "Wrote " << hymns.size() << " hymns to " << argv[2] << "\n";
  } catch (const std::exception& error) {
    std::cerr << argv[0] << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
