#include "host/instance_paths.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "core/records.h"
#include "security/network_settings.h"

namespace corvale::host {

std::string _instance_data_path(const std::string& base_dir, const Json& port, const std::string& instance_name) {
  std::string folder = !instance_name.empty() ? instance_name : std::to_string(security::norm_port(port, DEFAULT_PORT));
  return (std::filesystem::path(base_dir) / "instances" / folder / std::string(SETTINGS_FILE_NAME)).string();
}

int _saved_network_port(const std::string& path) {
  std::string text;
  try {
    text = read_file(path);
  } catch (const std::exception&) {
    return DEFAULT_PORT;
  }
  auto loaded = json_parse(text);
  if (!loaded || !loaded->is_object()) return DEFAULT_PORT;
  const Json& network = member(*loaded, "network");
  if (!truthy(network)) return DEFAULT_PORT;  // an empty section has no port either
  if (!network.is_object()) return DEFAULT_PORT;
  return security::norm_port(member(network, "port"), DEFAULT_PORT);
}

InstanceChoice choose_instance(const std::string& app_data_dir, const std::optional<int>& port,
                                const std::string& instance_name) {
  std::optional<int> given;
  if (port && security::norm_port(Json(*port), 0) != 0) given = *port;
  InstanceChoice choice;
  if (!instance_name.empty()) {
    choice.active_port_instance = DEFAULT_PORT;
    choice.data_path = _instance_data_path(app_data_dir, DEFAULT_PORT, instance_name);
  } else {
    choice.active_port_instance = given.value_or(DEFAULT_PORT);
    choice.data_path = _instance_data_path(app_data_dir, choice.active_port_instance);
  }
  choice.listen_port = given ? *given : _saved_network_port(choice.data_path);
  return choice;
}

std::string instance_temp_dir() {
  if (const char* dir = std::getenv("TMPDIR"); dir && *dir) {
    struct stat info{};
    if (::stat(dir, &info) == 0 && S_ISDIR(info.st_mode) && ::access(dir, W_OK | X_OK) == 0) return dir;
  }
  return "/tmp";
}

std::string instance_user_part() { return std::to_string(::getuid()); }

}  // namespace corvale::host
