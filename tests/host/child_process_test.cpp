/*
 * Runs real shell scripts through run_child and checks the collected output, the exit status and
 * the way a child is stopped. At the time limit the child gets TERM, and after the grace period
 * given as the last argument it is killed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "common/clock.h"
#include "host/child_process.h"

namespace corvale::host {
namespace {

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(RunChild, CollectsBothStreamsAndTheExitStatus) {
  ChildRun run = run_child(shell("printf 'out'; printf 'e1\\ne2' >&2; exit 3"), time_limit_step(10), 0);
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.out, "out");
  EXPECT_EQ(run.err, "e1\ne2");
}

TEST(RunChild, OutputLargerThanAPipeBufferDoesNotStall) {
  // Both amounts exceed a usual pipe buffer, so the child would block on writing unless both
  // streams are drained while it runs.
  ChildRun run = run_child(shell("head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2"), time_limit_step(20), 0);
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out.size(), 1000000u);
  EXPECT_EQ(run.err.size(), 300000u);
}

TEST(RunChild, AProgramThatCannotStart) {
  EXPECT_FALSE(run_child({"/nonexistent/program"}, time_limit_step(1), 0).started);
}

TEST(RunChild, StopKillsAChildThatIgnoresTermAfterTheGraceAndReapsIt) {
  double started = Clock::monotonic();
  ChildRun run = run_child(shell("trap '' TERM; echo $$; while :; do sleep 0.05; done"),
                           time_limit_step(0.2), 0.5);
  double took = Clock::monotonic() - started;
  EXPECT_TRUE(run.stopped);
  // The limit of 0.2 and the grace of 0.5 add up to 0.7 seconds; 0.6 leaves a little tolerance.
  EXPECT_GE(took, 0.6);
  EXPECT_LT(took, 3.0);
  pid_t pid = std::stoi(run.out);
  // The background reaper collects it: the process id stops existing, no zombie stays.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // Signal 0 only tests for existence, and a zombie still exists.
    gone = ::kill(pid, 0) != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(RunChild, AChildThatEndsOnTermIsNotKilled) {
  double started = Clock::monotonic();
  ChildRun run = run_child(shell("trap 'exit 0' TERM; while :; do sleep 0.05; done"), time_limit_step(0.2), 2.0);
  EXPECT_TRUE(run.stopped);
  // Waiting out the whole grace would take 2.2 seconds.
  EXPECT_LT(Clock::monotonic() - started, 1.5);
}

}  // namespace
}  // namespace corvale::host
