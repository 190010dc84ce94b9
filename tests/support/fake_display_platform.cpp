/*
 * Simulates the Windows calls needed to start, watch and close a browser display, so that logic
 * can be tested without Windows. Processes, jobs, handles and windows live in tables on the
 * platform object; the kernel object it hands out works on the same tables under the same lock.
 * Nothing changes in the background: `settle_locked` applies what time has brought whenever
 * certain calls look at the state. Functions ending in `_locked` need the caller to hold the lock.
 * Many calls are logged by name, and a test can have chosen ones refused.
 */
#include "support/fake_display_platform.h"

#include <chrono>

#include "core/records.h"
#include "windows/windows_display_process.h"

namespace corvale::fake_windows {

using windows::ProcessInformation;

// Splits on unquoted spaces and tabs and undoes the Windows quoting of backslashes, which count as
// escapes only in front of a quote. An empty pair of quotes still yields an empty argument.
std::vector<std::string> split_windows_command_line(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Each pair of backslashes before a quote gives one backslash, and an odd one left over
        // makes the quote literal. Three and a quote give one backslash and a quote character; two
        // and a quote give one backslash and open or close a quoted part.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // Without a quote behind them backslashes stay as they are, so C:\dir needs no doubling.
        // The check that follows keeps an unquoted space after a backslash from being taken into
        // the argument.
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

// Holds a reference to the platform, which must therefore outlive it.
class FakeKernel : public windows::KernelApi {
 public:
  explicit FakeKernel(FakeDisplayPlatform& fake) : fake_(fake) {}

  KernelHandle create_job_object() override {
    std::lock_guard guard(fake_.lock);
    if (fail_locked("CreateJobObjectW")) return 0;
    KernelHandle job = fake_.new_handle_locked("job", 0);
    // Indexing creates the empty member list, so the job exists before any process joins it.
    fake_.jobs[job];
    return job;
  }
  bool set_job_limits(KernelHandle job, int information_class, std::uint32_t limit_flags) override {
    std::lock_guard guard(fake_.lock);
    if (fail_locked("SetInformationJobObject")) return false;
    // Other values are accepted as well, but then closing the job's handle won't end its
    // processes.
    fake_.kill_on_close[job] = information_class == 9 && limit_flags == 0x2000;
    return true;
  }
  bool initialize_attribute_list(std::vector<unsigned char>* list, std::uint32_t count, std::size_t& size) override {
    std::lock_guard guard(fake_.lock);
    // As with the real call, the first pass has no list and only asks for the size: it fails with
    // error 122 and reports 48 bytes per attribute. The second pass succeeds only if the list has
    // exactly the size passed along.
    if (!list) {
      fake_.calls.push_back("InitializeProcThreadAttributeList(size)");
      size = 48 * count;
      error_locked(122);
      return false;
    }
    if (fail_locked("InitializeProcThreadAttributeList")) return false;
    return list->size() == size;
  }
  bool update_job_list_attribute(std::vector<unsigned char>&, std::size_t attribute,
                                 const std::vector<KernelHandle>& handles) override {
    std::lock_guard guard(fake_.lock);
    if (fail_locked("UpdateProcThreadAttribute")) return false;
    // The job is remembered here and read by `create_process`. A different attribute, or any
    // number of handles but one, resets it to 0, and the next process starts outside a job.
    job_for_next_process_ = attribute == 0x0002000D && handles.size() == 1 ? handles[0] : 0;
    return true;
  }
  void delete_attribute_list(std::vector<unsigned char>&) override {
    std::lock_guard guard(fake_.lock);
    fake_.calls.push_back("DeleteProcThreadAttributeList");
  }
  bool create_process(const std::string& application, std::string& command_line, bool inherit_handles,
                      std::uint32_t creation_flags, std::vector<unsigned char>&, ProcessInformation& info) override {
    std::unique_lock guard(fake_.lock);
    // A test can hold a launch here. The wait gives up the lock, so other threads can go on using
    // the fake and `release_create_process` can get in. The call is logged only once the hold
    // ends.
    fake_.create_released.wait(guard, [&] { return !fake_.hold_create_process; });
    if (fail_locked("CreateProcessW")) return false;
    // A launch with another program, with inherited handles or with other flags fails, so a
    // mistake in the caller's arguments shows up as a start error.
    if (application != fake_.edge || inherit_handles || creation_flags != 0x08080000) {
      error_locked(2);
      return false;
    }
    FakeDisplayPlatform::Process process;
    process.pid = fake_.next_pid_++;
    process.job = job_for_next_process_;
    process.application = application;
    process.args = split_windows_command_line(command_line);
    process.created = fake_.now_locked();
    // A process may be dead from the start. It still gets its handles, so the caller finds out by
    // waiting or by asking for the exit code.
    process.alive = !fake_.process_exits_at_start;
    fake_.processes[process.pid] = process;
    // Joining the job is part of the creation, so there is no moment at which the new process runs
    // outside it.
    if (process.job) fake_.jobs[process.job].insert(process.pid);
    info.process = fake_.new_handle_locked("process", process.pid);
    info.thread = fake_.new_handle_locked("thread", process.pid);
    info.pid = process.pid;
    info.tid = process.pid + 1;
    return true;
  }
  bool close_handle(KernelHandle handle) override {
    std::lock_guard guard(fake_.lock);
    auto it = fake_.open_handles.find(handle);
    // The log names the kind of handle, for example "CloseHandle(job)", and "?" for one that isn't
    // open. Tests can thus tell which handles were released.
    fake_.calls.push_back("CloseHandle(" + (it == fake_.open_handles.end() ? std::string("?") : it->second) + ")");
    if (it == fake_.open_handles.end()) return error_locked(6), false;
    // The job's processes end before the entry is erased, because `it` is still needed for the
    // check. Passing true ends even those that survive a termination.
    if (it->second == "job" && fake_.kill_on_close[handle]) fake_.end_job_locked(handle, 1, true);
    fake_.open_handles.erase(it);
    return true;
  }
  KernelHandle open_process(std::uint32_t access, bool inherit, std::uint32_t pid) override {
    std::lock_guard guard(fake_.lock);
    auto it = fake_.processes.find(pid);
    // A process that has ended can't be opened, even though its record stays in the table.
    if (access != 0x1000 || inherit || it == fake_.processes.end() || !it->second.alive) return error_locked(87), 0;
    return fake_.new_handle_locked("process", pid);
  }
  bool is_process_in_job(KernelHandle process, KernelHandle job, std::int32_t& result) override {
    std::lock_guard guard(fake_.lock);
    if (!fake_.open_handles.count(process) || !fake_.open_handles.count(job)) return error_locked(6), false;
    // Ended processes stay in the job's set, so this answers who belongs to the job and not who is
    // still running.
    result = fake_.jobs[job].count(fake_.handle_pid[process]) ? 1 : 0;
    return true;
  }
  std::uint32_t wait_for_single_object(KernelHandle handle, std::uint32_t milliseconds) override {
    {
      std::lock_guard guard(fake_.lock);
      fake_.calls.push_back("WaitForSingleObject(" + std::to_string(milliseconds) + ")");
      if (fail_locked("WaitForSingleObject")) return 0xFFFFFFFF;
      fake_.settle_locked();
      if (!fake_.processes[fake_.handle_pid[handle]].alive) return 0;
    }
    // The lock must be free here because `sleep` takes it itself. The full timeout passes before
    // the second look: 500 ms moves a virtual clock by 0.5 s, and a process that ends halfway is
    // noticed only at the end.
    if (milliseconds) fake_.sleep(milliseconds / 1000.0);
    std::lock_guard guard(fake_.lock);
    fake_.settle_locked();
    return fake_.processes[fake_.handle_pid[handle]].alive ? 0x102 : 0;
  }
  bool get_exit_code_process(KernelHandle process, std::uint32_t& code) override {
    std::lock_guard guard(fake_.lock);
    if (fail_locked("GetExitCodeProcess")) return false;
    const FakeDisplayPlatform::Process& record = fake_.processes[fake_.handle_pid[process]];
    // A live process reports 259, so a caller can't tell it from one that exited with that very
    // code.
    code = record.alive ? 259 : record.exit_code;
    return true;
  }
  bool terminate_job_object(KernelHandle job, std::uint32_t exit_code) override {
    std::lock_guard guard(fake_.lock);
    if (fail_locked("TerminateJobObject")) return false;
    // False lets processes marked as survivors live on, unlike closing the last hold on the job.
    fake_.end_job_locked(job, exit_code, false);
    return true;
  }
  std::uint32_t last_error() override {
    std::lock_guard guard(fake_.lock);
    // Errors are kept per thread, as Windows does, so a failure on one thread can't overwrite
    // another's code. A successful call doesn't reset it.
    return fake_.last_errors[std::this_thread::get_id()];
  }

 private:
  void error_locked(std::uint32_t code) { fake_.last_errors[std::this_thread::get_id()] = code; }
  bool fail_locked(const std::string& call) {
    // Logged before the refusal check, so the count of a call includes its refused attempts.
    fake_.calls.push_back(call);
    if (!fake_.refused.count(call)) return false;
    error_locked(fake_.refusal_code);
    return true;
  }
  FakeDisplayPlatform& fake_;
  KernelHandle job_for_next_process_ = 0;
};

FakeDisplayPlatform::FakeDisplayPlatform(std::filesystem::path temp, double scale)
    : temp_(std::move(temp)), scale_(scale),
      real_start_(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()) {
  // The console window exists from the start. In these records -1 means that no closing time is
  // set.
  window_table[CONSOLE_WINDOW] = Window{1, 77, true, true, -1, 0};
}

void FakeDisplayPlatform::release_create_process() {
  {
    // The flag changes under the lock, so a launch that is just checking it can't miss the
    // wake-up.
    std::lock_guard guard(lock);
    hold_create_process = false;
  }
  create_released.notify_all();
}

// Only `create_process` fills in arguments, so children, renderers and outsiders are left out. The
// records are copies and don't follow later changes.
std::vector<FakeDisplayPlatform::Process> FakeDisplayPlatform::started_processes() {
  std::lock_guard guard(lock);
  std::vector<Process> started;
  for (const auto& [pid, process] : processes)
    if (!process.args.empty()) started.push_back(process);
  return started;
}

int FakeDisplayPlatform::count(const std::string& call) {
  std::lock_guard guard(lock);
  int n = 0;
  for (const std::string& made : calls) n += made == call;
  return n;
}

std::uint32_t FakeDisplayPlatform::spawn_child(std::uint32_t parent) {
  std::lock_guard guard(lock);
  Process child;
  child.pid = next_pid_++;
  // The child inherits its parent's job, so ending the job takes it along.
  child.job = processes[parent].job;
  processes[child.pid] = child;
  if (child.job) jobs[child.job].insert(child.pid);
  return child.pid;
}

WindowHandle FakeDisplayPlatform::add_foreign_window(bool visible) {
  std::lock_guard guard(lock);
  // The outsider belongs to no job, so closing its window ends no process.
  Process outsider;
  outsider.pid = next_pid_++;
  processes[outsider.pid] = outsider;
  WindowHandle window = next_window_++;
  window_table[window] = Window{outsider.pid, outsider.pid + 1, visible, true, -1, 0};
  return window;
}

double FakeDisplayPlatform::now_locked() {
  if (scale_ == 0) return virtual_now_;
  double real = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // Real time is stretched back to simulated time: at scale 0.01, 0.05 real seconds count as 5.
  // `sleep` applies the same scale the other way round.
  return (real - real_start_) / scale_;
}

// Brings windows up and down as time has moved: a display's window shows `window_delay` after
// its browser started (owned by a renderer in the same job), and a closed window ends its tree.
void FakeDisplayPlatform::settle_locked() {
  double now = now_locked();
  // A snapshot is taken because the loop below adds renderers to `processes` while it works.
  std::vector<Process> started;
  for (const auto& [pid, process] : processes)
    if (!process.args.empty()) started.push_back(process);
  for (const Process& process : started) {
    bool shown = false;
    // Windows that have closed stay in the table and still count, so a job whose window is gone
    // doesn't get a new one.
    for (const auto& [handle, window] : window_table) shown |= processes[window.pid].job == process.job && process.job;
    // With a start at 2.0 and a delay of 1.5 the window appears at the first settling from 3.5 on.
    // A negative delay means it never does.
    if (shown || !process.alive || window_delay < 0 || now < process.created + window_delay) continue;
    Process renderer;
    renderer.pid = next_pid_++;
    renderer.job = process.job;
    processes[renderer.pid] = renderer;
    jobs[process.job].insert(renderer.pid);
    WindowHandle handle = next_window_++;
    // The window belongs to the renderer and not to the started process, so a caller has to find
    // it by job membership: comparing process ids isn't enough.
    window_table[handle] = Window{renderer.pid, renderer.pid + 1, true, true, -1, 0};
    if (kiosk_takes_foreground) foreground = handle;
  }
  for (auto& [handle, window] : window_table)
    if (window.exists && window.closes_at >= 0 && now >= window.closes_at) {
      window.exists = false;
      KernelHandle job = processes[window.pid].job;
      // Closing the window ends the whole tree with code 0, like a browser that quits normally,
      // and survivors are not spared.
      if (job) end_job_locked(job, 0, true);
    }
}

// Like the kernel's `fail_locked`, but it leaves the last error alone; callers report the refusal
// in their own way.
bool FakeDisplayPlatform::refused_locked(const std::string& call) {
  calls.push_back(call);
  return refused.count(call) > 0;
}

void FakeDisplayPlatform::end_job_locked(KernelHandle job, std::uint32_t code, bool closing) {
  for (std::uint32_t pid : jobs[job]) {
    Process& process = processes[pid];
    // A process that has already ended keeps its first exit code.
    if (!process.alive) continue;
    // Only a started process, known by its arguments, can resist termination; its children and
    // renderer still end.
    if (!closing && survives_termination && !process.args.empty()) continue;
    process.alive = false;
    process.exit_code = code;
    for (auto& [handle, window] : window_table)
      if (window.pid == pid) window.exists = false;
  }
}

KernelHandle FakeDisplayPlatform::new_handle_locked(const std::string& kind, std::uint32_t pid) {
  KernelHandle handle = next_handle_;
  // Numbers only go up, so a closed handle's number is never given out again and a stale one can't
  // point to something new.
  next_handle_ += 4;
  open_handles[handle] = kind;
  handle_pid[handle] = pid;
  return handle;
}

std::uint32_t FakeDisplayPlatform::thread_id_locked() {
  auto [it, added] = thread_ids_.try_emplace(std::this_thread::get_id(), 0);
  // The new entry is already counted, so the first thread gets 901 and the second 902.
  if (added) it->second = 900 + static_cast<std::uint32_t>(thread_ids_.size());
  return it->second;
}

bool FakeDisplayPlatform::is_windows() { return windows; }

std::vector<WindowsMonitor> FakeDisplayPlatform::monitors() {
  std::lock_guard guard(lock);
  calls.push_back("EnumDisplayMonitors");
  return monitor_list;
}

std::string FakeDisplayPlatform::edge_path() {
  std::lock_guard guard(lock);
  return edge;
}

std::unique_ptr<windows::KernelApi> FakeDisplayPlatform::open_kernel() {
  std::lock_guard guard(lock);
  calls.push_back("open kernel32");
  // The attempt is logged even when it fails, but `kernels_opened` counts successes only.
  if (!windows) throw windows::MissingInterface("kernel32 is not available");
  ++kernels_opened;
  return std::make_unique<FakeKernel>(*this);
}

bool FakeDisplayPlatform::is_window(WindowHandle window) {
  std::lock_guard guard(lock);
  calls.push_back("IsWindow");
  // Settling first means that a caller polling this sees the window vanish as time moves on.
  settle_locked();
  auto it = window_table.find(window);
  return it != window_table.end() && it->second.exists;
}

bool FakeDisplayPlatform::is_window_visible(WindowHandle window) {
  std::lock_guard guard(lock);
  auto it = window_table.find(window);
  return it != window_table.end() && it->second.exists && it->second.visible;
}

std::uint32_t FakeDisplayPlatform::window_thread_process_id(WindowHandle window, std::uint32_t* pid) {
  std::lock_guard guard(lock);
  calls.push_back("GetWindowThreadProcessId");
  auto it = window_table.find(window);
  // For an unknown or closed window the result is 0 and `*pid` is left untouched.
  if (it == window_table.end() || !it->second.exists) return 0;
  if (pid) *pid = it->second.pid;
  return it->second.thread;
}

std::vector<WindowHandle> FakeDisplayPlatform::top_level_windows() {
  std::lock_guard guard(lock);
  calls.push_back("EnumWindows");
  settle_locked();
  std::vector<WindowHandle> handles;
  for (const auto& [handle, window] : window_table)
    if (window.exists) handles.push_back(handle);
  return handles;
}

bool FakeDisplayPlatform::post_close_message(WindowHandle window) {
  std::lock_guard guard(lock);
  calls.push_back("PostMessageW(WM_CLOSE)");
  Window& record = window_table[window];
  ++record.close_messages;
  // Posting only sets the time; the window goes at a later settling. With a delay of 0.5, a
  // message at 3.0 closes it at 3.5, and another at 3.2 moves that to 3.7. A negative delay plays
  // a window that ignores the request.
  if (close_delay >= 0) record.closes_at = now_locked() + close_delay;
  return true;
}

WindowHandle FakeDisplayPlatform::foreground_window() {
  std::lock_guard guard(lock);
  calls.push_back("GetForegroundWindow");
  settle_locked();
  // A window that has closed can't keep the foreground, so the answer falls back to 0.
  if (foreground && !window_table[foreground].exists) foreground = 0;
  return foreground;
}

std::uint32_t FakeDisplayPlatform::current_thread_id() {
  std::lock_guard guard(lock);
  calls.push_back("GetCurrentThreadId");
  return thread_id_locked();
}

bool FakeDisplayPlatform::attach_thread_input(std::uint32_t, std::uint32_t, bool attach) {
  std::lock_guard guard(lock);
  // The two directions have separate names, so a test can refuse the detach while the attach
  // works.
  return !refused_locked(attach ? "AttachThreadInput(attach)" : "AttachThreadInput(detach)");
}

void FakeDisplayPlatform::show_window_restore(WindowHandle) {
  std::lock_guard guard(lock);
  // Here a refusal is thrown as an error carrying the set code, where the neighbouring window
  // calls return false.
  if (refused_locked("ShowWindow")) throw windows::WindowsError(refusal_code);
}

bool FakeDisplayPlatform::bring_window_to_top(WindowHandle window) {
  std::lock_guard guard(lock);
  return !refused_locked("BringWindowToTop") && window_table[window].exists;
}

bool FakeDisplayPlatform::set_foreground_window(WindowHandle window) {
  std::lock_guard guard(lock);
  // The refusal check comes first, so the attempt is logged even for a closed window. The
  // foreground changes only on success.
  if (refused_locked("SetForegroundWindow") || !window_table[window].exists) return false;
  foreground = window;
  return true;
}

bool FakeDisplayPlatform::place_window(WindowHandle window, const WindowsMonitor&) {
  std::lock_guard guard(lock);
  return !refused_locked("MoveWindow") && window_table[window].exists;
}

double FakeDisplayPlatform::monotonic() {
  std::lock_guard guard(lock);
  return now_locked();
}

void FakeDisplayPlatform::sleep(double seconds) {
  if (seconds <= 0) return;
  if (scale_ == 0) {
    std::lock_guard guard(lock);
    calls.push_back("sleep");
    // On the virtual clock a sleep returns at once and just adds its seconds, so long timeouts
    // cost a test no time.
    virtual_now_ += seconds;
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds * scale_));
}

bool FakeDisplayPlatform::wait(Event& event, double seconds) {
  if (scale_ != 0) return event.wait_for(seconds * scale_);
  if (event.is_set()) return true;
  // On the virtual clock the event is looked at only before and after the full step, so a wait
  // that isn't satisfied at once always uses up all its seconds.
  sleep(seconds);
  return event.is_set();
}

std::filesystem::path FakeDisplayPlatform::temp_dir() { return temp_; }

void FakeDisplayPlatform::remove_tree(const std::filesystem::path& path) {
  {
    std::lock_guard guard(lock);
    // Attempts on held paths are counted too, so a test can check that removal was retried. The
    // lock is let go before the files are deleted.
    ++removal_attempts[path.string()];
    if (held_paths.count(path.string())) return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace corvale::fake_windows
