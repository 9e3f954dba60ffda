#!/usr/bin/env bash
# Crash rounds on large books: builds the release server and the books
# generator, writes books of POSTINGS postings (default 1,000,000), and runs
# bench/atomic/crash.py for ROUNDS rounds (default 200) with CLIENTS clients
# (default 8): the server is killed with SIGKILL at random moments while the
# clients add, update and delete vouchers, restarted, and the table files are
# checked. Prints rounds, kills during a write, partial vouchers, acknowledged
# writes lost and the restart times.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
POSTINGS="${POSTINGS:-1000000}"
ROUNDS="${ROUNDS:-200}"
CLIENTS="${CLIENTS:-8}"

source "$ROOT/bench/lib.sh"
release_build corvane ledger_books
bench_workdir crash
"$BUILD/bench/ledger_books" "$WORK/books" "$WORK/books.ledger" "$POSTINGS" >/dev/null
sync
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) (shared; figures are noisy)"
echo "books: $POSTINGS postings, GLCUTRN.dbf $(du -h "$WORK/books/GLCUTRN.dbf" | cut -f1)"
/usr/bin/python3 "$ROOT/bench/atomic/crash.py" --binary "$BUILD/corvane" --books "$WORK/books" \
  --rounds "$ROUNDS" --clients "$CLIENTS" --work "$WORK/run"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
