#!/usr/bin/env bash
# Trial balance against ledger-cli and hledger on the same synthetic books,
# and vouchers added per second over HTTP with concurrent clients.
#
# For each size in SIZES (postings; default "100000 1000000"):
#  - bench/ledger/ledger_books writes the books as an environment of ours and
#    as a ledger journal;
#  - build-release/corvane starts in service mode on a free loopback port;
#  - "/api/gldata" (type "", to the last date) is timed RUNS times over HTTP,
#    `ledger -f FILE balance` and `hledger -f FILE balance` TOOL_RUNS times;
#    medians and ratios are printed;
#  - the three are checked to agree on every account's balance;
#  - CLIENTS clients add vouchers through "/api/voucheradd" for ADD_SECONDS.
# Environment: SIZES, RUNS (5), TOOL_RUNS (3), CLIENTS (8), ADD_SECONDS (20),
# SKIP_HLEDGER_ABOVE (postings above which hledger is timed once; default none).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SIZES="${SIZES:-100000 1000000}"
RUNS="${RUNS:-5}"
TOOL_RUNS="${TOOL_RUNS:-3}"
CLIENTS="${CLIENTS:-8}"
ADD_SECONDS="${ADD_SECONDS:-20}"
PY=/usr/bin/python3
CLIENT="$ROOT/bench/ledger/client.py"
ENV_NAME=bench
TO=2024-12-31

source "$ROOT/bench/lib.sh"
need_tools ledger hledger
release_build corvane ledger_books
bench_workdir ledger

# Runs "$@" $1 times with stdout to $2; prints the median of the elapsed seconds.
time_tool() {
  local runs=$1 out=$2; shift 2
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -f %e -o "$WORK/time.txt" "$@" >"$out"
    cat "$WORK/time.txt"
  done | median
}

ENV_ID="$($PY -c 'import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())' "$ENV_NAME")"
echo "machine: $(nproc) cores, shared with other work (figures are noisy)"
echo "ledger: $(ledger --version | head -1); hledger: $(hledger --version | head -1)"

for size in $SIZES; do
  echo
  echo "=== $size postings ==="
  RUN="$WORK/$size"
  mkdir -p "$RUN/db"
  start=$(date +%s.%N)
  "$BUILD/bench/ledger_books" "$RUN/db/$ENV_NAME" "$RUN/books.ledger" "$size"
  # The fresh files go to the disk first, so no timed run competes with their
  # write-back.
  sync
  echo "generated in $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}') s;" \
       "GLCUTRN.dbf $(du -h "$RUN/db/$ENV_NAME/GLCUTRN.dbf" | cut -f1), journal $(du -h "$RUN/books.ledger" | cut -f1)"

  PORT="$(free_port)"
  printf '{"mode":"service","port":%s,"binding":"127.0.0.1"}\n' "$PORT" >"$RUN/config.json"
  ( cd "$RUN" && exec "$BUILD/corvane" >"$RUN/corvane.log" 2>&1 ) &
  PID=$!
  wait_for "http://127.0.0.1:$PORT/api/ping" 120 || { echo "server did not start"; tail "$RUN/corvane.log"; exit 1; }
  TOKEN="$($PY "$CLIENT" login "$PORT")"

  # The first request opens the tables cold; it is reported apart.
  cold="$($PY "$CLIENT" gldata "$PORT" "$TOKEN" "$ENV_ID" "$TO" 1 "$RUN/ours.json" | awk '/median/ {print $2}')"
  ours_out="$($PY "$CLIENT" gldata "$PORT" "$TOKEN" "$ENV_ID" "$TO" "$RUNS" "$RUN/ours.json")"
  ours="$(awk '/median/ {print $2}' <<<"$ours_out")"
  hruns="$TOOL_RUNS"
  if [[ -n "${SKIP_HLEDGER_ABOVE:-}" ]] && (( size > SKIP_HLEDGER_ABOVE )); then hruns=1; fi
  led="$(time_tool "$TOOL_RUNS" "$RUN/ledger.txt" ledger -f "$RUN/books.ledger" balance)"
  hled="$(time_tool "$hruns" "$RUN/hledger.txt" hledger -f "$RUN/books.ledger" balance)"
  ledger -f "$RUN/books.ledger" balance -e 2024-01-01 >"$RUN/prior.txt"

  printf '%-32s %10s s  (%s)\n' "ours /api/gldata (median of $RUNS)" "$ours" "$(grep runs <<<"$ours_out")"
  printf '%-32s %10s s\n' "ours /api/gldata first request" "$cold"
  printf '%-32s %10s s\n' "ledger balance (median of $TOOL_RUNS)" "$led"
  printf '%-32s %10s s\n' "hledger balance (median of $hruns)" "$hled"
  awk -v o="$ours" -v l="$led" -v h="$hled" \
    'BEGIN {printf "ratio ledger/ours %.1fx, hledger/ours %.1fx\n", l / o, h / o}'
  $PY "$CLIENT" compare "$RUN/ours.json" "$RUN/ledger.txt" "$RUN/hledger.txt" "$RUN/prior.txt"

  echo "vouchers added over HTTP, $CLIENTS clients, $ADD_SECONDS s:"
  $PY "$CLIENT" add "$PORT" "$TOKEN" "$ENV_ID" "$CLIENTS" "$ADD_SECONDS"
  # The books must still balance after the concurrent adds.
  $PY "$CLIENT" gldata "$PORT" "$TOKEN" "$ENV_ID" "$TO" 1 "$RUN/after.json" >/dev/null
  $PY -c 'import json,sys; d=json.load(open(sys.argv[1]))["data"]["data"];
print("trial balance after the adds sums to %d cents over %d accounts" % (sum(round(e["cf"]*100) for e in d), len(d)))' \
    "$RUN/after.json"
  stop_server
  rm -rf "$RUN"
done
