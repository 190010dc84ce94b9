#!/bin/sh
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test: unit, integration (the real server on loopback), browser tests and a short
# run of each fuzz target (built with clang).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh --with-browser-tests
# An include that breaks the floors fails at once, before the long build.
tools/check-layers.sh
jobs=$(nproc 2>/dev/null || echo 2)
# Fewer cores: fewer browser files at once (each has a server and Chromium of its own), and the
# tests' waits stretch by 8/cores, rounded up, so a sanitizer build on two cores still makes them.
# One file keeps only about one core busy (a page's work runs on its main thread), so two cores
# take two files at once.
browser_files=$(( jobs < 2 ? 1 : (jobs < 6 ? 2 : 3) ))
CORVALE_TEST_TIME_SCALE=$(( jobs >= 8 ? 1 : (8 + jobs - 1) / jobs ))
export CORVALE_TEST_TIME_SCALE
# The fuzz runs share the cores with every other test: below eight cores each target runs for
# its share of the eight-core minute, never less than a quarter of it.
fuzz_seconds=$(( jobs >= 8 ? 60 : (jobs < 2 ? 15 : 60 * jobs / 8) ))
# `app` in two shards below eight cores (tests/CMakeLists.txt says why), and there the browser
# suite runs beside the other programs (cmake/Frontend.cmake says why).
app_shards=$(( jobs >= 8 ? 3 : 2 ))
browser_alone=$(( jobs >= 8 ? 1 : 0 ))
# The compiler cache stays in its default folder, so a later run on this machine compiles only
# what changed; paths count relative to the clone, so another clone of the same code hits too.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Line tables are all a sanitizer report needs; full debug information makes every compile and
# link a fifth slower.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCORVALE_SANITIZE=ON -DCORVALE_FUZZ=ON \
  -DCORVALE_FUZZ_SECONDS="$fuzz_seconds" -DCORVALE_BROWSER_FILES="$browser_files" \
  -DCORVALE_TEST_SHARDS_app="$app_shards" -DCORVALE_BROWSER_ALONE="$browser_alone" >/dev/null
cmake --build build-test -j "$jobs"
# The programs spend about a third of their time waiting for the server's own time limits, so
# one more program than there are cores keeps the cores busy; below eight cores the browser
# suite beside them takes as many places as it runs files at once, so there two more.
places=$(( jobs >= 8 ? jobs + 1 : jobs + 2 ))
ctest --test-dir build-test --output-on-failure -j "$places"
