/*
 * Builds the view of the newcomer registration settings, tests their password against another and
 * applies edits. Stored values pass through `normalize_config` first, so missing or damaged
 * sections work too.
 */
#include "features/newcomer_access.h"

#include "common/safe_int.h"
#include "features/feature_configs.h"
#include "security/newcomer_password_check.h"
#include "security/password_policy.h"

namespace corvale::features::newcomer_registration {

Json config_view(const Json& value, const std::string& path, bool reveal_password) {
  Json config = normalize_config(value);
  Json view{{"enabled", config["enabled"]}, {"path", path}};
  if (reveal_password) view["password"] = config["password"];
  return view;
}

bool conflicts_with_password(const Json& value, const std::string& password, const Json& replacement) {
  std::string own = normalize_config(value)["password"].get<std::string>();
  // A non-empty replacement is tested in place of the stored password.
  if (truthy(replacement)) own = value_text(replacement);
  return !own.empty() && security::keys_equal(Json(password), Json(own));
}

Json updated_config(const Json& current, const Json& incoming,
                    const std::function<bool(const std::string&)>& password_conflicts) {
  static const Json empty = Json::object();
  const Json& source = incoming.is_object() ? incoming : empty;
  // Edits go to a cleaned copy, so a throw leaves `current` unchanged.
  Json working = normalize_config(current);
  if (source.contains("password")) {
    std::string candidate = value_text(source["password"]);
    std::string error = security::password_validation_error(Json(candidate));
    if (!error.empty()) throw ValueError(error);
    if (password_conflicts(candidate)) throw ValueError(security::NEWCOMER_PASSWORD_CONFLICT);
    working["password"] = candidate;
  }
  if (source.contains("enabled")) {
    // Refused here because `normalize_config` would turn a non-boolean into true.
    if (!source["enabled"].is_boolean()) throw ValueError("新人登记状态无效");
    working["enabled"] = source["enabled"];
  }
  Json result = normalize_config(working);
  // Checked again on the final result: without a new password, the stored one may conflict, even
  // when just "enabled" was sent.
  if (password_conflicts(result["password"].get<std::string>()))
    throw ValueError(security::NEWCOMER_PASSWORD_CONFLICT);
  return result;
}

}  // namespace corvale::features::newcomer_registration
