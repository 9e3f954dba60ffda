#!/usr/bin/env bash
# The Windows build under Wine beside the Linux build, in the same run and on
# the same books: the trial balance ("/api/gldata", type "", to the last
# date) and vouchers added per second over HTTP with concurrent clients.
#
#  - the Linux release build (bench/lib.sh) and build-win-release/ (Windows,
#    Release, sharing the machine's cached libraries with the test tree) are built;
#  - bench/ledger_books writes the books of bench/ledger once (POSTINGS
#    postings); each server gets its own copy;
#  - each server starts in service mode on a free loopback port, the Windows
#    one through scripts/wine-run; the first "/api/gldata" is reported apart,
#    then the median of RUNS; then CLIENTS clients add vouchers for
#    ADD_SECONDS; the server is stopped through its stop file.
# Environment: POSTINGS (100000), RUNS (5), CLIENTS (8), ADD_SECONDS (20).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
WIN_BUILD="$ROOT/build-win-release"
POSTINGS="${POSTINGS:-100000}"
RUNS="${RUNS:-5}"
CLIENTS="${CLIENTS:-8}"
ADD_SECONDS="${ADD_SECONDS:-20}"
PY=/usr/bin/python3
CLIENT="$ROOT/bench/ledger/client.py"
ENV_NAME=bench
TO=2024-12-31

source "$ROOT/bench/lib.sh"
release_build corvane ledger_books
CORVANE_WIN_BUILD="$WIN_BUILD" CORVANE_WIN_BUILD_TYPE=Release \
  nice -n 10 bash "$ROOT/scripts/build-windows" --tests corvane >/dev/null
bench_workdir windows
RUN=""
# The stop file ends either server within a few seconds (a Windows program
# under Wine takes no signal the way a Linux one does); a kill only where
# that fails.
stop_server() {
  [[ -n "$PID" ]] || return 0
  [[ -n "$RUN" ]] && touch "$RUN/.uhttpd.stop"
  for _ in $(seq 1 300); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
  kill "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  PID=""
}

ENV_ID="$($PY -c 'import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())' "$ENV_NAME")"
echo "machine: $(nproc) cores, shared with other work (figures are noisy); $(/usr/lib/wine/wine64 --version)"
"$BUILD/bench/ledger_books" "$WORK/books/db/$ENV_NAME" "$WORK/books/books.ledger" "$POSTINGS" >/dev/null
echo "books: $POSTINGS postings, GLCUTRN.dbf $(du -h "$WORK/books/db/$ENV_NAME/GLCUTRN.dbf" | cut -f1)"

# Runs one server (its command line after the side's name) on a copy of the books.
measure() {
  local side=$1; shift
  RUN="$WORK/$side"
  mkdir -p "$RUN"
  cp -r "$WORK/books/db" "$RUN/db"
  sync
  local port; port="$(free_port)"
  printf '{"mode":"service","port":%s,"binding":"127.0.0.1"}\n' "$port" >"$RUN/config.json"
  local started; started=$(date +%s.%N)
  ( cd "$RUN" && exec "$@" >"$RUN/corvane.log" 2>&1 ) &
  PID=$!
  wait_for "http://127.0.0.1:$port/api/ping" 300 || { echo "$side server did not start"; tail "$RUN/corvane.log"; exit 1; }
  echo
  echo "=== $side: serving after $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}') s; load $(cut -d' ' -f1-3 /proc/loadavg)"
  local token; token="$($PY "$CLIENT" login "$port")"
  local cold; cold="$($PY "$CLIENT" gldata "$port" "$token" "$ENV_ID" "$TO" 1 "$RUN/tb.json" | awk '/median/ {print $2}')"
  local warm; warm="$($PY "$CLIENT" gldata "$port" "$token" "$ENV_ID" "$TO" "$RUNS" "$RUN/tb.json")"
  printf '%-36s %8s s  (%s)\n' "/api/gldata median of $RUNS" "$(awk '/median/ {print $2}' <<<"$warm")" "$(grep runs <<<"$warm")"
  printf '%-36s %8s s\n' "/api/gldata first request" "$cold"
  $PY -c 'import json,sys; d=json.load(open(sys.argv[1]))["data"]["data"];
print("trial balance: %d accounts, closing balances sum to %d cents" % (len(d), sum(round(e["cf"]*100) for e in d)))' "$RUN/tb.json"
  echo "vouchers added over HTTP, $CLIENTS clients, $ADD_SECONDS s:"
  $PY "$CLIENT" add "$port" "$token" "$ENV_ID" "$CLIENTS" "$ADD_SECONDS"
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  stop_server
  rm -rf "$RUN"
}

measure linux "$BUILD/corvane"
measure windows-wine "$ROOT/scripts/wine-run" "$WIN_BUILD/corvane.exe"
