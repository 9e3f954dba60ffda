#!/usr/bin/env bash
# The GL listing ("/api/gllist" over every account) and the activity-report
# workbook ("/api/downloadactvtyrpt" over every account) against
# `ledger csv` and `hledger register -O csv` writing the same postings, on
# the synthetic books of bench/ledger (default 1,000,000 postings). Both
# listings run without a from date, so every posting is a row of its account.
#
# Each is timed RUNS times: the median wall time and the median processor
# time (user + system; for ours the server's, read from /proc) are printed,
# the latter being the fairer figure on a machine shared with other work.
# For ours, the server's peak resident memory during the request is read
# from /proc (the peak is reset before each request). The four must agree on the final running balance of
# SAMPLE accounts. Environment: POSTINGS (1000000), RUNS (3), SAMPLE (25),
# BUILD (a build directory configured with -DCORVANE_BENCH=ON to use instead
# of a fresh release build in build-release).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD:-}"
POSTINGS="${POSTINGS:-1000000}"
RUNS="${RUNS:-3}"
SAMPLE="${SAMPLE:-25}"
PY=/usr/bin/python3
CLIENT="$ROOT/bench/ledger/client.py"
LISTING="$ROOT/bench/ledger/listing.py"
ENV_NAME=bench

source "$ROOT/bench/lib.sh"
need_tools ledger hledger
release_build corvane ledger_books
bench_workdir listing

time_tool() {  # runs, command...: median wall and processor seconds, output to /dev/null
  local runs=$1; shift
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -f "%e %M %U %S" -o "$WORK/time.txt" "$@" >/dev/null
    cat "$WORK/time.txt"
  done >"$WORK/tool-times.txt"
  echo "$(cut -d' ' -f1 "$WORK/tool-times.txt" | median) s wall," \
       "$(awk '{print $3 + $4}' "$WORK/tool-times.txt" | median) s cpu," \
       "peak $(( $(cut -d' ' -f2 "$WORK/tool-times.txt" | sort -g | tail -1) / 1024 )) MiB"
}

# Processor seconds (user + system) the server has used so far.
server_cpu() { awk -v t="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / t}' "/proc/$PID/stat"; }

peak_mib() { awk '/VmHWM/ {printf "%d", $2 / 1024}' "/proc/$PID/status"; }

time_ours() {  # kind, output file: median wall and processor seconds and the largest peak
  local kind=$1 out=$2 secs cpu0 peaks=()
  for _ in $(seq 1 "$RUNS"); do
    echo 5 >"/proc/$PID/clear_refs"
    cpu0="$(server_cpu)"
    secs="$($PY "$LISTING" "$kind" "$PORT" "$TOKEN" "$ENV_ID" "$out" | cut -d' ' -f1)"
    echo "$secs" >>"$WORK/$kind-times.txt"
    awk -v a="$cpu0" -v b="$(server_cpu)" 'BEGIN {print b - a}' >>"$WORK/$kind-cpu.txt"
    peaks+=("$(peak_mib)")
  done
  echo "$(median <"$WORK/$kind-times.txt") s wall, $(median <"$WORK/$kind-cpu.txt") s cpu," \
       "server peak $(printf '%s\n' "${peaks[@]}" | sort -g | tail -1) MiB, answer $(( $(stat -c %s "$out") / 1048576 )) MiB"
}

ENV_ID="$($PY -c 'import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())' "$ENV_NAME")"
echo "machine: $(nproc) cores, shared with other work (figures are noisy)"
echo "ledger: $(ledger --version | head -1); hledger: $(hledger --version | head -1)"
mkdir -p "$WORK/db"
"$BUILD/bench/ledger_books" "$WORK/db/$ENV_NAME" "$WORK/books.ledger" "$POSTINGS" >/dev/null
sync
echo "books: $POSTINGS postings; GLCUTRN.dbf $(du -h "$WORK/db/$ENV_NAME/GLCUTRN.dbf" | cut -f1)"

PORT="$(free_port)"
printf '{"mode":"service","port":%s,"binding":"127.0.0.1"}\n' "$PORT" >"$WORK/config.json"
( cd "$WORK" && exec "$BUILD/corvane" >"$WORK/corvane.log" 2>&1 ) &
PID=$!
wait_for "http://127.0.0.1:$PORT/api/ping" 120 || { echo "server did not start"; tail "$WORK/corvane.log"; exit 1; }
TOKEN="$($PY "$CLIENT" login "$PORT")"
# One untimed listing warms the page cache, as ledger's first run does.
$PY "$LISTING" gllist "$PORT" "$TOKEN" "$ENV_ID" "$WORK/gllist.json" >/dev/null

echo "server at start: $(awk '/VmRSS/ {printf "%d MiB", $2 / 1024}' "/proc/$PID/status") resident"
printf '%-40s %s\n' "ours /api/gllist (median of $RUNS)" "$(time_ours gllist "$WORK/gllist.json")"
printf '%-40s %s\n' "ours /api/downloadactvtyrpt (median of $RUNS)" "$(time_ours activity "$WORK/activity.xlsx")"
printf '%-40s %s\n' "ledger csv (median of $RUNS)" "$(time_tool "$RUNS" ledger -f "$WORK/books.ledger" csv)"
printf '%-40s %s\n' "hledger register -O csv (median of $RUNS)" \
  "$(time_tool "$RUNS" hledger -f "$WORK/books.ledger" register -O csv)"

ledger -f "$WORK/books.ledger" csv >"$WORK/ledger.csv"
hledger -f "$WORK/books.ledger" register -O csv >"$WORK/hledger.csv"
$PY "$LISTING" compare "$WORK/gllist.json" "$WORK/activity.xlsx" "$WORK/ledger.csv" "$WORK/hledger.csv" "$SAMPLE"
