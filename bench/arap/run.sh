#!/usr/bin/env bash
# Receivables at size: the open-documents list and the customer activity
# report against SQLite answering the same outstanding query.
#
#  - bench/arap/arap_books writes DOCUMENTS receivable documents (2-4 lines
#    each) and APPLICATIONS receipt applications over CUSTOMERS customers as
#    an environment of ours and as an SQLite database (indexed);
#  - build-release/corvane starts in service mode on a free loopback port;
#  - "/api/arlist" with "includesPaid" false and no limit, and
#    "/api/customeractivity" over all customers are timed RUNS times over
#    HTTP (medians printed), and the server's peak resident memory is read
#    after the activity reports;
#  - the same outstanding query (documents joined to the sum of their
#    applications) is timed RUNS times in SQLite; the ratio is printed, and
#    both must find the same number of open documents.
# Environment: DOCUMENTS (100000), APPLICATIONS (100000), CUSTOMERS (5000), RUNS (5).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
DOCUMENTS="${DOCUMENTS:-100000}"
APPLICATIONS="${APPLICATIONS:-100000}"
CUSTOMERS="${CUSTOMERS:-5000}"
RUNS="${RUNS:-5}"
PY=/usr/bin/python3
CLIENT="$ROOT/bench/arap/client.py"
ENV_NAME=bench

source "$ROOT/bench/lib.sh"
release_build corvane arap_books
bench_workdir arap

ENV_ID="$($PY -c 'import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())' "$ENV_NAME")"
echo "machine: $(nproc) cores, shared with other work (figures are noisy)"
mkdir -p "$WORK/db"
"$BUILD/bench/arap_books" write "$WORK/db/$ENV_NAME" "$WORK/books.sqlite" "$DOCUMENTS" "$APPLICATIONS" "$CUSTOMERS"
sync

PORT="$(free_port)"
printf '{"mode":"service","port":%s,"binding":"127.0.0.1"}\n' "$PORT" >"$WORK/config.json"
( cd "$WORK" && exec "$BUILD/corvane" >"$WORK/corvane.log" 2>&1 ) &
PID=$!
wait_for "http://127.0.0.1:$PORT/api/ping" 120 || { echo "server did not start"; tail "$WORK/corvane.log"; exit 1; }
TOKEN="$($PY "$CLIENT" login "$PORT")"
rss() { awk -v k="$1:" '$1 == k {printf "%.0f MiB", $2 / 1024}' "/proc/$PID/status"; }
# Processor seconds the server has used so far (a fairer figure than elapsed
# time on a shared machine).
cpu() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' "/proc/$PID/stat"; }
per_run() { awk -v a="$1" -v b="$2" -v n="$RUNS" 'BEGIN {printf "%.3f", (b - a) / n}'; }

echo "server resident after start: $(rss VmRSS)"
c0="$(cpu)"
activity="$($PY "$CLIENT" time "$PORT" "$TOKEN" /customeractivity "{\"env\":\"$ENV_ID\"}" "$RUNS" "$WORK/activity.json")"
c1="$(cpu)"
echo "peak resident memory of the server through the activity reports: $(rss VmHWM)"
list="$($PY "$CLIENT" time "$PORT" "$TOKEN" /arlist "{\"env\":\"$ENV_ID\",\"includesPaid\":false}" "$RUNS" "$WORK/list.json")"
c2="$(cpu)"
sqlite="$("$BUILD/bench/arap_books" query "$WORK/books.sqlite" "$RUNS")"

ours="$(awk '/median/ {print $2}' <<<"$list")"
theirs="$(awk '/median/ {print $2}' <<<"$sqlite")"
printf '%-52s %8s s  (%s; %s)\n' "ours /api/arlist open documents (median of $RUNS)" "$ours" \
  "$(grep runs <<<"$list")" "$(awk '/median/ {print $4 " bytes"}' <<<"$list")"
printf '%-52s %8s s  (%s)\n' "SQLite outstanding query (median of $RUNS)" "$theirs" "$(grep runs <<<"$sqlite")"
printf '%-52s %8s s  (%s; %s)\n' "ours /api/customeractivity (median of $RUNS)" \
  "$(awk '/median/ {print $2}' <<<"$activity")" "$(grep runs <<<"$activity")" \
  "$(awk '/median/ {print $4 " bytes"}' <<<"$activity")"
awk -v o="$ours" -v s="$theirs" 'BEGIN {printf "ratio ours/SQLite for the open documents: %.2f\n", o / s}'
ours_cpu="$(per_run "$c1" "$c2")"
theirs_cpu="$(awk '/median/ {print $6}' <<<"$sqlite")"
echo "processor seconds per run: ours /api/arlist $ours_cpu (server side, answer encoding included)," \
     "SQLite $theirs_cpu, ratio $(awk -v o="$ours_cpu" -v s="$theirs_cpu" 'BEGIN {printf "%.2f", o / s}');" \
     "ours /api/customeractivity $(per_run "$c0" "$c1")"
ours_count="$($PY -c 'import json,sys; print(json.load(open(sys.argv[1]))["count"])' "$WORK/list.json")"
echo "open documents: ours $ours_count, SQLite $(awk '/median/ {print $4}' <<<"$sqlite")"
