/*
 * Loads the TURN relay settings and writes the example file. Loading picks the path, reads a
 * bounded number of bytes, parses them and checks the document's shape, then its policy and
 * servers; a refusal at one of these steps throws `TurnConfigError`. Writing the example is
 * separate and reports trouble on standard error instead. Both first look at the environment
 * variable, which replaces the default file.
 */
#include "features/intercom_turn.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/ip_address.h"
#include "common/random.h"
#include "common/regex.h"
#include "common/text.h"

namespace corvale::features::intercom {

namespace {

constexpr std::string_view _READ_ERROR = "Cannot read TURN config: use a UTF-8 JSON file up to 64 KiB.";
constexpr std::string_view _EXAMPLE_HOST = "turn.example.org";

std::optional<std::string> _configured_path() {
  const char* value = std::getenv("CORVALE_TURN_CONFIG");
  // A variable set to nothing counts as not set.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The file's bytes; nullopt when the default file does not exist.
std::optional<std::string> _read_limited(const std::filesystem::path& path, bool variable_set) {
  // Without blocking: a FIFO or device named here would otherwise hold up the start-up forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing path counts as absent. Other failures, such as denied permission, throw, so
    // that an unreadable file is not taken for "no relays".
    if (errno == ENOENT || errno == ENOTDIR) {
      if (variable_set) throw TurnConfigError("TURN config file not found (CORVALE_TURN_CONFIG).");
      return std::nullopt;
    }
    throw TurnConfigError(std::string(_READ_ERROR));
  }
  struct stat info {};
  // Checks the opened descriptor, not the path, so the file tested is the one read. A folder can
  // be opened for reading and is refused here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw TurnConfigError(std::string(_READ_ERROR));
  }
  std::string data;
  char buffer[8192];
  // Reads on until the limit is exceeded, to tell a full file from one too long: 65536 bytes pass,
  // 65537 do not. At most one buffer more than the limit is held.
  while (data.size() <= MAX_BODY) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw TurnConfigError(std::string(_READ_ERROR));  // a folder at the path, a read error
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (data.size() > MAX_BODY) throw TurnConfigError(std::string(_READ_ERROR));
  return data;
}

bool _valid_host_name(std::string_view host) {
  if (host.size() > 253) return false;
  std::string trimmed(host);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
  // One label: 1 to 63 characters (1 + 61 + 1) with no hyphen at either end.
  static const Regex label("[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?", Regex::ASCII);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = trimmed.find('.', start);
    std::string piece = trimmed.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // An empty piece fails too, which refuses "a..b" and a host made only of dots.
    if (!label.full_match(piece)) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  bool numeric = host.find_first_not_of("0123456789.") == std::string_view::npos;
  if (numeric) {
    auto address = IpAddress::parse(host);
    return address && !address->v6;
  }
  return true;
}

void _check_server(const Json& entry, std::size_t index) {
  std::string prefix = "TURN config: turnServers[" + std::to_string(index) + "]";
  // Exactly two keys, both of them known, leaves no room for a third.
  if (!entry.is_object() || entry.size() != 2 || !entry.contains("urls") || !entry.contains("secret"))
    throw TurnConfigError(prefix + " requires urls and secret only.");
  const Json& secret = entry["secret"];
  // Tested first because the placeholder, 36 printable characters, would satisfy the secret rule
  // below.
  if (secret.is_string() && secret.get<std::string>() == TURN_SECRET_PLACEHOLDER)
    throw TurnConfigError(prefix + ".secret must be replaced with the coturn shared secret.");
  bool secret_ok = secret.is_string();
  if (secret_ok) {
    const std::string& text = secret.get_ref<const std::string&>();
    secret_ok = text.size() >= 32 && text.size() <= 256;
    // The range 33 to 126 leaves out the space, control characters and the bytes of non-ASCII
    // text.
    for (unsigned char c : text) secret_ok = secret_ok && c >= 33 && c <= 126;
  }
  if (!secret_ok) throw TurnConfigError(prefix + ".secret must contain 32–256 printable ASCII characters without spaces.");
  const Json& urls = entry["urls"];
  if (!urls.is_array() || urls.empty() || urls.size() > 4)
    throw TurnConfigError(prefix + ".urls must be a list of 1–4 TURN URLs.");
  for (const Json& url : urls)
    if (!valid_turn_url(url)) throw TurnConfigError(prefix + ".urls contains an invalid TURN URL.");
}

}  // namespace

Json empty_turn_config() { return Json{{"turnServers", Json::array()}, {"iceTransportPolicy", "all"}}; }

bool valid_turn_url(const Json& url) {
  if (!url.is_string()) return false;
  const std::string& text = url.get_ref<const std::string&>();
  if (code_point_count(text) > 512) return false;
  // Groups: scheme, host, port, transport. "turn:turn.example.org:3478?transport=udp" gives
  // "turn", "turn.example.org", "3478" and "udp"; the last two may be missing.
  static const Regex shape(R"((turns?):(\[[0-9a-fA-F:.]+\]|[a-zA-Z0-9.-]+)(?::([0-9]{1,5}))?(?:\?transport=(udp|tcp))?)",
                           Regex::ASCII);
  auto m = shape.full_match_groups(text);
  if (!m) return false;
  if (m->matched(3)) {
    // The pattern allows five digits at most, so the conversion cannot overflow; 0 and 65536 are
    // refused by the range.
    int port = std::stoi(m->group(3));
    if (port < 1 || port > 65535) return false;
  }
  // A "turns" URL may name tcp or leave the transport out.
  if (m->group(1) == "turns" && m->group(4) == "udp") return false;
  std::string host = m->group(2);
  if (host.front() == '[') {
    // The brackets are cut off before parsing, and only an IPv6 address may stand in them.
    auto address = IpAddress::parse(host.substr(1, host.size() - 2));
    return address && address->v6;
  }
  return _valid_host_name(host);
}

Json load_turn_config(const std::filesystem::path& directory) {
  auto configured = _configured_path();
  // A relative path would depend on the folder the process was started in.
  if (configured && !std::filesystem::path(*configured).is_absolute())
    throw TurnConfigError("CORVALE_TURN_CONFIG must be an absolute path.");
  std::filesystem::path path = configured ? std::filesystem::path(*configured) : directory / TURN_CONFIG_FILENAME;
  auto bytes = _read_limited(path, configured.has_value());
  if (!bytes) return empty_turn_config();  // no default file: direct connections only
  auto parsed = json_loads(*bytes, {.allow_nan = false, .allow_bom = true});
  if (!parsed.value) throw TurnConfigError(std::string(_READ_ERROR));
  const Json& document = *parsed.value;
  // The order matters: the key is looked up only once the document is known to be an object that
  // contains it.
  bool shape_ok = document.is_object() && document.contains("turnServers") && document["turnServers"].is_array() &&
                  document["turnServers"].size() <= 8;
  // Unknown keys are refused, so a misspelt "iceTransportPolicy" does not silently become the
  // default.
  for (auto it = document.begin(); shape_ok && it != document.end(); ++it)
    shape_ok = it.key() == "turnServers" || it.key() == "iceTransportPolicy";
  if (!shape_ok) throw TurnConfigError("TURN config: turnServers must be a list of up to 8 servers.");
  const Json& servers = document["turnServers"];
  Json policy = document.contains("iceTransportPolicy") ? document["iceTransportPolicy"] : Json("all");
  // "relay" permits relayed connections only, so without a server no connection could be made.
  if (!(policy == "all" || (policy == "relay" && !servers.empty())))
    throw TurnConfigError("TURN config: iceTransportPolicy must be all, or relay with servers.");
  for (std::size_t i = 0; i < servers.size(); ++i) _check_server(servers[i], i);
  return Json{{"turnServers", servers}, {"iceTransportPolicy", policy}};
}

void ensure_turn_template(const std::filesystem::path& directory) {
  if (_configured_path()) return;
  auto report = [] { std::cerr << "TURN example could not be created; existing settings are unchanged." << std::endl; };
  std::error_code error;
  // Looks at the entry itself without following links, so a dangling link also counts as existing.
  if (std::filesystem::exists(std::filesystem::symlink_status(directory / TURN_CONFIG_FILENAME, error))) return;
  create_private_directories(directory, error);
  if (error) {
    // Something other than a folder stands at the path: give up without a message.
    if (error == std::errc::file_exists || error == std::errc::not_a_directory) return;
    return report();
  }
  std::string host(_EXAMPLE_HOST);
  std::string text = "{\n  \"turnServers\": [\n    {\n      \"urls\": [\n        \"turn:" + host +
                     ":3478?transport=udp\",\n        \"turn:" + host +
                     ":3478?transport=tcp\"\n      ],\n      \"secret\": \"" + std::string(TURN_SECRET_PLACEHOLDER) +
                     "\"\n    }\n  ],\n  \"iceTransportPolicy\": \"all\"\n}\n";
  // Written under a temporary name and linked into place, so the example is complete or absent:
  // a half-written example would never be repaired, since an existing one is never replaced.
  std::filesystem::path example = directory / TURN_EXAMPLE_FILENAME;
  if (std::filesystem::exists(std::filesystem::symlink_status(example, error))) return;
  std::filesystem::path temporary = directory / ("." + std::string(TURN_EXAMPLE_FILENAME) + "." + random_hex(8) + ".tmp");
  // O_EXCL creates the file anew or fails, so nothing already at that name is written to.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_FILE_MODE);
  if (fd < 0) return report();
  // A short write counts as a failure.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The call stands left of `&&`, here and for close, so both run even after an earlier failure.
  // Syncing before the link puts the content on disk before the final name appears.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // Unlike a rename, link does not replace an existing file.
  if (ok && ::link(temporary.c_str(), example.c_str()) != 0 && errno != EEXIST) ok = false;  // EEXIST: another instance won
  ::unlink(temporary.c_str());
  if (!ok) report();
}

}  // namespace corvale::features::intercom
