#include "web/newcomer_routes.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/product.h"
#include "core/records.h"
#include "core/ui_language.h"
#include "features/feature_configs.h"
#include "features/newcomer_cookie.h"
#include "flow/meeting_newcomers.h"
#include "security/password_policy.h"
#include "web/newcomer_page.h"
#include "web/routes.h"

namespace corvale::web::newcomer_registration {

namespace cookies = features::newcomer_registration;

namespace {

using StateView = std::function<Json()>;
struct SavedState {
  Json list;
  bool conflict = false;
  std::string error;  // the length refusal; nothing was stored then
};
using SaveState = std::function<SavedState(const Json& text, std::int64_t expected_updated_at)>;

constexpr const char* _CLOSED = "新人登记暂未开放";
constexpr const char* _LOGIN_FIRST = "请先登录";
constexpr const char* _WRONG = "口令错误";
constexpr const char* _LOCKED = "失败次数过多，已锁定 1 小时";
constexpr const char* _BAD_REQUEST = "请求格式错误";

bool _refuse_newcomer(Handler& handler, int status, const char* error) {
  handler._json(Json{{"ok", false}, {"error", error}}, status);
  return true;
}

std::string _cookie_path(std::string_view base_path) { return std::string(base_path) + "/newcomers"; }

// Optional blanks, an optional sign and ASCII digits that fit 64 bits.
std::optional<std::int64_t> _integer_text(std::string_view raw) {
  std::string text = trim(raw);
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::string_view number = text;
  if (number[0] == '+') number.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// The save's expected stamp. Non-finite numbers and numbers outside 64 bits are no whole number.
std::optional<std::int64_t> _expected_stamp(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    std::uint64_t number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double number = std::trunc(value.get<double>());
    if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) return _integer_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

bool _limiter_reply(Handler& handler, const security::LimitKey& key) {
  auto [payload, status] = AUTH_LIMITER().error_response(key, _WRONG, _LOCKED);
  handler._json(payload, status);
  return true;
}

bool _newcomer_login(Handler& handler, const Json& config, std::string_view base_path) {
  security::LimitKey key = handler._client_limit_key();
  if (AUTH_LIMITER().refuses_passwords(key)) return _limiter_reply(handler, key);
  std::optional<Json> body = handler._read_json();
  Json password = body && body->is_object() ? Json(value_text(member(*body, "password"))) : Json("");
  if (!security::valid_password(password) || !security::keys_equal(password, config["password"])) {
    AUTH_LIMITER().note_failure(key);
    return _limiter_reply(handler, key);
  }
  AUTH_LIMITER().note_success(key);
  handler._json_with_cookie(Json{{"ok", true}},
                            cookies::cookie_header(config["password"], _cookie_path(base_path), handler._https_request()));
  return true;
}

// Whether the request may read and save the list: the page is on, and the request is a direct
// loopback request or carries the cookie of the current password.
bool authorized(const Handler& handler, const Json& access) {
  Json config = cookies::normalize_config(access);
  bool enabled = config["enabled"].get<bool>();
  if (handler._loopback_waiver()) return enabled;
  std::optional<std::string> cookie = handler._cookie_value(cookies::COOKIE_NAME);
  if (!enabled || !cookie || cookie->empty()) return false;
  return security::keys_equal(Json(*cookie), Json(cookies::cookie_token(config["password"])));
}

bool _save(Handler& handler, const Json& config, const SaveState& save_state) {
  if (!authorized(handler, config)) return _refuse_newcomer(handler, 401, _LOGIN_FIRST);
  std::optional<Json> body = handler._read_json();
  if (!body || !body->is_object()) return _refuse_newcomer(handler, 400, _BAD_REQUEST);
  std::optional<std::int64_t> expected = _expected_stamp(member(*body, "updatedAt"));
  if (!expected) return _refuse_newcomer(handler, 400, _BAD_REQUEST);
  SavedState saved = save_state(member(*body, "text"), *expected);
  if (!saved.error.empty()) {
    handler._json(Json{{"ok", false}, {"error", saved.error}}, 400);
    return true;
  }
  if (saved.conflict) {
    handler._json(Json{{"ok", false}, {"conflict", true}, {"error", "其他人刚刚修改了名单"}, {"newcomers", saved.list}}, 409);
    return true;
  }
  handler._json(Json{{"ok", true}, {"newcomers", saved.list}});
  return true;
}

Json _access_section() {
  std::lock_guard guard(CONFIG_LOCK);
  return cookies::normalize_config(member(CONFIG, "newcomerAccess"));
}

std::string_view _app_name(std::string_view language) {
  if (language == "en") return APP_NAME_EN;
  if (language == "zh-Hant") return APP_NAME_HANT;
  return APP_NAME_ZH;
}

}  // namespace

security::AuthRateLimiter& AUTH_LIMITER() {
  static security::AuthRateLimiter limiter;
  return limiter;
}

namespace {

// Each answers true when it handled the path (the route path, base path removed).
bool handle_get(Handler& handler, const std::string& path, std::string_view base_path, std::string_view app_name,
                std::string_view language, const Json& access, const StateView& state_view) {
  if (path == "/newcomers") {
    handler._send(200, render_page(base_path, app_name, language), "text/html; charset=utf-8");
    return true;
  }
  if (path != "/newcomers/api/list") return false;
  Json config = cookies::normalize_config(access);
  if (!config["enabled"].get<bool>()) return _refuse_newcomer(handler, 403, _CLOSED);
  if (!authorized(handler, config)) return _refuse_newcomer(handler, 401, _LOGIN_FIRST);
  handler._json(Json{{"ok", true}, {"newcomers", state_view()}});
  return true;
}

bool handle_post(Handler& handler, const std::string& path, std::string_view base_path, const Json& access,
                 const SaveState& save_state) {
  if (path != "/newcomers/api/login" && path != "/newcomers/api/logout" && path != "/newcomers/api/save") return false;
  Json config = cookies::normalize_config(access);
  if (path == "/newcomers/api/logout") {
    handler._json_with_cookie(Json{{"ok", true}},
                              cookies::cookie_header("", _cookie_path(base_path), handler._https_request(), true));
    return true;
  }
  if (!config["enabled"].get<bool>()) return _refuse_newcomer(handler, 403, _CLOSED);
  if (path == "/newcomers/api/login") return _newcomer_login(handler, config, base_path);
  return _save(handler, config, save_state);
}

}  // namespace

void register_newcomer_routes() {
  register_get_claim(GetAccess::Public, [](Handler& handler, const std::string& route, const QueryParams&) {
    if (!starts_with(route, "/newcomers")) return false;
    std::optional<std::string> accept = handler.header("Accept-Language");
    std::string language = current_ui_language(accept ? std::optional<std::string_view>(*accept) : std::nullopt);
    return handle_get(handler, route, BASE_PATH, _app_name(language), language, _access_section(),
                      [] { return flow::meeting_newcomer_view(); });
  });
  POST_DELEGATES.newcomer = [](Handler& handler, const std::string& route) {
    return handle_post(handler, route, BASE_PATH, _access_section(), [](const Json& text, std::int64_t expected) {
      flow::NewcomerSave saved = flow::save_meeting_newcomers(text, nullptr, expected);
      return SavedState{std::move(saved.list), saved.conflict, std::move(saved.error)};
    });
  };
}

}  // namespace corvale::web::newcomer_registration
