#pragma once
// Shared pieces of the host tests: a private temporary folder for the instance files, and
// helpers to run a check in a second process.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/load_phase.h"
#include "core/records.h"
#include "support/temp_dir.h"

namespace corvale::testing_host {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Runs `body` in a forked child and returns its exit status (or 128 + signal).
inline int in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that runs `setup`, reports its result through a pipe and then waits until it is
// killed; the parent kills it with stop().
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& setup) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      char ok = setup() ? '1' : '0';
      if (::write(fds[1], &ok, 1) != 1) ::_exit(3);
      while (true) ::pause();
    }
    ::close(fds[1]);
    char ok = '0';
    if (::read(fds[0], &ok, 1) != 1) ok = '0';
    ::close(fds[0]);
    ready_ = ok == '1';
  }
  ~HoldingChild() { stop(); }
  bool ready() const { return ready_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Every instance file of a test goes to its own temporary folder.
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    BASE_PATH.clear();
    SSL_CERT_FILE.clear();
    SSL_KEY_FILE.clear();
  }
  void TearDown() override {
    BASE_PATH.clear();
    SSL_CERT_FILE.clear();
    SSL_KEY_FILE.clear();
  }
  const std::filesystem::path& tmp() const { return tmp_.path(); }

  TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
};

}  // namespace corvale::testing_host
