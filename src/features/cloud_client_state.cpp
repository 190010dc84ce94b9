/*
 * Holds the start-up side of the cloud client: load_component fixes the service address, then
 * configure binds the callbacks, paths and limits that the other parts read. Binding also clears
 * the cached record and hashes, so the next use works from the new settings. The log functions
 * write straight to standard error.
 */
#include "features/cloud_client_state.h"

#include <filesystem>
#include <iostream>

#include "common/text.h"
#include "features/cloud_credential.h"
#include "features/cloud_submissions.h"

namespace corvale::features::cloud {

// The review paths are copied from REVIEW_GET_ENDPOINTS, so a path added to that map passes the
// GET route check without a second edit here.
const std::set<std::string, std::less<>> GET_ROUTES = [] {
  std::set<std::string, std::less<>> routes{"/api/corvale-server/status", "/api/corvale-server/counts",
                                            "/api/corvale-server/search", "/api/corvale-server/detail",
                                            "/api/corvale-server/submissions"};
  for (const auto& [path, endpoint] : REVIEW_GET_ENDPOINTS) routes.insert(path);
  return routes;
}();

CorvaleServerError::CorvaleServerError(std::string_view message, int status)
    : std::runtime_error(message.empty() ? std::string("云诗歌服务请求失败") : std::string(message)),
      status_(status == 0 ? 502 : status) {}

std::string api_url_from(const char* environment_value, std::string_view built_in) {
  std::string url = trim(environment_value ? std::string_view(environment_value) : built_in);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool load_component() {
  API_URL = api_url_from(std::getenv("CORVALE_SERVER_API_URL"), CORVALE_SERVER_DEFAULT_API_URL);
  return !API_URL.empty();
}

namespace {

// Forgets the cached credential and the hash cache (configure and the tests).
void _forget_cached_state_locked() {
  // Both calls expect the caller to hold _LOCK, as configure does.
  forget_config_locked();
  forget_playlist_hashes_locked();
}

}  // namespace

void configure(const ConfigureArguments& arguments) {
  std::lock_guard guard(_LOCK);
  _APP_VERSION = arguments.app_version;
  // Made absolute so that a later change of working directory cannot move the file. An empty path
  // stays empty, which _save_config answers with 503 and _read_file with an empty record.
  _STORAGE_PATH = arguments.storage_path.empty() ? std::string()
                                                 : std::filesystem::absolute(arguments.storage_path).string();
  _EXPORT_SONG = arguments.export_song;
  _PARSE_LYRICS = arguments.parse_lyrics;
  _SYNTAX_VERSION = arguments.syntax_version;
  // The floor also applies to an argument left at its default: 0 becomes 1024.
  _MAX_RESPONSE_SIZE = std::max<std::int64_t>(1024, arguments.max_response_size);
  _forget_cached_state_locked();
}

void cloud_log_warning(std::string_view message) { std::cerr << message << std::endl; }

void cloud_log_error(std::string_view message, const std::exception& cause) {
  std::cerr << message << "\n" << cause.what();
  try {
    // Prints one nested cause, such as the system error that _save_config wraps; deeper levels are
    // not followed.
    std::rethrow_if_nested(cause);
  } catch (const std::exception& inner) {
    std::cerr << ": " << inner.what();
  } catch (...) {
  }
  std::cerr << std::endl;
}

}  // namespace corvale::features::cloud
