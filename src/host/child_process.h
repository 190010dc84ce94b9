#pragma once
// One child process with captured output: started from an argument vector with only its three
// standard streams open, its output drained while it runs (so a chatty child never stalls on a
// full pipe), and stopped on the caller's word without leaving a zombie behind.
#include <functional>
#include <string>
#include <vector>

namespace corvale::host {

struct ChildRun {
  bool started = false;   // false: the program could not be started
  bool stopped = false;   // true: ended because the caller asked, not by itself
  int exit_status = -1;   // the exit code when it ended by itself (-1 when killed by a signal)
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program's path; standard input is the null device). Between polls
// it calls `wait_step`, which pauses for a short while and returns true when the child must be
// stopped. Stopping asks with SIGTERM and waits up to `term_grace` seconds (0: no asking), then
// sends SIGKILL and returns at once; the killed child is reaped in the background.
ChildRun run_child(const std::vector<std::string>& argv, const std::function<bool()>& wait_step,
                   double term_grace);

// A wait step for a plain time limit: sleeps briefly, true once `seconds` have passed since the call.
std::function<bool()> time_limit_step(double seconds);

}  // namespace corvale::host
