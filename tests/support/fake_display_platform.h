#pragma once
// A display platform that acts as Windows for the tests: monitors, a browser path, processes in
// a job table, top-level windows, the foreground window and scripted refusals, with every call
// recorded. Time is either real time scaled down (for launches on their own threads) or a
// virtual clock that only the pauses move (for loops on the test's own thread).
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "windows/display_platform.h"

namespace corvale::fake_windows {

using windows::KernelHandle;
using windows::WindowHandle;
using windows::WindowsMonitor;

inline const WindowsMonitor MONITOR_A{"\\\\.\\DISPLAY1", 0, 0, 1920, 1040, true};
inline const WindowsMonitor MONITOR_B{"\\\\.\\DISPLAY2", -1280, 0, 1280, 984, false};
inline const WindowsMonitor MONITOR_C{"\\\\.\\DISPLAY3", 1920, 0, 1600, 900, false};
inline const std::string FAKE_EDGE = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
inline constexpr WindowHandle CONSOLE_WINDOW = 0x100;

// Splits a command line as the C runtime's argument parsing does.
std::vector<std::string> split_windows_command_line(const std::string& line);

class FakeDisplayPlatform : public windows::DisplayPlatform {
 public:
  // `scale`: real seconds per platform second; 0 selects the virtual clock.
  FakeDisplayPlatform(std::filesystem::path temp, double scale);

  struct Process {
    std::uint32_t pid = 0;
    KernelHandle job = 0;
    bool alive = true;
    std::uint32_t exit_code = 0;
    std::string application;
    std::vector<std::string> args;
    double created = 0;
  };
  struct Window {
    std::uint32_t pid = 0;
    std::uint32_t thread = 0;
    bool visible = true;
    bool exists = true;
    double closes_at = -1;  // platform time at which a posted WM_CLOSE takes effect
    int close_messages = 0;
  };

  // Scenario, set before the code under test runs (and changed under `lock` afterwards).
  std::mutex lock;
  bool windows = true;
  std::vector<WindowsMonitor> monitor_list{MONITOR_A, MONITOR_B};
  std::string edge = FAKE_EDGE;
  double window_delay = 0.3;       // after the process starts; negative: no window ever
  double close_delay = 0.3;        // after WM_CLOSE; negative: the window ignores it
  bool kiosk_takes_foreground = true;
  bool process_exits_at_start = false;
  bool survives_termination = false;
  bool hold_create_process = false;  // CreateProcessW blocks until this is cleared
  std::set<std::string> refused;     // names of calls that answer failure
  std::uint32_t refusal_code = 5;
  std::set<std::string> held_paths;  // folders that removal cannot delete
  WindowHandle foreground = CONSOLE_WINDOW;

  // Records.
  std::vector<std::string> calls;
  std::map<std::uint32_t, Process> processes;
  std::map<WindowHandle, Window> window_table;
  std::map<KernelHandle, std::string> open_handles;  // handle -> "job", "process" or "thread"
  std::map<std::string, int> removal_attempts;
  int kernels_opened = 0;

  void release_create_process();
  std::vector<Process> started_processes();
  int count(const std::string& call);
  // A process of the display's job that is not the started one, as a browser's renderer.
  std::uint32_t spawn_child(std::uint32_t parent);
  // A window owned by a process outside every job.
  WindowHandle add_foreign_window(bool visible = true);

  bool is_windows() override;
  std::vector<WindowsMonitor> monitors() override;
  std::string edge_path() override;
  std::unique_ptr<windows::KernelApi> open_kernel() override;
  bool is_window(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  std::uint32_t window_thread_process_id(WindowHandle window, std::uint32_t* pid) override;
  std::vector<WindowHandle> top_level_windows() override;
  bool post_close_message(WindowHandle window) override;
  WindowHandle foreground_window() override;
  std::uint32_t current_thread_id() override;
  bool attach_thread_input(std::uint32_t own, std::uint32_t other, bool attach) override;
  void show_window_restore(WindowHandle window) override;
  bool bring_window_to_top(WindowHandle window) override;
  bool set_foreground_window(WindowHandle window) override;
  bool place_window(WindowHandle window, const WindowsMonitor& monitor) override;
  double monotonic() override;
  void sleep(double seconds) override;
  bool wait(Event& event, double seconds) override;
  std::filesystem::path temp_dir() override;
  void remove_tree(const std::filesystem::path& path) override;

  // Used by the fake kernel; `lock` held.
  double now_locked();
  void settle_locked();
  bool refused_locked(const std::string& call);
  void end_job_locked(KernelHandle job, std::uint32_t code, bool closing);
  KernelHandle new_handle_locked(const std::string& kind, std::uint32_t pid);
  std::map<KernelHandle, std::uint32_t> handle_pid;
  std::map<KernelHandle, std::set<std::uint32_t>> jobs;
  std::map<KernelHandle, bool> kill_on_close;
  std::map<std::thread::id, std::uint32_t> last_errors;
  std::condition_variable create_released;
  std::uint32_t thread_id_locked();

 private:
  std::filesystem::path temp_;
  double scale_;
  double virtual_now_ = 1000.0;
  double real_start_;
  KernelHandle next_handle_ = 0x1000;
  std::uint32_t next_pid_ = 4000;
  WindowHandle next_window_ = 0x2000;
  std::map<std::thread::id, std::uint32_t> thread_ids_;
  friend class FakeKernel;
};

}  // namespace corvale::fake_windows
