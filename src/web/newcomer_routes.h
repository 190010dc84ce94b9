#pragma once
// The newcomer registration page's routes: the page "/newcomers", the list read, and the login,
// logout and save under "/newcomers/api/". They ask no console login; they check the page's
// own switch, password and cookie. The list itself belongs to the meeting flow and is reached
// through the two callbacks the routers pass in.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "security/auth_rate_limiter.h"
#include "web/handler.h"

namespace corvale::web::newcomer_registration {

// Failed logins of the page, counted by client address.
security::AuthRateLimiter& AUTH_LIMITER();

// The key under which a login failure is counted: the client address, "" when there is none.
std::string _auth_key(const Handler& handler);
// Whether the request may read and save the list: the page is on, and the request is a direct
// loopback request or carries the cookie of the current password.
bool authorized(const Handler& handler, const Json& access);

using StateView = std::function<Json()>;
struct SavedState {
  Json list;
  bool conflict = false;
  std::string error;  // the length refusal; nothing was stored then
};
using SaveState = std::function<SavedState(const Json& text, std::int64_t expected_updated_at)>;

// Each answers true when it handled the path (the route path, base path removed).
bool handle_get(Handler& handler, const std::string& path, std::string_view base_path, std::string_view app_name,
                std::string_view language, const Json& access, const StateView& state_view);
bool handle_post(Handler& handler, const std::string& path, std::string_view base_path, const Json& access,
                 const SaveState& save_state);

// Registers the GET claim and the POST delegation over the meeting flow's list.
void register_newcomer_routes();

}  // namespace corvale::web::newcomer_registration
