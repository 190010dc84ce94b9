/*
 * Tests the layer that runs a browser inside a Windows job: command line quoting, error codes, and
 * the life of one process from creation to close. The fake platform logs calls and tracks open
 * handles, so the tests check the order of the calls and that no handle is left behind. Ending the
 * job ends every process in it, and several tests use a spawned child to prove that. Once closed,
 * a process object answers from what it stored and makes no further calls.
 */
#include <gtest/gtest.h>

#include <thread>

#include "display_fixture.h"
#include "windows/windows_display_process.h"

namespace corvale::fake_windows {
namespace {

using windows::windows_command_line;
using windows::DisplayProcess;

TEST(WindowsCommandLine, QuotesAsTheRuntimeParses) {
  struct Case { std::vector<std::string> args; std::string line; };
  for (const Case& c : std::vector<Case>{
           {{"a\\\"b"}, "a\\\\\\\"b"},
           {{""}, "\"\""},
           {{"C:\\Program Files\\x\\"}, "\"C:\\Program Files\\x\\\\\""},
           {{"C:\\dir\\"}, "C:\\dir\\"},
           {{"tab\there"}, "\"tab\there\""},
           {{"a\\\\b", "c"}, "a\\\\b c"},
           {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(windows_command_line(c.args), c.line);
    // Splitting the line again must give back the same arguments, which also guards the expected
    // lines themselves.
    EXPECT_EQ(split_windows_command_line(c.line), c.args);
  }
}

TEST(WindowsCheck, PassesTrueResultsAndRaisesTheCallersOwnCode) {
  TempDir dir;
  auto fake = std::make_shared<FakeDisplayPlatform>(dir.path(), 0);
  windows::set_display_platform(fake);
  auto first = windows::_api();
  auto second = windows::_api();
  EXPECT_NE(first.get(), second.get());
  // Each call opens its own interface, which the thread below relies on for its separate failure.
  EXPECT_EQ(fake->kernels_opened, 2);
  EXPECT_EQ(windows::_check(*first, KernelHandle{0x44}), KernelHandle{0x44});
  EXPECT_TRUE(windows::_check(*first, true));

  fake->refused = {"CreateJobObjectW"};
  fake->refusal_code = 5;
  EXPECT_EQ(first->create_job_object(), 0u);
  // Another thread fails with another code in between: this thread still sees its own.
  std::thread([&] { EXPECT_EQ(second->open_process(0x1000, false, 1), 0u); }).join();
  try {
    windows::_check(*first, KernelHandle{0});
    ADD_FAILURE() << "no WindowsError";
  } catch (const windows::WindowsError& error) {
    EXPECT_EQ(error.winerror(), 5u);
  }
  windows::set_display_platform(nullptr);
  // Without a platform the interface itself is missing, which is a different error from a call
  // that Windows refused.
  EXPECT_THROW(windows::_api(), windows::MissingInterface);
}

class DisplayProcessTest : public Virtual {
 protected:
  std::vector<std::string> command{FAKE_EDGE, "--kiosk", "http://127.0.0.1:1/display"};
};

TEST_F(DisplayProcessTest, StartsInsideAKillOnCloseJob) {
  DisplayProcess process(command);
  std::vector<FakeDisplayPlatform::Process> started = fake->started_processes();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].application, FAKE_EDGE);  // unquoted, though it holds blanks
  EXPECT_EQ(started[0].args, command);
  EXPECT_EQ(process.pid(), started[0].pid);
  EXPECT_TRUE(fake->kill_on_close[started[0].job]);
  // The attribute list is initialized twice, first to learn its size and then to fill the buffer.
  // The job gets its limit before the process is created, and no later call adds the process to
  // it: the browser is inside from its first moment. The thread handle is closed at once because
  // nothing uses it.
  std::vector<std::string> expected{"open kernel32", "CreateJobObjectW", "SetInformationJobObject",
                                    "InitializeProcThreadAttributeList(size)", "InitializeProcThreadAttributeList",
                                    "UpdateProcThreadAttribute", "CreateProcessW", "CloseHandle(thread)",
                                    "DeleteProcThreadAttributeList"};
  EXPECT_EQ(fake->calls, expected);
  // Only the job and the process stay open.
  EXPECT_EQ(fake->open_handles.size(), 2u);
}

TEST_F(DisplayProcessTest, AFailedStepReleasesEverythingInOrder) {
  struct Case { std::string refused; std::vector<std::string> tail; };
  // Only the end of the log is compared, that is the refused call and the cleanup after it. The
  // job is closed before the attribute list is deleted, and in the first case there is no list
  // yet.
  for (const Case& c : std::vector<Case>{
           {"SetInformationJobObject", {"SetInformationJobObject", "CloseHandle(job)"}},
           {"UpdateProcThreadAttribute", {"UpdateProcThreadAttribute", "CloseHandle(job)", "DeleteProcThreadAttributeList"}},
           {"CreateProcessW", {"CreateProcessW", "CloseHandle(job)", "DeleteProcThreadAttributeList"}},
       }) {
    SCOPED_TRACE(c.refused);
    fake->calls.clear();
    fake->refused = {c.refused};
    EXPECT_THROW(DisplayProcess{command}, windows::WindowsError);
    std::vector<std::string> tail(fake->calls.end() - static_cast<std::ptrdiff_t>(c.tail.size()), fake->calls.end());
    EXPECT_EQ(tail, c.tail);
    EXPECT_TRUE(fake->open_handles.empty());
    EXPECT_TRUE(fake->started_processes().empty());
  }
  fake->refused.clear();
  try {
    DisplayProcess missing({"C:\\nowhere\\msedge.exe"});
    ADD_FAILURE() << "started a missing program";
  } catch (const windows::WindowsError& error) {
    // Windows error 2 is "file not found", passed on unchanged from the process creation.
    EXPECT_EQ(error.winerror(), 2u);
  }
  // An empty command is a caller's mistake and raises ValueError, not a Windows error.
  EXPECT_THROW(DisplayProcess{std::vector<std::string>{}}, ValueError);
  EXPECT_TRUE(fake->open_handles.empty());
}

TEST_F(DisplayProcessTest, PollCachesTheExitCode) {
  DisplayProcess process(command);
  EXPECT_EQ(process.poll(), std::nullopt);
  {
    // Ends the process behind the object's back, so the next poll has to ask Windows to find out.
    std::lock_guard guard(fake->lock);
    auto& record = fake->processes[*process.pid()];
    record.alive = false;
    record.exit_code = 5;
  }
  EXPECT_EQ(process.poll(), 5u);
  int waits = fake->count("WaitForSingleObject(0)");
  EXPECT_EQ(process.poll(), 5u);
  // An unchanged count shows that the second answer came from the stored code.
  EXPECT_EQ(fake->count("WaitForSingleObject(0)"), waits);
}

TEST_F(DisplayProcessTest, PollAndWaitReportWindowsFailures) {
  DisplayProcess process(command);
  fake->refused = {"WaitForSingleObject"};
  // A failed wait must raise. Taken as "still running" or "ended", it would hide the failure, and
  // no exit code may be stored from it.
  EXPECT_THROW(process.poll(), windows::WindowsError);
  EXPECT_THROW(process.wait(1), windows::WindowsError);
  fake->refused = {};
  EXPECT_EQ(process.returncode(), std::nullopt);
}

TEST_F(DisplayProcessTest, WaitTurnsSecondsIntoWholeMilliseconds) {
  DisplayProcess process(command);
  struct Case { double timeout; std::string call; };
  // Fractions of a millisecond are cut off, so 0.0009 s is 0.9 ms and becomes 0, while 2.5 s
  // becomes 2500. Negative limits count as 0.
  for (const Case& c : std::vector<Case>{{-1, "WaitForSingleObject(0)"}, {0.0009, "WaitForSingleObject(0)"},
                                         {2.5, "WaitForSingleObject(2500)"}, {3.0, "WaitForSingleObject(3000)"}}) {
    SCOPED_TRACE(c.timeout);
    fake->calls.clear();
    try {
      process.wait(c.timeout);
      ADD_FAILURE() << "a running process did not time out";
    } catch (const windows::ChildProcessTimeout& timeout) {
      EXPECT_EQ(timeout.args, command);
      // The exception carries the limit as the caller gave it, in seconds and even when negative.
      EXPECT_EQ(timeout.timeout, c.timeout);
    }
    EXPECT_EQ(fake->calls.front(), c.call);
  }
}

TEST_F(DisplayProcessTest, TerminateEndsTheWholeTree) {
  DisplayProcess process(command);
  // A child stands for the helper processes of a browser, which have to end along with it.
  std::uint32_t child = fake->spawn_child(*process.pid());
  EXPECT_TRUE(process.contains_pid(child));
  EXPECT_TRUE(process.contains_pid(*process.pid()));
  process.terminate();
  EXPECT_EQ(process.wait(3.0), 0u);
  EXPECT_FALSE(fake->processes[child].alive);
}

TEST_F(DisplayProcessTest, MembershipAnswersFalseForOutsidersAndAfterClose) {
  DisplayProcess process(command);
  std::uint32_t child = fake->spawn_child(*process.pid());
  WindowHandle foreign = fake->add_foreign_window();
  std::uint32_t outsider = fake->window_table[foreign].pid;
  // Process id 0 is answered with no, like any process outside the job.
  EXPECT_FALSE(process.contains_pid(0));
  EXPECT_FALSE(process.contains_pid(outsider));
  int opened = 0;
  for (const auto& [handle, kind] : fake->open_handles) opened += kind == "process";
  EXPECT_EQ(opened, 1);  // every handle that a membership test opened was closed again
  process.close();
  EXPECT_FALSE(process.contains_pid(child));
  EXPECT_FALSE(fake->processes[child].alive);  // closing the only job handle ended the tree
}

TEST_F(DisplayProcessTest, CloseIsFinal) {
  DisplayProcess process(command);
  process.close();
  // Closing a browser that still runs records exit code 0, so later polls and waits have an answer
  // without a handle.
  EXPECT_EQ(process.returncode(), 0u);
  EXPECT_TRUE(fake->open_handles.empty());
  fake->calls.clear();
  // A second close, and a terminate after it, must do nothing: the handles are gone and Windows
  // may have given their values to something else.
  process.close();
  process.terminate();
  EXPECT_EQ(process.wait(3.0), 0u);
  EXPECT_EQ(process.poll(), 0u);
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(DisplayProcessTest, TerminateFailureKeepsTheHandlesForClose) {
  DisplayProcess process(command);
  fake->refused = {"TerminateJobObject"};
  EXPECT_THROW(process.terminate(), windows::WindowsError);
  // After a failed terminate the job and process handles must stay open, because closing the job
  // is still a way to end the tree.
  EXPECT_EQ(fake->open_handles.size(), 2u);
  fake->refused = {};
  {
    // Four handles are open inside this block. Leaving it must release exactly the two of the
    // inner object and none of the outer one.
    DisplayProcess dropped(command);
  }
  EXPECT_EQ(fake->open_handles.size(), 2u);  // the destroyed one released its own two
}

}  // namespace
}  // namespace corvale::fake_windows
