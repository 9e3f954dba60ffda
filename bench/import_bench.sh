#!/bin/sh
# Builds the import benchmark in Release and runs it.
# Usage: bench/import_bench.sh [csv lines] [listing lines] [scratch directory]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target import_bench
"$build/bench/import_bench" "$@"
