#include "features/feature_configs.h"

#include "common/safe_int.h"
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
