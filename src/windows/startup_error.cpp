/*
 * Builds the texts for a failed start and delivers them. A StartupError carries kind, details and
 * port, from which its own English message is made; showing it picks the language row and the kind
 * column anew, appends the details, writes the log and then opens the dialog. Any other exception
 * gets the general text with its what() as details.
 */
#include "windows/startup_error.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/text.h"
#include "windows/windows_package.h"

namespace corvale::windows {

namespace {

std::size_t _kind_index(std::string_view kind) {
  for (std::size_t i = 0; i < STARTUP_KINDS.size(); ++i)
    if (STARTUP_KINDS[i] == kind) return i;
  return 0;  // every other kind reads as "error"
}

std::string _replace_port(std::string_view text, std::optional<int> port) {
  std::string result(text);
  std::size_t at = result.find("{port}");
  // Replaces the first placeholder only; without a port it becomes empty text, and a message
  // without the placeholder stays as it is.
  if (at != std::string::npos) result.replace(at, 6, port ? std::to_string(*port) : std::string());
  return result;
}

// The enum has no member for "error", hence the shift by one: StartupKind::port is 0 and reads
// entry 1, "port".
std::string_view _name_of(StartupKind kind) { return STARTUP_KINDS[static_cast<std::size_t>(kind) + 1]; }

std::string _own_message(StartupKind kind, const std::string& details, std::optional<int> port) {
  // Row 2 is English. Port 8080 without details gives "Port 8080 is in use. Choose another port
  // with --port."
  std::string message = _replace_port(STARTUP_MESSAGES[2][_kind_index(_name_of(kind))], port);
  if (!details.empty()) message += " " + details;
  return message;
}

// The five Chinese rows decide; every other identifier reads as English.
std::string _locale_name(std::uint16_t id) {
  switch (id) {
    case 0x0404: return "zh_TW";
    case 0x0804: return "zh_CN";
    case 0x0C04: return "zh_HK";
    case 0x1004: return "zh_SG";
    case 0x1404: return "zh_MO";
    default: return "en";
  }
}

// ISO 8601 in UTC to the microsecond, the fraction left out when it is zero.
std::string _utc_time_text() {
  double now = Clock::wall();
  double whole = std::floor(now);
  auto micros = static_cast<long long>(std::llround((now - whole) * 1e6));
  // Rounding can reach a full second: 5.9999996 gives 1000000 microseconds, which becomes second 6
  // with no fraction.
  if (micros >= 1000000) whole += 1, micros -= 1000000;
  std::string text = format_time(static_cast<std::time_t>(whole), "%Y-%m-%dT%H:%M:%S", true);
  if (micros) {
    char fraction[24];
    std::snprintf(fraction, sizeof fraction, ".%06lld", micros);
    text += fraction;
  }
  return text + "+00:00";
}

std::string _with_line_ends(const std::string& text, std::string_view line_end) {
  if (line_end == "\n") return text;
  std::string result;
  for (char c : text) {
    if (c == '\n') result += line_end;
    else result += c;
  }
  return result;
}

// Writes the log and answers its path; none when any file-system or value step failed.
std::optional<std::string> _write_startup_log(const std::string& message) {
  // A log that cannot be written must not hide the failure itself, so these two error types end in
  // an empty result and the dialog appears without a log path.
  try {
    std::filesystem::path folder = std::filesystem::path(data_directory()) / "logs";
    create_private_directories(folder);
    std::filesystem::path log = folder / "startup.log";
    write_file_atomic(log, _with_line_ends(_utc_time_text() + "\n" + message + "\n", package_line_end()));
    return log.string();
  } catch (const std::system_error&) {
  } catch (const ValueError&) {
  }
  return std::nullopt;
}

}  // namespace

// The base is initialized first, so the message is built before error_details is moved into the
// member.
StartupError::StartupError(StartupKind error_kind, std::string error_details, std::optional<int> error_port)
    : std::runtime_error(_own_message(error_kind, error_details, error_port)),
      kind(error_kind), details(std::move(error_details)), port(error_port) {}

std::string_view StartupError::kind_name() const { return _name_of(kind); }

std::string startup_language(std::string_view language) {
  for (std::string_view key : STARTUP_LANGUAGES)
    if (key == language) return std::string(key);
  std::optional<std::uint16_t> id = package_ui_language();
  std::string name = id ? _locale_name(*id) : "en";
  // Puts names into one form for the search below: "zh_TW" becomes "zh-tw", contains "tw" and
  // gives "zh-Hant", while "zh_SG" matches no piece and gives "zh-Hans".
  for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.rfind("zh", 0) != 0) return "en";
  for (std::string_view piece : {"hant", "tw", "hk", "mo"})
    if (name.find(piece) != std::string::npos) return "zh-Hant";
  return "zh-Hans";
}

void show_startup_error(const std::exception& error, std::string_view language) {
  std::string chosen = startup_language(language);
  // No bounds check is needed, because startup_language returns only keys of this table. A new
  // return value there needs an entry here.
  std::size_t row = 0;
  while (STARTUP_LANGUAGES[row] != chosen) ++row;
  const auto* startup = dynamic_cast<const StartupError*>(&error);
  std::size_t kind = startup ? _kind_index(startup->kind_name()) : 0;
  std::string message = _replace_port(STARTUP_MESSAGES[row][kind], startup ? startup->port : std::nullopt);
  std::string details = startup ? startup->details : std::string(error.what());
  if (!details.empty()) message += "\n\n" + cut_code_points(details, STARTUP_DETAILS_LIMIT);
  // The log is written before its path is appended, so the file holds the message without the
  // path. Column 7 is the "log" label.
  if (std::optional<std::string> log = _write_startup_log(message))
    message += "\n\n" + std::string(STARTUP_MESSAGES[row][7]) + "\n" + *log;
  if (!package_message_box(message, "Corvale Dock", STARTUP_DIALOG_STYLE)) std::cerr << message << "\n" << std::flush;
}

}  // namespace corvale::windows
