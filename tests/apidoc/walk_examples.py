#!/usr/bin/python3
"""Walks every example of the API description against a fresh server.

Starts the server program in a new directory on a free loopback port, reads
"/api/openapi.json" from it (which must equal the description in the source
tree), then sends each operation's example request in the order of the
operations' "x-step" numbers: log in, add a company, accounts, a voucher, ...
Each answer must have the documented status and content type, and a JSON
answer must validate against the documented schema (a field renamed, added
or of another type fails). The documented example answers and requests are
validated against their schemas too.

  walk_examples.py --binary build/corvane --description src/api/openapi.json
                   [--readme README.md] [--refresh]

--refresh writes the live answers into the description file as its example
answers (the description's own shortened example stays), for after a
deliberate change of the answers; review the difference before committing.
"""
import argparse
import base64
import http.client
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

import jsonschema

ADMIN = {"userId": "admin", "password": "tulvo"}


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return self.headers.get(name.lower(), "")

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class Server:
    def __init__(self, binary, prefix):
        self.work = work = tempfile.mkdtemp(prefix=prefix)
        self.port = free_port()
        with open(os.path.join(work, "config.json"), "w") as f:
            json.dump({"mode": "service", "port": self.port, "binding": "127.0.0.1"}, f)
        self.log = open(os.path.join(work, "corvane.log"), "wb")
        self.proc = subprocess.Popen([binary], cwd=work, stdout=self.log, stderr=self.log)
        deadline = time.time() + 120
        while time.time() < deadline:
            if self.proc.poll() is not None:
                sys.exit("the server ended at its start:\n" + self.output())
            try:
                if self.send("GET", "/api/ping").status == 200:
                    return
            except OSError:
                time.sleep(0.05)
        sys.exit("the server did not answer within 120 s")

    def send(self, method, target, body=b"", headers=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        c.request(method, target, body, headers or {})
        r = c.getresponse()
        answer = Answer(r.status, {k.lower(): v for k, v in r.getheaders()}, r.read())
        c.close()
        return answer

    def output(self):
        self.log.flush()
        with open(os.path.join(self.work, "corvane.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self, failures):
        """Stops the server; when something failed its folder is kept and its
        output reported, otherwise the folder goes."""
        self.proc.terminate()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if failures:
            failures.append("server output (folder %s kept):\n%s" % (self.work, self.output()[-3000:]))
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def operations(doc):
    """(step, path, method, operation) in step order."""
    ops = []
    for path, item in doc["paths"].items():
        for method, op in item.items():
            if method in ("get", "post"):
                ops.append((op["x-step"], path, method, op))
    ops.sort(key=lambda o: o[0])
    return ops


def example_names(op):
    """The names of an operation's examples (a body may have several)."""
    for content in op.get("requestBody", {}).get("content", {}).values():
        return list(content["examples"])
    return ["default"]


def pointer(value, ptr):
    for part in ptr.strip("/").split("/"):
        value = value[int(part)] if isinstance(value, list) else value[part]
    return value


class Walk:
    def __init__(self, server, doc):
        self.server, self.doc = server, doc
        self.resolver = jsonschema.RefResolver.from_schema(doc)
        self.answers = {}  # "METHOD path" -> decoded JSON answer or bytes
        self.token = ""
        self.failures = []

    def validate(self, what, instance, schema):
        v = jsonschema.Draft202012Validator(schema, resolver=self.resolver)
        errors = sorted(v.iter_errors(instance), key=lambda e: list(e.absolute_path))
        for e in errors[:5]:
            where = "/".join(str(p) for p in e.absolute_path)
            self.failures.append("%s: at /%s: %s" % (what, where, e.message[:300]))
        return not errors

    def live(self, source):
        """The value an example takes from an earlier answer."""
        return pointer(self.answers[source["operation"]], source["pointer"])

    def request(self, path, method, op, name):
        query, headers, body = {}, {}, b""
        for p in op.get("parameters", []):
            p = self.deref(p)
            if "example" not in p:
                continue
            value = self.live(p["x-example-from"]) if "x-example-from" in p else p["example"]
            if p["in"] == "query":
                query[p["name"]] = value
            elif p["in"] == "header":
                headers[p["name"]] = value
        if op.get("security", self.doc.get("security")):
            headers["Authorization"] = "Bearer " + self.token
        rb = op.get("requestBody")
        if rb:
            (media, content), = rb["content"].items()
            example = json.loads(json.dumps(content["examples"][name]["value"]))
            for member, source in content.get("x-example-from", {}).items():
                live = self.live(source)
                example[member] = str(live) if isinstance(example[member], str) else live
            if "schema" in content and media != "multipart/form-data":
                self.validate("%s %s: documented request" % (method.upper(), path), example, content["schema"])
            if media == "application/json":
                body = json.dumps(example).encode()
            elif media == "application/x-www-form-urlencoded":
                body = urllib.parse.urlencode(example).encode()
            else:
                body, media = self.multipart(example, content.get("x-upload-from"))
            headers["Content-Type"] = media
        target = "/api" + path + ("?" + urllib.parse.urlencode(query) if query else "")
        return target, body, headers

    def multipart(self, example, upload_from):
        boundary = "corvaneexample"
        out = b""
        for name, part in example.items():
            out += b"--" + boundary.encode() + b"\r\n"
            if isinstance(part, dict):
                data = self.answers[upload_from] if upload_from else part["content"].encode()
                out += ('Content-Disposition: form-data; name="%s"; filename="%s"\r\n' % (name, part["fileName"])).encode()
                out += ("Content-Type: %s\r\n\r\n" % part.get("mimeType", "application/octet-stream")).encode()
                out += data + b"\r\n"
            else:
                out += ('Content-Disposition: form-data; name="%s"\r\n\r\n' % name).encode()
                out += str(part).encode() + b"\r\n"
        out += b"--" + boundary.encode() + b"--\r\n"
        return out, "multipart/form-data; boundary=" + boundary

    def deref(self, obj):
        while "$ref" in obj:
            obj = pointer(self.doc, obj["$ref"][1:])
        return obj

    def check(self, path, method, op, name, answer):
        what = "%s %s (example %s)" % (method.upper(), path, name)
        if answer.status != 200:
            self.failures.append("%s: status %d, not 200: %s" % (what, answer.status, answer.body[:300]))
            return None
        response = self.deref(op["responses"]["200"])
        (media, content), = response["content"].items()
        got = answer.header("Content-Type").split(";")[0]
        if got != media:
            self.failures.append("%s: Content-Type %r, documented %r" % (what, got, media))
        if media != "application/json":
            if not answer.body:
                self.failures.append("%s: an empty file" % what)
            return answer.body
        value = answer.json()
        self.validate(what + ": answer", value, content["schema"])
        documented = content.get("examples", {}).get(name)
        if documented is None:
            self.failures.append("%s: no documented answer" % what)
        else:
            self.validate(what + ": documented answer", documented["value"], content["schema"])
        return value

    def wait_for_tasks(self):
        """Background work started by a step ends before the next step."""
        deadline = time.time() + 300
        while time.time() < deadline:
            a = self.server.send("POST", "/api/tasklist", b"", {"Authorization": "Bearer " + self.token})
            if a.status != 200 or all(t["status"] != 0 for t in a.json()["data"]):
                return
            time.sleep(0.1)
        self.failures.append("background tasks still running after 300 s")

    def run(self):
        for step, path, method, op in operations(self.doc):
            for name in example_names(op):
                try:
                    target, body, headers = self.request(path, method, op, name)
                except (KeyError, IndexError, TypeError) as e:
                    self.failures.append("%s %s (example %s): no request without an earlier answer (%r)" %
                                         (method.upper(), path, name, e))
                    continue
                answer = self.server.send(method.upper(), target, body, headers)
                value = self.check(path, method, op, name, answer)
                key = "%s %s" % (method.upper(), path)
                self.answers[key] = self.answers[key + "#" + name] = value
                if path == "/login" and isinstance(value, dict) and value.get("ok"):
                    self.token = value["token"]
                if self.token:
                    self.wait_for_tasks()

    def check_rights(self):
        """Every operation that names a right refuses a user who lacks them
        all; every other operation that takes a token serves that user."""
        everything = ["users", "env", "db", "tx", "report", "import", "backup", "restore", "clearData"]
        admin = {"Authorization": "Bearer " + self.token, "Content-Type": "application/json"}
        self.server.send("POST", "/api/useradd", json.dumps({"userId": "norights", "password": "no-rights-here",
                                                              "access": {k: "N" for k in everything}}).encode(), admin)
        login = self.server.send("POST", "/api/login", json.dumps({"userId": "norights", "password": "no-rights-here"}).encode())
        token = login.json().get("token", "")
        denied = {"subSystem": "API", "subCode": 7, "description": "Access denied"}
        for step, path, method, op in operations(self.doc):
            if op.get("security", self.doc.get("security")) == [] or path == "/reload":
                continue
            # The examples that name another user's record need the right
            # an operation asks for others.
            right = op.get("x-right") or op.get("x-right-for-others", "")
            if right and right not in everything:
                self.failures.append("%s %s: unknown right %r" % (method.upper(), path, right))
            self.token, saved = token, self.token
            target, body, headers = self.request(path, method, op, example_names(op)[0])
            self.token = saved
            a = self.server.send(method.upper(), target, body, headers)
            refused = a.status == 400 and a.body.startswith(b"{") and a.json() == denied
            if refused != bool(right):
                self.failures.append("%s %s: documented right %r, a user without rights got %d %s" %
                                     (method.upper(), path, right, a.status, a.body[:200]))


# Members of an answer that differ from run to run.
VOLATILE = {"now", "token", "luDate", "startTime", "endTime", "id"}


def masked(value):
    if isinstance(value, dict):
        return {k: "..." if k in VOLATILE else masked(v) for k, v in value.items()}
    if isinstance(value, list):
        return [masked(v) for v in value]
    return value


def readme_commands(path):
    """(curl arguments, answer text) of the README's "Using the API" section."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Using the API\n", 1)[1].split("\n## ", 1)[0]
    commands, current = [], None
    for line in section.splitlines():
        if line.startswith("    $ curl "):
            current = [line[6:], ""]
            commands.append(current)
        elif line.startswith("    $ "):
            current = None
        elif current is not None and line.startswith("    "):
            current[1] += line[4:]
        else:
            current = None
    return commands


def check_readme(binary, readme, doc):
    """Runs the README's quick start on a fresh server: each answer must be
    the one printed there (volatile members aside), and each request one of
    the documented examples."""
    failures = []
    server = Server(binary, "corvane-readme-")
    token, env = "", ""
    try:
        for command, printed in readme_commands(readme):
            command = command.replace("$TOKEN", token).replace("$ENV", env)
            args = shlex.split(command)[1:]
            url, headers, body = "", {}, None
            i = 0
            while i < len(args):
                if args[i] == "-H":
                    name, value = args[i + 1].split(":", 1)
                    headers[name.strip()] = value.strip()
                    i += 1
                elif args[i] == "-d":
                    body = args[i + 1].replace("PASSWORD", ADMIN["password"])
                    i += 1
                elif args[i].startswith("http"):
                    url = args[i]
                i += 1
            target = "/" + url.split("/", 3)[3]
            path = urllib.parse.urlsplit(target).path[len("/api"):]
            a = server.send("POST" if body is not None else "GET", target, (body or "").encode(), headers)
            if body is not None:
                examples = [e["value"] for c in doc["paths"][path]["post"]["requestBody"]["content"].values()
                            for e in c["examples"].values()]
                sent = json.loads(body)
                if path == "/login":
                    sent["password"] = ADMIN["password"]
                if sent not in examples:
                    failures.append("README: the request to %s is none of its documented examples" % path)
            try:
                got = a.json()
            except ValueError:
                failures.append("README: %s answered %d %r" % (path, a.status, a.body[:200]))
                continue
            if masked(got) != masked(json.loads(printed)):
                failures.append("README: %s answered\n  %s\nnot as printed\n  %s" % (path, json.dumps(got), printed))
            if path == "/login":
                token = got.get("token", "")
            if path == "/environmentadd":
                env = got.get("data", {}).get("envId", "")
    finally:
        server.close(failures)
    return failures


def refresh(kept, answers, path):
    """Puts the live JSON answers into the description as its examples."""
    for step, p, method, op in operations(kept):
        if p == "/openapi.json":
            continue
        for status, response in op["responses"].items():
            content = response.get("content", {}).get("application/json")
            if status == "200" and content is not None:
                for name in example_names(op):
                    content.setdefault("examples", {})[name] = {"value": answers["%s %s#%s" % (method.upper(), p, name)]}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(kept, f, indent=1, ensure_ascii=False)
        f.write("\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--description", required=True)
    ap.add_argument("--readme")
    ap.add_argument("--refresh", action="store_true")
    args = ap.parse_args()
    with open(args.description, encoding="utf-8") as f:
        kept = json.load(f)
    server = Server(os.path.abspath(args.binary), "corvane-apidoc-")
    failures = []
    try:
        served = server.send("GET", "/api/openapi.json")
        if served.status != 200 or served.header("Access-Control-Allow-Origin") != "*":
            failures.append("/api/openapi.json: status %d, CORS origin %r" %
                            (served.status, served.header("Access-Control-Allow-Origin")))
        doc = served.json()
        if doc.get("servers") != [{"url": "/api"}] or {**doc, "servers": kept.get("servers")} != kept:
            failures.append("the served description differs from %s" % args.description)
        walk = Walk(server, doc)
        walk.run()
        walk.check_rights()
        failures += walk.failures
        if args.refresh:
            refresh(kept, walk.answers, args.description)
    finally:
        server.close(failures)
    if args.readme:
        failures += check_readme(os.path.abspath(args.binary), args.readme, kept)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("%d documented examples answered as described" % sum("#" in k for k in walk.answers))


if __name__ == "__main__":
    main()
