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

// Registers the GET claim and the POST delegation over the meeting flow's list.
void register_newcomer_routes();

}  // namespace corvale::web::newcomer_registration
