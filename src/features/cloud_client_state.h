#pragma once
// The cloud song client's spine: the base address of the cloud song service, the constants and
// route tables its parts share, the state that start-up binds once through `configure`, its
// failure type and its log. Pages never reach the cloud: every cloud call is made here, on the
// server, with the credential of a private file that no page sees.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace corvale::features::cloud {

inline constexpr int REQUEST_TIMEOUT = 12;  // seconds, for connecting and for each wait for data
// A dripping service must not hold a worker (and the cloud mutation lock) for ever.
inline constexpr int REQUEST_TOTAL_LIMIT = 60;  // seconds for the whole exchange
inline constexpr std::string_view CLOUD_SERVER_UNAVAILABLE = "暂时无法连接云服务，请稍后重试";
inline constexpr std::string_view ROUTE_PREFIX = "/api/corvale-server/";

inline const std::set<std::string, std::less<>> ROLES{"guest", "contributor", "reviewer", "admin"};
inline const std::set<std::string, std::less<>> UPLOAD_ROLES{"contributor", "reviewer", "admin"};
inline const std::set<std::string, std::less<>> REVIEW_ROLES{"reviewer", "admin"};
inline constexpr std::array<std::string_view, 3> CONTENT_TYPES{"lyrics", "score", "sermon"};
inline const std::set<std::string, std::less<>> CONTENT_TYPE_SET{"lyrics", "score", "sermon"};
inline const std::vector<std::string> DEFAULT_CONTENT_TYPES{"score"};
inline const std::set<std::string, std::less<>> PLAYLIST_SUBMISSION_STATUSES{"pending", "approved", "returned",
                                                                           "rejected", "removed"};
inline const std::set<std::string, std::less<>> APPLICATION_LOCALES{"zh-CN", "zh-TW", "en"};

// Reviewer GET path to the cloud endpoint it reads; "{id}" stands for the record id.
inline const std::map<std::string, std::string, std::less<>> REVIEW_GET_ENDPOINTS{
    {"/api/corvale-server/reviews", "/reviews/pending"},
    {"/api/corvale-server/published", "/reviews/published"},
    {"/api/corvale-server/history", "/reviews/history"},
    {"/api/corvale-server/review-detail", "/reviews/submissions/{id}"},
    {"/api/corvale-server/published-detail", "/reviews/songs/{id}"}};
extern const std::set<std::string, std::less<>> GET_ROUTES;
inline const std::set<std::string, std::less<>> POST_ROUTES{
    "/api/corvale-server/submit", "/api/corvale-server/withdraw", "/api/corvale-server/playlist-statuses",
    "/api/corvale-server/review", "/api/corvale-server/moderate"};

// A failure that the local API answers with a status and this message.
class CorvaleServerError : public std::runtime_error {
 public:
  explicit CorvaleServerError(std::string_view message = {}, int status = 0);
  int status() const { return status_; }

 private:
  int status_;
};

// The host services the payload builder calls. The parse gives the tree, the cleaned lines and
// an error text (empty on success).
struct ParsedLyrics {
  Json tree;
  Json lines;
  std::string error;
};
using ExportSong = std::function<Json(const Json& song_id)>;
using ParseLyrics = std::function<ParsedLyrics(std::string_view name, const Json& lines)>;

// The base address in force: CORVALE_SERVER_API_URL when present (also when empty), else the
// build's default, trimmed and without any trailing "/". Worked out once, when the component loads.
inline std::string API_URL;
std::string api_url_from(const char* environment_value, std::string_view built_in);
// Loading the component: fixes API_URL from the environment and the build setting. Whether
// there is an address: without one no part of the client can work, so the host leaves it off.
bool load_component();

// Bound by `configure` at start-up, read afterwards from any thread without a lock.
inline std::recursive_mutex _LOCK;               // _CONFIG, the credential file, the hash cache
inline std::mutex _SUBMISSION_SYNC_LOCK;         // one submission sync at a time; before _LOCK
inline std::string _STORAGE_PATH;
inline std::string _APP_VERSION;
inline ExportSong _EXPORT_SONG;
inline ParseLyrics _PARSE_LYRICS;
inline std::string _SYNTAX_VERSION = "1.2";
inline std::int64_t _MAX_RESPONSE_SIZE = 2097152;

struct ConfigureArguments {
  std::string app_version = {};
  std::string storage_path = {};
  ExportSong export_song = {};
  ParseLyrics parse_lyrics = {};
  std::string syntax_version = {};
  std::int64_t max_response_size = 0;
};
void configure(const ConfigureArguments& arguments);

// The component's log on standard error: the bare message, an error followed by its cause.
void cloud_log_warning(std::string_view message);
void cloud_log_error(std::string_view message, const std::exception& cause);

}  // namespace corvale::features::cloud
