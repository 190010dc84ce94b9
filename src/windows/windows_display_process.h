#pragma once
// 专属展示进程在创建时加入 Job，主程序退出即由系统清理整个进程树。
// The display browser runs as a child process created inside a job object of its own, with the
// single limit "kill on job close". This object holds the only, non-inherited handle to that
// job, so the whole browser tree ends when the object closes it, terminates the job, or when
// the program itself ends and Windows closes the handle.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "windows/display_platform.h"

namespace corvale::windows {

inline constexpr std::uint32_t JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x2000;
inline constexpr int JOB_OBJECT_EXTENDED_LIMIT_INFORMATION = 9;
inline constexpr std::size_t PROC_THREAD_ATTRIBUTE_JOB_LIST = 0x0002000D;
inline constexpr std::uint32_t DISPLAY_CREATION_FLAGS = 0x08080000;  // no window, extended start-up
inline constexpr std::uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 0x102;

// A failure of a child process; the time-out of `DisplayProcess::wait` is one.
class ChildProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ChildProcessTimeout : public ChildProcessError {
 public:
  ChildProcessTimeout(std::vector<std::string> args, double timeout);
  std::vector<std::string> args;
  double timeout;
};

// A new binding set of kernel32 for one display process.
std::unique_ptr<KernelApi> _api();

// Passes a true result through; a false or null one raises the WindowsError of the code that
// this thread saved right after the call.
template <class Result>
Result _check(KernelApi& kernel, Result result) {
  if (!result) throw WindowsError(kernel.last_error());
  return result;
}

// The command line that the C runtime's argument parsing turns back into `args`.
std::string windows_command_line(const std::vector<std::string>& args);

// 持有不继承的 Job 句柄，提供展示管理所需的进程操作。
class DisplayProcess {
 public:
  explicit DisplayProcess(std::vector<std::string> command);
  ~DisplayProcess();
  DisplayProcess(const DisplayProcess&) = delete;
  DisplayProcess& operator=(const DisplayProcess&) = delete;

  bool contains_pid(std::uint32_t pid);
  // None while the launched process runs, else its exit code.
  std::optional<std::uint32_t> poll();
  // Waits at most `timeout` seconds; throws ChildProcessTimeout when it is still running.
  std::optional<std::uint32_t> wait(double timeout);
  void terminate();
  void close();

  std::optional<std::uint32_t> pid() const;
  std::optional<std::uint32_t> returncode() const;
  const std::vector<std::string>& args() const { return args_; }

 private:
  std::unique_ptr<KernelApi> kernel_;
  mutable std::recursive_mutex lock_;
  KernelHandle job_ = 0;
  KernelHandle process_ = 0;
  std::optional<std::uint32_t> pid_;
  std::optional<std::uint32_t> returncode_;
  std::vector<std::string> args_;
};

}  // namespace corvale::windows
