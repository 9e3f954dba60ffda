#!/usr/bin/env bash
# HTTP throughput, latency and memory: our server against nginx on the same
# machine, loopback only, every phase bounded in time.
#
# 1. /api/ping at 10, 50 and 500 keep-alive connections (wrk, DURATION each):
#    requests/s and p99 for both servers, and the ratio ours/nginx.
# 2. Fresh-connection ping latency (one new connection per ping, PROBES of
#    them) p50/p99, unloaded.
# 3. The same two measurements while 1,000 idle keep-alive connections
#    (bench/http/hold_idle.py) and 200 slowloris connections (slowhttptest)
#    are held open against the server under test.
# 4. Memory: our resident size idle, and the peak while a 400 MB body is
#    posted to /api/ping (refused 413 before it is read) and to an upload
#    route (streamed to a file; ping_server's "/upload").
#
# It benchmarks build-release/corvane in service mode when that answers
# /api/ping; otherwise a ping-only server built from bench/http/ping_server.cpp
# (same HTTP layer, no API frame). The upload measurement always uses
# ping_server, the only server with an upload route mounted for a test.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# BUILD names an existing, built build directory to measure instead of a
# Release build made here.
OWN_BUILD=""; [[ -z "${BUILD:-}" ]] && OWN_BUILD=1
BUILD="${BUILD:-$ROOT/build-release}"
DURATION="${DURATION:-10s}"
THREADS="${WRK_THREADS:-2}"
PROBES="${PROBES:-200}"
ATTACK_SECONDS="${ATTACK_SECONDS:-90}"
CONNECTIONS=(10 50 500)

bash "$ROOT/scripts/install-deps" --bench >/dev/null
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
ulimit -n 16384 2>/dev/null || true

if [[ -n $OWN_BUILD ]]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j2 --target corvane corvane_http >/dev/null
fi

WORK="$(mktemp -d /tmp/corvane-bench-http.XXXXXX)"
PIDS=(); NGINX_STARTED=""
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  [[ -n "$NGINX_STARTED" ]] && "$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/logs/error.log" -c "$WORK/nginx/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

source "$ROOT/bench/lib.sh"

OUR_PORT="$(free_port)"
NGINX_PORT="$(free_port)"
PING_PORT="$(free_port)"

g++ -std=c++20 -O2 -DNDEBUG -I"$ROOT/src" "$ROOT/bench/http/ping_server.cpp" \
  "$BUILD/libcorvane_http.a" "$BUILD/libcorvane_process.a" "$BUILD/libcorvane_platform.a" \
  -lssl -lcrypto -lpcre2-8 -pthread -o "$WORK/ping_server"

# --- our server ---------------------------------------------------------
mkdir -p "$WORK/corvane"
printf '{"mode":"service","port":%s,"binding":"127.0.0.1"}\n' "$OUR_PORT" > "$WORK/corvane/config.json"
SERVER_KIND="corvane (service mode)"
( cd "$WORK/corvane" && exec "$BUILD/corvane" >"$WORK/corvane.log" 2>&1 ) &
OUR_PID=$!; PIDS+=("$OUR_PID")
if ! wait_for "http://127.0.0.1:$OUR_PORT/api/ping" 20; then
  kill "$OUR_PID" 2>/dev/null || true; wait "$OUR_PID" 2>/dev/null || true
  SERVER_KIND="ping_server (HTTP layer only; corvane did not answer /api/ping)"
  "$WORK/ping_server" "$OUR_PORT" "$WORK/ping-tmp-main" &
  OUR_PID=$!; PIDS+=("$OUR_PID")
  wait_for "http://127.0.0.1:$OUR_PORT/api/ping" 10 || { echo "our server did not start"; exit 1; }
fi

# --- nginx serving a tiny static JSON file -------------------------------
mkdir -p "$WORK/nginx/html/api" "$WORK/nginx/logs" "$WORK/nginx/tmp"
printf '{"ok":true,"now":"2025-01-01 00:00:00.000"}' > "$WORK/nginx/html/api/ping"
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon on;
worker_processes auto;
worker_rlimit_nofile 16384;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log;
events { worker_connections 8192; }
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
chmod 755 "$WORK"
"$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/logs/error.log" -c "$WORK/nginx/nginx.conf"
NGINX_STARTED=1
wait_for "http://127.0.0.1:$NGINX_PORT/api/ping" 10 || { echo "nginx did not start"; exit 1; }

# --- measurements --------------------------------------------------------
declare -A RPS P99 FRESH
run_wrk() {  # key, port, connections
  local out
  out="$(wrk -t"$THREADS" -c"$3" -d"$DURATION" --latency "http://127.0.0.1:$2/api/ping")"
  RPS[$1-$3]="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  P99[$1-$3]="$(awk '$1 == "99%" {print $2}' <<<"$out")"
}

# p50 and p99 in milliseconds of PROBES pings, each on a new connection.
fresh_latency() {  # key, port
  local times
  times="$(for _ in $(seq 1 "$PROBES"); do
    curl -s -o /dev/null -m 10 -w '%{time_total}\n' "http://127.0.0.1:$2/api/ping" || echo 10
  done | sort -n)"
  FRESH[$1]="$(awk '{ v[NR] = $1 * 1000 } END {
    p50 = v[int((NR + 1) * 0.50)]; p99 = v[int(NR * 0.99 + 0.5)]
    printf "%.2f ms / %.2f ms", p50, p99 }' <<<"$times")"
}

# Holds 1,000 idle keep-alive and 200 slowloris connections against a port
# while the command given runs; both stop by themselves after ATTACK_SECONDS.
under_attack() {  # port, command...
  local port="$1"; shift
  /usr/bin/python3 "$ROOT/bench/http/hold_idle.py" "$port" 1000 "$ATTACK_SECONDS" >"$WORK/hold.log" 2>&1 &
  local hold=$!
  slowhttptest -H -c 200 -r 200 -i 10 -t GET -x 24 -p 3 -l "$ATTACK_SECONDS" \
    -u "http://127.0.0.1:$port/api/ping" >"$WORK/slow.log" 2>&1 &
  local slow=$!
  for _ in $(seq 1 300); do grep -q ready "$WORK/hold.log" 2>/dev/null && break; sleep 0.1; done
  sleep 3
  "$@"
  kill "$hold" "$slow" 2>/dev/null || true
  wait "$hold" "$slow" 2>/dev/null || true
}

for server in ours nginx; do
  port="$OUR_PORT"; [[ $server == nginx ]] && port="$NGINX_PORT"
  for c in "${CONNECTIONS[@]}"; do run_wrk "$server" "$port" "$c"; done
  fresh_latency "$server" "$port"
done
OUR_THREADS="$(awk '/^Threads:/ {print $2}' "/proc/$OUR_PID/status")"
OUR_RSS="$(awk '/^VmRSS:/ {print $2, $3}' "/proc/$OUR_PID/status")"

attack_phase() {  # server, port
  fresh_latency "$1-attack" "$2"
  for c in "${CONNECTIONS[@]}"; do run_wrk "$1-attack" "$2" "$c"; done
}
under_attack "$OUR_PORT" attack_phase ours "$OUR_PORT"
under_attack "$NGINX_PORT" attack_phase nginx "$NGINX_PORT"

# --- memory for a 400 MB body -------------------------------------------
peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
BIG="$WORK/body.bin"
head -c $((400 * 1024 * 1024)) /dev/zero > "$BIG"
OUR_IDLE_KB="$(rss_kb "$OUR_PID")"
OUR_PEAK_BEFORE_KB="$(peak_kb "$OUR_PID")"
REFUSED_STATUS="$(curl -s -o /dev/null -w '%{http_code}' -m 60 --data-binary @"$BIG" \
  -H 'Content-Type: application/json' "http://127.0.0.1:$OUR_PORT/api/ping" || true)"
OUR_PEAK_KB="$(peak_kb "$OUR_PID")"

"$WORK/ping_server" "$PING_PORT" "$WORK/ping-tmp" &
PING_PID=$!; PIDS+=("$PING_PID")
wait_for "http://127.0.0.1:$PING_PORT/api/ping" 10 || { echo "ping_server did not start"; exit 1; }
UPLOAD_IDLE_KB="$(rss_kb "$PING_PID")"
UPLOAD_ANSWER="$(curl -s -m 300 --data-binary @"$BIG" "http://127.0.0.1:$PING_PORT/upload" || true)"
UPLOAD_PEAK_KB="$(peak_kb "$PING_PID")"
UPLOAD_AFTER_KB="$(rss_kb "$PING_PID")"
rm -f "$BIG"

# --- report --------------------------------------------------------------
echo "server under test: $SERVER_KIND"
echo "machine: $(nproc) cores, load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
for phase in "" "-attack"; do
  if [[ -z $phase ]]; then echo; echo "== unloaded =="; else
    echo; echo "== with 1000 idle keep-alive + 200 slowloris connections held open =="; fi
  printf '%-6s %-8s %12s %10s %8s\n' conns server "requests/s" "p99" "ratio"
  for c in "${CONNECTIONS[@]}"; do
    printf '%-6s %-8s %12s %10s\n' "$c" ours "${RPS[ours$phase-$c]}" "${P99[ours$phase-$c]}"
    printf '%-6s %-8s %12s %10s ' "$c" nginx "${RPS[nginx$phase-$c]}" "${P99[nginx$phase-$c]}"
    awk -v a="${RPS[ours$phase-$c]}" -v b="${RPS[nginx$phase-$c]}" \
      'BEGIN { printf "%8.2f\n", (b > 0 ? a / b : 0) }'
  done
  echo "fresh-connection ping p50 / p99: ours ${FRESH[ours$phase]}, nginx ${FRESH[nginx$phase]}"
done
echo
echo "our threads after the unloaded runs: $OUR_THREADS"
echo "our resident memory after the unloaded runs: $OUR_RSS"
echo "400 MB POST to /api/ping: status $REFUSED_STATUS; resident before ${OUR_IDLE_KB} kB;" \
  "peak so far ${OUR_PEAK_BEFORE_KB} kB before it, ${OUR_PEAK_KB} kB after it"
echo "400 MB POST to ping_server's upload route: answer $UPLOAD_ANSWER"
echo "  resident idle ${UPLOAD_IDLE_KB} kB, peak ${UPLOAD_PEAK_KB} kB, after ${UPLOAD_AFTER_KB} kB;" \
  "peak above idle $(( (UPLOAD_PEAK_KB - UPLOAD_IDLE_KB) / 1024 )) MB"
