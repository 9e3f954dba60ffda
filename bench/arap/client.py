#!/usr/bin/python3
"""HTTP side of the receivables benchmark.

  client.py login PORT                            prints a token for admin
  client.py time PORT TOKEN PATH BODY RUNS OUT    posts BODY (JSON) to /api/PATH
                                                  RUNS times; prints each time,
                                                  the median and the size of
                                                  the answer; keeps it in OUT
"""
import http.client
import json
import statistics
import sys
import time


def post(conn, path, body, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    conn.request("POST", "/api" + path, json.dumps(body), headers)
    resp = conn.getresponse()
    return resp.status, resp.read()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=900)
    if mode == "login":
        status, body = post(conn, "/login", {"userId": "admin", "password": "tulvo"})
        if status != 200:
            sys.exit("login failed: %s %s" % (status, body[:200]))
        print(json.loads(body)["token"])
        return
    token, path, body, runs, out = sys.argv[3], sys.argv[4], json.loads(sys.argv[5]), int(sys.argv[6]), sys.argv[7]
    times = []
    answer = b""
    for _ in range(runs):
        start = time.perf_counter()
        status, answer = post(conn, path, body, token)
        times.append(time.perf_counter() - start)
        if status != 200:
            sys.exit("%s failed: %s %s" % (path, status, answer[:300]))
    with open(out, "wb") as f:
        f.write(answer)
    print("runs " + " ".join("%.3f" % t for t in times))
    print("median %.4f bytes %d" % (statistics.median(times), len(answer)))


main()
