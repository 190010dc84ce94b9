/*
 * Turns the argument list into a CommandLine, or into text to print and an exit status. One option
 * table drives the usage line, the help text, prefix matching and the parser, so the four agree on
 * names and placeholders. The parser goes from left to right and stops at the first error, help or
 * version request; later arguments are then not looked at. Conversions report a bad value by
 * throwing ValueError, which the parser turns into the same usage and error text as its own
 * findings.
 */
#include "core/command_line.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include "common/errors.h"
#include "common/regex.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "core/product.h"
#include "core/records.h"

namespace corvale {

namespace {

// HELP and VERSION end the parse at once, VALUE takes one argument and FLAG takes none.
enum class _Kind { HELP, VERSION, VALUE, FLAG };

struct _Option {
  std::string name;         // "--port"
  _Kind kind;
  std::string placeholder;  // shown after the option in usage and help
  std::string help;
  std::vector<std::string> choices;
  bool exclusive = false;   // member of the --no-open | --open-page | --autostart group
};

std::string _edition_suffix() { return MSIX_EDITION ? " (Microsoft Store)" : ""; }

// The order of the rows is the order in usage, help and the list of an ambiguous prefix. A new row
// that stores something also needs its branch in parse_command_line, or it would be accepted
// without effect.
const std::vector<_Option>& _options() {
  static const std::vector<_Option> options = [] {
    std::string port_help = "Listening port (default: saved setting or " + std::to_string(DEFAULT_PORT) + ")";
    return std::vector<_Option>{
        {"--help", _Kind::HELP, "", "show this help message and exit", {}},
        {"--version", _Kind::VERSION, "", "show program's version number and exit", {}},
        {"--db", _Kind::VALUE, "DB", "Bible SQLite database (default: find *.db in static_data)", {}},
        {"--port", _Kind::VALUE, "PORT", port_help, {}},
        {"--instance", _Kind::VALUE, "NAME", "Use instances/NAME for persistent data (optional)", {}},
        {"--host", _Kind::VALUE, "HOST", "Bind address", {}},
        {"--lan", _Kind::FLAG, "", "Allow LAN access", {}},
        {"--ssl-cert", _Kind::VALUE, "PEM", "Override automatic ~/CorvaleDock-certs/server.pem (requires --ssl-key)", {}},
        {"--ssl-key", _Kind::VALUE, "PEM", "HTTPS private key PEM file (requires --ssl-cert)", {}},
        {"--base-path", _Kind::VALUE, "BASE_PATH", "Reverse-proxy path prefix, e.g. /hm (default: root)", {}},
        {"--reset-password", _Kind::VALUE, "{access,display,admin,all}",
         "Reset a password of the selected instance while it is stopped, print the new one and exit",
         {"access", "display", "admin", "all"}},
        {"--no-open", _Kind::FLAG, "", "Do not open a browser on this launch", {}, true},
        {"--open-page", _Kind::VALUE, "{control,display,lyrics}", "Open the selected page after startup",
         {"control", "display", "lyrics"}, true},
        {"--autostart", _Kind::FLAG, "", "System autostart mode (background; do not open the console)", {}, true},
    };
  }();
  return options;
}

// Puts each option in its own brackets, but gathers the exclusive ones into one pair at the end,
// separated by " | ". Help is skipped in the loop because "[-h]" already stands first.
std::string _usage() {
  std::vector<std::string> parts{"[-h]"};
  std::string group;
  for (const auto& option : _options()) {
    if (option.kind == _Kind::HELP) continue;
    std::string text = option.name + (option.placeholder.empty() ? "" : " " + option.placeholder);
    if (option.exclusive) {
      group += (group.empty() ? "" : " | ") + text;
      continue;
    }
    parts.push_back("[" + text + "]");
  }
  parts.push_back("[" + group + "]");
  std::string prefix = "usage: " + std::string(PROGRAM_NAME) + " ";
  std::string out = prefix;
  std::size_t line = out.size();
  const std::size_t width = 100;
  bool first = true;
  for (const auto& part : parts) {
    // A part is never split: the whole bracket moves to the next line, indented to the width of
    // the prefix. The 1 is the space before the part.
    if (!first && line + 1 + part.size() > width) {
      out += "\n" + std::string(prefix.size(), ' ');
      line = prefix.size();
    } else if (!first) {
      out += " ";
      ++line;
    }
    out += part;
    line += part.size();
    first = false;
  }
  return out + "\n";
}

// Leaves options empty, which tells the caller to print and exit instead of running.
ParseOutcome _error(const std::string& message) {
  ParseOutcome outcome;
  outcome.err = command_line_error(message);
  outcome.exit_status = 2;
  return outcome;
}

std::string _help(int terminal_width) {
  std::string out = _usage() + "\n" + std::string(APP_NAME_EN) + _edition_suffix() +
                    " - Scripture and hymn projection server\n\noptions:\n";
  const std::size_t column = 24;
  // The lower bound is applied before the cast, so that a tiny or negative terminal width does not
  // turn into a huge unsigned one.
  std::size_t width = static_cast<std::size_t>(std::max(terminal_width - 2, 11));
  // At 80 columns the help texts get 78 - 24 = 54; at 30 columns the remainder would be too
  // narrow, so they get 20 and may run past the edge.
  std::size_t text_width = width > column + 10 ? width - column : 20;
  for (const auto& option : _options()) {
    std::string invocation = option.kind == _Kind::HELP ? "-h, --help"
                             : option.name + (option.placeholder.empty() ? "" : " " + option.placeholder);
    std::string head = "  " + invocation;
    auto lines = split_help_lines(option.help, text_width);
    // At least two spaces must separate the option from its help. "  --port PORT" has 13
    // characters and is padded to 24, while "  --base-path BASE_PATH" has 23 and gets a line of
    // its own.
    if (head.size() + 2 <= column) {
      head += std::string(column - head.size(), ' ');
    } else {
      out += head + "\n";
      head = std::string(column, ' ');
    }
    // A short head is written only together with the first help line, so an option needs a help
    // text to be listed.
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? head : std::string(column, ' ')) + lines[i] + "\n";
  }
  return out;
}

}  // namespace

std::string command_line_error(const std::string& message) {
  return _usage() + std::string(PROGRAM_NAME) + ": error: " + message + "\n";
}

// Fills each line greedily, counting code points and not bytes. With width 5, "ab cd ef" gives "ab
// cd" and "ef". A word longer than the width stays whole on its own line, runs of spaces shrink to
// one, and blank lines vanish.
std::vector<std::string> split_help_lines(std::string_view text, std::size_t width) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::istringstream words{std::string(line)};
    std::string word;
    std::string current;
    bool any = false;
    while (words >> word) {
      any = true;
      if (!current.empty() && code_point_count(current) + 1 + code_point_count(word) > width) {
        out.push_back(current);
        current.clear();
      }
      current += (current.empty() ? "" : " ") + word;
    }
    if (any) out.push_back(current);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string version_line() {
  return std::string(APP_NAME_EN) + " " + std::string(APP_VERSION) + _edition_suffix() + " | " +
         std::string(APP_WEBSITE_URL);
}

namespace {

// Conversions; each throws ValueError with the message shown on the error line.
int parse_port(std::string_view value) {
  // Text that yields no number is refused with the same message as a number out of range, and so
  // is port 0.
  auto port = safe_int(Json(std::string(value)));
  if (!port || *port < 1 || *port > 65535) throw ValueError("port must be between 1 and 65535");
  return static_cast<int>(*port);
}

std::string parse_instance_name(std::string_view value) {
  if (!RE_INSTANCE_NAME.full_match(value))
    throw ValueError("instance must be 1-64 characters: letters, digits, - or _");
  return std::string(value);
}

}  // namespace

// The result is either empty or starts with a slash and ends without one, so a path can be
// appended directly: " /hm/ " becomes "/hm".
std::string norm_base_path(const Json& value, bool strict) {
  std::string text = trim(value_text(value));
  if (text.empty() || text == "/") return "";
  while (!text.empty() && text.back() == '/') text.pop_back();
  static const Regex shape(R"(/[A-Za-z0-9._~-]+(?:/[A-Za-z0-9._~-]+)*)", Regex::ASCII);
  bool valid = shape.full_match(text);
  if (valid) {
    // The pattern allows dots, so "/a/../b" gets this far and is refused here, segment by segment.
    // Only a whole "." or ".." counts; "/.a" passes. Position 1 skips the leading slash.
    std::size_t pos = 1;
    while (valid && pos <= text.size()) {
      std::size_t end = text.find('/', pos);
      std::string segment = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (segment == "." || segment == "..") valid = false;
      if (end == std::string::npos) break;
      pos = end + 1;
    }
  }
  if (valid) return text;
  if (strict) throw ValueError("path prefix must look like /hm or /church/display");
  return "";
}

// "--no" gives "--no-open", while "--ssl" fits both certificate options and gives an empty text.
// The part from "=" on is ignored, so "--port=80" gives "--port".
std::string match_long_option(std::string_view argument) {
  if (!starts_with(argument, "--")) return "";
  std::string_view name = argument.substr(0, argument.find('='));
  std::string found;
  for (const auto& option : _options()) {
    if (option.name == name) return option.name;
    // The length test keeps a bare "--", which begins every name, from counting as a prefix.
    if (starts_with(option.name, name) && name.size() > 2) {
      if (!found.empty()) return "";
      found = option.name;
    }
  }
  return found;
}

ParseOutcome parse_command_line(const std::vector<std::string>& arguments, int terminal_width) {
  CommandLine parsed;
  std::string group_member;
  std::optional<std::string> base_path;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h") return {std::nullopt, _help(terminal_width), "", 0};
    // There are no positional arguments, and "-h" is the only short option.
    if (!starts_with(argument, "--") || argument == "--") return _error("unrecognized arguments: " + argument);
    std::string name_part = argument.substr(0, argument.find('='));
    std::vector<std::string> candidates;
    // Gathered for the error text alone: an empty match can mean no option or several, and the
    // user is told which.
    for (const auto& option : _options())
      if (starts_with(option.name, name_part)) candidates.push_back(option.name);
    std::string name = match_long_option(argument);
    if (name.empty()) {
      if (candidates.size() > 1) {
        std::string list;
        for (const auto& c : candidates) list += (list.empty() ? "" : ", ") + c;
        return _error("ambiguous option: " + name_part + " could match " + list);
      }
      return _error("unrecognized arguments: " + argument);
    }
    // The search cannot fail, because the name was taken from this same table.
    const _Option& option = *std::find_if(_options().begin(), _options().end(), [&](auto& o) { return o.name == name; });
    bool joined = argument.find('=') != std::string::npos;
    std::string value;
    if (option.kind == _Kind::VALUE) {
      // Only the first "=" separates, so "--db=a=b" gives "a=b". Without one, the next argument is
      // the value unless it looks like an option: "-x" is refused, but "-" and "-5" are taken, so
      // "--port -5" reports the range and not a missing value. A value such as "-x" has to be
      // joined with "=".
      if (joined) {
        value = argument.substr(argument.find('=') + 1);
      } else if (i + 1 < arguments.size() && !(starts_with(arguments[i + 1], "-") && arguments[i + 1].size() > 1 &&
                                                 !std::isdigit(static_cast<unsigned char>(arguments[i + 1][1])))) {
        // Moves the loop past the value, which would otherwise be parsed as an argument itself.
        value = arguments[++i];
      } else {
        return _error("argument " + option.name + (option.placeholder.empty() ? "" : " " + option.placeholder) +
                      ": expected one argument");
      }
    } else if (joined) {
      return _error("argument " + option.name + ": ignored explicit argument '" +
                    argument.substr(argument.find('=') + 1) + "'");
    }
    if (option.kind == _Kind::HELP) return {std::nullopt, _help(terminal_width), "", 0};
    if (option.kind == _Kind::VERSION) return {std::nullopt, version_line() + "\n", "", 0};
    // Repeating the same member is allowed; only a different one clashes.
    if (option.exclusive) {
      if (!group_member.empty() && group_member != option.name)
        return _error("argument " + option.name + ": not allowed with argument " + group_member);
      group_member = option.name;
    }
    if (!option.choices.empty() &&
        std::find(option.choices.begin(), option.choices.end(), value) == option.choices.end()) {
      std::string list;
      for (const auto& c : option.choices) list += (list.empty() ? "'" : ", '") + c + "'";
      return _error("argument " + option.name + ": invalid choice: '" + value + "' (choose from " + list + ")");
    }
    // An option given twice keeps its last value. The comparisons use the full name, so shortened
    // options arrive here too.
    try {
      if (name == "--db") parsed.db = value;
      else if (name == "--port") parsed.port = parse_port(value);
      else if (name == "--instance") parsed.instance = parse_instance_name(value);
      else if (name == "--host") parsed.host = value;
      else if (name == "--lan") parsed.lan = true;
      else if (name == "--ssl-cert") parsed.ssl_cert = value;
      else if (name == "--ssl-key") parsed.ssl_key = value;
      else if (name == "--base-path") base_path = norm_base_path(Json(value), true);
      else if (name == "--reset-password") parsed.reset_password = value;
      else if (name == "--no-open") parsed.no_open = true;
      else if (name == "--open-page") parsed.open_page = value;
      else if (name == "--autostart") parsed.autostart = true;
    } catch (const ValueError& error) {
      // Names the option in full, even if it was shortened: "--po 0" reports "argument --port
      // PORT: port must be between 1 and 65535".
      return _error("argument " + option.name + (option.placeholder.empty() ? "" : " " + option.placeholder) + ": " +
                    error.what());
    }
  }
  parsed.base_path = base_path.value_or(norm_base_path(Json(""), true));
  ParseOutcome outcome;
  outcome.options = parsed;
  return outcome;
}

}  // namespace corvale
