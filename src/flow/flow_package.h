#pragma once
// The flow package ("corvale-flow-package", version 1): one meeting-flow slot with its name,
// note and memo, the library items its lyrics entries refer to (as a playlist-format block)
// and the gallery images of those items, written into a temporary ZIP.
#include <string>
#include <string_view>

#include "common/json.h"
#include "packages/playlist_package.h"

namespace corvale::flow {

inline constexpr std::string_view FLOW_PACKAGE_FORMAT = "corvale-flow-package";
inline constexpr int FLOW_PACKAGE_VERSION = 1;

// The slot `flow_id` when it exists, else the active slot. Throws ValueError "流程为空，无需备份",
// "流程内容不存在：《…》", "图集图片 <id> 不存在", "流程 ZIP 超过 512 MB，无法导出", or the
// writer's failure; no temporary file is left then. The stored slot is never changed.
packages::PackageFile build_flow_package(const Json& flow_id = nullptr);

}  // namespace corvale::flow
