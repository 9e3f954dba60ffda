#!/usr/bin/env bash
# HTTP throughput and latency: our server against nginx on the same machine.
# Prints requests/s and p99 latency for /api/ping at 10 and 50 keep-alive
# connections (10 s each), the ratio ours/nginx, and our thread count and
# resident memory after the 50-connection run.
#
# It benchmarks build-release/corvane in service mode when that answers
# /api/ping; otherwise a ping-only server built from bench/http/ping_server.cpp
# (same HTTP layer, no API frame).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build-release"
DURATION="${DURATION:-10s}"
THREADS="${WRK_THREADS:-2}"

SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
for tool in wrk nginx; do
  if ! command -v "$tool" >/dev/null && [[ ! -x /usr/sbin/$tool ]]; then
    $SUDO apt-get install -y -qq "$tool" >/dev/null
  fi
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target corvane corvane_http >/dev/null

WORK="$(mktemp -d /tmp/corvane-bench-http.XXXXXX)"
OUR_PID=""; NGINX_STARTED=""
cleanup() {
  [[ -n "$OUR_PID" ]] && kill "$OUR_PID" 2>/dev/null && wait "$OUR_PID" 2>/dev/null || true
  [[ -n "$NGINX_STARTED" ]] && "$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/logs/error.log" -c "$WORK/nginx/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

source "$ROOT/bench/lib.sh"

OUR_PORT="$(free_port)"
NGINX_PORT="$(free_port)"

# --- our server ---------------------------------------------------------
mkdir -p "$WORK/corvane"
printf '{"mode":"service","port":%s,"binding":"127.0.0.1"}\n' "$OUR_PORT" > "$WORK/corvane/config.json"
SERVER_KIND="corvane (service mode)"
( cd "$WORK/corvane" && exec "$BUILD/corvane" >"$WORK/corvane.log" 2>&1 ) &
OUR_PID=$!
if ! wait_for "http://127.0.0.1:$OUR_PORT/api/ping" 20; then
  kill "$OUR_PID" 2>/dev/null || true; wait "$OUR_PID" 2>/dev/null || true
  SERVER_KIND="ping_server (HTTP layer only; corvane did not answer /api/ping)"
  g++ -std=c++20 -O2 -DNDEBUG -I"$ROOT/src" "$ROOT/bench/http/ping_server.cpp" \
    "$BUILD/libcorvane_http.a" "$BUILD/libcorvane_process.a" "$BUILD/libcorvane_platform.a" \
    -lssl -lcrypto -lpcre2-8 -pthread -o "$WORK/ping_server"
  "$WORK/ping_server" "$OUR_PORT" &
  OUR_PID=$!
  wait_for "http://127.0.0.1:$OUR_PORT/api/ping" 10 || { echo "our server did not start"; exit 1; }
fi

# --- nginx serving a tiny static JSON file -------------------------------
mkdir -p "$WORK/nginx/html/api" "$WORK/nginx/logs"
printf '{"ok":true,"now":"2025-01-01 00:00:00.000"}' > "$WORK/nginx/html/api/ping"
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon on;
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/tmp;
  proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp;
  scgi_temp_path $WORK/nginx/tmp;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/nginx/html;
    default_type application/json;
  }
}
CONF
mkdir -p "$WORK/nginx/tmp"
chmod 755 "$WORK"
"$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/logs/error.log" -c "$WORK/nginx/nginx.conf"
NGINX_STARTED=1
wait_for "http://127.0.0.1:$NGINX_PORT/api/ping" 10 || { echo "nginx did not start"; exit 1; }

# --- measurements --------------------------------------------------------
declare -A RPS P99
run_wrk() {  # name, port, connections
  local out
  out="$(wrk -t"$THREADS" -c"$3" -d"$DURATION" --latency "http://127.0.0.1:$2/api/ping")"
  RPS[$1-$3]="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  P99[$1-$3]="$(awk '$1 == "99%" {print $2}' <<<"$out")"
}

for c in 10 50; do
  run_wrk ours "$OUR_PORT" "$c"
  run_wrk nginx "$NGINX_PORT" "$c"
done
OUR_THREADS="$(awk '/^Threads:/ {print $2}' "/proc/$OUR_PID/status")"
OUR_RSS="$(awk '/^VmRSS:/ {print $2, $3}' "/proc/$OUR_PID/status")"

echo "server under test: $SERVER_KIND"
printf '%-6s %-12s %12s %10s\n' conns server "requests/s" "p99"
for c in 10 50; do
  printf '%-6s %-12s %12s %10s\n' "$c" ours "${RPS[ours-$c]}" "${P99[ours-$c]}"
  printf '%-6s %-12s %12s %10s\n' "$c" nginx "${RPS[nginx-$c]}" "${P99[nginx-$c]}"
  awk -v a="${RPS[ours-$c]}" -v b="${RPS[nginx-$c]}" -v c="$c" \
    'BEGIN { printf "%-6s ratio ours/nginx: %.2f\n", c, (b > 0 ? a / b : 0) }'
done
echo "our threads after the 50-connection run: $OUR_THREADS"
echo "our resident memory after the 50-connection run: $OUR_RSS"
