#!/bin/sh
# Installs what is missing, builds the server and starts it on the built-in sample data.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_TESTS=OFF -DCORVALE_BENCH=OFF >/dev/null
cmake --build build
exec ./build/corvale-dock "$@"
