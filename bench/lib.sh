# Helpers the benchmark scripts share; source it.

# A loopback port nobody listens on right now.
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits until URL answers, for at most SECONDS; fails otherwise.
wait_for() {  # url, seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do
    curl -s -m 1 -o /dev/null "$1" && return 0
    sleep 0.1
  done
  return 1
}

# Builds the release server and the given benchmark targets into $BUILD,
# which is build-release beside the sources unless the caller set it (a
# build of the caller's is built as it is configured).
release_build() {  # targets...
  if [[ -z "${BUILD:-}" ]]; then
    BUILD="$ROOT/build-release"
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON >/dev/null
  fi
  cmake --build "$BUILD" -j2 --target "$@" >/dev/null
}

# A fresh work folder $WORK for this run; at exit the server started as $PID
# is stopped and the folder removed.
bench_workdir() {  # name
  WORK="$(mktemp -d "/tmp/corvane-bench-$1.XXXXXX")"
  PID=""
  trap 'stop_server; rm -rf "$WORK"' EXIT
}

stop_server() {
  if [[ -n "$PID" ]]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; PID=""; fi
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# Installs the missing commands among the given ones (each is the name of its
# Debian package).
need_tools() {  # commands...
  local missing=() tool sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  for tool in "$@"; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  if (( ${#missing[@]} )); then $sudo apt-get install -y -qq "${missing[@]}" >/dev/null; fi
}
