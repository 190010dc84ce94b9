#include "host/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/clock.h"

extern char** environ;

namespace corvale::host {

namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() { close_both(); }
  bool open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end = ends[0];
    write_end = ends[1];
    return true;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  void close_both() {
    close_write();
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
};

// Reads what is ready on the two pipes, waiting at most `timeout_ms`; closes a pipe at its end.
// True when it read or closed something, so the caller can read on while data keeps coming.
bool _drain(Pipe& out, Pipe& err, std::string& out_text, std::string& err_text, int timeout_ms) {
  pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return false;
  char buffer[65536];
  Pipe* pipes[2] = {&out, &err};
  std::string* texts[2] = {&out_text, &err_text};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
    if (count > 0) texts[i]->append(buffer, static_cast<std::size_t>(count));
    else if (count == 0 || errno != EINTR) pipes[i]->close_both();
  }
  return true;
}

// The grace before SIGKILL is real time even while a test moves the program's clock.
std::chrono::steady_clock::time_point _real_now() { return std::chrono::steady_clock::now(); }

bool _reap(pid_t pid, int& status, bool wait) {
  while (true) {
    pid_t done = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno == EINTR) continue;
    return done < 0;  // the child is gone already (reaped elsewhere)
  }
}

}  // namespace

std::function<bool()> time_limit_step(double seconds) {
  double deadline = Clock::monotonic() + seconds;
  return [deadline] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Clock::monotonic() >= deadline;
  };
}

ChildRun run_child(const std::vector<std::string>& argv, const std::function<bool()>& wait_step,
                   double term_grace) {
  ChildRun run;
  if (argv.empty()) return run;
  Pipe out, err;
  if (!out.open() || !err.open()) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
  // No descriptor of the server (sockets, the data lock, uploads) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> words;
  for (const auto& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, words[0], &actions, nullptr, words.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  run.started = true;
  out.close_write();
  err.close_write();

  int status = 0;
  while (true) {
    // Empties the pipes between pauses, so a child writing much is never held up for long.
    for (int reads = 0; reads < 256 && _drain(out, err, run.out, run.err, 0); ++reads) {
    }
    if (_reap(pid, status, false)) break;
    if (wait_step()) {
      run.stopped = true;
      break;
    }
  }
  if (run.stopped) {
    bool ended = false;
    if (term_grace > 0) {
      ::kill(pid, SIGTERM);
      auto deadline = _real_now() + std::chrono::duration<double>(term_grace);
      while (!(ended = _reap(pid, status, false)) && _real_now() < deadline)
        _drain(out, err, run.out, run.err, 10);
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      std::thread([pid] {
        int ignored = 0;
        _reap(pid, ignored, true);
      }).detach();
    }
    return run;
  }
  // Collects what is still in the pipes; a grandchild that keeps them open cannot hold us long.
  auto deadline = _real_now() + std::chrono::seconds(1);
  while ((out.read_end >= 0 || err.read_end >= 0) && _real_now() < deadline)
    _drain(out, err, run.out, run.err, 50);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace corvale::host
