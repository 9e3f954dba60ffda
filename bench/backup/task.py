#!/usr/bin/python3
"""Starts a backup or restore task over HTTP and waits for its end.

  task.py PORT TOKEN ENV PATH BACKUPNAME SERVER_PID
      POSTs {"env", "backupName"} to /api/PATH, polls /api/tasklist every
      20 ms until the task has ended, and prints "seconds S peak_kb K status
      MESSAGE": the wall time from the request to the end seen, and the
      server's peak resident memory over the task (its high-water mark is
      reset first).
"""
import http.client
import json
import sys
import time


def post(conn, path, body, token):
    conn.request("POST", "/api" + path, json.dumps(body),
                 {"Content-Type": "application/json", "Authorization": "Bearer " + token})
    resp = conn.getresponse()
    return resp.status, resp.read()


def peak_kb(pid):
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    port, token, env, path, name, pid = sys.argv[1:7]
    with open("/proc/%s/clear_refs" % pid, "w") as f:
        f.write("5")  # resets the high-water mark of the resident set
    conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=600)
    start = time.perf_counter()
    status, body = post(conn, "/" + path, {"env": env, "backupName": name}, token)
    if status != 200:
        sys.exit("%s failed: %s %s" % (path, status, body[:300]))
    task = json.loads(body)["data"][0]
    while True:
        status, body = post(conn, "/tasklist", [task["id"]], token)
        record = json.loads(body)["data"][0]
        if record["status"] != 0:
            break
        time.sleep(0.02)
    elapsed = time.perf_counter() - start
    print("seconds %.2f peak_kb %d status %s" % (elapsed, peak_kb(pid), record["message"]))


main()
