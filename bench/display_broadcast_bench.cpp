// Load tool of the live projection: the real server program on 127.0.0.1 (its own HOME and a
// small Bible) with N display event streams open; each POST "/api/show" is timed from the
// request until its frame has arrived on every stream. Prints the median and 99th percentile of
// the arrival times and the server's resident memory per open stream, for N = 1, 10, 100 and
// 500 (or the counts given as arguments).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "server_bench_support.h"

int main(int argc, char** argv) {
  std::vector<int> counts{1, 10, 100, 500};
  if (argc > 1) {
    counts.clear();
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  bench::ServerProgram server;
  std::printf("%8s %12s %12s %12s %16s %8s\n", "streams", "median ms", "p99 ms", "max ms", "KiB per stream", "missed");
  for (int count : counts) {
    bench::ShowToDisplay measured = bench::measure_show_to_display(server, count, 200);
    std::printf("%8d %12.3f %12.3f %12.3f %16.1f %8zu\n", count, bench::percentile(measured.arrivals, 0.5),
                bench::percentile(measured.arrivals, 0.99), bench::percentile(measured.arrivals, 1.0),
                measured.kib_per_stream, measured.missed);
    std::fflush(stdout);
  }
  return 0;
}
