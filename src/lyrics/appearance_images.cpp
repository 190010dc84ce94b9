/*
 * Keeps each appearance image as one file per stem and mirrors the files' revisions into STATE. A
 * save detects the type from the bytes, writes the file, moves its time stamp above every revision
 * noted for that stem, then removes files of the other types. The files are the source of truth:
 * the refresh and sync functions read revisions from them and repair the shown slot.
 * _REVISIONS_SEEN has its own lock, while the functions that write STATE run under STATE_LOCK.
 */
#include "lyrics/appearance_images.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/safe_int.h"
#include "core/limits.h"
#include "core/records.h"
#include "core/standard_dirs.h"

namespace corvale::lyrics {

namespace fs = std::filesystem;

namespace {

// A value that does not read as an integer becomes 0 and so falls outside the range. Lookups use
// this form and report no image; saving and clearing go through _checked_slot, which throws.
std::optional<int> _valid_slot(const Json& slot) {
  auto value = safe_int(slot).value_or(0);
  if (value < 1 || value > LYRICS_BACKGROUND_IMAGE_SLOTS) return std::nullopt;
  return static_cast<int>(value);
}

int _checked_slot(const Json& slot) {
  auto valid = _valid_slot(slot);
  if (!valid) throw ValueError("背景图片位置无效");
  return *valid;
}

constexpr std::int64_t _NS_PER_SECOND = 1000000000;

// The highest revision each stem has shown in this run.
std::mutex _REVISIONS_SEEN_LOCK;
// Entries outlive the files: after an image is cleared, its stem's floor remains, so a later
// upload cannot reuse a revision already handed out. The map is lost when the process ends.
std::map<std::string, std::int64_t> _REVISIONS_SEEN;

// Raises the stored maximum but returns the revision it was given, so callers report the file's
// actual time even when it lies below the maximum.
std::int64_t _note_revision(const std::string& stem, std::int64_t revision) {
  std::lock_guard guard(_REVISIONS_SEEN_LOCK);
  auto& seen = _REVISIONS_SEEN[stem];
  seen = std::max(seen, revision);
  return revision;
}

std::int64_t _revision_floor(const std::string& stem) {
  std::lock_guard guard(_REVISIONS_SEEN_LOCK);
  auto found = _REVISIONS_SEEN.find(stem);
  return found == _REVISIONS_SEEN.end() ? 0 : found->second;
}

// Reading a revision also notes it, so whatever is reported to a display counts towards the floor
// of the next save. It gives 0 without an image, or when the file vanishes between the lookup and
// the stat.
std::int64_t _stem_revision(const std::string& stem) {
  auto image = _managed_image_info(stem);
  if (!image) return 0;
  return _note_revision(stem, modification_time_ns(image->path).value_or(0));
}

// Files written in a row share one coarse time stamp; the time is stepped past the floor, further
// each round on file systems that round it.
std::int64_t _revision_above(const fs::path& target, std::int64_t floor) {
  auto current = modification_time_ns(target.string());
  if (!current) throw std::system_error(errno, std::generic_category(), "stat " + target.string());
  // The step grows 1, 10, 100 ns and so on up to one second, then by a second each round. With a
  // floor of 5 s on a file system that cuts times to whole seconds, the small steps all read back
  // as 5 s; the step of 1000000000 ns gives 6 s and ends the loop.
  std::int64_t step = 1;
  while (*current <= floor) {
    std::int64_t wanted = floor + step;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the modification time serves as the revision.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = wanted / _NS_PER_SECOND;
    times[1].tv_nsec = wanted % _NS_PER_SECOND;
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
      throw std::system_error(errno, std::generic_category(), "utimensat " + target.string());
    // Read back instead of trusting `wanted`, since the file system may have rounded it; the loop
    // must judge the time that later reads will return.
    current = modification_time_ns(target.string());
    if (!current) throw std::system_error(errno, std::generic_category(), "stat " + target.string());
    step = step >= _NS_PER_SECOND ? step + _NS_PER_SECOND : step * 10;
  }
  return *current;
}

// "lyrics-background" for slot 1, "lyrics-background-N" for slot N otherwise.
std::string _lyrics_background_image_stem(int slot) {
  return slot == 1 ? "lyrics-background" : "lyrics-background-" + std::to_string(slot);
}

}  // namespace

const std::vector<std::string>& appearance_asset_stems() {
  static const std::vector<std::string> stems = [] {
    std::vector<std::string> out;
    for (int slot = 1; slot <= LYRICS_BACKGROUND_IMAGE_SLOTS; ++slot) out.push_back(_lyrics_background_image_stem(slot));
    out.push_back("sermon-logo");
    return out;
  }();
  return stems;
}

std::string instance_data_dir() {
  if (DATA_PATH.empty()) return get_app_data_dir();
  return fs::path(DATA_PATH).parent_path().string();
}

namespace {

std::string appearance_assets_dir() { return (fs::path(instance_data_dir()) / "assets" / "appearance").string(); }

}  // namespace

FileInside open_instance_file(const std::string& path) { return FileInside::open(instance_data_dir(), path); }

std::optional<struct stat> instance_file_status(const std::string& path) {
  return regular_file_inside(instance_data_dir(), path);
}

std::optional<std::pair<std::string, std::string>> detect_lyrics_background_image(std::string_view data) {
  using Type = std::pair<std::string, std::string>;
  if (data.substr(0, 3) == "\xFF\xD8\xFF") return Type{".jpg", "image/jpeg"};
  if (data.substr(0, 8) == "\x89PNG\r\n\x1A\n") return Type{".png", "image/png"};
  // The length test comes first because substr(8, 4) throws on data shorter than 8 bytes. The four
  // bytes between the two marks are the RIFF size and are not checked.
  if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") return Type{".webp", "image/webp"};
  return std::nullopt;
}

std::optional<std::int64_t> modification_time_ns(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * _NS_PER_SECOND + info.st_mtim.tv_nsec;
}

// Takes the first type in table order that exists as a regular file, so the content type follows
// from the extension under which the image was stored.
std::optional<ImageFile> _managed_image_info(const std::string& stem) {
  fs::path folder = appearance_assets_dir();
  for (const auto& [extension, content_type] : LYRICS_BACKGROUND_IMAGE_TYPES) {
    fs::path candidate = folder / (stem + std::string(extension));
    if (instance_file_status(candidate)) return ImageFile{candidate.string(), std::string(content_type)};
  }
  return std::nullopt;
}

// The bytes alone decide the extension and content type; data of another kind is refused before
// the disk is touched.
ImageFile _save_managed_image(const std::string& stem, std::string_view data) {
  auto type = detect_lyrics_background_image(data);
  if (!type) throw ValueError("只支持 JPG、PNG 或 WebP 图片");
  fs::path folder = appearance_assets_dir();
  fs::path target = folder / (stem + type->first);
  // Must be taken before the write: an image of the same type is overwritten, and its old time
  // stamp is gone afterwards. Reading the file as well covers an image from an earlier run that
  // has not been noted yet.
  std::int64_t floor = std::max(_revision_floor(stem), _stem_revision(stem));
  write_file_inside(instance_data_dir(), target, data);
  _note_revision(stem, _revision_above(target, floor));
  // Only one file per stem: the new type replaces the others.
  for (const auto& [extension, content_type] : LYRICS_BACKGROUND_IMAGE_TYPES) {
    // Reached only after the new file is in place, so a write that throws leaves an image of
    // another type where it was.
    fs::path other = folder / (stem + std::string(extension));
    std::error_code ignored;
    if (other != target && instance_file_status(other)) fs::remove(other, ignored);
  }
  return ImageFile{target.string(), type->second};
}

// Tries every extension, not just the first match. True means that at least one file was removed;
// a removal that throws leaves the remaining types untouched.
bool _clear_managed_image(const std::string& stem) {
  fs::path folder = appearance_assets_dir();
  bool removed = false;
  for (const auto& [extension, content_type] : LYRICS_BACKGROUND_IMAGE_TYPES) {
    fs::path candidate = folder / (stem + std::string(extension));
    if (instance_file_status(candidate)) {
      fs::remove(candidate);  // a failure reaches the caller
      removed = true;
    }
  }
  return removed;
}

std::optional<ImageFile> lyrics_background_image_info(const Json& slot) {
  auto valid = _valid_slot(slot);
  if (!valid) return std::nullopt;
  return _managed_image_info(_lyrics_background_image_stem(*valid));
}

ImageFile save_lyrics_background_image(const Json& slot, std::string_view data) {
  return _save_managed_image(_lyrics_background_image_stem(_checked_slot(slot)), data);
}

bool clear_lyrics_background_image(const Json& slot) {
  return _clear_managed_image(_lyrics_background_image_stem(_checked_slot(slot)));
}

Json clear_all_lyrics_background_images() {
  {
    // Held across all slots, so code that takes the same lock cannot run between two removals. It
    // is released before the revisions are read.
    std::lock_guard guard(SAVE_IO_LOCK);
    for (int slot = 1; slot <= LYRICS_BACKGROUND_IMAGE_SLOTS; ++slot) clear_lyrics_background_image(slot);
  }
  return lyrics_background_image_revisions();
}

std::optional<ImageFile> sermon_logo_info() { return _managed_image_info("sermon-logo"); }
ImageFile save_sermon_logo(std::string_view data) { return _save_managed_image("sermon-logo", data); }
bool clear_sermon_logo() { return _clear_managed_image("sermon-logo"); }

std::int64_t sermon_logo_revision() { return _stem_revision("sermon-logo"); }

// Element i belongs to slot i + 1, and an empty slot gives 0. The STATE list keeps this order.
Json lyrics_background_image_revisions() {
  Json out = Json::array();
  for (int slot = 1; slot <= LYRICS_BACKGROUND_IMAGE_SLOTS; ++slot) out.push_back(_stem_revision(_lyrics_background_image_stem(slot)));
  return out;
}

// Brings the stored list to exactly one entry per slot, cutting extras and filling gaps with 0,
// then picks the slot from those with a positive revision. With revisions [5, 0, 9] slots 1 and 3
// are available: a current slot 2 becomes 1, and `advance` moves 1 to 3 and 3 back to 1. Without
// any image the slot is 0. It trusts the revisions in STATE and does not look at the files.
int _normalize_lyrics_background_slot_locked(bool advance) {
  Json revisions = Json::array();
  const Json& stored = member(STATE, "lyricsBgImages");
  const auto slots = static_cast<std::size_t>(LYRICS_BACKGROUND_IMAGE_SLOTS);
  if (stored.is_array())
    for (std::size_t i = 0; i < stored.size() && i < slots; ++i) revisions.push_back(stored[i]);
  while (revisions.size() < slots) revisions.push_back(0);
  std::vector<int> available;
  for (std::size_t i = 0; i < revisions.size(); ++i)
    if (safe_int(revisions[i]).value_or(0) > 0) available.push_back(static_cast<int>(i) + 1);
  auto current = static_cast<int>(safe_int(member(STATE, "lyricsBgImageSlot")).value_or(0));
  int chosen = current;
  auto position = std::find(available.begin(), available.end(), current);
  if (available.empty()) chosen = 0;
  else if (position == available.end()) chosen = available.front();
  else if (advance && available.size() > 1) chosen = ++position == available.end() ? available.front() : *position;
  STATE["lyricsBgImages"] = revisions;
  STATE["lyricsBgImageSlot"] = chosen;
  return chosen;
}

bool refresh_lyrics_background_state() {
  // The files are read before STATE_LOCK is taken, so slow disk access does not hold up other
  // users of STATE.
  Json revisions = lyrics_background_image_revisions();
  std::lock_guard guard(STATE_LOCK);
  // Copies both values before they are overwritten. A slot that moves because its image is gone
  // therefore counts as a change too.
  Json before{member(STATE, "lyricsBgImages"), member(STATE, "lyricsBgImageSlot")};
  STATE["lyricsBgImages"] = revisions;
  _normalize_lyrics_background_slot_locked(false);
  return before != Json{STATE["lyricsBgImages"], STATE["lyricsBgImageSlot"]};
}

void _sync_appearance_state() {
  std::lock_guard guard(STATE_LOCK);
  // Must precede the normalising call, which chooses the slot from this list.
  STATE["lyricsBgImages"] = lyrics_background_image_revisions();
  STATE["sermonLogoRevision"] = sermon_logo_revision();
  _normalize_lyrics_background_slot_locked(false);
}

bool refresh_sermon_logo_state() {
  std::int64_t revision = sermon_logo_revision();
  std::lock_guard guard(STATE_LOCK);
  // Compared before the assignment below; afterwards the two would always be equal.
  bool changed = member(STATE, "sermonLogoRevision") != revision;
  STATE["sermonLogoRevision"] = revision;
  return changed;
}

}  // namespace corvale::lyrics
