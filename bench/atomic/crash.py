#!/usr/bin/python3
"""Kills the server with SIGKILL at random moments while clients add, update
and delete multi-line vouchers, restarts it, and checks from the table files
(not through the server's answers alone) that every voucher has all its
lines, that every acknowledged write is there, and that the ledger sums to
zero.

  crash.py --binary build/corvane [--books DIR] [--rounds N] [--clients N]
           [--work DIR] [--min-run S] [--max-run S]

--books names an environment directory (as bench/ledger/ledger_books writes
it) to copy in as environment "bench"; without it the script uses the
default environment with a small chart it adds over HTTP. Prints the figures
and exits non-zero when a voucher was found torn, an acknowledged write was
lost or the ledger does not sum to zero.
"""
import argparse
import hashlib
import http.client
import json
import os
import random
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

ACCOUNTS = ["1100", "1200", "2000", "4000", "5000"]


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Api:
    def __init__(self, port, token=None):
        self.port, self.token = port, token
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

    def post(self, path, body):
        headers = {"Content-Type": "application/json"}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        self.conn.request("POST", "/api" + path, json.dumps(body), headers)
        resp = self.conn.getresponse()
        return resp.status, json.loads(resp.read() or b"null")


def read_table(path, first_record):
    """The records from `first_record` on: (recno, deleted, fields dict)."""
    with open(path, "rb") as f:
        head = f.read(32)
        count, header_len, record_len = struct.unpack("<IHH", head[4:12])
        fields, pos, offset = [], 32, 1
        f.seek(32)
        while True:
            d = f.read(32)
            if not d or d[0] == 0x0D:
                break
            name = d[:11].split(b"\0")[0].decode()
            fields.append((name, offset, d[16]))
            offset += d[16]
        rows = []
        if first_record <= count:
            f.seek(header_len + (first_record - 1) * record_len)
            data = f.read((count - first_record + 1) * record_len)
            for i in range(len(data) // record_len):
                rec = data[i * record_len:(i + 1) * record_len]
                values = {n: rec[o:o + w].decode("latin-1").strip() for n, o, w in fields}
                rows.append((first_record + i, rec[0:1] == b"*", values))
    return count, rows


def cents(text):
    return round(float(text or 0) * 100)


class Clients:
    """Writers that add, update and delete their own vouchers and note every
    write before sending it and after its answer."""

    def __init__(self, port, token, env, n, seed):
        self.port, self.token, self.env = port, token, env
        self.lock = threading.Lock()
        self.stop = False
        self.acked = []  # (reference, kind, number, lines)
        self.in_flight = {}  # client -> (reference, kind, number, lines)
        self.owned = {c: [] for c in range(n)}
        self.threads = [threading.Thread(target=self.run, args=(c, seed)) for c in range(n)]

    def start(self):
        for t in self.threads:
            t.start()

    def join(self):
        self.stop = True
        for t in self.threads:
            t.join()

    def run(self, client, seed):
        rng = random.Random(seed * 100 + client)
        api = Api(self.port, self.token)
        gen = 0
        while not self.stop:
            gen += 1
            owned = self.owned[client]
            kind = "add"
            if len(owned) > 2 and rng.random() < 0.4:
                kind = "update" if rng.random() < 0.7 else "delete"
            number = owned[rng.randrange(len(owned))] if kind != "add" else ""
            lines = 0 if kind == "delete" else rng.randint(2, 12)
            reference = "r%dc%dg%dn%d" % (seed, client, gen, lines)
            body = {"env": self.env, "journalCode": "GL", "voucherCode": number, "txDate": "2024-06-15",
                    "reference": reference, "items": items(rng, lines)}
            with self.lock:
                self.in_flight[client] = (reference, kind, number, lines)
            try:
                status, answer = api.post("/voucher" + kind, body)
            except (OSError, http.client.HTTPException):
                return  # the server is gone: this write stays in flight
            if status != 200:
                with self.lock:
                    del self.in_flight[client]
                continue
            if kind == "add":
                number = answer["data"]["voucherCode"]
                owned.append(number)
            if kind == "delete":
                owned.remove(number)
            with self.lock:
                del self.in_flight[client]
                self.acked.append((reference, kind, number, lines))


def items(rng, lines):
    """`lines` balanced lines, none of them zero (the server drops those)."""
    amounts = [rng.choice((-1, 1)) * rng.randint(1, 500000) for _ in range(lines - 1)] if lines else []
    if lines:
        if sum(amounts) == 0:
            amounts[0] += 1
        amounts.append(-sum(amounts))
    return [{"acCode": rng.choice(ACCOUNTS), "dr": max(a, 0) / 100, "cr": max(-a, 0) / 100,
             "description1": "line %d" % (i + 1)} for i, a in enumerate(amounts)]


class Server:
    def __init__(self, binary, work):
        self.binary, self.work, self.proc, self.port = binary, work, None, None

    def start(self, timeout=120):
        """Starts the server; returns the seconds until it answered."""
        self.port = free_port()
        with open(os.path.join(self.work, "config.json"), "w") as f:
            json.dump({"mode": "service", "port": self.port, "binding": "127.0.0.1"}, f)
        log = open(os.path.join(self.work, "corvane.log"), "ab")
        started = time.perf_counter()
        self.proc = subprocess.Popen([self.binary], cwd=self.work, stdout=log, stderr=log)
        while time.perf_counter() - started < timeout:
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=1)
                c.request("GET", "/api/ping")
                if c.getresponse().status == 200:
                    return time.perf_counter() - started
            except OSError:
                pass
            if self.proc.poll() is not None:
                sys.exit("the server exited at start-up; see %s/corvane.log" % self.work)
            time.sleep(0.01)
        sys.exit("the server did not answer within %d s" % timeout)

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=60)

    def login(self):
        status, answer = Api(self.port).post("/login", {"userId": "admin", "password": "tulvo"})
        if status != 200:
            sys.exit("login failed: %s" % answer)
        return answer["token"]


def make_chart(api, env):
    chart = [("1100", "A"), ("1200", "A"), ("2000", "L"), ("3000", "C"), ("3900", "C"), ("4000", "I"),
             ("5000", "E")]
    for code, kind in chart:
        api.post("/accountadd", {"env": env, "acCode": code, "acName1": code, "acType": kind, "isGeneral": " ",
                                 "general": "", "level": 1, "cashFlowType": " "})
    api.post("/environmentupdate", {"envId": env, "startOfYear": "2024-01-01", "endOfYear": "2024-12-31",
                                    "acEarning": "3000", "acExchangeDifferences": "3900", "multiCurrency": False,
                                    "baseCurrency": ""})


def check_files(table, first, expected, in_flight):
    """Compares the rows past the books' own with the writes. Returns the
    numbers of partial vouchers, the acknowledged writes lost, the ledger's sum in cents
    over those rows (the books' own rows sum to zero and are not touched), the
    problems in words, and reference -> voucher number of what is there."""
    _, rows = read_table(table, first)
    vouchers, total = {}, 0
    for _, deleted, v in rows:
        if not deleted:
            total += cents(v["JBAL"])
            vouchers.setdefault(v["JVOUCHER"], []).append(v)
    problems, partial, by_reference = [], set(), {}
    for number, lines in vouchers.items():
        refs = {l["JREF"] for l in lines}
        ref = lines[0]["JREF"]
        want = int(ref.rsplit("n", 1)[1])
        seqs = sorted(int(float(l["JSEQ"])) for l in lines)
        sum_cents = sum(cents(l["JBAL"]) for l in lines)
        if len(refs) != 1 or seqs != list(range(1, want + 1)) or sum_cents != 0:
            partial.add(number)
            problems.append("voucher %s: lines %s of %d, references %s, sum %d" %
                            (number, seqs, want, sorted(refs), sum_cents))
        by_reference[ref] = number
    flight = {f[2]: f for f in in_flight.values() if f[2]}
    flight_refs = {f[0] for f in in_flight.values()}
    lost = 0
    for number, (ref, _) in expected.items():
        present = vouchers.get(number)
        if number in flight:
            # Its last write was cut off in flight: the state before it or
            # after it, nothing else.
            after, kind = flight[number][0], flight[number][1]
            found = present[0]["JREF"] if present else None
            if found == ref or (found is None if kind == "delete" else found == after):
                continue
        if (present is None) != (ref is None) or (present and present[0]["JREF"] != ref):
            lost += 1
            problems.append("voucher %s: acknowledged %s, found %s" %
                            (number, ref or "deleted", present[0]["JREF"] if present else "nothing"))
    for number, lines in vouchers.items():
        if number not in expected and lines[0]["JREF"] not in flight_refs:
            problems.append("voucher %s (%s) was never written" % (number, lines[0]["JREF"]))
    return partial, lost, total, problems, by_reference


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--books")
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--clients", type=int, default=8)
    ap.add_argument("--min-run", type=float, default=0.2)
    ap.add_argument("--max-run", type=float, default=1.5)
    ap.add_argument("--work")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    work = a.work or tempfile.mkdtemp(prefix="corvane-crash.")
    keep = a.work is not None
    os.makedirs(os.path.join(work, "db"), exist_ok=True)
    name = "default"
    if a.books:
        name = "bench"
        shutil.copytree(a.books, os.path.join(work, "db", name), dirs_exist_ok=True)
    env = hashlib.sha256(name.encode()).hexdigest()
    table = os.path.join(work, "db", name, "GLCUTRN.dbf")
    server = Server(os.path.abspath(a.binary), work)
    try:
        server.start()
        token = server.login()
        if not a.books:
            make_chart(Api(server.port, token), env)
        first = read_table(table, 1 << 31)[0] + 1
        expected = {}  # voucher number -> (reference or None when deleted, lines)
        restarts, kills_in_write, lost_total, bad_sums = [], 0, 0, 0
        partial_vouchers = set()  # a torn voucher stays torn: count it once
        all_problems = []
        for round_no in range(a.rounds):
            clients = Clients(server.port, token, env, a.clients, a.seed * 1000 + round_no)
            clients.start()
            time.sleep(rng.uniform(a.min_run, a.max_run))
            server.kill()
            clients.join()
            kills_in_write += bool(clients.in_flight)
            # The deleted ones stay in `expected` as None: they must not come back.
            for ref, kind, number, lines in clients.acked:
                expected[number] = (None, 0) if kind == "delete" else (ref, lines)
            restarts.append(server.start())
            token = server.login()
            partial, lost, total, problems, by_reference = check_files(table, first, expected, clients.in_flight)
            partial_vouchers |= partial
            # Writes cut off in flight are settled now: the files say how.
            for ref, kind, number, lines in clients.in_flight.values():
                if kind == "add" and ref in by_reference:
                    expected[by_reference[ref]] = (ref, lines)
                elif kind == "update" and ref in by_reference:
                    expected[number] = (ref, lines)
                elif kind == "delete" and number not in by_reference.values():
                    expected[number] = (None, 0)
            status, tb = Api(server.port, token).post("/gldata", {"env": env, "to": "2024-12-31"})
            served = sum(cents(e["cf"]) for e in tb["data"]["data"] if not e["isGeneral"]) if status == 200 else None
            lost_total += lost
            bad_sums += total != 0 or served != 0
            all_problems += ["round %d: %s" % (round_no + 1, p) for p in problems]
            if total != 0 or served != 0:
                all_problems.append("round %d: ledger sums to %d cents in the files, %s in /gldata" %
                                    (round_no + 1, total, served))
        server.stop()
        clean = server.start()
        server.stop()
        print("rounds %d, clients %d" % (a.rounds, a.clients))
        print("kills during a write %d" % kills_in_write)
        print("partial vouchers found %d" % len(partial_vouchers))
        print("acknowledged writes lost %d" % lost_total)
        print("rounds whose ledger did not sum to zero %d" % bad_sums)
        print("vouchers written %d" % len(expected))
        print("restart after a kill: median %.2f s, max %.2f s" % (statistics.median(restarts), max(restarts)))
        print("restart after a clean stop: %.2f s" % clean)
        for p in all_problems[:20]:
            print("  " + p)
        return 1 if partial_vouchers or lost_total or bad_sums or all_problems else 0
    finally:
        if server.proc and server.proc.poll() is None:
            server.kill()
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
