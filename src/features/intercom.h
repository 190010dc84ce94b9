#pragma once
// The intercom module's constants, shared by its settings, its TURN file, its room and its
// routes (the screen share takes the body limit from here too).
#include <cstddef>
#include <string_view>

namespace corvale::features::intercom {

// Cookie of an intercom browser session (session scope "intercom").
inline constexpr std::string_view COOKIE = "corvale_intercom";
// Largest body of every "/intercom/api/" and "/screen/api/" POST, and the largest TURN file.
inline constexpr std::size_t MAX_BODY = 65536;
// Lifetime in seconds of the TURN credentials handed to members.
inline constexpr int TURN_TTL = 3600;
inline constexpr std::string_view TURN_SECRET_PLACEHOLDER = "REPLACE_WITH_YOUR_SHARED_SECRET_HERE";

}  // namespace corvale::features::intercom
