// Local backup figures through the real server: the export of an instance with 500 gallery
// images (about 300 MB) and four appearance images, beside a stored (uncompressed) ZIP of the
// same files written in-process, in a few rounds; then the restore of that backup and the
// playlist package import of the same images on fresh instances, beside recompressing the same
// images alone. Memory is the server's peak resident set above its idle one. The first argument
// shrinks the image count for a quick run.
#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "gallery_bench_support.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

constexpr int GALLERY_SIZE = 50;
constexpr int EXPORT_ROUNDS = 3;

struct Staged {
  bench::StagedImages gallery;
  std::vector<std::pair<std::string, fs::path>> appearance;  // stem -> file
};

Staged stage_images(int count) {
  Staged staged{bench::stage_gallery_images("corvale-backup-bench-", count), {}};
  for (const char* stem : {"lyrics-background", "lyrics-background-2", "lyrics-background-3", "sermon-logo"}) {
    fs::path path = staged.gallery.folder / (std::string(stem) + ".jpg");
    write_file_atomic(path, bench::encoded_noise(stem[0] == 's' ? 400 : 1920, stem[0] == 's' ? 300 : 1080, 75));
    staged.appearance.emplace_back(stem, path);
  }
  return staged;
}

// The instance folder the server uses for its port, with the images, the appearance files and a
// library of galleries of 50 images each.
void seed_instance(const Staged& staged, const fs::path& home, int port) {
  fs::path instance = bench::seed_gallery_instance(staged.gallery, home, port, GALLERY_SIZE);
  fs::create_directories(instance / "assets" / "appearance");
  for (const auto& [stem, path] : staged.appearance) fs::copy_file(path, instance / "assets" / "appearance" / path.filename());
}

// The same files in a stored ZIP, as `zip -0` would write them.
double stored_zip_ms(const Staged& staged, const fs::path& target) {
  auto start = bench::Clock::now();
  int error = 0;
  zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create the reference ZIP");
  auto add = [&](const std::string& name, const fs::path& path) {
    zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
    zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) throw std::runtime_error("cannot add to the reference ZIP");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  };
  for (const fs::path& image : staged.gallery.images) add("lyrics-media/" + image.filename().string(), image);
  for (const auto& [stem, path] : staged.appearance) add("assets/appearance/" + path.filename().string(), path);
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write the reference ZIP");
  return bench::elapsed_ms(start);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 500;
  Staged staged = stage_images(count);
  double staged_mib = static_cast<double>(staged.gallery.bytes) / (1024.0 * 1024.0);
  std::printf("%d gallery images, %.1f MiB staged, 4 appearance images (machine may be shared)\n", count, staged_mib);
  fs::path backup = staged.gallery.folder / "backup.zip";
  fs::path playlist = staged.gallery.folder / "playlist.zip";

  // The exports and their reference take turns, so that each round's times are a few seconds
  // apart; the table takes the best time of each over the rounds (a loaded machine only ever adds
  // time) and the highest peak (later rounds reuse the memory the first one took, above idle).
  bench::Timed exported, playlist_export;
  double reference_zip = 0;
  {
    bench::ServerProgram server([&](const fs::path& home, int port) { seed_instance(staged, home, port); });
    auto keep_best = [](bench::Timed& best, const bench::Timed& now, int round) {
      double peak = std::max(best.peak_mib, now.peak_mib);
      if (round == 0 || now.ms < best.ms) best = now;
      best.peak_mib = peak;
    };
    for (int round = 0; round < EXPORT_ROUNDS; ++round) {
      bench::Timed backup_now = bench::timed(server, bench::get_request("/api/local-backup/export"), {}, backup);
      bench::Timed playlist_now = bench::timed(server, bench::get_request("/api/lyrics/playlist/export"), {}, playlist);
      double reference_now = stored_zip_ms(staged, staged.gallery.folder / "reference.zip");
      std::printf("export round %d: backup %.0f ms, playlist %.0f ms, stored ZIP in-process %.0f ms, backup ratio %.2f\n", round + 1,
                  backup_now.ms, playlist_now.ms, reference_now, backup_now.ms / reference_now);
      keep_best(exported, backup_now, round);
      keep_best(playlist_export, playlist_now, round);
      reference_zip = round == 0 ? reference_now : std::min(reference_zip, reference_now);
    }
  }

  bench::Timed restored, imported;
  {
    bench::ServerProgram server;
    restored = bench::timed(server, bench::upload_request("/api/local-backup/import", static_cast<std::int64_t>(fs::file_size(backup))), backup, {});
  }
  {
    bench::ServerProgram server;
    imported = bench::timed(server,
                     bench::upload_request("/api/lyrics/playlist/import", static_cast<std::int64_t>(fs::file_size(playlist)),
                                    "X-Corvale-Conflict-Policy: rename\r\n"),
                     playlist, {});
  }
  double reference_recompress = bench::recompress_ms(staged.gallery.images);

  std::printf("%-28s %7s %10s %12s %10s %8s\n", "", "status", "ms", "reference ms", "ratio", "peak MiB");
  auto row = [](const char* label, const bench::Timed& t, double reference) {
    std::printf("%-28s %7d %10.0f %12.0f %10.2f %8.1f\n", label, t.status, t.ms, reference, reference > 0 ? t.ms / reference : 0.0,
                t.peak_mib);
  };
  row("backup export", exported, reference_zip);
  row("playlist export", playlist_export, reference_zip);
  row("backup restore", restored, reference_recompress);
  row("playlist import", imported, reference_recompress);
  std::printf("export goal: ratio <= 1.30 and peak < 64 MiB; restore/import goal: ratio <= 1.20 and peak <= %.0f MiB\n",
              staged_mib + 128);
  std::printf("package sizes: backup %.1f MiB, playlist %.1f MiB\n", static_cast<double>(fs::file_size(backup)) / 1048576.0,
              static_cast<double>(fs::file_size(playlist)) / 1048576.0);
  if (restored.status != 200) std::printf("restore reply: %s\n", restored.body.c_str());
  if (imported.status != 200) std::printf("import reply: %s\n", imported.body.c_str());
  std::error_code ignored;
  fs::remove_all(staged.gallery.folder, ignored);
  return 0;
}
