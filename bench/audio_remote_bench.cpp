// Load tool of the music player: the real server program on 127.0.0.1 with 10 console event
// streams open; a scripted player posts 500 "state" reports to "/api/audio-remote", each timed
// from the request until its console frame has arrived on every stream, for a typical record
// (3 lists of 30 tracks with 20-character names) and for a report just under the 65536-byte
// body limit. Beside each: the time to serialise the same console snapshot with the JSON writer
// alone, and, for the large record, the time of GET "/music/api/state". Also prints the
// server's resident memory before and after each run.
#include <cstdio>
#include <string>
#include <vector>

#include "common/json.h"
#include "server_bench_support.h"

namespace {

constexpr int STREAMS = 10;
constexpr int REPORTS = 500;
constexpr std::size_t BODY_LIMIT = 65536;

corvale::Json playlists(int lists, int tracks, std::size_t name_length) {
  corvale::Json result = corvale::Json::array();
  for (int list = 0; list < lists; ++list) {
    corvale::Json items = corvale::Json::array();
    for (int track = 0; track < tracks; ++track)
      items.push_back(corvale::Json{{"name", std::string(name_length, static_cast<char>('a' + track % 26))},
                                    {"duration", 180.5},
                                    {"size", 4000000},
                                    {"hasLyrics", track % 3 == 0},
                                    {"available", true}});
    result.push_back(corvale::Json{{"name", "List " + std::to_string(list)}, {"trackIndex", 0}, {"tracks", items}});
  }
  return result;
}

std::string report(const corvale::Json& lists, int round) {
  corvale::Json body{{"action", round < 0 ? "claim" : "state"}, {"endpointId", "bench-player-01"},
                     {"pageId", "bench-page-0001"}, {"playlists", lists}, {"playlistIndex", 0}, {"trackIndex", 0},
                     {"playing", true}, {"currentTime", round + 0.25}, {"duration", 180.5}, {"volume", 0.8},
                     {"mode", "sequential"}};
  return body.dump();
}

// The largest record whose report stays under the body limit: 12 lists of tracks with 240-character names.
corvale::Json large_lists() {
  int tracks = 1;
  while (report(playlists(12, tracks + 1, 240), 499).size() < BODY_LIMIT - 512) ++tracks;
  return playlists(12, tracks, 240);
}

std::string exchange(int port, const std::string& request) {
  int fd = bench::connect_to(port);
  bench::send_all(fd, request);
  std::string reply = bench::read_to_end(fd);
  ::close(fd);
  return reply;
}

std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

void run(bench::ServerProgram& server, const char* name, const corvale::Json& lists) {
  exchange(server.port(), bench::post_request("/api/audio-remote", report(lists, -1)));
  long before = bench::resident_kib(server.pid());
  std::vector<bench::Stream> streams = bench::open_display_streams(server, STREAMS, "lyrics");
  bench::Arrivals arrivals = bench::time_steps(streams, server.port(), REPORTS, [&](int round) {
    return bench::Step{"/api/audio-remote", report(lists, round),
                       "\"currentTime\": " + corvale::float_text(round + 0.25) + ", \"duration\""};
  });
  long after = bench::resident_kib(server.pid());

  corvale::Json snapshot = corvale::Json::parse(body_of(exchange(server.port(), "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  std::vector<double> writes;
  for (int i = 0; i < REPORTS; ++i) {
    auto start = bench::Clock::now();
    std::string text = corvale::json_dumps(snapshot);
    writes.push_back(bench::elapsed_ms(start));
    if (text.empty()) std::printf("empty snapshot\n");
  }
  std::vector<double> views;
  for (int i = 0; i < 200; ++i) {
    auto start = bench::Clock::now();
    exchange(server.port(), "GET /music/api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    views.push_back(bench::elapsed_ms(start));
  }
  std::printf("%-8s %8zu %10.3f %10.3f %8zu %12.3f %12.3f %12.3f %12.3f %10ld %10ld\n", name,
              report(lists, 0).size(), bench::percentile(arrivals.times, 0.5), bench::percentile(arrivals.times, 0.99),
              arrivals.missed, bench::percentile(writes, 0.5), bench::percentile(writes, 0.99),
              bench::percentile(views, 0.5), bench::percentile(views, 0.99), before, after);
  std::fflush(stdout);
  bench::close_streams(streams);
}

}  // namespace

int main() {
  bench::ServerProgram server;
  std::printf("%-8s %8s %10s %10s %8s %12s %12s %12s %12s %10s %10s\n", "record", "bytes", "median ms", "p99 ms",
              "missed", "write med", "write p99", "view med", "view p99", "RSS KiB", "after KiB");
  run(server, "typical", playlists(3, 30, 20));
  run(server, "large", large_lists());
  return 0;
}
