#include "host/instance_info.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "common/safe_int.h"
#include "core/product.h"
#include "core/records.h"
#include "host/instance_paths.h"
#include "security/network_settings.h"

namespace corvale::host {

namespace {

// The record lives in a folder every user can write to: it is trusted only when it is a
// regular file of this user, so nobody else can plant a certificate or base path for the
// quit request to follow. Links are not followed.
std::optional<Json> _read_own_record(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return json_parse(text);
}

bool _write_all(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string _instance_info_path(const Json& port) {
  return instance_temp_dir() + "/corvale_dock_" + instance_user_part() + "_" +
         std::to_string(security::norm_port(port, DEFAULT_PORT)) + ".json";
}

Json _instance_info(const Json& port) {
  auto record = _read_own_record(_instance_info_path(port));
  if (!record || !record->is_object()) return Json::object();
  const Json& app = member(*record, "app");
  if (!app.is_string() || app.get_ref<const std::string&>() != APP_NAME_EN) return Json::object();
  return *record;
}

void _write_instance_info(const Json& port) {
  std::string target = _instance_info_path(port);
  // The process id in the temporary name keeps two writers of one port apart.
  std::string temp = target + "." + std::to_string(::getpid()) + ".tmp";
  Json record{{"app", std::string(APP_NAME_EN)},
              {"pid", static_cast<long long>(::getpid())},
              {"port", port},
              {"basePath", BASE_PATH},
              {"scheme", SSL_CERT_FILE.empty() ? "http" : "https"},
              {"sslCert", SSL_CERT_FILE},
              {"controlToken", INSTANCE_CONTROL_TOKEN}};
  std::string text = json_dumps(record, {.ascii = true});
  // A leftover of ours (or a planted link) goes first; the new file must be created by us.
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = ::fchmod(fd, 0600) == 0 && _write_all(fd, text);
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

void _clear_instance_info(const Json& port) {
  std::string path = _instance_info_path(port);
  auto record = _read_own_record(path);
  if (!record || !record->is_object()) return;
  if (safe_int(member(*record, "pid"), 0) != static_cast<std::int64_t>(::getpid())) return;
  ::unlink(path.c_str());
}

}  // namespace corvale::host
