#!/bin/sh
# Builds the table engine benchmark in Release and runs it.
# Usage: bench/table_bench.sh [rows] [scratch directory]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target table_bench
"$build/bench/table_bench" "$@"
