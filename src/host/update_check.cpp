/*
 * Fetches the update feed once, turns its answer into a record and publishes that record whole.
 * UpdateCheck starts check_for_updates on its own thread; there _fetch collects a bounded body,
 * json_loads parses it, and _version_tuple and _normalize_update_notes reduce the fields to a
 * fixed shape. A std::exception raised on the feed path ends as a failure record, so a reader sees
 * either a complete success or an error text. The abandon flag is shared between the owner and the
 * running transfer, which polls it through curl's progress callback.
 */
#include "host/update_check.h"

#include <curl/curl.h>

#include <atomic>
#include <iostream>
#include <stdexcept>

#include "common/regex.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "windows/windows_package.h"

namespace corvale::host {

namespace {

constexpr std::size_t MAX_FEED_BODY = 1024 * 1024;

// Read by _fetch without a lock, so it has to be set before a check starts.
FeedTransportForTests _feed_transport;

struct _FeedBody {
  std::string text;
  bool too_long = false;
};

// Follows curl's write callback contract: returning fewer bytes than were offered aborts the
// transfer. A body of exactly 1 MiB still passes; one byte more sets `too_long`, and the chunk
// that crossed the limit is not stored.
std::size_t _append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<_FeedBody*>(target);
  if (body->text.size() + size * count > MAX_FEED_BODY) {
    body->too_long = true;
    return 0;  // ends the transfer
  }
  body->text.append(data, size * count);
  return size * count;
}

// Ends the transfer once the owner has given the check up (the program is stopping).
int _abandoned(void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A null flag means that the transfer cannot be abandoned. A nonzero return makes
  // curl_easy_perform fail, and that failure takes the same route as a network error.
  return abandon && static_cast<const std::atomic<bool>*>(abandon)->load() ? 1 : 0;
}

// HTTPS only, for the request and every redirect: a forged answer over plain HTTP could
// otherwise plant any download page. Verification stays on; the body is bounded.
std::string _fetch(std::string_view url, const std::atomic<bool>* abandon) {
  if (url.empty()) throw std::runtime_error("no update feed is configured");
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("cannot start an HTTPS request");
  // curl keeps bare pointers to `body` and `error`, so both must stay alive until the transfer is
  // over.
  _FeedBody body;
  std::string address(url);
  std::string agent = "CorvaleDock/" + std::string(APP_VERSION);
  long limit = _feed_transport.time_limit_seconds;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!_feed_transport.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, _feed_transport.ca_file.c_str());
  // Refuses an answer by its declared length; _append_body counts the bytes for answers that
  // declare none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_FEED_BODY));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limit);
  // The limit without data ends the request, however long it has run.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limit);
  // The check runs on a secondary thread, where curl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, _append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Without this, curl never calls the progress function and `abandon` would go unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, _abandoned);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abandon));
  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Tested before the general result, because a body cut off by _append_body also reports a curl
  // write error, which would hide the real reason.
  if (body.too_long || result == CURLE_FILESIZE_EXCEEDED) throw std::runtime_error("the update feed's answer is larger than 1 MiB");
  if (result != CURLE_OK) throw std::runtime_error(*error ? error : curl_easy_strerror(result));
  // curl reports success for any completed HTTP exchange, so a 404 or 500 page has to be refused
  // here before it is parsed as a feed.
  if (status < 200 || status > 299) throw std::runtime_error("HTTP Error " + std::to_string(status));
  return body.text;
}

// A value of the feed as text: a number keeps its decimal form (also 0), other values as read.
std::string _feed_text(const Json& value) {
  return value_text(value, value.is_number() ? "0" : "");
}

// Starts from the initial record, so a failure carries no version, page or notes from a partly
// read feed. `checked` is true here as well; `error` marks the failure.
Json _failure_record(const std::string& error) {
  Json record = initial_update_info();
  record["checked"] = true;
  record["error"] = error;
  return record;
}

}  // namespace

// Anything between the digit runs is skipped and runs after the third are ignored: "v2.07-beta3"
// gives "2", "7", "3".
std::array<std::string, 3> _version_tuple(const Json& value) {
  static const Regex digits(R"(\d+)");
  std::array<std::string, 3> out{"0", "0", "0"};
  std::string text = _feed_text(value);
  auto runs = digits.find_all(text);
  for (std::size_t i = 0; i < runs.size() && i < 3; ++i) {
    std::string number;
    const std::string run = runs[i].group(0);
    for (std::size_t pos = 0; pos < run.size();) {
      int digit = decimal_digit_value(utf8_next(run, pos));
      // Drops leading zeros while nothing has been kept yet; a run of zeros only stays empty and
      // becomes "0" below.
      if (number.empty() && digit == 0) continue;
      number += static_cast<char>('0' + digit);
    }
    out[i] = number.empty() ? "0" : number;
  }
  return out;
}

// Compares part by part, and equal versions are not newer. Without leading zeros the longer digit
// text is the larger number, so 1.10.0 beats 1.9.3 on length, where a text comparison would put
// "9" above "10". Texts of equal length order like numbers.
bool version_newer(const Json& candidate, const Json& current) {
  auto a = _version_tuple(candidate), b = _version_tuple(current);
  for (std::size_t i = 0; i < 3; ++i) {
    if (a[i].size() != b[i].size()) return a[i].size() > b[i].size();
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

// Keeps only the languages in UPDATE_NOTE_LANGS, and leaves out a language with no usable note
// instead of storing an empty list. A single string counts as a list of one.
Json _normalize_update_notes(const Json& value) {
  Json out = Json::object();
  if (!value.is_object()) return out;
  for (std::string_view language : UPDATE_NOTE_LANGS) {
    Json entries = value.contains(language) ? value[std::string(language)] : Json::array();
    if (entries.is_string()) entries = Json::array({entries});
    if (!entries.is_array()) continue;
    Json notes = Json::array();
    // The limit counts entries read, not notes kept: blank entries among the first
    // MAX_UPDATE_NOTES use up places.
    for (std::size_t i = 0; i < entries.size() && i < static_cast<std::size_t>(MAX_UPDATE_NOTES); ++i) {
      std::string text = trim(collapse_space(value_text(entries[i])));
      if (!text.empty()) notes.push_back(cut_code_points(text, MAX_UPDATE_NOTE_LENGTH));
    }
    if (!notes.empty()) out[std::string(language)] = notes;
  }
  return out;
}

void set_feed_transport_for_tests(FeedTransportForTests settings) { _feed_transport = std::move(settings); }

void check_for_updates(std::string_view feed_url, const std::atomic<bool>* abandon) {
  if (MSIX_EDITION) {
    // The Store manages updates: nothing is sent. A failure keeps the record before the check.
    try {
      publish_update_info(windows::update_info(APP_VERSION));
    } catch (const std::exception& failure) {
      std::cerr << "Update check: " << failure.what() << std::endl;
    }
    return;
  }
  try {
    auto parsed = json_loads(_fetch(feed_url, abandon));
    if (!parsed.value) throw std::runtime_error(parsed.error);
    const Json& feed = *parsed.value;
    if (!feed.is_object() || !feed.contains("version")) throw std::runtime_error("the update feed names no version");
    std::string latest = trim(_feed_text(feed["version"]));
    const Json& page_value = member(feed, "update_url");
    std::string page = truthy(page_value) ? trim(value_text(page_value)) : std::string(UPDATE_PAGE_URL);
    if (!starts_with(page, "https://") && !starts_with(page, "http://")) page = UPDATE_PAGE_URL;
    publish_update_info(Json{{"current_version", std::string(APP_VERSION)},
                             {"latest_version", latest},
                             {"available", version_newer(Json(latest), Json(std::string(APP_VERSION)))},
                             {"url", page},
                             {"notes", _normalize_update_notes(member(feed, "notes"))},
                             {"checked", true}});
  } catch (const std::exception& failure) {
    publish_update_info(_failure_record(failure.what()));
  }
}

// The thread reads `abandon_` at once, so that member must stay declared before `thread_`: members
// are initialised in declaration order.
UpdateCheck::UpdateCheck() : thread_([this] { check_for_updates(UPDATE_JSON_URL, &abandon_); }) {}

UpdateCheck::~UpdateCheck() {
  // Set before the join; otherwise the join would wait for the whole transfer.
  abandon_ = true;
  thread_.join();
}

}  // namespace corvale::host
