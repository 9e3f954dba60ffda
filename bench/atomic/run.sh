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
BUILD="$ROOT/build-release"
POSTINGS="${POSTINGS:-1000000}"
ROUNDS="${ROUNDS:-200}"
CLIENTS="${CLIENTS:-8}"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target corvane ledger_books >/dev/null

WORK="$(mktemp -d /tmp/corvane-bench-crash.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bench/ledger_books" "$WORK/books" "$WORK/books.ledger" "$POSTINGS" >/dev/null
sync
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) (shared; figures are noisy)"
echo "books: $POSTINGS postings, GLCUTRN.dbf $(du -h "$WORK/books/GLCUTRN.dbf" | cut -f1)"
/usr/bin/python3 "$ROOT/bench/atomic/crash.py" --binary "$BUILD/corvane" --books "$WORK/books" \
  --rounds "$ROUNDS" --clients "$CLIENTS" --work "$WORK/run"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
