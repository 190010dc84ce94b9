#include "features/cloud_request.h"

#include <arpa/inet.h>
#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <mutex>

#include "common/safe_int.h"
#include "common/text.h"
#include "features/cloud_credential.h"

namespace corvale::features::cloud {

namespace {

constexpr std::size_t MAX_ERROR_BODY = 65536;

std::mutex _transport_lock;
CloudTransport _transport;

CloudTransport _current_transport() {
  std::lock_guard guard(_transport_lock);
  return _transport;
}

using Clock = std::chrono::steady_clock;

struct _Exchange {
  CURL* curl = nullptr;
  std::size_t success_limit = 0;
  std::string body;
  bool too_large = false;
  bool error_body_full = false;
  // The wait for data: the transfer ends when no byte moved for the limit.
  long wait_limit_ms = 0;
  curl_off_t moved = -1;
  Clock::time_point last_move = Clock::now();
  bool stalled = false;
};

std::size_t _receive(char* data, std::size_t size, std::size_t count, void* target) {
  auto* exchange = static_cast<_Exchange*>(target);
  std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
  bool success = status >= 200 && status <= 299;
  std::size_t limit = success ? exchange->success_limit + 1 : MAX_ERROR_BODY;
  std::size_t room = limit - std::min(limit, exchange->body.size());
  exchange->body.append(data, std::min(room, length));
  if (success && exchange->body.size() > exchange->success_limit) {
    exchange->too_large = true;
    return 0;  // the rest is never read
  }
  if (!success && exchange->body.size() >= MAX_ERROR_BODY) {
    exchange->error_body_full = true;
    return 0;
  }
  return length;
}

int _progress(void* target, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* exchange = static_cast<_Exchange*>(target);
  curl_off_t moved = downloaded + uploaded;
  auto now = Clock::now();
  if (moved != exchange->moved) {
    exchange->moved = moved;
    exchange->last_move = now;
    return 0;
  }
  if (now - exchange->last_move >= std::chrono::milliseconds(exchange->wait_limit_ms)) {
    exchange->stalled = true;
    return 1;
  }
  return 0;
}

bool _unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string _form_encode(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (_unreserved(c)) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string _query_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_number_float()) return float_text(value.get<double>());
  return value.dump();
}

struct _UrlParts {
  std::string scheme;
  std::string host;
  bool parsed = false;
};

_UrlParts _url_parts(const std::string& url) {
  _UrlParts parts;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return parts;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) parts.scheme = scheme;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) parts.host = host;
  curl_free(scheme);
  curl_free(host);
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  parts.parsed = true;
  return parts;
}

void _check_address() {
  if (API_URL.empty()) throw CorvaleServerError("云诗歌服务器尚未配置", 503);
  _UrlParts parts = _url_parts(API_URL);
  std::string scheme = ascii_lower(parts.scheme);
  if (!parts.parsed || (scheme != "http" && scheme != "https")) throw CorvaleServerError("云诗歌服务器地址无效", 503);
  if (scheme == "http" && !_is_loopback(parts.host)) throw CorvaleServerError("云诗歌服务器必须使用 HTTPS", 503);
}

std::string _error_message(const std::string& body) {
  if (!valid_utf8(body)) return "";
  auto parsed = json_parse(body, {.allow_nan = false});
  if (!parsed || !parsed->is_object()) return "";
  for (const char* key : {"error", "detail"}) {
    const Json& value = member(*parsed, key);
    if (truthy(value)) return value_text(value);
  }
  return "";
}

void _end_revoked_credential(const std::string& token) {
  std::lock_guard guard(_LOCK);
  try {
    if (value_text(member(_load_config(), "uploadToken")) == token) _save_config(Json::object());
  } catch (const CorvaleServerError& failure) {
    cloud_log_error("Could not clear revoked Corvale Server credentials", failure);
  }
}

struct _Answer {
  long status = 0;
  std::string body;
};

_Answer _send(const CloudRequest& request, const std::string& url) {
  CloudTransport transport = _current_transport();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("cannot start a cloud request");
  _Exchange exchange;
  exchange.curl = curl.get();
  exchange.success_limit = static_cast<std::size_t>(_MAX_RESPONSE_SIZE);
  exchange.wait_limit_ms = transport.wait_limit_ms;

  std::vector<std::string> lines{"Accept: application/json", "User-Agent: CorvaleDock/" + _APP_VERSION};
  if (APPLICATION_LOCALES.count(request.locale)) lines.push_back("X-Corvale-Locale: " + request.locale);
  std::string body;
  if (request.payload) {
    lines.push_back("Content-Type: application/json; charset=utf-8");
    body = json_dumps(*request.payload);
  }
  if (!request.token.empty()) lines.push_back("Authorization: Bearer " + request.token);
  lines.push_back("Expect:");  // the body goes at once, never after a 100-continue wait
  curl_slist* headers = nullptr;
  for (const std::string& line : lines) headers = curl_slist_append(headers, line.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  char error[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  std::string method = request.method;
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // The token must never travel through a proxy that the environment happens to name.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!transport.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, transport.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (request.payload) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, transport.wait_limit_ms);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, transport.total_limit_ms);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, _progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, _receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  CURLcode result = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

  if (exchange.too_large) throw CorvaleServerError("云诗歌服务器返回数据过大", 502);
  if (result == CURLE_WEIRD_SERVER_REPLY || result == CURLE_UNSUPPORTED_PROTOCOL)
    throw std::runtime_error(std::string("the cloud song service broke the HTTP protocol: ") +
                             (*error ? error : curl_easy_strerror(result)));
  if (result != CURLE_OK && !exchange.error_body_full) {
    std::string description = exchange.stalled ? "no data for " + std::to_string(transport.wait_limit_ms) + " ms"
                                               : std::string(*error ? error : curl_easy_strerror(result));
    cloud_log_warning("Corvale Server connection failed: " + std::string(curl_easy_strerror(result)) + " (" +
                 description + ")");
    throw CorvaleServerError(CLOUD_SERVER_UNAVAILABLE, 503);
  }
  return {status, std::move(exchange.body)};
}

}  // namespace

bool _is_loopback(std::string_view host) {
  std::string text = to_lower(trim(host));
  if (text == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string form_query(const CloudQuery& query) {
  std::string out;
  for (const auto& [name, value] : query) {
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) continue;
    if (!out.empty()) out += '&';
    out += _form_encode(name) + "=" + _form_encode(_query_value_text(value));
  }
  return out;
}

void set_cloud_transport_for_tests(CloudTransport transport) {
  std::lock_guard guard(_transport_lock);
  _transport = std::move(transport);
}

Json _request(const CloudRequest& request) {
  _check_address();
  std::string endpoint = request.endpoint;
  if (!starts_with(endpoint, "/")) endpoint = "/" + endpoint;
  std::string url = API_URL + endpoint;
  std::string query = form_query(request.query);
  if (!query.empty()) url += "?" + query;

  _Answer answer = _send(request, url);
  if (answer.status >= 200 && answer.status <= 299) {
    if (answer.body.empty()) return Json::object();
    std::optional<Json> parsed;
    if (valid_utf8(answer.body)) parsed = json_parse(answer.body, {.allow_nan = false});
    if (!parsed || !parsed->is_object()) throw CorvaleServerError("云诗歌服务器返回了无效数据", 502);
    return *parsed;
  }
  std::string message = _error_message(answer.body);
  if (answer.status == 401 && !request.token.empty()) _end_revoked_credential(request.token);
  if (message.empty()) message = "云诗歌服务器返回 " + std::to_string(answer.status);
  // Only an error status goes on to the console; anything else (a redirect not followed) is a
  // bad answer of the service.
  int status = answer.status >= 400 && answer.status <= 599 ? static_cast<int>(answer.status) : 502;
  throw CorvaleServerError(message, status);
}

}  // namespace corvale::features::cloud
