#pragma once
// The replies shared by the cloud song client's GET and POST routes.
#include <string_view>

#include "common/json.h"
#include "features/cloud_routes.h"

namespace corvale::features::cloud {

inline constexpr std::string_view NO_CLOUD_CREDENTIAL = "缺少设备凭证";
inline constexpr std::string_view NO_UPLOAD_RIGHT = "当前设备没有上传权限";
inline constexpr std::string_view CONTENT_TYPE_NOT_ALLOWED = "当前设备无权上传此类内容";
inline constexpr std::string_view NO_REVIEW_RIGHT = "当前设备没有审核权限";
inline constexpr std::string_view MISSING_CLOUD_ID = "缺少云诗歌 ID";

inline CloudReply cloud_refusal(int status, std::string_view message) {
  return {status, Json{{"ok", false}, {"error", std::string(message)}}};
}

// The cloud's answer as it came, with "ok" true added when it carries none.
inline CloudReply cloud_success(Json answer) {
  if (!answer.contains("ok")) answer["ok"] = true;
  return {200, std::move(answer)};
}

}  // namespace corvale::features::cloud
