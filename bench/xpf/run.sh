#!/bin/sh
# Builds the saved-variable reader's benchmark in Release and runs it.
# Usage: bench/xpf/run.sh [smaller entries] [larger entries]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target xpf_bench
"$build/bench/xpf_bench" "$@"
