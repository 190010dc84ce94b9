// Load tool of the live projection: the real server program on 127.0.0.1 (its own HOME, a small
// Bible and a lyrics library of the long score hymn and a 40-line song) with N display event
// streams open; each verse step (POST "/api/show") and each lyrics page step (POST
// "/api/lyrics/nav", after the item was selected) is timed from the request until its frame
// has arrived on every stream. Prints the median and 99th percentile of the arrival times and
// the server's resident memory per open stream, for N = 1, 10, 100 and 500 (or the counts given
// as arguments). The program is CORVALE_BUILD_DIR/corvale-dock unless CORVALE_BINARY names another.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "lyrics_samples.h"
#include "server_bench_support.h"

namespace {

// The library file the server loads at start-up: the hymn and the 40-line song, four lines a page.
void write_library(const std::filesystem::path& home, int port) {
  std::filesystem::path folder = bench::instance_folder(home, port);
  std::filesystem::create_directories(folder);
  corvale::Json songs = corvale::Json::array(
      {corvale::Json{{"id", "hymn"}, {"name", "Hymn"}, {"lines", corvale::bench::long_hymn_with_scores()}},
       corvale::Json{{"id", "song40"}, {"name", "Song"}, {"lines", corvale::bench::plain_song_40_lines()}}});
  corvale::Json library{{"format", "corvale-lyrics-library"},
                        {"version", 1},
                        {"activePlaylistId", "p1"},
                        {"playlists", {{{"id", "p1"}, {"name", "默认歌单"}, {"locked", false}, {"songs", songs}}}}};
  std::ofstream(folder / "corvale-lyrics-library.json") << library.dump(2) << "\n";
}

// Next and previous page in turn, so that every step moves between the first two pages.
bench::Step nav_step(int round) {
  bool forward = round % 2 == 0;
  return bench::Step{"/api/lyrics/nav", forward ? "{\"action\": \"next\"}" : "{\"action\": \"prev\"}",
                     forward ? "\"pageIndex\": 1, \"totalPages\"" : "\"pageIndex\": 0, \"totalPages\""};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts{1, 10, 100, 500};
  if (argc > 1) {
    counts.clear();
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  }
  int rounds = 200;
  bench::raise_open_file_limit();

  bench::ServerProgram server(write_library);
  std::printf("%-12s %8s %12s %12s %12s %16s %8s\n", "step", "streams", "median ms", "p99 ms", "max ms", "KiB per stream", "missed");
  for (int count : counts) {
    long before = bench::resident_kib(server.pid());
    std::vector<bench::Stream> streams = bench::open_display_streams(server, count);
    long after = bench::resident_kib(server.pid());
    std::vector<std::pair<std::string, bench::Arrivals>> rows{
        {"verse", bench::time_steps(streams, server.port(), rounds, bench::show_step)}};
    for (std::string item : {"hymn", "song40"}) {
      bench::Step select{"/api/lyrics/select", "{\"songId\": \"" + item + "\", \"project\": true}",
                         "\"songId\": \"" + item};
      bench::time_steps(streams, server.port(), 1, [&](int) { return select; });
      rows.emplace_back("nav " + item, bench::time_steps(streams, server.port(), rounds, nav_step));
    }
    double per_stream = count ? static_cast<double>(after - before) / count : 0;
    for (const auto& [name, arrivals] : rows)
      std::printf("%-12s %8d %12.3f %12.3f %12.3f %16.1f %8zu\n", name.c_str(), count,
                  bench::percentile(arrivals.times, 0.5), bench::percentile(arrivals.times, 0.99),
                  bench::percentile(arrivals.times, 1.0), per_stream, arrivals.missed);
    std::fflush(stdout);
    bench::close_streams(streams);
  }
  return 0;
}
