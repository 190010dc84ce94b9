#pragma once
// The cloud song client's two page fragments and their one-time addition to the consoles: the
// header status link goes into both consoles, the cloud panel into the lyrics console only.
#include <string>
#include <string_view>

namespace corvale::features::cloud {

// One style element and one script each, as the browser receives them; neither holds "</body>".
const std::string& status_asset();
const std::string& frontend_asset();

// Puts the fragment and a line feed in front of the first "</body>" of the page (matched
// exactly). Throws std::runtime_error "<page_name> frontend has no body closing tag" without one.
std::string _inject_asset(std::string_view html, std::string_view asset, std::string_view page_name);
// The lyrics console gets the panel, then the status link, both before its closing body tag.
std::string inject_frontend(std::string_view html);
// The scripture console gets the status link only.
std::string inject_control_frontend(std::string_view html);

}  // namespace corvale::features::cloud
