#pragma once
// Where an instance keeps its data and which port it listens on, decided before any lock is
// taken or any settings are loaded; and the shared place of the per-user files that instances
// use to find each other (information file and lock files).
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::host {

inline constexpr std::string_view SETTINGS_FILE_NAME = "corvale-store.json";

// base_dir/"instances"/<name or port>/"corvale-store.json". The folder is the instance name
// when one is given, else the port normalised with DEFAULT_PORT as the fallback. Pure.
std::string _instance_data_path(const std::string& base_dir, const Json& port, const std::string& instance_name = "");

// The port saved in a settings file (network.port, a number or decimal text), or DEFAULT_PORT
// whenever the file is missing, unreadable or not the expected shape. Never fails.
int _saved_network_port(const std::string& path);

// What the start-up takes from --instance and --port: the folder-naming port
// (ACTIVE_PORT_INSTANCE), the settings file (DATA_PATH) and the port to listen on.
struct InstanceChoice {
  int active_port_instance = 0;
  std::string data_path;
  int listen_port = 0;
};
// `port` is the --port value (absent or out of range counts as not given); `instance_name` the
// --instance value or "". A given port always wins; otherwise the port saved in the chosen
// settings file is used.
InstanceChoice choose_instance(const std::string& app_data_dir, const std::optional<int>& port,
                                const std::string& instance_name);

// The folder of the information and lock files: TMPDIR when it names a usable folder, else /tmp.
std::string instance_temp_dir();
// The user part of their names: the real user id in decimal.
std::string instance_user_part();

}  // namespace corvale::host
