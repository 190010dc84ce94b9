#pragma once
// The server's command line: options, conversions, help and version output, and the error
// exit (usage and one error line on standard error, status 2).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace corvale {

inline constexpr std::string_view PROGRAM_NAME = "CorvaleDock";

struct CommandLine {
  std::optional<std::string> db;
  std::optional<int> port;
  std::optional<std::string> instance;
  std::optional<std::string> host;
  bool lan = false;
  std::optional<std::string> ssl_cert;
  std::optional<std::string> ssl_key;
  std::string base_path;  // "" is the root
  bool no_open = false;
  std::optional<std::string> open_page;
  bool autostart = false;
  std::optional<std::string> reset_password;
};

// What parsing decided: run with options, or print and exit with a status.
struct ParseOutcome {
  std::optional<CommandLine> options;
  std::string out;  // text for standard output (help, version)
  std::string err;  // text for standard error (usage and error line)
  int exit_status = 0;
};

// The arguments without the program element.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments, int terminal_width = 80);

// The parser's error exit text for a problem found after parsing: usage line and error line.
std::string command_line_error(const std::string& message);

// The version line, without the line break.
std::string version_line();

// Strict: throws for an unusable prefix. Lenient: an unusable prefix is the root.
std::string norm_base_path(const Json& value, bool strict = false);

// The long option an argument names by its exact name or a unique prefix, with or without
// "=value"; empty when it names none or several. Shared with the restart command.
std::string match_long_option(std::string_view argument);

// The help text of one option split at its explicit line breaks, each line wrapped on its own.
std::vector<std::string> split_help_lines(std::string_view text, std::size_t width);

}  // namespace corvale
