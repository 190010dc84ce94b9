#!/bin/sh
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test: unit, integration (the real server on loopback), browser tests and a short
# run of each fuzz target (built with clang).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh --with-browser-tests
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALE_SANITIZE=ON -DCORVALE_FUZZ=ON >/dev/null
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs"
