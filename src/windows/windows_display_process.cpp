/*
 * Starts a command inside a new job object and manages both handles until they are closed. The
 * constructor prepares the job and an attribute list naming it, then creates the process with
 * them; afterwards poll, wait, terminate and close work under one recursive lock. Once closed, the
 * object holds no handles and reports an exit code, so later calls need no kernel access.
 */
#include "windows/windows_display_process.h"

#include <cmath>
#include <sstream>

#include "common/errors.h"

namespace corvale::windows {

namespace {

std::string _timeout_message(const std::vector<std::string>& args, double timeout) {
  std::ostringstream text;
  text << "Command '" << (args.empty() ? std::string() : args.front()) << "' timed out after " << timeout << " seconds";
  return text.str();
}

void _append_quoted(std::string& line, const std::string& arg) {
  bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
  if (quote) line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Before a quote, backslashes are doubled and one more escapes the quote: a single backslash
      // followed by a quote becomes three backslashes and the quote.
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(quote ? backslashes * 2 : backslashes, '\\');
  if (quote) line += '"';
}

}  // namespace

ChildProcessTimeout::ChildProcessTimeout(std::vector<std::string> command, double seconds)
    : ChildProcessError(_timeout_message(command, seconds)), args(std::move(command)), timeout(seconds) {}

std::unique_ptr<KernelApi> _api() { return display_platform()->open_kernel(); }

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    _append_quoted(line, args[i]);
  }
  return line;
}

DisplayProcess::DisplayProcess(std::vector<std::string> command) : kernel_(_api()), args_(std::move(command)) {
  KernelApi& kernel = *kernel_;
  bool list_ready = false;
  std::vector<unsigned char> buffer;
  ProcessInformation info;
  // Runs on success and on failure: the thread handle is not needed after the start, and the list
  // is deleted only if it was initialized.
  auto clean_up = [&] {
    if (info.thread) kernel.close_handle(info.thread);
    if (list_ready) kernel.delete_attribute_list(buffer);
  };
  try {
    job_ = _check(kernel, kernel.create_job_object());
    _check(kernel, kernel.set_job_limits(job_, JOB_OBJECT_EXTENDED_LIMIT_INFORMATION, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE));
    std::size_t size = 0;
    kernel.initialize_attribute_list(nullptr, 1, size);  // only reports the size the list needs
    buffer.assign(size, 0);
    _check(kernel, kernel.initialize_attribute_list(&buffer, 1, size));
    list_ready = true;
    std::vector<KernelHandle> jobs{job_};
    // Naming the job at creation means the browser never runs outside it, so no child can escape
    // before an assignment.
    _check(kernel, kernel.update_job_list_attribute(buffer, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs));
    if (args_.empty()) throw ValueError("the display command names no program");
    std::string line = windows_command_line(args_);
    _check(kernel, kernel.create_process(args_.front(), line, false, DISPLAY_CREATION_FLAGS, buffer, info));
    process_ = info.process;
    pid_ = info.pid;
  } catch (...) {
    // The destructor does not run when a constructor throws, so the job and process handles have
    // to be released here.
    close();
    clean_up();
    throw;
  }
  clean_up();
}

DisplayProcess::~DisplayProcess() {
  try {
    close();
  } catch (...) {
  }
}

bool DisplayProcess::contains_pid(std::uint32_t pid) {
  std::lock_guard guard(lock_);
  // After close() there is no job left, so no process belongs to the display any more.
  if (!job_) return false;
  KernelHandle process = kernel_->open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
  if (!process) return false;
  std::int32_t inside = 0;
  bool answered = kernel_->is_process_in_job(process, job_, inside);
  kernel_->close_handle(process);
  return answered && inside != 0;
}

std::optional<std::uint32_t> DisplayProcess::poll() {
  std::lock_guard guard(lock_);
  // A recorded code is final and is returned without asking Windows again, also after close() has
  // dropped the handle.
  if (!process_ || returncode_) return returncode_;
  std::uint32_t result = kernel_->wait_for_single_object(process_, 0);
  if (result == WAIT_OBJECT_0) {
    std::uint32_t code = 0;
    _check(*kernel_, kernel_->get_exit_code_process(process_, code));
    returncode_ = code;
  } else if (result != WAIT_TIMEOUT) {
    throw WindowsError(kernel_->last_error());
  }
  return returncode_;
}

std::optional<std::uint32_t> DisplayProcess::wait(double timeout) {
  std::lock_guard guard(lock_);
  if (process_) {
    // A timeout of 3.0 becomes 3000 milliseconds. Negative values are raised to 0 first, as
    // converting them to an unsigned type would be undefined. The lock stays held during the wait,
    // so close() on another thread cannot release the handle in use.
    double milliseconds = std::max(0.0, std::trunc(timeout * 1000));
    std::uint32_t result = kernel_->wait_for_single_object(process_, static_cast<std::uint32_t>(milliseconds));
    if (result == WAIT_TIMEOUT) throw ChildProcessTimeout(args_, timeout);
    if (result != WAIT_OBJECT_0) throw WindowsError(kernel_->last_error());
  }
  // Takes the lock a second time on this thread, which is why the mutex is recursive.
  return poll();
}

void DisplayProcess::terminate() {
  std::lock_guard guard(lock_);
  if (job_) _check(*kernel_, kernel_->terminate_job_object(job_, 0));
}

void DisplayProcess::close() {
  std::lock_guard guard(lock_);
  if (job_) {
    kernel_->close_handle(job_);  // the job's only handle: Windows ends what it still holds
    job_ = 0;
  }
  if (process_) {
    kernel_->close_handle(process_);
    process_ = 0;
  }
  // Without a known exit code 0 is recorded, so that poll() reports an ended process after close()
  // rather than a running one.
  if (!returncode_) returncode_ = 0;
}

std::optional<std::uint32_t> DisplayProcess::pid() const {
  std::lock_guard guard(lock_);
  return pid_;
}

std::optional<std::uint32_t> DisplayProcess::returncode() const {
  std::lock_guard guard(lock_);
  return returncode_;
}

}  // namespace corvale::windows
