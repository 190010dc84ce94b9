// Flow package figures through the real server on loopback. GET "/api/flow/export" of a slot of
// 200 lyrics entries, two on each of 100 galleries that hold 500 distinct images of about 600 KB
// (about 300 MB), beside `zip -0 -r` of the same image files (goal: within 1.5 times); then POST
// "/api/flow/import" of that package into a fresh instance, beside `unzip` of it plus
// recompressing its images with the display compressor alone (goal: within 1.3 times), and the
// server's peak resident memory during that restore, which holds every recompressed image in
// memory before it stores any. The first argument sets the images per gallery: 5, the full size,
// by default (a few minutes, most of them making and recompressing images: four and a half on a
// machine loaded four times over); 1 gives a quick run of about 60 MB. Without zip or unzip
// (tools/install-deps.sh --with-bench installs both) the reference beside a route is skipped.
// Beside the wall-clock ratios the processor-time ratios are printed, which a shared machine's
// waiting for a core does not move.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "gallery_bench_support.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

constexpr int GALLERIES = 100;
constexpr int ENTRIES = 200;
constexpr int EXPORT_RUNS = 3;

// Entry i shows gallery g<i % 100 + 1>, so each gallery is named by two entries and the package
// carries it once.
Json slot_entries() {
  Json entries = Json::array();
  for (int i = 0; i < ENTRIES; ++i) {
    // Appended rather than added to a literal, which GCC 12 misreads as an overlapping copy.
    std::string number = std::to_string(i % GALLERIES + 1);
    std::string name = std::string("图集 ").append(number);
    entries.push_back(Json{{"id", std::string("e").append(std::to_string(i))}, {"type", "lyrics"}, {"title", name},
                           {"playlistId", "bench"}, {"playlistName", "Bench"}, {"songId", std::string("g").append(number)},
                           {"songName", name}, {"sermon", false}, {"gallery", true}});
  }
  return entries;
}

void seed_flow_instance(const bench::StagedImages& staged, std::size_t gallery_size, const fs::path& home, int port) {
  fs::path instance = bench::seed_gallery_instance(staged, home, port, gallery_size);
  Json store{{"meetingFlows", {{"flow1", slot_entries()}}}, {"activeMeetingFlowId", "flow1"}};
  write_file_atomic(instance / "corvale-store.json", store.dump());
}

struct Spent {
  double wall_ms = 0;
  double cpu_ms = 0;
};

// What a program from the PATH took inside `folder`, its output discarded; none when it cannot
// be started or fails.
std::optional<Spent> run_tool(std::vector<std::string> arguments, const fs::path& folder) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  auto start = bench::Clock::now();
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return std::nullopt;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  auto ms = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0; };
  return Spent{bench::elapsed_ms(start), ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// What the export is measured against: a stored ZIP of the same image files, the fastest run.
std::optional<Spent> zip_reference(const bench::StagedImages& staged) {
  std::optional<Spent> best;
  for (int run = 0; run < EXPORT_RUNS; ++run) {
    fs::remove(staged.folder / "reference.zip");
    std::optional<Spent> spent = run_tool({"zip", "-0", "-r", "-q", "reference.zip", "images"}, staged.folder);
    if (!spent) return std::nullopt;
    if (!best || spent->wall_ms < best->wall_ms) best = spent;
  }
  fs::remove(staged.folder / "reference.zip");
  return best;
}

struct UnzipReference {
  Spent unzip;
  Spent recompression;
  Spent total() const { return {unzip.wall_ms + recompression.wall_ms, unzip.cpu_ms + recompression.cpu_ms}; }
};

// What the restore is measured against: the package unpacked by unzip, then every image in it
// recompressed one after the other in this process.
std::optional<UnzipReference> unzip_reference(const fs::path& package, const fs::path& folder) {
  fs::path unpacked = folder / "unpacked";
  std::optional<Spent> unzip = run_tool({"unzip", "-q", "-o", package.string(), "-d", unpacked.string()}, folder);
  if (!unzip) return std::nullopt;
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(unpacked / "images")) images.push_back(entry.path());
  std::sort(images.begin(), images.end());
  double cpu_before = bench::cpu_ms(::getpid());
  double wall = bench::recompress_ms(images);
  UnzipReference reference{*unzip, {wall, bench::cpu_ms(::getpid()) - cpu_before}};
  fs::remove_all(unpacked);
  return reference;
}

// One request to the server with the processor time the server spent on it.
struct RouteRun {
  bench::Timed timed;
  double cpu_ms = 0;
};

RouteRun run_route(const bench::ServerProgram& server, const std::string& request, const fs::path& upload,
                   const fs::path& save_to) {
  double before = bench::cpu_ms(server.pid());
  bench::Timed timed = bench::timed(server, request, upload, save_to);
  return RouteRun{timed, bench::cpu_ms(server.pid()) - before};
}

struct StoredImages {
  int count = 0;
  std::int64_t bytes = 0;
};

StoredImages stored_images(const fs::path& instance) {
  StoredImages stored;
  fs::path folder = instance / "lyrics-media" / "images";
  if (!fs::is_directory(folder)) return stored;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++stored.count;
    stored.bytes += static_cast<std::int64_t>(entry.file_size());
  }
  return stored;
}

double mib(std::int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

void print_row(const char* label, const RouteRun& route, const char* reference_name, const char* tool,
               std::optional<Spent> reference, double goal) {
  std::printf("%-13s %6d %8.0f %8.0f   %-22s", label, route.timed.status, route.timed.ms, route.cpu_ms, reference_name);
  if (!reference) {
    std::printf("  %s could not be run (missing? tools/install-deps.sh --with-bench installs it): no reference\n", tool);
    return;
  }
  std::printf(" %8.0f %8.0f %6.2f %6.2f  goal <= %.2f\n", reference->wall_ms, reference->cpu_ms, route.timed.ms / reference->wall_ms,
              route.cpu_ms / reference->cpu_ms, goal);
}

}  // namespace

int main(int argc, char** argv) {
  int per_gallery = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  bench::StagedImages staged = bench::stage_gallery_images("corvale-flow-bench-", GALLERIES * per_gallery);
  std::printf("(machine may be shared) slot of %d lyrics entries on %d galleries of %d images: %zu images, %.1f MiB\n", ENTRIES,
              GALLERIES, per_gallery, staged.images.size(), mib(staged.bytes));
  fs::path package = staged.folder / "flow.zip";

  RouteRun exported;
  {
    bench::ServerProgram server([&](const fs::path& home, int port) {
      seed_flow_instance(staged, static_cast<std::size_t>(per_gallery), home, port);
    });
    for (int run = 0; run < EXPORT_RUNS; ++run) {
      RouteRun next = run_route(server, bench::get_request("/api/flow/export"), {}, package);
      if (run == 0 || next.timed.status != 200 || next.timed.ms < exported.timed.ms) exported = next;
      if (next.timed.status != 200) break;
    }
  }
  std::optional<Spent> zipped = zip_reference(staged);
  if (exported.timed.status != 200) {
    std::printf("export failed: %d %s\n", exported.timed.status, read_file(package).substr(0, 300).c_str());
    fs::remove_all(staged.folder);
    return 1;
  }

  RouteRun restored;
  double sampled_mib = 0, anonymous_mib = 0, idle_mib = 0;
  StoredImages stored;
  {
    bench::ServerProgram server;
    bench::SampledPeak resident(server.pid(), "VmRSS:");
    bench::SampledPeak anonymous(server.pid(), "RssAnon:");
    restored = run_route(
        server, bench::upload_request("/api/flow/import", static_cast<std::int64_t>(fs::file_size(package)), "X-Corvale-Force-Older: 0\r\n"),
        package, {});
    sampled_mib = resident.stop_mib();
    anonymous_mib = anonymous.stop_mib();
    idle_mib = resident.idle_mib();
    stored = stored_images(bench::instance_folder(server.home(), server.port()));
  }
  std::optional<UnzipReference> unzipped = unzip_reference(package, staged.folder);
  std::optional<Spent> unzip_total;
  if (unzipped) unzip_total = unzipped->total();

  std::printf("%-13s %6s %8s %8s   %-22s %8s %8s %6s %6s\n", "", "status", "ms", "cpu ms", "reference", "ref ms", "ref cpu",
              "ratio", "cpu");
  print_row("flow export", exported, "zip -0 -r", "zip", zipped, 1.5);
  print_row("flow restore", restored, "unzip + recompression", "unzip", unzip_total, 1.3);
  std::printf("export: fastest of %d (also for zip), peak above idle %.1f MiB; package %.1f MiB\n", EXPORT_RUNS,
              exported.timed.peak_mib, mib(static_cast<std::int64_t>(fs::file_size(package))));
  std::printf("restore: one run into a fresh instance; %d images stored (%.1f MiB)", stored.count, mib(stored.bytes));
  if (unzipped)
    std::printf("; reference: unzip %.0f ms, recompression %.0f ms", unzipped->unzip.wall_ms, unzipped->recompression.wall_ms);
  std::printf("\n");
  std::printf("restore peak resident memory above idle (%.1f MiB): %.1f MiB by VmHWM, %.1f MiB sampled every 10 ms, of it "
              "anonymous %.1f MiB\n",
              idle_mib, restored.timed.peak_mib, sampled_mib, anonymous_mib);
  if (restored.timed.status != 200) std::printf("restore reply: %s\n", restored.timed.body.c_str());
  std::error_code ignored;
  fs::remove_all(staged.folder, ignored);
  return restored.timed.status == 200 ? 0 : 1;
}
