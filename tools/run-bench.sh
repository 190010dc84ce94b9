#!/bin/sh
# Builds an optimised tree and runs every benchmark under bench/ (or those named as arguments).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh --with-bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALE_TESTS=OFF -DCORVALE_BENCH=ON >/dev/null
cmake --build build-bench
names=${*:-$(cd bench && ls *_bench.cpp | sed 's/\.cpp$//')}
for name in $names; do
  echo "== $name"
  ./build-bench/bench/"$name"
done
