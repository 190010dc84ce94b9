#pragma once
// Gallery images for the benchmarks that carry them through packages: distinct noisy JPEGs
// staged in a scratch folder, and the instance folder of a server seeded with them as the
// program itself stores them, under a library of galleries.
#include <unistd.h>

#include <vips/vips8>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/image_compress.h"
#include "common/json.h"
#include "lyrics/media_store.h"
#include "server_bench_support.h"

namespace bench {

// Gaussian noise in every band, so no two images are alike and their JPEG sizes are those of
// busy photographs rather than of flat colour.
inline std::string encoded_noise(int width, int height, int quality) {
  auto noise = [&] { return vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("mean", 128)->set("sigma", 30)); };
  vips::VImage image = noise().bandjoin(noise()).bandjoin(noise()).cast(VIPS_FORMAT_UCHAR).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buffer = nullptr;
  size_t length = 0;
  image.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", quality));
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

struct StagedImages {
  std::filesystem::path folder;  // the scratch folder; the images lie in its folder "images"
  std::vector<std::string> ids;  // content id of each image, in order
  std::vector<std::filesystem::path> images;
  std::int64_t bytes = 0;
};

// `count` noisy 1400 x 1050 JPEGs of about 600 KB each, named by their content ids, in a new
// scratch folder "<prefix><pid>" below the temporary folder; the recompression has real work.
inline StagedImages stage_gallery_images(const std::string& prefix, int count) {
  if (VIPS_INIT("corvale-bench") != 0) throw std::runtime_error("the image library failed to start");
  StagedImages staged;
  staged.folder = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
  std::filesystem::create_directories(staged.folder / "images");
  for (int i = 0; i < count; ++i) {
    std::string bytes = encoded_noise(1400, 1050, 80);
    std::string id = corvale::lyrics::lyrics_media_content_id(bytes);
    std::filesystem::path path = staged.folder / "images" / (id + ".jpg");
    corvale::write_file_atomic(path, bytes);
    staged.ids.push_back(id);
    staged.images.push_back(path);
    staged.bytes += static_cast<std::int64_t>(bytes.size());
  }
  return staged;
}

// The images copied into the gallery store of the instance the server uses for `port`, and a
// library whose one playlist "bench" (active) holds galleries "g1", "g2", … of `gallery_size`
// images each, in staged order. Returns the instance folder.
inline std::filesystem::path seed_gallery_instance(const StagedImages& staged, const std::filesystem::path& home, int port,
                                                   std::size_t gallery_size) {
  using corvale::Json;
  std::filesystem::path instance = instance_folder(home, port);
  std::filesystem::create_directories(instance / "lyrics-media" / "images");
  for (const std::filesystem::path& image : staged.images)
    std::filesystem::copy_file(image, instance / "lyrics-media" / "images" / image.filename());
  Json songs = Json::array();
  for (std::size_t first = 0; first < staged.ids.size(); first += gallery_size) {
    Json images = Json::array();
    for (std::size_t i = first; i < std::min(staged.ids.size(), first + gallery_size); ++i)
      images.push_back(Json{{"mediaId", staged.ids[i]}});
    std::string number = std::to_string(first / gallery_size + 1);
    songs.push_back(Json{{"id", std::string("g").append(number)}, {"type", "image"}, {"name", std::string("图集 ").append(number)},
                         {"media", {{"images", images}}}});
  }
  Json library{{"format", "corvale-lyrics-library"}, {"version", 1}, {"activePlaylistId", "bench"}, {"performanceLocked", false},
               {"playlists", Json::array({Json{{"id", "bench"}, {"name", "Bench"}, {"locked", false}, {"songs", songs}}})}};
  corvale::write_file_atomic(instance / "corvale-lyrics-library.json", library.dump());
  return instance;
}

// Milliseconds to read each file and recompress it into the display form, one after the other as
// a restore does, with nothing else around it.
inline double recompress_ms(const std::vector<std::filesystem::path>& images) {
  auto start = Clock::now();
  for (const std::filesystem::path& image : images)
    if (corvale::compress_display_jpeg(corvale::read_file(image)).empty()) throw std::runtime_error("empty recompression");
  return elapsed_ms(start);
}

}  // namespace bench
