#!/bin/sh
# Builds the tests with ThreadSanitizer into build-tsan and runs the ones that exercise threads:
# the server process and request tests, the broadcasts and event streams, settings saves, the
# library autosave and the sessions. Every report of the sanitizer, from a test program or from
# a server the tests started, is written under build-tsan/tsan-reports; any report fails the run.
# Not part of the test command: it is a second full build.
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
TSAN_OPTIONS="log_path=$reports/report second_deadlock_stack=1 history_size=4"
export TSAN_OPTIONS
status=0
for suite in web projection store security app host; do
  build-tsan/tests/test_$suite || status=1
done
build-tsan/tests/test_lyrics --gtest_filter='LibraryAutosave.*:LibraryStartUp.*' || status=1
if [ -n "$(ls -A "$reports")" ]; then
  echo "ThreadSanitizer reports:" >&2
  cat "$reports"/* >&2
  status=1
fi
exit $status
