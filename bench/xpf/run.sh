#!/usr/bin/env bash
# Builds the saved-variable reader's benchmark in Release and runs it.
# Usage: bench/xpf/run.sh [smaller entries] [larger entries]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/bench/lib.sh"
release_build xpf_bench
"$BUILD/bench/xpf_bench" "$@"
