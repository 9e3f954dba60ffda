#!/usr/bin/python3
"""HTTP side of the ledger benchmark, and the balance comparison.

  client.py login PORT                          prints a token for admin
  client.py gldata PORT TOKEN ENV TO RUNS OUT   times /api/gldata RUNS times,
                                                prints each time and the median,
                                                keeps the last answer in OUT
  client.py add PORT TOKEN ENV CLIENTS SECONDS  adds vouchers from CLIENTS
                                                threads for SECONDS, prints
                                                vouchers per second
  client.py compare OURS LEDGER HLEDGER PRIOR   checks the three agree on every
                                                account (PRIOR: ledger balance
                                                of the years before the
                                                fiscal year)
"""
import http.client
import json
import random
import re
import statistics
import sys
import threading
import time

RETAINED = "3000"


def connect(port):
    return http.client.HTTPConnection("127.0.0.1", int(port), timeout=600)


def post(conn, path, body, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    conn.request("POST", "/api" + path, json.dumps(body), headers)
    resp = conn.getresponse()
    return resp.status, resp.read()


def login(port):
    status, body = post(connect(port), "/login", {"userId": "admin", "password": "tulvo"})
    if status != 200:
        sys.exit("login failed: %s %s" % (status, body[:200]))
    print(json.loads(body)["token"])


def gldata(port, token, env, to, runs, out):
    conn = connect(port)
    times = []
    body = b""
    for _ in range(int(runs)):
        start = time.perf_counter()
        status, body = post(conn, "/gldata", {"env": env, "type": "", "to": to}, token)
        times.append(time.perf_counter() - start)
        if status != 200:
            sys.exit("gldata failed: %s %s" % (status, body[:300]))
    with open(out, "wb") as f:
        f.write(body)
    print("runs " + " ".join("%.3f" % t for t in times))
    print("median %.4f" % statistics.median(times))


def voucher(rng, accounts):
    lines = rng.randint(2, 6)
    items, total = [], 0
    for i in range(lines):
        cents = -total if i == lines - 1 else rng.randint(100, 1000000) * rng.choice((1, -1))
        total += cents
        if cents == 0:
            continue
        dr, cr = (cents, 0) if cents > 0 else (0, -cents)
        items.append({"acCode": rng.choice(accounts), "dr": dr / 100, "cr": cr / 100,
                      "description1": "added over HTTP"})
    day = rng.randint(1, 28)
    month = rng.randint(1, 12)
    return {"journalCode": "GL", "voucherCode": "", "txDate": "2024-%02d-%02d" % (month, day),
            "items": items}


def add(port, token, env, clients, seconds):
    accounts = [str(c) for c in range(1000, 1600, 10)] + [str(c) for c in range(4000, 4300, 10)]
    deadline = time.perf_counter() + float(seconds)
    counts = []
    errors = []
    lock = threading.Lock()

    def worker(n):
        rng = random.Random(n)
        conn = connect(port)
        ok = 0
        while time.perf_counter() < deadline:
            body = voucher(rng, accounts)
            body["env"] = env
            status, answer = post(conn, "/voucheradd", body, token)
            if status == 200:
                ok += 1
            else:
                with lock:
                    errors.append(answer[:200])
        with lock:
            counts.append(ok)

    start = time.perf_counter()
    threads = [threading.Thread(target=worker, args=(n,)) for n in range(int(clients))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    print("vouchers %d errors %d seconds %.2f" % (sum(counts), len(errors), elapsed))
    if errors:
        print("first error: %s" % errors[0].decode(errors="replace"))
    print("per_second %.1f" % (sum(counts) / elapsed))


BALANCE_LINE = re.compile(r"^\s*(-?[\d,]*\.?\d+)\s+USD\s+a(\d+)\s*$")


def read_balances(path):
    """Account code -> balance in cents, from ledger or hledger balance output."""
    out = {}
    with open(path) as f:
        for line in f:
            m = BALANCE_LINE.match(line)
            if m:
                out[m.group(2)] = round(float(m.group(1).replace(",", "")) * 100)
    return out


def compare(ours_path, ledger_path, hledger_path, prior_path):
    with open(ours_path) as f:
        entries = json.load(f)["data"]["data"]
    ours = {e["acCode"]: round(e["cf"] * 100) for e in entries}
    types = {e["acCode"]: e["acType"] for e in entries}
    led, hled, prior = read_balances(ledger_path), read_balances(hledger_path), read_balances(prior_path)
    # Income and expense of earlier years sit in retained earnings in our
    # books, while ledger and hledger keep them on their accounts.
    carried = sum(v for a, v in prior.items() if types.get(a, "I") in "IE")
    expected = {}
    for a in set(led) | set(ours) | {RETAINED}:
        v = led.get(a, 0)
        if types.get(a) in ("I", "E"):
            v -= prior.get(a, 0)
        if a == RETAINED:
            v += carried
        expected[a] = v
    bad = []
    for a in sorted(set(led) | set(hled) | set(ours)):
        if led.get(a, 0) != hled.get(a, 0):
            bad.append("a%s ledger %s hledger %s" % (a, led.get(a, 0), hled.get(a, 0)))
        if ours.get(a, 0) != expected.get(a, 0):
            bad.append("a%s ours %s expected %s" % (a, ours.get(a, 0), expected.get(a, 0)))
    print("accounts compared %d, ours %d, ledger %d, hledger %d, trial balance sum %d"
          % (len(set(led) | set(hled) | set(ours)), len(ours), len(led), len(hled), sum(ours.values())))
    if bad or not led:
        print("MISMATCH (%d):" % len(bad))
        for b in bad[:20]:
            print("  " + b)
        sys.exit(1)
    print("agree: yes")


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    {"login": login, "gldata": gldata, "add": add, "compare": compare}[cmd](*args)


if __name__ == "__main__":
    main()
