#pragma once
// The per-user autostart entry: the user's wish is CONFIG "autoStart", the state is the entry
// the system holds (a freedesktop desktop entry in the user's autostart folder on Linux, a
// LaunchAgents property list on macOS; none in the Store edition). Failures of the entry are
// reported in the record, never thrown.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace corvale::host {

// The command the entry runs: this program in autostart mode, for the same instance, base path
// and TLS files.
std::vector<std::string> _autostart_command();
// Exec value of a desktop entry: every argument double-quoted, with \ " ` $ escaped.
// Throws ValueError "程序路径不能包含换行符" for an argument holding a line break.
std::string _desktop_exec_line(const std::vector<std::string>& args);
// Linux: "$XDG_CONFIG_HOME/autostart/corvale-dock.desktop" (XDG_CONFIG_HOME absolute), else
// under ~/.config. macOS: "~/Library/LaunchAgents/<label>.plist".
std::optional<std::string> _autostart_paths();

// {supported, enabled, exists, matches, platform, error}.
Json get_autostart_info();
// Writes (true) or removes (false) the entry, then reads it back; adds "ok".
Json set_autostart(const Json& enabled);
// At start-up: rewrites the entry whenever autostart is wanted; CONFIG changes in memory only.
Json sync_autostart_on_launch();
// Adds the entry's real state to a settings reply (reads it afresh when no record is given),
// then the platform's capabilities; returns `cfg`.
Json& _attach_autostart_info(Json& cfg, const Json& info = nullptr);

}  // namespace corvale::host
