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
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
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

// Milliseconds that a program from the PATH took inside `folder`, its output discarded; none
// when it cannot be started or fails.
std::optional<double> timed_tool(std::vector<std::string> arguments, const fs::path& folder) {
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
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return bench::elapsed_ms(start);
}

// What the export is measured against: a stored ZIP of the same image files, best of the runs.
std::optional<double> zip_reference_ms(const bench::StagedImages& staged) {
  std::optional<double> best;
  for (int run = 0; run < EXPORT_RUNS; ++run) {
    fs::remove(staged.folder / "reference.zip");
    std::optional<double> ms = timed_tool({"zip", "-0", "-r", "-q", "reference.zip", "images"}, staged.folder);
    if (!ms) return std::nullopt;
    best = std::min(best.value_or(*ms), *ms);
  }
  fs::remove(staged.folder / "reference.zip");
  return best;
}

// What the restore is measured against: the package unpacked by unzip, then every image in it
// recompressed one after the other.
std::optional<double> unzip_reference_ms(const fs::path& package, const fs::path& folder) {
  fs::path unpacked = folder / "unpacked";
  std::optional<double> ms = timed_tool({"unzip", "-q", "-o", package.string(), "-d", unpacked.string()}, folder);
  if (!ms) return std::nullopt;
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(unpacked / "images")) images.push_back(entry.path());
  std::sort(images.begin(), images.end());
  double total = *ms + bench::recompress_ms(images);
  fs::remove_all(unpacked);
  return total;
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

void print_row(const char* label, const bench::Timed& route, const char* reference_name, const char* tool,
               std::optional<double> reference, double goal) {
  if (!reference) {
    std::printf("%-14s %6d %9.0f   %-26s %9s %6s  %s could not be run (missing? tools/install-deps.sh --with-bench "
                "installs it): no reference\n",
                label, route.status, route.ms, reference_name, "-", "-", tool);
    return;
  }
  std::printf("%-14s %6d %9.0f   %-26s %9.0f %6.2f  goal <= %.2f\n", label, route.status, route.ms, reference_name, *reference,
              route.ms / *reference, goal);
}

}  // namespace

int main(int argc, char** argv) {
  int per_gallery = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  bench::StagedImages staged = bench::stage_gallery_images("corvale-flow-bench-", GALLERIES * per_gallery);
  std::printf("(machine may be shared) slot of %d lyrics entries on %d galleries of %d images: %zu images, %.1f MiB\n", ENTRIES,
              GALLERIES, per_gallery, staged.images.size(), mib(staged.bytes));
  fs::path package = staged.folder / "flow.zip";

  bench::Timed exported;
  {
    bench::ServerProgram server([&](const fs::path& home, int port) {
      seed_flow_instance(staged, static_cast<std::size_t>(per_gallery), home, port);
    });
    for (int run = 0; run < EXPORT_RUNS; ++run) {
      bench::Timed next = bench::timed(server, bench::get_request("/api/flow/export"), {}, package);
      if (run == 0 || next.status != 200 || next.ms < exported.ms) exported = next;
      if (next.status != 200) break;
    }
  }
  std::optional<double> zip_ms = zip_reference_ms(staged);
  if (exported.status != 200) {
    std::printf("export failed: %d %s\n", exported.status, read_file(package).substr(0, 300).c_str());
    fs::remove_all(staged.folder);
    return 1;
  }

  bench::Timed restored;
  double sampled_mib = 0, anonymous_mib = 0, idle_mib = 0;
  StoredImages stored;
  {
    bench::ServerProgram server;
    bench::SampledPeak resident(server.pid(), "VmRSS:");
    bench::SampledPeak anonymous(server.pid(), "RssAnon:");
    restored = bench::timed(
        server, bench::upload_request("/api/flow/import", static_cast<std::int64_t>(fs::file_size(package)), "X-Corvale-Force-Older: 0\r\n"),
        package, {});
    sampled_mib = resident.stop_mib();
    anonymous_mib = anonymous.stop_mib();
    idle_mib = resident.idle_mib();
    stored = stored_images(bench::instance_folder(server.home(), server.port()));
  }
  std::optional<double> unzip_ms = unzip_reference_ms(package, staged.folder);

  std::printf("%-14s %6s %9s   %-26s %9s %6s\n", "", "status", "ms", "reference", "ref ms", "ratio");
  print_row("flow export", exported, "zip -0 -r (best of 3)", "zip", zip_ms, 1.5);
  print_row("flow restore", restored, "unzip + recompression", "unzip", unzip_ms, 1.3);
  std::printf("export: best of %d, peak above idle %.1f MiB; package %.1f MiB\n", EXPORT_RUNS, exported.peak_mib,
              mib(static_cast<std::int64_t>(fs::file_size(package))));
  std::printf("restore: one run into a fresh instance; %d images stored (%.1f MiB)\n", stored.count, mib(stored.bytes));
  std::printf("restore peak resident memory above idle (%.1f MiB): %.1f MiB by VmHWM, %.1f MiB sampled every 10 ms, of it "
              "anonymous %.1f MiB\n",
              idle_mib, restored.peak_mib, sampled_mib, anonymous_mib);
  if (restored.status != 200) std::printf("restore reply: %s\n", restored.body.c_str());
  std::error_code ignored;
  fs::remove_all(staged.folder, ignored);
  return restored.status == 200 ? 0 : 1;
}
