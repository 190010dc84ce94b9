// The package container: archives judged by their directory before anything is read, the
// manifest read strictly, and packages written stored, manifest first, owner-only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "core/limits.h"
#include "packages/package_archive.h"
#include "packages/zip_fixtures.h"
#include "support/temp_dir.h"

using namespace corvale;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// These 15 bytes are the smallest manifest the cases need. Their length also enters the 1 GiB rows
// below, so a longer text here shifts the numbers there but not the totals.
const std::string MANIFEST = "{\"format\": \"x\"}";

// The list is taken by value, so the manifest goes in front of a copy. Without it a case about
// names or sizes could be refused for its missing manifest instead.
std::vector<ZipEntry> with_manifest(std::vector<ZipEntry> more) {
  more.insert(more.begin(), ZipEntry{"manifest.json", MANIFEST});
  return more;
}

// `count` includes the manifest, so the loop starts at 1: many(10000, false) is the manifest plus
// e1 to e9999. With `same_name` the list breaks the duplicate rule as well as the count rule,
// which shows which of the two is reported.
std::vector<ZipEntry> many(std::size_t count, bool same_name) {
  std::vector<ZipEntry> entries{{"manifest.json", MANIFEST}};
  for (std::size_t i = 1; i < count; ++i) entries.push_back({same_name ? "a" : "e" + std::to_string(i), ""});
  return entries;
}

// The refusal of reading the manifest of `entries`, or "" when it is read.
std::string manifest_refusal(const fs::path& path, const std::vector<ZipEntry>& entries) {
  // Cases reuse one path. The stream opens it for output and truncates it, so nothing of a longer
  // earlier archive stays behind the new one.
  write_zip(path, entries);
  try {
    // The archive lives inside the try block and is closed before the next case rewrites the file.
    // Opening and reading the manifest are both covered, so a refusal from either step is
    // returned; an exception that is not a ValueError escapes and fails the test.
    packages::PackageArchive archive(path.string());
    packages::_package_json(archive);
    return "";
  } catch (const ValueError& refusal) {
    return refusal.what();
  }
}

std::size_t files_named(const fs::path& folder, const std::string& prefix) {
  std::size_t count = 0;
  // rfind with start position 0 can match only at the beginning of the name, which makes it a
  // prefix test. The comparison adds 0 or 1.
  for (const auto& item : fs::directory_iterator(folder)) count += item.path().filename().string().rfind(prefix, 0) == 0;
  return count;
}

}  // namespace

TEST(PackageArchive, DirectoryAndManifestChecks) {
  TempDir dir;
  // Two halves make 1073741824 bytes, exactly 1 GiB. In the row at the limit, b gives up the
  // manifest's 15 bytes: 536870912 + 536870897 + 15. The next row adds one byte and is refused.
  // The entries hold no data, so just the declared sizes can cause this.
  const std::uint32_t half = 536870912;
  // An empty `refusal` means that the manifest must be read without an error.
  struct Case { const char* what; std::vector<ZipEntry> entries; std::string refusal; };
  // Limits are tried on both sides or one step past: 10000 against 10001 entries, and 67108865
  // bytes, one above 64 MiB. Rows that break two rules fix the order of the checks: count before
  // duplicates, duplicates before total size. Names are compared by exact case.
  for (const Case& c : std::vector<Case>{
           {"10000 entries", many(10000, false), ""},
           {"10001 entries", many(10001, false), "ZIP 文件数量过多"},
           {"10001 entries, names repeated", many(10001, true), "ZIP 文件数量过多"},
           {"a name twice", with_manifest({{"images/a.jpg", "1"}, {"images/a.jpg", "2"}}), "ZIP 包含重复文件"},
           {"names differing in case", with_manifest({{"images/A.jpg", "1"}, {"images/a.jpg", "2"}}), ""},
           {"declared total of exactly 1 GiB",
            with_manifest({{"a", "", half}, {"b", "", half - static_cast<std::uint32_t>(MANIFEST.size())}}), ""},
           {"declared total one byte above",
            with_manifest({{"a", "", half}, {"b", "", half - static_cast<std::uint32_t>(MANIFEST.size()) + 1}}),
            "ZIP 解压后体积过大"},
           {"duplicates reported before the size", with_manifest({{"a", "", half}, {"b", "", half}, {"a", ""}}),
            "ZIP 包含重复文件"},
           {"manifest only inside a folder", {{"package/manifest.json", MANIFEST}}, "ZIP 缺少有效的 manifest.json"},
           {"manifest declared above 64 MiB", {{"manifest.json", MANIFEST, 67108865}}, "ZIP 中的 manifest.json 过大"},
           {"manifest a list", {{"manifest.json", "[]"}}, "ZIP 清单无效"},
           {"manifest with a byte-order mark", {{"manifest.json", "\xEF\xBB\xBF" + MANIFEST}}, "ZIP 清单无效"},
           {"manifest not UTF-8", {{"manifest.json", "{\"a\": \"\xFF\"}"}}, "ZIP 清单无效"},
           {"manifest declared shorter than it is", {{"manifest.json", MANIFEST, 5}}, "ZIP 清单无效"},
           {"deflated package", {{"manifest.json", MANIFEST, std::nullopt, true}, {"images/x.jpg", "abc", std::nullopt, true}}, ""},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(manifest_refusal(dir.path() / "p.zip", c.entries), c.refusal);
  }
}

TEST(PackageArchive, EntriesAreReadNoFurtherThanDeclared) {
  TempDir dir;
  std::string big(100000, 'z');
  // Two entries lie in opposite directions: "bomb" declares 10 bytes and inflates to 100000,
  // "short" declares 10 and holds 3. "fine" has the same data as "bomb" with its true size, so the
  // refusal of "bomb" comes from the declaration and not from the data.
  write_zip(dir.path() / "p.zip", {{"manifest.json", MANIFEST},
                                   {"bomb", big, 10, true},
                                   {"fine", big, std::nullopt, true},
                                   {"short", "abc", 10}});
  packages::PackageArchive archive((dir.path() / "p.zip").string());
  // Opening the archive and reading its manifest succeed despite the two false sizes. A wrong size
  // shows when that entry itself is read, so one bad entry does not stop the others from being
  // read.
  auto [manifest, entries] = packages::_package_json(archive);
  EXPECT_EQ(manifest, Json({{"format", "x"}}));
  EXPECT_EQ(archive.read(entries.at("fine")), big);
  EXPECT_THROW(archive.read(entries.at("bomb")), packages::ZipFormatError);
  EXPECT_THROW(archive.read(entries.at("short")), packages::ZipFormatError);
}

TEST(PackageArchive, ABudgetedReadInflatesNoFurtherThanTheBudget) {
  TempDir dir;
  std::string text(4096, 'x');
  // The second entry declares 4096 bytes, the same as "exact", but inflates to 50000000. A budget
  // check on the declared size alone would therefore let it through.
  write_zip(dir.path() / "p.zip", {{"exact", text, std::nullopt, true},
                                   {"declares less than it holds", std::string(50000000, 'y'), 4096, true}});
  packages::PackageArchive archive((dir.path() / "p.zip").string());
  // This archive has no manifest, so _package_json would refuse it. The directory check returns
  // the entries by name without asking for one.
  auto entries = packages::_validate_package_archive(archive);
  // An absent `read` stands for data over the budget, which read_within reports as an empty
  // optional. A false declared size is a different outcome and throws.
  struct Case { const char* what; const char* entry; std::uint64_t budget; std::optional<std::string> read; };
  // The entry holds 4096 bytes: a budget of 4096 returns them, 4095 returns nothing. The limit is
  // therefore inclusive.
  for (const Case& c : std::initializer_list<Case>{
           {"at the budget", "exact", 4096, text},
           {"one byte past it", "exact", 4095, std::nullopt},
           {"far within it", "exact", 1u << 30, text},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(archive.read_within(entries.at(c.entry), c.budget), c.read);
  }
  // 50 MB of data behind a declared 4 KiB: refused after one byte past the declared size.
  EXPECT_THROW(archive.read_within(entries.at("declares less than it holds"), 1u << 30), packages::ZipFormatError);
}

TEST(PackageArchive, AManifestOfTooManyValuesIsRefusedAsTooLarge) {
  TempDir dir;
  // Builds an object with one list of empty objects; a count of 2 gives {"a": [{},{}]}. An item
  // takes three characters with its comma, hence the reserve of count * 3 plus room for the frame.
  auto tiny_values = [](std::size_t count) {
    std::string text = "{\"a\": [";
    text.reserve(count * 3 + 16);
    for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
    return text + "]}";
  };
  // With the object, its key and its list, one value past the budget.
  std::string refused = tiny_values(MAX_PACKAGE_MANIFEST_VALUES - 2);
  // Too many values gives the same text as a manifest with too many declared bytes, so a user sees
  // one reason for both limits.
  EXPECT_EQ(manifest_refusal(dir.path() / "p.zip", {{"manifest.json", refused, std::nullopt, true}}),
            "ZIP 中的 manifest.json 过大");
  // The same shape with 1000 items is read, so the refusal above is due to the number of values
  // and not to nested empty objects.
  EXPECT_EQ(manifest_refusal(dir.path() / "p.zip", {{"manifest.json", tiny_values(1000), std::nullopt, true}}), "");
}

TEST(PackageArchive, NotAZipIsAFormatErrorWithTheChineseText) {
  TempDir dir;
  // Plain text, a local header signature with nothing usable behind it, and an empty file. They
  // must end in the same error and the same text.
  for (const char* content : {"just text", "PK\x03\x04 cut short", ""}) {
    SCOPED_TRACE(content);
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the archive is opened.
    std::ofstream(dir.path() / "p.zip", std::ios::binary | std::ios::trunc) << content;
    try {
      packages::PackageArchive archive((dir.path() / "p.zip").string());
      // FAIL leaves the test at once. An exception of another type is not caught below and fails
      // the test too.
      FAIL() << "opened";
    } catch (const packages::ZipFormatError& failure) {
      EXPECT_EQ(std::string(failure.what()), "ZIP 文件无效");
    }
  }
}

// libzip reports some damaged central directories as a missing file: the upload is still a bad
// ZIP, not a file-system failure. A file that is really missing stays a file-system error.
TEST(PackageArchive, DamagedDirectoryIsAFormatErrorAndAMissingFileIsNot) {
  TempDir dir;
  // The length is passed because the data contains zero bytes; the constructor without a length
  // would stop at the first one.
  const std::string damaged(
      "\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x11\x9b\x90\x5d\x0f\xed\x42\x9e\x30\x00\x00\x00\x31\x00"
      "\x00\x00\x0d\x00\x00\x00\x6d\x61\x6e\x69\x66\x65\x73\x74\x2e\x6a\x73\x6f\x6e\x7b\x22\x66\x6f\x72"
      "\x6d\x61\x74\x22\x3a\x20\x22\x67\x61\x6c\x6c\x65\x72\x79\x22\x2c\x20\x22\x69\x6d\x61\x67\x65\x73"
      "\x22\x3a\x20\x5b\x22\x69\x6d\x61\x67\x65\x73\x2f\x31\x2e\x6a\x70\x67\x22\x5d\x7d\x50\x4b\x03\x04"
      "\x14\x00\x00\x00\x00\x00\x11\x9b\x90\x5d\xec\x15\xb3\xe0\x0c\x00\x00\x00\x0c\x00\x00\x00\x0c\x00"
      "\x00\x00\x69\x6d\x61\x67\x65\x73\x2f\x31\x2e\x6a\x70\x67\xff\xd8\xff\xe0\x66\x61\x6b\x65\x6a\x70"
      "\x65\x67\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x92\x00\x00\x00\x00\x00\x00\x02\x00\x02\x00"
      "\x75\x00\x00\x00\x92\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\xff\xff\xff\xff\xff"
      "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00\x00\x00\x00\x6d\x61\x6e\x69\x66\x65\x73"
      "\x74\x2e\x6a\x73\x6f\x6e\x50\x4b\x05\x02\x14\x00\x00\x00\x00\x00\x11\x9b\x90\x5d\xec\x15\x33\xe0"
      "\x0c\x00\x00\x00\x0c\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x6a\x70\x67\x50"
      "\x4b\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00\x75\x00\x00\x00\x92\x00\x00\x00\x00\x00",
      285);
  std::ofstream(dir.path() / "damaged.zip", std::ios::binary) << damaged;
  // The constructor alone must throw, before a manifest is asked for. The second path was never
  // written, so the two lines separate a file with bad contents from no file.
  EXPECT_THROW(packages::PackageArchive((dir.path() / "damaged.zip").string()), packages::ZipFormatError);
  EXPECT_THROW(packages::PackageArchive((dir.path() / "missing.zip").string()), std::system_error);
}

TEST(PackageArchive, WritesStoredEntriesManifestFirstOwnerOnly) {
  TempDir dir;
  // TMPDIR points at this test's folder, where the finished package is then expected.
  ScopedEnv tmp("TMPDIR", dir.path().c_str());
  write_file_atomic(dir.path() / "one.jpg", std::string("\xFF\xD8\xFF one", 7));
  write_file_atomic(dir.path() / "two.png", "two bytes");
  // The keys are not in alphabetical order, and the values include text beyond ASCII, an empty
  // object and an empty list. The exact text compared below depends on how each of these is
  // written.
  Json manifest = {{"format", "corvale-test"}, {"name", "主日崇拜"}, {"empty", Json::object()}, {"list", Json::array()}};
  std::string path = packages::_write_package("corvale-test-", manifest, dir.path().string(),
                                            {{"images/1.jpg", (dir.path() / "one.jpg").string()},
                                             {"images/2.png", (dir.path() / "two.png").string()}});
  EXPECT_EQ(fs::path(path).parent_path(), dir.path());
  EXPECT_TRUE(fs::path(path).filename().string().rfind("corvale-test-", 0) == 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode. What remains must be read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  int error = 0;
  // The package is opened with libzip directly, so its layout is checked independently of
  // PackageArchive. ZIP_CHECKCONS adds libzip's stricter consistency checks.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << error;
  ASSERT_EQ(zip_get_num_entries(archive, 0), 3);
  std::vector<std::string> names;
  for (zip_uint64_t i = 0; i < 3; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    // The name belongs to the open archive. It is copied into a string here because the comparison
    // runs after zip_discard.
    names.push_back(stat.name);
    EXPECT_EQ(stat.comp_method, ZIP_CM_STORE) << stat.name;
  }
  zip_discard(archive);
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "images/1.jpg", "images/2.png"}));

  packages::PackageArchive reread(path);
  auto [read_manifest, entries] = packages::_package_json(reread);
  EXPECT_EQ(read_manifest, manifest);
  // The stored text is fixed byte for byte: two-space indent, keys in the order given, characters
  // beyond ASCII unescaped, empty containers on one line and a final newline.
  EXPECT_EQ(reread.read(entries.at("manifest.json")),
            "{\n  \"format\": \"corvale-test\",\n  \"name\": \"主日崇拜\",\n  \"empty\": {},\n  \"list\": []\n}\n");
  EXPECT_EQ(reread.read(entries.at("images/2.png")), "two bytes");
  fs::remove(path);
}

TEST(PackageArchive, FailedWriteLeavesNoFile) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().c_str());
  EXPECT_THROW(packages::_write_package("corvale-test-", Json::object(), dir.path().string(),
                                      {{"images/x.jpg", (dir.path() / "gone.jpg").string()}}),
               std::system_error);
  // A directory passes a mere existence check, so this covers a source that exists but cannot be
  // packed as a file.
  fs::create_directory(dir.path() / "folder.jpg");
  EXPECT_THROW(packages::_write_package("corvale-test-", Json::object(), dir.path().string(),
                                      {{"images/x.jpg", (dir.path() / "folder.jpg").string()}}),
               std::system_error);
  // One count after both failures: neither may leave a partly written package under the prefix.
  EXPECT_EQ(files_named(dir.path(), "corvale-test-"), 0u);
  // With no sources the package still has one entry, the manifest, even when that is an empty
  // object.
  std::string only = packages::_write_package("corvale-test-", Json::object(), dir.path().string(), {});
  packages::PackageArchive archive(only);
  EXPECT_EQ(archive.entry_count(), 1u);
  fs::remove(only);
}

// A streamed package announces its exact length before its first byte, for any mix of names and
// sizes, and the bytes that follow are a package the reader takes whole.
TEST(PackageArchive, AStreamedPackageAnnouncesItsExactLengthFirst) {
  TempDir dir;
  write_file_atomic(dir.path() / "empty.jpg", "");
  write_file_atomic(dir.path() / "small.jpg", std::string("\xFF\xD8\xFF small", 9));
  // 3145745 bytes, 17 past 3 MiB, so the data does not divide into whole 1 MiB pieces.
  write_file_atomic(dir.path() / "large.jpg", std::string(3 * 1048576 + 17, 'x'));
  std::vector<std::pair<std::string, std::string>> many_sources;
  // The 300 entries have different names but share one file on disk; a source may be packed more
  // than once.
  for (int i = 0; i < 300; ++i) many_sources.emplace_back("lyrics-media/" + std::to_string(i) + ".jpg", (dir.path() / "small.jpg").string());
  struct Case { const char* what; Json manifest; packages::PackageSources sources; };
  for (const Case& c : std::vector<Case>{
           {"manifest only", Json::object(), {}},
           {"an empty file", {{"format", "x"}}, {{"images/empty.jpg", (dir.path() / "empty.jpg").string()}}},
           {"names and manifest beyond ASCII",
            {{"name", "主日崇拜"}},
            {{"图集/一.jpg", (dir.path() / "small.jpg").string()}, {"assets/appearance/sermon-logo.jpg", (dir.path() / "large.jpg").string()}}},
           {"hundreds of entries", {{"name", "many"}}, many_sources}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint64_t> starts;
    std::string bytes;
    // The sink is a pair of callbacks: the first receives the total length, the second the bytes
    // in pieces. Keeping the lengths in a vector also exposes a second announcement.
    packages::stream_package(c.manifest, dir.path().string(), c.sources,
                            {[&](std::uint64_t length) {
                               EXPECT_TRUE(bytes.empty()) << "a byte left before the length";
                               starts.push_back(length);
                             },
                             [&](std::string_view piece) { bytes.append(piece); }});
    // This has to be an ASSERT, since the next line reads starts[0].
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], bytes.size());

    fs::path copy = dir.path() / "streamed.zip";
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
    packages::PackageArchive archive(copy.string());
    auto [manifest, entries] = packages::_package_json(archive);
    EXPECT_EQ(manifest, c.manifest);
    // The loop below indexes the archive by source number, so a wrong count must end the test
    // here.
    ASSERT_EQ(archive.entry_count(), c.sources.size() + 1);
    EXPECT_EQ(archive.entry(0).name, "manifest.json");
    // Entry 0 is the manifest, so source i is entry i + 1. This also requires the order of the
    // sources to be kept.
    for (std::size_t i = 0; i < c.sources.size(); ++i) {
      const auto& [name, file] = c.sources[i];
      ASSERT_EQ(archive.entry(i + 1).name, name);
      EXPECT_EQ(archive.read(archive.entry(i + 1)), read_file(file)) << name;
    }
  }
}

// What fails before the length is announced sends nothing; what the sink throws afterwards comes
// back to the caller unchanged, through the ZIP library.
TEST(PackageArchive, AStreamedPackageFailsBeforeItsFirstByteOrPassesTheSinksFailureOn) {
  TempDir dir;
  write_file_atomic(dir.path() / "one.jpg", std::string(200000, 'o'));
  const packages::PackageSources present{{"images/one.jpg", (dir.path() / "one.jpg").string()}};
  fs::create_directory(dir.path() / "folder.jpg");
  // A type local to this test. Catching it by this type further down proves that the sink's own
  // exception arrives, not a wrapped or translated one.
  struct Gone : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // Both counters are shared by the sinks made below. `starts` is never reset, so its expected
  // values run 0, 1, 2, 3 through the test.
  int starts = 0;
  std::size_t written = 0;
  auto sink = [&](bool refuse_length, bool gone_on_write) {
    // The flag is captured by copy because it is a parameter of the outer lambda and is gone once
    // the sink is returned. The counters outlive the sinks and are captured by reference.
    return packages::PackageSink{[&, refuse_length](std::uint64_t) {
                                 ++starts;
                                 // The call is counted before the refusal, so a refused length
                                 // still raises `starts`.
                                 if (refuse_length) throw ValueError("too large");
                               },
                               [&, gone_on_write](std::string_view piece) {
                                 if (gone_on_write) throw Gone("client gone");
                                 written += piece.size();
                               }};
  };
  // Anything but a regular file reached without a link counts as missing, and a FIFO does not
  // hold the package.
  fs::create_symlink(dir.path() / "one.jpg", dir.path() / "link.jpg");
  // This link leads back to the folder itself, so linked/one.jpg names a regular file with a link
  // in the middle of its path. Checking the last component alone would accept it.
  fs::create_directory_symlink(dir.path(), dir.path() / "linked");
  // Nothing writes to this FIFO, so an ordinary blocking open for reading would wait forever
  // instead of failing.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.jpg").c_str(), 0600), 0);
  for (const char* missing : {"gone.jpg", "folder.jpg", "link.jpg", "linked/one.jpg", "fifo.jpg"}) {
    SCOPED_TRACE(missing);
    EXPECT_THROW(packages::stream_package(Json::object(), dir.path().string(), {{"images/x.jpg", (dir.path() / missing).string()}},
                                         sink(false, false)),
                 std::system_error);
  }
  // The sinks used above accept everything, so zero announcements means that the sources were
  // checked before the length was sent.
  EXPECT_EQ(starts, 0);
  // The folder itself may be reached through a link.
  fs::create_directory_symlink(dir.path(), dir.path() / "moved");
  // Here the folder argument and the source path both go through the link and the package is
  // written. Compared with linked/one.jpg above, a link is refused when it lies below the folder
  // given.
  packages::stream_package(Json::object(), (dir.path() / "moved").string(),
                          {{"images/one.jpg", (dir.path() / "moved" / "one.jpg").string()}}, sink(false, false));
  EXPECT_EQ(starts, 1);
  // The file is stored uncompressed, so its 200000 bytes plus headers and manifest must exceed
  // that number.
  EXPECT_GT(written, 200000u);
  written = 0;
  EXPECT_THROW(packages::stream_package(Json::object(), dir.path().string(), present, sink(true, false)), ValueError);
  EXPECT_EQ(starts, 2);
  // Refusing the length stops the package before its first piece.
  EXPECT_EQ(written, 0u);
  try {
    // A try block is used instead of EXPECT_THROW so that the message can be compared as well.
    // ADD_FAILURE does not leave the test, so the last count is still checked.
    packages::stream_package(Json::object(), dir.path().string(), present, sink(false, true));
    ADD_FAILURE() << "the sink's failure was swallowed";
  } catch (const Gone& gone) {
    EXPECT_STREQ(gone.what(), "client gone");
  }
  // The length had already been announced when the write failed.
  EXPECT_EQ(starts, 3);
}
