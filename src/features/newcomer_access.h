#pragma once
// The newcomer page's settings as the consoles see and change them: the view they receive, and
// the two rules that keep the newcomer password apart from the other roles' passwords. Pure:
// nothing here reads or writes CONFIG.
#include <functional>
#include <string>

#include "common/errors.h"
#include "common/json.h"

namespace corvale::features::newcomer_registration {

// {"enabled", "path"} of the cleaned section, plus "password" when asked to reveal it.
Json config_view(const Json& value, const std::string& path, bool reveal_password = false);

// Whether `password`, proposed for another role, is the newcomer password (the stored one, or
// `replacement` when that is not empty). Constant-time; never fails.
bool conflicts_with_password(const Json& value, const std::string& password, const Json& replacement = nullptr);

// The cleaned section after a console change. Throws ValueError with the message for the
// operator: the password rule's message, "新人登记口令不能与其他口令相同" or "新人登记状态无效".
// `password_conflicts` also judges the resulting password, so a section that clashes with a
// password set elsewhere since cannot be stored again unchanged.
Json updated_config(const Json& current, const Json& incoming,
                    const std::function<bool(const std::string&)>& password_conflicts);

}  // namespace corvale::features::newcomer_registration
