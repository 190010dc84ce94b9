#pragma once
// How the Store edition reports a start that failed: it has no console, so the failure is shown
// once in a native message box in the user's language and kept as a one-entry log
// "logs/startup.log" in the edition's data folder. The failure's own message stays English.
#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvale::windows {

// The kinds a start-up raises; "error" (no kind) and "log" (the label) are texts only.
enum class StartupKind { port, data_busy, data, database, https, listen };

inline constexpr std::array<std::string_view, 8> STARTUP_KINDS{"error", "port", "data_busy", "data",
                                                               "database", "https", "listen", "log"};
inline constexpr std::array<std::string_view, 3> STARTUP_LANGUAGES{"zh-Hans", "zh-Hant", "en"};

// Texts by language (in STARTUP_LANGUAGES order) and kind (in STARTUP_KINDS order).
inline constexpr std::array<std::array<std::string_view, 8>, 3> STARTUP_MESSAGES{{
    {"澄岚投屏无法启动。", "端口 {port} 已占用。请使用 --port 指定其它端口。", "该数据实例正在使用，请先退出对应实例。",
     "无法读取数据，请检查文件和访问权限。", "未找到圣经数据库，请检查安装文件。", "HTTPS 启动失败，请检查证书和私钥。",
     "无法启动本地服务，请检查端口和系统权限。", "错误日志："},
    {"澄嵐投屏無法啟動。", "連接埠 {port} 已占用。請用 --port 指定其他連接埠。", "此資料實例正在使用，請先退出對應實例。",
     "無法讀取資料，請檢查檔案及存取權限。", "找不到聖經資料庫，請檢查安裝檔案。", "HTTPS 啟動失敗，請檢查憑證和私鑰。",
     "無法啟動本機服務，請檢查連接埠和系統權限。", "錯誤記錄："},
    {"Corvale Dock could not start.", "Port {port} is in use. Choose another port with --port.",
     "This data instance is in use. Close it first.", "Cannot read data. Check files and permissions.",
     "No Bible database found. Check the installation.", "HTTPS failed. Check the certificate and key.",
     "Cannot start the local server. Check the port and permissions.", "Error log:"},
}};

inline constexpr std::size_t STARTUP_DETAILS_LIMIT = 2000;  // code points shown of the details
inline constexpr unsigned STARTUP_DIALOG_STYLE = 0x1010;    // OK button, error icon, system-modal

class StartupError : public std::runtime_error {
 public:
  StartupError(StartupKind kind, std::string details = {}, std::optional<int> port = std::nullopt);
  std::string_view kind_name() const;
  StartupKind kind;
  std::string details;
  std::optional<int> port;
};

// "zh-Hans", "zh-Hant" or "en": a language key is taken as it is, anything else asks Windows.
std::string startup_language(std::string_view language = "auto");

// Shows the failure in the dialog (standard error where there is none) after writing the log.
void show_startup_error(const std::exception& error, std::string_view language = "auto");

}  // namespace corvale::windows
