#pragma once
// The folder where an instance stages its uploads, in the temporary directory beside the lock
// files and keyed like its data lock: only the process that holds that lock ever writes there,
// so whatever it finds there at its start was left by an earlier process of the same instance
// that died, and instances sharing one temporary directory never see each other's uploads.
#include <optional>
#include <string>

namespace corvale::host {

// <temp>/corvale_dock_uploads_<uid>_<data identity>
std::string upload_folder_path(const std::string& data_path);

// Creates the folder (owner only), or takes the one that is there when it is a real folder of
// this user (made owner-only again), and removes every staged upload left in it. The caller
// holds the data lock of `data_path`. The folder's path, or nullopt when it cannot be had so
// (a link or a file of that name, another user's folder). Prints nothing.
std::optional<std::string> prepare_upload_folder(const std::string& data_path);

}  // namespace corvale::host
