#!/bin/sh
# Builds the tests with ThreadSanitizer into build-tsan and runs the ones that exercise threads:
# the server process and request tests, the broadcasts and event streams, settings saves, the
# library autosave and the sessions. Every report of the sanitizer, from a test program or from
# a server the tests started, is written under build-tsan/tsan-reports; any report fails the run.
# Reports from inside the uninstrumented image libraries are suppressed (tools/tsan-suppressions.txt
# says why). Not part of the test command: it is a second full build.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALE_TSAN=ON -DCORVALE_FUZZ=OFF \
  -DCORVALE_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target corvale-dock test_web test_projection test_store test_security \
  test_lyrics test_app test_host
reports="$PWD/build-tsan/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# The reports go to files: a server's standard error is read by its test, not shown.
TSAN_OPTIONS="log_path=$reports/report second_deadlock_stack=1 history_size=4 suppressions=$PWD/tools/tsan-suppressions.txt"
export TSAN_OPTIONS
# Everything runs 5 to 15 times slower under the sanitizer: the tests' waits stretch by ten, and
# by eight over the cores as well on a machine with fewer than eight (as tools/run-tests.sh does).
CORVALE_TEST_TIME_SCALE=$(( 10 * (jobs >= 8 ? 1 : (8 + jobs - 1) / jobs) ))
export CORVALE_TEST_TIME_SCALE
# Each program gets a temporary folder of its own, as in the test command: tests check that no
# upload or work file is left behind, which another program's files would spoil.
rm -rf build-tsan/test-tmp
run() {
  suite=$1
  shift
  mkdir -p "build-tsan/test-tmp/$suite"
  TMPDIR="$PWD/build-tsan/test-tmp/$suite" "build-tsan/tests/test_$suite" "$@"
}
status=0
for suite in web projection store security host; do
  run "$suite" || status=1
done
# The memory tests weigh what the allocator keeps and gives back: under this sanitizer's own
# allocator and shadow their figures mean nothing, and they exercise no threads of their own.
run app --gtest_filter='-ImportMemory.*' || status=1
run lyrics --gtest_filter='LibraryAutosave.*:LibraryStartUp.*' || status=1
if [ -n "$(ls -A "$reports")" ]; then
  echo "ThreadSanitizer reports:" >&2
  cat "$reports"/* >&2
  status=1
fi
exit $status
