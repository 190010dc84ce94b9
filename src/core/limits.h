#pragma once
// Every size limit, default, choice list, format name, cookie name and lifetime of the server
// (its path sets are views of the route table in web). None of them changes after start-up.
// DEFAULT_PORT depends on the edition and lives with the process records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

using StringSet = std::set<std::string, std::less<>>;

inline constexpr std::int64_t MB = 1024 * 1024;

// Request bodies, packages and transfers.
inline constexpr std::int64_t MAX_JSON_BODY = 65536;
inline constexpr std::int64_t MAX_LYRICS_JSON_BODY = 2 * MB;
inline constexpr std::int64_t MAX_LYRICS_BACKGROUND_JSON_BODY = 12 * MB;
inline constexpr std::int64_t MAX_LYRICS_BACKGROUND_IMAGE = 8 * MB;
inline constexpr std::int64_t MAX_SERMON_LOGO_IMAGE = 2 * MB;
inline constexpr std::int64_t MAX_CLOUD_RESPONSE_BODY = 10 * MB;
// The largest "manifest.json" a package may inflate to, and the largest library file read at
// start-up. A backup's manifest carries the whole library, which the server reads back only up
// to this size; the limits of the library itself allow far more (20 playlists of 300 items, an
// item of 1000 lines of 1000 characters, 20000 output lines a playlist: some 60 MB of text in one
// playlist alone), so this is the bound that holds for all three imports.
inline constexpr std::int64_t MAX_PACKAGE_MANIFEST = 64 * MB;
// The most values (object keys included) a manifest may hold, counted before anything is built:
// a parsed value takes some 50 to 80 bytes, so the tree stays within a few times the manifest
// limit. Packages are written a value to a line, indented two spaces a level. Lyric lines are the
// bulk of any large manifest: a playlist or flow package holds at most 300,000 of them, and in a
// backup, the one manifest that may come near the byte limit, each takes at least 18 bytes even
// when blank, so a manifest within the byte limit holds fewer values than this.
inline constexpr std::size_t MAX_PACKAGE_MANIFEST_VALUES = static_cast<std::size_t>(MAX_PACKAGE_MANIFEST) / 16;
// The most values (object keys included) a JSON request body may hold. A value takes at least
// two bytes with its separator, so no body within the lyrics limit, the largest limit of bodies
// made of many small values, can reach it. The bodies with larger limits (backgrounds and
// galleries) carry their bulk as a few Base64 texts; this keeps a parsed body of any of them
// within some tens of megabytes, however large its limit.
inline constexpr std::size_t MAX_JSON_BODY_VALUES = static_cast<std::size_t>(MAX_LYRICS_JSON_BODY) / 2 + 1;
inline constexpr std::int64_t MAX_TRANSFER_ZIP_MB = 512;
inline constexpr std::int64_t MAX_TRANSFER_ZIP_BODY = MAX_TRANSFER_ZIP_MB * MB;
inline constexpr std::int64_t MAX_PLAYLIST_ZIP_BODY = MAX_TRANSFER_ZIP_BODY;
inline constexpr std::int64_t MAX_FLOW_ZIP_BODY = MAX_TRANSFER_ZIP_BODY;
inline constexpr std::int64_t MAX_PACKAGE_FILES = 10000;
inline constexpr std::int64_t MAX_PACKAGE_UNCOMPRESSED = 1024 * MB;
inline constexpr int REQUEST_BODY_IDLE_SECONDS = 15;
inline constexpr int REQUEST_BODY_TOTAL_SECONDS = 300;
inline constexpr int REQUEST_BODY_MIN_RATE = 500;  // bytes per second, on average

// Gallery images, appearance images and presentation import.
inline constexpr std::int64_t MAX_LYRICS_MEDIA_IMAGE_MB = 32;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_IMAGE = MAX_LYRICS_MEDIA_IMAGE_MB * MB;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_TOTAL_MB = 1024;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_TOTAL = MAX_LYRICS_MEDIA_TOTAL_MB * MB;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_IMAGES = 960;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_REMOTE_IMAGE_MB = 8;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_REMOTE_IMAGE = MAX_LYRICS_MEDIA_REMOTE_IMAGE_MB * MB;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_REMOTE_TOTAL_MB = 256;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_REMOTE_TOTAL = MAX_LYRICS_MEDIA_REMOTE_TOTAL_MB * MB;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_REMOTE_IMAGES = 240;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_LOCAL_SOURCE_MB = 1024;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_LOCAL_SOURCE = MAX_LYRICS_MEDIA_LOCAL_SOURCE_MB * MB;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_REMOTE_SOURCE_MB = 256;
inline constexpr std::int64_t MAX_LYRICS_MEDIA_REMOTE_SOURCE = MAX_LYRICS_MEDIA_REMOTE_SOURCE_MB * MB;

// A gallery upload carries its source as Base64 inside JSON: the Base64 length of the
// largest source plus 1 MB of room for the rest of the document.
constexpr std::int64_t gallery_json_body_limit(std::int64_t source_limit) {
  return (source_limit + 2) / 3 * 4 + 1 * MB;
}
inline constexpr std::int64_t MAX_LYRICS_MEDIA_LOCAL_JSON_BODY = gallery_json_body_limit(MAX_LYRICS_MEDIA_LOCAL_SOURCE);
inline constexpr std::int64_t MAX_LYRICS_MEDIA_REMOTE_JSON_BODY = gallery_json_body_limit(MAX_LYRICS_MEDIA_REMOTE_SOURCE);

struct LyricsMediaLimits {
  std::int64_t image_mb;
  std::int64_t image;
  std::int64_t total_mb;
  std::int64_t total;
  std::int64_t images;
  bool operator==(const LyricsMediaLimits&) const = default;
};
inline constexpr LyricsMediaLimits LYRICS_MEDIA_LOCAL_LIMITS{MAX_LYRICS_MEDIA_IMAGE_MB, MAX_LYRICS_MEDIA_IMAGE,
                                                             MAX_LYRICS_MEDIA_TOTAL_MB, MAX_LYRICS_MEDIA_TOTAL,
                                                             MAX_LYRICS_MEDIA_IMAGES};
inline constexpr LyricsMediaLimits LYRICS_MEDIA_REMOTE_LIMITS{
    MAX_LYRICS_MEDIA_REMOTE_IMAGE_MB, MAX_LYRICS_MEDIA_REMOTE_IMAGE, MAX_LYRICS_MEDIA_REMOTE_TOTAL_MB,
    MAX_LYRICS_MEDIA_REMOTE_TOTAL, MAX_LYRICS_MEDIA_REMOTE_IMAGES};

inline constexpr int AUTO_MEDIA_CLEANUP_MIN_AGE_DAYS = 7;
inline constexpr int AUTO_MEDIA_CLEANUP_INTERVAL_SECONDS = 86400;
inline constexpr std::int64_t MAX_PRESENTATION_TEXT_BYTES = 1048576;
inline constexpr std::int64_t MAX_PRESENTATION_XML_BYTES = 32 * MB;
inline constexpr int PRESENTATION_IMAGE_MAX_WIDTH = 1920;
inline constexpr int PRESENTATION_IMAGE_MAX_HEIGHT = 1080;
inline constexpr int LYRICS_MEDIA_FONT_SCALE_MIN = 60;
inline constexpr int LYRICS_MEDIA_FONT_SCALE_MAX = 180;
inline constexpr int LYRICS_MEDIA_FONT_SCALE_STEP = 10;
inline constexpr std::array<std::string_view, 5> LYRICS_MEDIA_TEMPLATES{"full", "image-left", "image-right",
                                                                        "image-top", "background"};
inline constexpr std::array<std::string_view, 3> LYRICS_MEDIA_TEXT_ALIGNS{"left", "center", "right"};
inline constexpr int LYRICS_BACKGROUND_IMAGE_SLOTS = 3;
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> LYRICS_BACKGROUND_IMAGE_TYPES{
    {{".jpg", "image/jpeg"}, {".png", "image/png"}, {".webp", "image/webp"}}};

// Lyrics library, pagination and console choices.
inline constexpr int MAX_LYRIC_SONGS = 300;
inline constexpr int MAX_LYRIC_LINES = 20000;
inline constexpr int MAX_LYRIC_LINES_PER_SONG = 1000;
inline constexpr int MAX_LYRIC_LINE_LENGTH = 1000;
inline constexpr int MAX_LYRICS_PLAYLISTS = 20;
inline constexpr int MAX_LYRICS_PLAYLIST_NAME = 60;
inline constexpr std::array<int, 6> LYRICS_WRAP_LENGTH_CHOICES{0, 30, 40, 50, 60, 70};
inline constexpr int DEFAULT_LYRICS_WRAP_LENGTH = 50;
inline constexpr int DEFAULT_SCROLL_SPEED = 2;
inline constexpr int DEFAULT_LYRICS_LINES = 4;
inline constexpr std::array<int, 3> LYRICS_LINES_CHOICES{1, 2, 4};
inline constexpr int DEFAULT_LYRICS_COLUMNS = 4;
inline constexpr std::array<int, 3> LYRICS_COLUMN_CHOICES{3, 4, 5};
inline constexpr int DEFAULT_LYRICS_FONT = 200;
inline constexpr int LYRICS_DEFAULT_FONT_MIN = 100;
inline constexpr int LYRICS_DEFAULT_FONT_MAX = 400;
inline constexpr int LYRICS_DEFAULT_FONT_STEP = 50;
inline constexpr bool DEFAULT_LYRICS_NEW_ITEMS_FIRST = false;
inline constexpr int ANIMATION_MS_MIN = 500;
inline constexpr int ANIMATION_MS_MAX = 3000;
inline constexpr int ANIMATION_MS_STEP = 250;
inline constexpr std::array<int, 4> HIST_LIMITS{10, 20, 50, 100};
inline constexpr std::array<std::string_view, 4> UI_LANGUAGE_CHOICES{"auto", "zh-Hans", "zh-Hant", "en"};

// Meeting flow.
inline constexpr int MEETING_FLOW_MAX_SLOTS = 12;
inline constexpr std::array<std::string_view, MEETING_FLOW_MAX_SLOTS> MEETING_FLOW_SLOT_IDS{
    "flow1", "flow2", "flow3", "flow4", "flow5", "flow6", "flow7", "flow8", "flow9", "flow10", "flow11", "flow12"};
inline constexpr std::array<std::string_view, 3> MEETING_FLOW_DEFAULT_IDS{MEETING_FLOW_SLOT_IDS[0],
                                                                          MEETING_FLOW_SLOT_IDS[1],
                                                                          MEETING_FLOW_SLOT_IDS[2]};
inline constexpr int MEETING_FLOW_MAX_ITEMS = 200;
inline constexpr int MEETING_FLOW_NAME_MAX = 40;
inline constexpr int MEETING_FLOW_NOTE_MAX = 120;
bool is_meeting_flow_slot_id(std::string_view id);

// Music player.
inline constexpr int AUDIO_REMOTE_TTL = 90;

// Sessions, credentials and network defaults.
inline constexpr bool DEFAULT_LAN_ENABLED = false;
inline constexpr std::string_view COOKIE_NAME = "corvale_dock_key";
inline constexpr std::string_view DISPLAY_COOKIE_NAME = "corvale_dock_display";
inline constexpr std::string_view ADMIN_COOKIE_NAME = "corvale_dock_admin";
inline constexpr int ADMIN_SESSION_SECONDS = 1800;
inline constexpr std::int64_t PERMANENT_SESSION_SECONDS = 315360000;
inline constexpr std::array<std::pair<std::string_view, std::int64_t>, 4> ACCESS_SESSION_SECONDS{
    {{"12h", 43200}, {"7d", 604800}, {"30d", 2592000}, {"permanent", PERMANENT_SESSION_SECONDS}}};
// The lifetime of a login duration, or 0 when the duration has no entry.
std::int64_t access_session_seconds(std::string_view duration);
inline constexpr std::string_view PASSWORD_HASH_SCHEME = "pbkdf2_sha256";
inline constexpr int PASSWORD_HASH_ITERATIONS = 240000;
inline const StringSet LOCAL_ADMIN_CONFIG_KEYS{"autoOpen",      "autoStart", "loadAssignedFlowsOnStartup",
                                               "autoSaveLyricsLibrary", "windowsFullscreenEnabled",
                                               "windowsFullscreenMonitor", "network"};

// The private networks of the local-network display waiver.
inline constexpr std::array<std::string_view, 4> LOCAL_DISPLAY_NETWORKS{"10.0.0.0/8", "172.16.0.0/12",
                                                                        "192.168.0.0/16", "fc00::/7"};

// File and package formats.
inline constexpr std::string_view LYRICS_PLAYLIST_FORMAT = "corvale-playlist";
inline constexpr int LYRICS_PLAYLIST_VERSION = 1;
inline constexpr std::string_view LYRICS_LIBRARY_FORMAT = "corvale-lyrics-library";
inline constexpr int LYRICS_LIBRARY_VERSION = 1;
inline constexpr std::string_view LYRICS_LIBRARY_FILENAME = "corvale-lyrics-library.json";
inline constexpr std::string_view LOCAL_BACKUP_FORMAT = "corvale-dock-local-backup";
inline constexpr int LOCAL_BACKUP_VERSION = 3;
inline constexpr std::string_view PLAYLIST_PACKAGE_FORMAT = "corvale-playlist-package";
inline constexpr int PLAYLIST_PACKAGE_VERSION = 1;
inline constexpr std::string_view FLOW_PACKAGE_FORMAT = "corvale-flow-package";
inline constexpr int FLOW_PACKAGE_VERSION = 1;

// Reference-parsing and validation patterns (compiled in the load phase, see patterns.h).
inline constexpr std::string_view RE_CLEAN_CHAR_PATTERN = R"([^A-Z0-9\x{4e00}-\x{9fa5}])";
inline constexpr std::string_view RE_NUM_ONLY_PATTERN = R"(^(\d{1,2})\.?$)";
inline constexpr std::string_view RE_PARSE_REF_1_PATTERN =
    R"(^([1-3]?\s*[A-Za-z\x{4e00}-\x{9fa5}]+(?:\s+[A-Za-z\x{4e00}-\x{9fa5}]+)*)\s+([\d]+(?:\s*[\.\-:\s]\s*\d+){0,2})\s*$)";
inline constexpr std::string_view RE_PARSE_REF_2_PATTERN =
    R"(^([1-3]?\s*[A-Za-z\x{4e00}-\x{9fa5}]+(?:\s+[A-Za-z\x{4e00}-\x{9fa5}]+)*)\s*([\d]+(?:\s*[\.\-:\s]\s*\d+){0,2})\s*$)";
inline constexpr std::string_view RE_PARSE_REF_NUM_PATTERN = R"(^(\d{1,2})[\s\.]([ \d]+(?:[\.\-:\s]\d+){0,2})\s*$)";
inline constexpr std::string_view RE_SPLIT_NUMS_PATTERN = R"([\.\-:\s]+)";
inline constexpr std::string_view RE_OPEN_END_PATTERN = R"([-.]$)";
inline constexpr std::string_view RE_TRAILING_DELIM_PATTERN = R"([-. ]+$)";
inline constexpr std::string_view RE_INSTANCE_NAME_PATTERN = R"(^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$)";
// "^pbkdf2_sha256\$240000\$" + salt (22) + "\$" + digest (43): unpadded URL-safe Base64 of 16 and 32 bytes.
std::string password_hash_pattern();

}  // namespace corvale

#include "common/json.h"

namespace corvale {

// Default settings of a gallery image; the settings fields follow its key order.
Json lyrics_media_defaults();
const std::vector<std::string>& lyrics_media_setting_keys();
const std::vector<std::string>& lyrics_media_package_keys();
// Per settings section, the fields a local backup leaves out and a restore keeps.
const Json& local_backup_secret_fields();

}  // namespace corvale
