#!/usr/bin/env bash
# Backup and restore of the 1,000,000-posting books of bench/ledger, against
# copying the directory with `cp -a` and zipping the copy with `zip -r`
# (Debian zip, default level), and against `unzip` of that archive.
#
#  - bench/ledger/ledger_books writes the books as an environment;
#  - build-release/corvane starts in service mode on a free loopback port;
#  - for RUNS rounds: `cp -a` + `zip -r` of the environment directory, then
#    "/api/backupdatafiles" (copy to the last-backup directory, then the
#    archive); `unzip` of the archive into a fresh directory, then
#    "/api/restorebackup" of our archive (extract, check, save the replaced
#    files as an archive, swap in);
#  - wall time (ours: from the request to the task's end) and peak resident
#    memory (ours: the server's high-water mark over the task) per run;
#    medians and ratios are printed.
# Environment: POSTINGS (1000000), RUNS (3).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
POSTINGS="${POSTINGS:-1000000}"
RUNS="${RUNS:-3}"
PY=/usr/bin/python3
ENV_NAME=bench

for tool in zip unzip; do command -v "$tool" >/dev/null || { echo "$tool missing: bash scripts/install-deps --bench"; exit 1; }; done

source "$ROOT/bench/lib.sh"
release_build corvane ledger_books
bench_workdir backup

# Runs "$@" and appends "seconds peak_kb" to the file $1.
measure() {
  local out=$1; shift
  /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null
  cat "$WORK/time.txt" >>"$out"
}

mkdir -p "$WORK/db"
"$BUILD/bench/ledger_books" "$WORK/db/$ENV_NAME" "$WORK/books.ledger" "$POSTINGS" >/dev/null
rm -f "$WORK/books.ledger"
sync
echo "machine: $(nproc) cores, shared with other work (figures are noisy)"
echo "environment: $(du -sh "$WORK/db/$ENV_NAME" | cut -f1) in $(ls "$WORK/db/$ENV_NAME" | wc -l) files, $POSTINGS postings"

PORT="$(free_port)"
printf '{"mode":"service","port":%s,"binding":"127.0.0.1"}\n' "$PORT" >"$WORK/config.json"
( cd "$WORK" && exec "$BUILD/corvane" >"$WORK/corvane.log" 2>&1 ) &
PID=$!
wait_for "http://127.0.0.1:$PORT/api/ping" 120 || { echo "server did not start"; tail "$WORK/corvane.log"; exit 1; }
TOKEN="$($PY "$ROOT/bench/ledger/client.py" login "$PORT")"
ENV_ID="$($PY -c 'import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())' "$ENV_NAME")"
TASK="$PY $ROOT/bench/backup/task.py $PORT $TOKEN $ENV_ID"

for run in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/copy" "$WORK/peer.zip" "$WORK/unzipped"
  sync
  : >"$WORK/cp.txt"; : >"$WORK/zip.txt"
  measure "$WORK/cp.txt" cp -a "$WORK/db/$ENV_NAME" "$WORK/copy"
  ( cd "$WORK" && measure "$WORK/zip.txt" zip -r -q peer.zip copy )
  paste -d' ' "$WORK/cp.txt" "$WORK/zip.txt" | awk '{printf "%.2f %d\n", $1 + $3, ($2 > $4 ? $2 : $4)}' >>"$WORK/peer_backup.txt"
  sync
  $TASK backupdatafiles bench "$PID" | tee -a "$WORK/ours_backup.log" | awk '{print $2, $4}' >>"$WORK/ours_backup.txt"
  sync
  measure "$WORK/peer_restore.txt" unzip -q -o "$WORK/peer.zip" -d "$WORK/unzipped"
  sync
  $TASK restorebackup bench "$PID" | tee -a "$WORK/ours_restore.log" | awk '{print $2, $4}' >>"$WORK/ours_restore.txt"
  rm -f "$WORK"/backups/AC.*.before-restore.*.zip
done
grep -v Completed "$WORK"/ours_*.log && { echo "a task did not complete"; exit 1; }

archive_size() { du -h "$1" | cut -f1; }
echo "archives: ours $(archive_size "$WORK/backups/bench.zip"), zip -r $(archive_size "$WORK/peer.zip")"
report() {  # label, file
  printf '%-44s %8.2f s  peak %6.0f MB  (runs: %s)\n' "$1" \
    "$(cut -d' ' -f1 "$2" | median)" "$(cut -d' ' -f2 "$2" | median | awk '{print $1 / 1024}')" \
    "$(cut -d' ' -f1 "$2" | paste -sd' ')"
}
report "cp -a + zip -r (median of $RUNS)" "$WORK/peer_backup.txt"
report "ours /api/backupdatafiles (median of $RUNS)" "$WORK/ours_backup.txt"
report "unzip (median of $RUNS)" "$WORK/peer_restore.txt"
report "ours /api/restorebackup (median of $RUNS)" "$WORK/ours_restore.txt"
awk -v a="$(cut -d' ' -f1 "$WORK/ours_backup.txt" | median)" -v b="$(cut -d' ' -f1 "$WORK/peer_backup.txt" | median)" \
    -v c="$(cut -d' ' -f1 "$WORK/ours_restore.txt" | median)" -v d="$(cut -d' ' -f1 "$WORK/peer_restore.txt" | median)" \
    'BEGIN {printf "ratio backup ours/(cp+zip) %.2f, restore ours/unzip %.2f\n", a / b, c / d}'
