#!/usr/bin/python3
"""HTTP side of the listing benchmark, and the running-balance comparison.

  listing.py gllist PORT TOKEN ENV OUT          one "/api/gllist" over every
                                                account; prints the seconds,
                                                keeps the answer in OUT
  listing.py activity PORT TOKEN ENV OUT        one "/api/downloadactvtyrpt"
                                                over every account; prints the
                                                seconds, keeps the workbook
  listing.py compare OURS WORKBOOK LEDGER_CSV HLEDGER_CSV N
                                                checks that the four agree on
                                                the final running balance of
                                                N sampled accounts
"""
import csv
import http.client
import json
import random
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def connect(port):
    return http.client.HTTPConnection("127.0.0.1", int(port), timeout=3600)


def gllist(port, token, env, out):
    conn = connect(port)
    body = json.dumps({"env": env, "toDate": "2024-12-31"})
    start = time.perf_counter()
    conn.request("POST", "/api/gllist", body,
                 {"Content-Type": "application/json", "Authorization": "Bearer " + token})
    resp = conn.getresponse()
    data = resp.read()
    elapsed = time.perf_counter() - start
    if resp.status != 200:
        sys.exit("gllist failed: %s %s" % (resp.status, data[:300]))
    with open(out, "wb") as f:
        f.write(data)
    print("%.3f %d" % (elapsed, len(data)))


def activity(port, token, env, out):
    conn = connect(port)
    query = urllib.parse.urlencode({"token": token, "env": env, "to": "2024-12-31"})
    start = time.perf_counter()
    conn.request("GET", "/api/downloadactvtyrpt?" + query)
    resp = conn.getresponse()
    data = resp.read()
    elapsed = time.perf_counter() - start
    if resp.status != 200:
        sys.exit("activity report failed: %s %s" % (resp.status, data[:300]))
    with open(out, "wb") as f:
        f.write(data)
    print("%.3f %d" % (elapsed, len(data)))


def cents(text):
    return round(float(text.replace(",", "").replace("USD", "").strip() or 0) * 100)


def sums_by_account(path, account_col, amount_col, header):
    out = {}
    with open(path, newline="") as f:
        rows = csv.reader(f)
        if header:
            next(rows, None)
        for row in rows:
            account = row[account_col]
            if account.startswith("a"):
                out[account[1:]] = out.get(account[1:], 0) + cents(row[amount_col])
    return out


def workbook_running(path):
    """Account code -> last running balance of the activity report, in cents
    (single currency: account code in column D of the "Beginning Balance"
    rows, running balance in column I of the entry rows)."""
    out, account = {}, None
    with zipfile.ZipFile(path) as z, z.open("xl/worksheets/sheet1.xml") as f:
        for _, el in ET.iterparse(f):
            if el.tag != NS + "row":
                continue
            cells = {}
            for c in el:
                ref = c.get("r")
                col = ref.rstrip("0123456789")
                t = c.find(NS + "is/" + NS + "t")
                v = c.find(NS + "v")
                cells[col] = t.text if t is not None else (v.text if v is not None else "")
            if cells.get("F") == "Beginning Balance":
                account = cells.get("D")
            elif cells.get("A") and account:
                out[account] = cents(cells.get("I", "0"))
            el.clear()
    return out


def compare(ours_path, workbook_path, ledger_path, hledger_path, samples):
    with open(ours_path) as f:
        accounts = json.load(f)["data"]["data"]
    ours = {}
    for a in accounts:
        for section in a["journals"].values():
            if section["entries"]:
                ours[a["acCode"]] = round(section["entries"][-1]["running"] * 100)
    # ledger csv: date, code, payee, account, commodity, amount, status, note.
    led = sums_by_account(ledger_path, 3, 5, False)
    # hledger register -O csv: txnidx, date, code, description, account, amount, total.
    hled = sums_by_account(hledger_path, 4, 5, True)
    book = workbook_running(workbook_path)
    picked = random.Random(7).sample(sorted(ours), min(int(samples), len(ours)))
    bad = [a for a in picked if not (ours[a] == book.get(a) == led.get(a) == hled.get(a))]
    print("accounts sampled %d of %d; final running balances agree: %s"
          % (len(picked), len(ours), "yes" if not bad else "NO"))
    for a in bad[:10]:
        print("  a%s listing %s workbook %s ledger %s hledger %s"
              % (a, ours[a], book.get(a), led.get(a), hled.get(a)))
    if bad:
        sys.exit(1)


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    {"gllist": gllist, "activity": activity, "compare": compare}[cmd](*args)


if __name__ == "__main__":
    main()
