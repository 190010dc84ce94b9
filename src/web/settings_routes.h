#pragma once
// The settings writes of the consoles: POST "/api/config" (interface languages, theme, history
// length, favourites and list options, network settings) and POST "/api/security/update"
// (access and display passwords, console auto-lock). Settings of features that this build does
// not carry are refused as not found rather than stored unchecked.
namespace corvale::web {

void register_settings_post_routes();

}  // namespace corvale::web
