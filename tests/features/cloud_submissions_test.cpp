// Playlist songs matched to the newest review summary of their content, the memory cache of
// their hashes, and the sync of the summaries into the credential file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cloud_fixture.h"
#include "common/digest.h"
#include "features/cloud_payload.h"
#include "features/cloud_submissions.h"

using namespace corvale;
using namespace corvale::features::cloud;
using namespace corvale::testing_cloud;

namespace {

std::string hash_of_lyrics(const std::string& content) {
  PayloadResult built = _song_payload("x", "", Json{{"name", "n"}, {"content", content}, {"contentType", "lyrics"}});
  return (*built.payload)["contentHash"].get<std::string>();
}

Json summary(const std::string& hash, const Json& status, const Json& available = Json()) {
  Json out{{"contentHash", hash}, {"status", status}};
  if (!available.is_null()) out["publishedAvailable"] = available;
  return out;
}

}  // namespace

TEST_F(CloudClient, StatusMappingAndNewestSummaryWins) {
  add_song("a", "A", "alpha\n");
  const std::string hash = hash_of_lyrics("alpha\n");
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    Json summaries;
    const char* status;  // nullptr: no member
  };
  for (const Case& c : std::initializer_list<Case>{
           {"pending", {summary(hash, "pending")}, "pending"},
           {"merged and taken down", {summary(hash, "merged", false)}, "removed"},
           {"approved and gone", {summary(hash, "approved", false)}, "removed"},
           {"merged, availability unknown", {summary(hash, "merged")}, "approved"},
           {"approved, availability null", {summary(hash, "approved", Json::array())}, "approved"},
           {"newest withdrawn hides an older approval", {summary(hash, "withdrawn"), summary(hash, "approved")}, nullptr},
           {"newest first", {summary(hash, "returned"), summary(hash, "pending")}, "returned"},
           {"status taken exactly", {summary(hash, " Pending")}, nullptr},
           {"hash in capitals with blanks", {summary(" " + upper + " ", "rejected")}, "rejected"},
           {"hash of 63 digits", {summary(hash.substr(1), "pending")}, nullptr},
           {"hash of 65 digits", {summary(hash + "0", "pending")}, nullptr},
           {"non-object skipped", {1, summary(hash, "pending")}, "pending"},
       }) {
    SCOPED_TRACE(c.name);
    Json result = _playlist_submission_statuses(Json::array({"a"}), c.summaries);
    if (c.status) EXPECT_EQ(result, (Json{{"a", c.status}}));
    else EXPECT_EQ(result, Json::object());
  }
  EXPECT_EQ(_playlist_submission_statuses(Json::array({"a"}), Json::object()), Json::object());
}

TEST_F(CloudClient, SongIdsAreCleanedCountedAndMatchedByContent) {
  const std::string hash = hash_of_lyrics("alpha\n");
  add_song("a", "A", "alpha\n");
  add_song("twin", "Other name", "\nalpha\r\n");
  add_song(std::string(120, 'L'), "Long", "alpha\n");
  add_song("edited", "E", "alpha!\n");
  Json summaries = Json::array({summary(hash, "pending")});
  Json result = _playlist_submission_statuses(
      Json::array({" a ", "a", nullptr, false, 0, "", "twin", std::string(130, 'L'), "edited", "unknown"}), summaries);
  EXPECT_EQ(result, (Json{{"a", "pending"}, {"twin", "pending"}, {std::string(120, 'L'), "pending"}}));
  EXPECT_EQ(_playlist_submission_statuses("a", summaries), Json::object());
  // No usable summary: no song is exported at all.
  exports = 0;
  EXPECT_EQ(_playlist_submission_statuses(Json::array({"a"}), Json::array({summary("bad", "pending")})), Json::object());
  EXPECT_EQ(exports.load(), 0);
  // Only the first 300 distinct ids are considered.
  Json ids = Json::array();
  for (int i = 0; i < 350; ++i) {
    ids.push_back("s" + std::to_string(i));
    add_song("s" + std::to_string(i), "S", "alpha\n");
  }
  Json many = _playlist_submission_statuses(ids, summaries);
  EXPECT_EQ(many.size(), 300u);
  EXPECT_FALSE(many.contains("s300"));
}

TEST_F(CloudClient, HashCacheSkipsUnchangedSongsAndEvictsTheOldest) {
  add_song("a", "A", "alpha\n");
  add_song("bad", "B", "[2\nx\n");
  EXPECT_FALSE(_playlist_song_hash("a").empty());
  EXPECT_EQ(_playlist_song_hash("bad"), "");
  parses = 0;
  EXPECT_FALSE(_playlist_song_hash("a").empty());
  EXPECT_EQ(_playlist_song_hash("bad"), "");
  EXPECT_EQ(parses.load(), 0) << "unchanged songs, failing ones included, are not parsed again";
  add_song("a", "A", "alpha beta\n");
  EXPECT_EQ(_playlist_song_hash("a"), hash_of_lyrics("alpha beta\n"));
  EXPECT_EQ(parses.load(), 2) << "the edit and the check of the expected hash";
  // 300 more songs push the first ones out; they are validated again when asked next.
  for (int i = 0; i < 300; ++i) {
    add_song("s" + std::to_string(i), "S", "x" + std::to_string(i) + "\n");
    _playlist_song_hash("s" + std::to_string(i));
  }
  parses = 0;
  _playlist_song_hash("s299");
  EXPECT_EQ(parses.load(), 0);
  _playlist_song_hash("bad");
  EXPECT_EQ(parses.load(), 1);
  // configure empties the cache: every song is hashed afresh.
  configure_here();
  parses = 0;
  _playlist_song_hash("s299");
  EXPECT_EQ(parses.load(), 1);
}

TEST_F(CloudClient, SyncFetchesOnlyANewRevisionAndWritesOnlyAChange) {
  const std::string revision(64, 'b');
  std::string revision_sent = revision;
  std::mutex lock;
  TestListener cloud_service([&](const SeenRequest&) {
    std::lock_guard guard(lock);
    Json answer{{"submissionStatuses", Json::array({summary(std::string(64, 'c'), "pending")})}, {"records", 1}};
    if (!revision_sent.empty()) answer["submissionRevision"] = revision_sent;
    return http_reply(200, answer.dump());
  });
  point_at(cloud_service);
  store(credential());
  Json config = _load_config();
  Json cache = _sync_submission_cache(config, revision);
  EXPECT_EQ(cache["revision"], revision);
  EXPECT_EQ(cache["owner"], _submission_owner(config));
  EXPECT_EQ(_load_config()["submissionCache"], cache);
  struct stat before {};
  ::stat(path().c_str(), &before);
  EXPECT_EQ(_sync_submission_cache(_load_config(), revision), cache);
  EXPECT_EQ(cloud_service.targets(), (std::vector<std::string>{"GET /submissions/mine?statusOnly=true"}));
  // The full list always asks, without a query, and an equal cache is not written again.
  Json full = _sync_submission_cache(_load_config(), nullptr, true);
  EXPECT_EQ(full["records"], 1);
  EXPECT_EQ(cloud_service.targets().back(), "GET /submissions/mine");
  struct stat after {};
  ::stat(path().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  // Without a revision from the cloud, the digest of the summaries stands in, the same each time.
  {
    std::lock_guard guard(lock);
    revision_sent.clear();
  }
  Json derived = _sync_submission_cache(_load_config(), nullptr);
  EXPECT_EQ(derived["revision"], summaries_revision(derived["submissionStatuses"]));
  EXPECT_EQ(_sync_submission_cache(_load_config(), nullptr), derived);
  // An invalid revision stores nothing.
  {
    std::lock_guard guard(lock);
    revision_sent = std::string(64, 'B');
  }
  EXPECT_EQ(server_error_of([] { _sync_submission_cache(_load_config(), "x"); }), "502 云诗歌审核状态无效");
  EXPECT_EQ(_load_config()["submissionCache"], derived);
  // A credential replaced under the caller's feet: 409 and nothing stored.
  Json stale = _load_config();
  Json replaced = credential();
  replaced["uploadToken"] = "tok-new";
  _save_config(replaced);
  EXPECT_EQ(server_error_of([&] { _sync_submission_cache(stale, "y"); }), "409 本机授权已变更");
  EXPECT_FALSE(_load_config().contains("submissionCache"));
}

TEST(CloudSummaryRevision, CanonicalTextIsSortedAsciiJson) {
  Json a = Json::parse(R"([{"b": 1, "a": "é"}])");
  Json b = Json::parse(R"([{"a": "é", "b": 1}])");
  EXPECT_EQ(summaries_revision(a), summaries_revision(b));
  EXPECT_EQ(summaries_revision(a), sha256_hex(R"([{"a": "\u00e9", "b": 1}])"));
}
