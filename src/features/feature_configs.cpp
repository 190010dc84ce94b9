#include "features/feature_configs.h"

#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "security/password_policy.h"

namespace corvale::features {

namespace {

const Json& _source(const Json& value) {
  static const Json empty = Json::object();
  return value.is_object() ? value : empty;
}

// The stored password when it is a text that satisfies the rule, else the fallback.
std::string _valid_text_password(const Json& stored, const std::string& fallback) {
  return stored.is_string() && security::valid_password(stored) ? stored.get<std::string>() : fallback;
}

}  // namespace

namespace music_remote {
const std::string& INITIAL_PASSWORD() {
  static const std::string password = security::random_password(8);
  return password;
}

Json normalize_config(const Json& value) {
  const Json& source = _source(value);
  const Json& enabled = member(source, "enabled");
  return Json{{"enabled", !(enabled.is_boolean() && !enabled.get<bool>())},
              {"password", _valid_text_password(member(source, "password"), INITIAL_PASSWORD())}};
}
}  // namespace music_remote

namespace newcomer_registration {
const std::string& INITIAL_PASSWORD() {
  static const std::string password = security::random_password(8);
  return password;
}

Json normalize_config(const Json& value) {
  const Json& source = _source(value);
  std::string candidate = value_text(member(source, "password"), INITIAL_PASSWORD());
  if (!security::valid_password(candidate)) candidate = INITIAL_PASSWORD();
  const Json& enabled = member(source, "enabled");
  return Json{{"enabled", enabled.is_boolean() ? enabled.get<bool>() : true}, {"password", candidate}};
}

bool password_configured(const Json& value) {
  return security::valid_password(value_text(member(_source(value), "password")));
}

namespace {

// Unicode White_Space only: the list keeps a name made of the information separators
// U+001C to U+001F, which the program-wide blank rule counts as space.
bool _blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8_next(text, pos);
    if (!is_space(cp) || (cp >= 0x1C && cp <= 0x1F)) return false;
  }
  return true;
}

std::int64_t _timestamp(const Json& value) {
  std::int64_t stamp = 0;
  if (value.is_boolean()) {
    stamp = value.get<bool>() ? 1 : 0;
  } else if (value.is_number_float()) {
    double number = value.get<double>();
    // Far-out and non-finite numbers cannot be cast safely; they read as no time.
    if (std::isfinite(number) && std::fabs(number) < 9.2e18) stamp = static_cast<std::int64_t>(std::trunc(number));
  } else {
    stamp = safe_int(value, 0);
  }
  return stamp < 0 ? 0 : stamp;
}

}  // namespace

Json normalize_state(const Json& value, std::int64_t now_ms) {
  const Json& source = _source(value);
  std::string text = cut_code_points(replace_all(value_text(member(source, "text")), "\r", ""), MAX_TEXT);
  std::int64_t updated_at = _timestamp(member(source, "updatedAt"));
  const Json& auto_clear_value = member(source, "autoClear");
  bool auto_clear = !(auto_clear_value.is_boolean() && !auto_clear_value.get<bool>());
  std::int64_t now = now_ms != 0 ? now_ms : Clock::wall_ms();
  // A list expires exactly 24 hours after its last change; one stored without a time never does.
  if (auto_clear && !_blank(text) && updated_at != 0 && updated_at <= now - AUTO_CLEAR_MS) {
    text.clear();
    updated_at = 0;
  }
  if (_blank(text)) {
    text.clear();
    updated_at = 0;
  }
  return Json{{"text", text}, {"updatedAt", updated_at}, {"autoClear", auto_clear}};
}

std::optional<Json> updated_state(const Json& stored, const Json& text, const Json& auto_clear, std::int64_t now_ms) {
  std::string new_text = replace_all(value_text(text), "\r", "");
  if (code_point_count(new_text) > MAX_TEXT) return std::nullopt;
  std::int64_t now = now_ms != 0 ? now_ms : Clock::wall_ms();
  // An expired stored list counts as empty, so sending its old text again is a change.
  Json current = normalize_state(stored, now);
  const Json& current_auto = member(current, "autoClear");
  bool switch_on = auto_clear.is_null() ? !(current_auto.is_boolean() && !current_auto.get<bool>()) : truthy(auto_clear);
  std::int64_t updated_at = _timestamp(member(current, "updatedAt"));
  if (new_text != value_text(member(current, "text"))) updated_at = _blank(new_text) ? 0 : std::max(now, updated_at + 1);
  return normalize_state(Json{{"text", new_text}, {"updatedAt", updated_at}, {"autoClear", switch_on}}, now);
}
}  // namespace newcomer_registration

namespace screen_share {
const std::string& INITIAL_PASSWORD() {
  static const std::string password = security::random_password(8);
  return password;
}

Json normalize_config(const Json& value) {
  return Json{{"password", _valid_text_password(member(_source(value), "password"), INITIAL_PASSWORD())}};
}
}  // namespace screen_share

namespace intercom {
Json normalize_config(const Json& value) {
  const Json& source = _source(value);
  const Json& enabled = member(source, "enabled");
  return Json{{"enabled", enabled.is_boolean() && enabled.get<bool>()},
              {"passwordHash", value_text(member(source, "passwordHash"))},
              {"password", _valid_text_password(member(source, "password"), "")}};
}
}  // namespace intercom

}  // namespace corvale::features
