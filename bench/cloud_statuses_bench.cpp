// The playlist status query of the cloud song client for a playlist of 300 songs (lyrics and
// jianpu scores) against a cache of 300 review summaries: cold, where every song is exported,
// parsed, validated and hashed, and warm, where every signature is known and a song costs its
// export and one SHA-256. The lyrics parse alone over the same songs is the yardstick of the
// cold case.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <unistd.h>

#include "common/atomic_file.h"
#include "features/cloud_client_state.h"
#include "features/cloud_credential.h"
#include "features/cloud_payload.h"
#include "features/cloud_routes.h"
#include "lyrics/lyrics_parse.h"
#include "lyrics_samples.h"

namespace {

using namespace corvale;
namespace fs = std::filesystem;

constexpr int SONGS = 300;

// The process id in the name keeps two runs at the same time from sharing a credential file.
const fs::path FOLDER = fs::temp_directory_path() / ("corvale-cloud-bench-" + std::to_string(::getpid()));

struct Playlist {
  // Ordered by id as text, so "song-10" comes before "song-2", while ids keeps the numeric order.
  std::map<std::string, Json> songs;  // id to export record
  Json ids = Json::array();
};

// Ends every line with a newline, the extra one too, so the text of each song closes with "\n".
std::string joined(const Json& lines, const std::string& extra) {
  std::string text;
  for (const Json& line : lines) text += line.get<std::string>() + "\n";
  return text + extra + "\n";
}

features::cloud::ParsedLyrics parse(std::string_view name, const Json& lines) {
  lyrics::LyricsParseResult parsed = lyrics::_parse_lyrics_tree(name, lines);
  return {std::move(parsed.tree), std::move(parsed.lines), std::move(parsed.error)};
}

// The export callback holds a reference to the playlist, not a copy, so the playlist must outlive
// every query made under this configuration.
void configure(Playlist& playlist) {
  features::cloud::configure({.app_version = "12.0.0",
                    .storage_path = (FOLDER / "corvale-server.json").string(),
                    .export_song = [&playlist](const Json& id) {
                      // An id outside the playlist is answered with JSON null instead of an
                      // exception.
                      auto found = playlist.songs.find(id.get<std::string>());
                      return found == playlist.songs.end() ? Json(nullptr) : found->second;
                    },
                    .parse_lyrics = parse,
                    .syntax_version = "1.2",
                    .max_response_size = 10485760});
}

// Every third song a score; each song's text differs by its last line.
Playlist& playlist() {
  static Playlist built = [] {
    Playlist out;
    fs::create_directories(FOLDER);
    const Json score = bench::long_hymn_with_scores();
    const Json plain = bench::plain_song_40_lines();
    Json summaries = Json::array();
    for (int i = 0; i < SONGS; ++i) {
      // Songs 0, 3, 6 up to 297 are scores: 100 scores beside 200 plain lyrics.
      bool is_score = i % 3 == 0;
      std::string id = "song-" + std::to_string(i);
      Json record{{"name", "Song " + std::to_string(i)},
                  {"content", joined(is_score ? score : plain, is_score ? "阿们 " + std::to_string(i) : "Amen " + std::to_string(i))},
                  {"contentType", is_score ? "score" : "lyrics"}};
      out.songs[id] = record;
      out.ids.push_back(id);
    }
    configure(out);
    // The cached summaries take their hashes from the client's own payload builder, so the
    // playlist's songs can be found among them. A song that yields no payload stops the set-up
    // with its error.
    for (const auto& [id, record] : out.songs) {
      features::cloud::PayloadResult built = features::cloud::_song_payload(id, "", record);
      if (!built.payload) throw std::runtime_error(built.error);
      summaries.push_back(Json{{"contentHash", (*built.payload)["contentHash"]}, {"status", "pending"}});
    }
    // The .invalid top-level domain is reserved and never resolves, so no request can reach a real
    // host.
    features::cloud::API_URL = "https://cloud.invalid";
    Json credential{{"deviceId", "dev-1"}, {"uploadToken", "tok"}, {"role", "contributor"}};
    // The owner is computed from the credential while it does not yet hold the cache.
    credential["submissionCache"] = Json{{"owner", features::cloud::_submission_owner(features::cloud::_normalize_config(credential))},
                                         {"revision", std::string(64, 'a')},
                                         {"submissionStatuses", summaries}};
    write_file_atomic(FOLDER / "corvale-server.json", credential.dump());
    return out;
  }();
  return built;
}

void run_query(benchmark::State& state) {
  Json body{{"songIds", playlist().ids}};
  auto reply = features::cloud::route_post("/api/corvale-server/playlist-statuses", body);
  // Without this check, a query that matched too few songs would pass for a fast one.
  if (!reply || reply->body["statuses"].size() != SONGS) state.SkipWithError("not every song matched");
  benchmark::DoNotOptimize(reply);
}

void BM_PlaylistStatusesCold(benchmark::State& state) {
  // Built before the loop, so that making the 300 songs is not timed.
  Playlist& songs = playlist();
  for (auto _ : state) {
    state.PauseTiming();
    configure(songs);  // empties the hash cache; the credential is read again on first use
    // Makes that first use happen here, while the clock is stopped, so reading the credential file
    // stays out of the cold time.
    features::cloud::_load_config();
    state.ResumeTiming();
    run_query(state);
  }
}
BENCHMARK(BM_PlaylistStatusesCold)->Unit(benchmark::kMillisecond);

void BM_PlaylistStatusesWarm(benchmark::State& state) {
  configure(playlist());
  // One untimed query fills the hash cache that configure has just emptied; the loop then meets
  // only known signatures.
  run_query(state);
  for (auto _ : state) run_query(state);
}
BENCHMARK(BM_PlaylistStatusesWarm)->Unit(benchmark::kMillisecond);

void BM_ParseAloneOverTheSameSongs(benchmark::State& state) {
  Playlist& songs = playlist();
  std::vector<std::pair<std::string, Json>> inputs;
  // The splitting into lines is done ahead of the loop, so one iteration is the parse of all 300
  // songs and nothing else.
  for (const auto& [id, record] : songs.songs) {
    Json lines = Json::array();
    std::string content = record["content"].get<std::string>();
    // The <= lets the text after the last newline count as a line: "a\nb\n" gives "a", "b" and an
    // empty line. At start 4, the size, find returns npos, the empty piece is pushed and start
    // becomes 5, which ends the loop.
    for (std::size_t start = 0; start <= content.size();) {
      std::size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      lines.push_back(content.substr(start, end - start));
      start = end + 1;
    }
    inputs.emplace_back(record["name"].get<std::string>(), std::move(lines));
  }
  for (auto _ : state)
    for (const auto& [name, lines] : inputs) benchmark::DoNotOptimize(lyrics::_parse_lyrics_tree(name, lines));
}
BENCHMARK(BM_ParseAloneOverTheSameSongs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // The error_code overload does not throw on a file system error, so a failed clean-up leaves the
  // exit code at 0.
  fs::remove_all(FOLDER, ignored);
  return 0;
}
