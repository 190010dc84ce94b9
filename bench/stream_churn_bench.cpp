// What event streams coming and going cost the pages that stay: the real server program on
// 127.0.0.1 with a watching display and a console, while 100 display streams of one
// local-network address (through the trusted proxy headers) open and close one after the
// other; then N displays (932 unless an argument names another count) connecting at once.
// Prints the frames and bytes the watching display and the console received during the churn,
// and the frames and bytes per display of the connect burst. The program is
// CORVALE_BUILD_DIR/corvale-dock unless CORVALE_BINARY names another; with
// CORVALE_BINARY_BEFORE, that program is measured first in the same run and the ratios follow.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server_bench_support.h"

namespace {

// One event stream whose frames and bytes are counted as they arrive; only a short tail of the
// text is kept, so a flood of frames costs no memory here.
struct CountedStream {
  int fd = -1;
  long frames = 0;
  long bytes = 0;
  std::string tail;

  CountedStream(int port, const std::string& page, const std::string& headers = "") : fd(bench::connect_to(port)) {
    bench::send_all(fd, "GET /events?page=" + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
  }
  // Reads what is waiting; false once the server has closed the stream.
  bool read() {
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) return n < 0;
    bytes += n;
    tail.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t at = tail.find("data: {"); at != std::string::npos; at = tail.find("data: {", at + 1)) ++frames;
    tail.erase(0, tail.size() > 6 ? tail.size() - 6 : 0);
    return true;
  }
  void close() { ::close(fd); }
};

// Reads the streams until each has had `frames` frames and then nothing has come for
// `quiet_ms` (at most two minutes in all); how many had them.
long read_until_quiet(std::vector<CountedStream>& streams, long frames, double quiet_ms) {
  std::vector<pollfd> fds(streams.size());
  auto deadline = bench::Clock::now() + std::chrono::minutes(2);
  auto quiet_since = bench::Clock::now();
  long reached = 0;
  while (bench::Clock::now() < deadline) {
    for (std::size_t i = 0; i < streams.size(); ++i) fds[i] = {streams[i].fd, POLLIN, 0};
    int ready = ::poll(fds.data(), fds.size(), 50);
    if (ready > 0) quiet_since = bench::Clock::now();
    for (std::size_t i = 0; ready > 0 && i < streams.size(); ++i)
      if (fds[i].revents & POLLIN) streams[i].read();
    reached = std::count_if(streams.begin(), streams.end(), [&](const CountedStream& s) { return s.frames >= frames; });
    if (reached == static_cast<long>(streams.size()) && bench::elapsed_ms(quiet_since) >= quiet_ms) break;
  }
  return reached;
}

struct Figures {
  long display_frames = 0, display_bytes = 0, console_frames = 0, console_bytes = 0;
  long burst_frames = 0, burst_bytes = 0;  // per display
  double churn_ms = 0;
};

Figures measure(int burst) {
  Figures figures;
  bench::ServerProgram server;
  int port = server.port();
  std::vector<CountedStream> watching;
  watching.emplace_back(port, "display");
  watching.emplace_back(port, "control");
  read_until_quiet(watching, 1, 500);
  long display_start = watching[0].frames, display_bytes = watching[0].bytes;
  long console_start = watching[1].frames, console_bytes = watching[1].bytes;

  auto start = bench::Clock::now();
  for (int round = 0; round < 100; ++round) {
    std::vector<CountedStream> one;
    one.emplace_back(port, "display", "X-Real-IP: 192.168.1.50\r\nX-Forwarded-Proto: https\r\n");
    while (one[0].frames == 0 && bench::elapsed_ms(start) < 120000) {
      pollfd waiting{one[0].fd, POLLIN, 0};
      if (::poll(&waiting, 1, 100) > 0 && !one[0].read()) break;
    }
    one[0].close();
    // The watching pages read along, as a browser does.
    for (CountedStream& stream : watching) stream.read();
  }
  figures.churn_ms = bench::elapsed_ms(start);
  read_until_quiet(watching, 0, 1500);
  figures.display_frames = watching[0].frames - display_start;
  figures.display_bytes = watching[0].bytes - display_bytes;
  figures.console_frames = watching[1].frames - console_start;
  figures.console_bytes = watching[1].bytes - console_bytes;
  for (CountedStream& stream : watching) stream.close();

  std::vector<CountedStream> displays;
  displays.reserve(static_cast<std::size_t>(burst));
  for (int i = 0; i < burst; ++i) displays.emplace_back(port, "display");
  long reached = read_until_quiet(displays, 1, 1000);
  for (CountedStream& stream : displays) {
    figures.burst_frames += stream.frames;
    figures.burst_bytes += stream.bytes;
    stream.close();
  }
  if (burst > 0) {
    figures.burst_frames /= burst;
    figures.burst_bytes /= burst;
  }
  std::printf("  %ld of %d displays had their first frame\n", reached, burst);
  return figures;
}

void print(const char* label, const Figures& figures, int burst) {
  std::printf("%s\n", label);
  std::printf("  churn of 100 displays (%.0f ms): watching display %ld frames, %ld bytes; console %ld frames, %ld bytes\n",
              figures.churn_ms, figures.display_frames, figures.display_bytes, figures.console_frames,
              figures.console_bytes);
  std::printf("  burst of %d displays: per display %ld frames, %ld bytes\n", burst, figures.burst_frames,
              figures.burst_bytes);
  std::fflush(stdout);
}

// An after figure of 0 counts as 1, so that the ratio stays a number.
double ratio(long value, long reference) { return static_cast<double>(value) / std::max(reference, 1L); }

}  // namespace

int main(int argc, char** argv) {
  int burst = argc > 1 ? std::atoi(argv[1]) : 932;
  bench::raise_open_file_limit();

  const char* after_program = std::getenv("CORVALE_BINARY");
  std::string after = after_program ? after_program : "";
  const char* before = std::getenv("CORVALE_BINARY_BEFORE");
  Figures old_figures;
  if (before && *before) {
    ::setenv("CORVALE_BINARY", before, 1);
    old_figures = measure(burst);
    print(before, old_figures, burst);
    if (after.empty()) ::unsetenv("CORVALE_BINARY");
    else ::setenv("CORVALE_BINARY", after.c_str(), 1);
  }
  Figures figures = measure(burst);
  print(after.empty() ? "this build" : after.c_str(), figures, burst);
  if (before && *before)
    std::printf("before / after: watching display frames %.1f, bytes %.1f; burst frames per display %.1f, bytes %.1f\n",
                ratio(old_figures.display_frames, figures.display_frames),
                ratio(old_figures.display_bytes, figures.display_bytes),
                ratio(old_figures.burst_frames, figures.burst_frames), ratio(old_figures.burst_bytes, figures.burst_bytes));
  return 0;
}
