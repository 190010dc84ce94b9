#pragma once
// Error codes and messages of the Windows fullscreen display windows. Operations pass codes;
// only the error reply turns a code into its message and status.
#include <array>
#include <string_view>

#include "common/json.h"

namespace corvale::windows {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> WINDOWS_DISPLAY_ERROR_TEXT{{
    {"windows_only", "仅 Windows 支持独立全屏展示"},
    {"edge_missing", "未找到 Microsoft Edge"},
    {"monitor_missing", "未检测到显示器"},
    {"alternate_monitor_missing", "未检测到其他显示器"},
    {"move_failed", "无法移动第二全屏展示"},
    {"focus_failed", "无法将全屏窗口置前"},
    {"launch_failed", "无法打开 Microsoft Edge"},
    {"launch_timeout", "全屏启动超时，请重试"},
    {"window_missing", "全屏窗口未显示"},
}};

// A reply of the display requests with its HTTP status.
struct DisplayReply {
  Json body;
  int status = 200;
};

// {"ok": false, "errorCode": code, "error": its message}; a code the table lacks carries the
// message of "launch_failed".
DisplayReply _windows_display_error(std::string_view code, int status = 500);

}  // namespace corvale::windows
