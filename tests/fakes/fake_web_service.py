#!/usr/bin/env python3
"""A local fake of the maker's web service: plain HTTP/1.1 on 127.0.0.1.

It records every request (method, path, query, headers, body) and answers
from scripted replies. The program's API base address is the fake's address
followed by "/api", so point the program at it with
QUORVEL_BASE_URL=http://127.0.0.1:<port>.

How to start it:
  * in Python (pytest, e2e drivers): put tests/fakes on sys.path, then
        with FakeWebService() as fake:
            fake.reply("GET", "/api/v1/plugins", json=[...])
            ... start the program with QUORVEL_BASE_URL=fake.url ...
            fake.requests()
  * as a process: /usr/bin/python3 tests/fakes/fake_web_service.py [--port N]
    prints "PORT <n>" as its first line and serves until killed (with
    --exit-on-stdin-eof also when its standard input closes).
  * around a command: run_with_fake_service.py CMD... (same folder).

Control over HTTP, for tests in other languages (JSON bodies):
  POST /__fake__/replies   add a reply rule (fields as FakeWebService.reply)
  GET  /__fake__/requests  the recorded requests, oldest first
  POST /__fake__/reset     forget every rule and record
"""
import argparse
import base64
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

CONTROL_PREFIX = "/__fake__/"


class _State:
    def __init__(self):
        self.lock = threading.Lock()
        self.rules = []
        self.records = []

    def add_rule(self, rule):
        rule = dict(rule)
        rule.setdefault("method", "*")
        rule.setdefault("status", 200)
        if "path" not in rule:
            raise ValueError("a reply rule needs a path")
        with self.lock:
            self.rules.append(rule)

    def take_rule(self, method, path):
        with self.lock:
            # The newest matching rule wins, so a test can override a default.
            for rule in reversed(self.rules):
                if rule["method"] not in ("*", method):
                    continue
                pattern = rule["path"]
                if pattern.endswith("*"):
                    if not path.startswith(pattern[:-1]):
                        continue
                elif pattern != path:
                    continue
                times = rule.get("times")
                if times is not None:
                    if times <= 0:
                        continue
                    rule["times"] = times - 1
                return dict(rule)
        return None

    def reset(self):
        with self.lock:
            self.rules.clear()
            self.records.clear()


def _rule_body(rule):
    if "json" in rule:
        return json.dumps(rule["json"]).encode("utf-8")
    if "body_b64" in rule:
        return base64.b64decode(rule["body_b64"])
    body = rule.get("body", "")
    return body.encode("utf-8") if isinstance(body, str) else bytes(body)


def _rule_headers(rule):
    headers = rule.get("headers") or []
    if isinstance(headers, dict):
        headers = list(headers.items())
    return [(str(k), str(v)) for k, v in headers]


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeWebService/1"

    def log_message(self, *args):
        pass

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length:
            return self.rfile.read(int(length))
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def _send_json(self, status, value):
        data = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _control(self, path, body):
        state = self.server.state
        name = path[len(CONTROL_PREFIX):]
        try:
            if name == "replies" and self.command == "POST":
                state.add_rule(json.loads(body or b"{}"))
                return self._send_json(200, {"ok": True})
            if name == "requests" and self.command == "GET":
                with state.lock:
                    records = list(state.records)
                return self._send_json(200, records)
            if name == "reset" and self.command == "POST":
                state.reset()
                return self._send_json(200, {"ok": True})
        except (ValueError, TypeError) as error:
            return self._send_json(400, {"error": str(error)})
        return self._send_json(404, {"error": "unknown control request"})

    def _handle(self):
        parts = urlsplit(self.path)
        body = self._read_body()
        if parts.path.startswith(CONTROL_PREFIX):
            return self._control(parts.path, body)
        state = self.server.state
        record = {
            "method": self.command,
            "path": parts.path,
            "query": parts.query,
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(body).decode("ascii"),
            # The same client port on two requests means a reused connection.
            "client_port": self.client_address[1],
        }
        with state.lock:
            state.records.append(record)
        rule = state.take_rule(self.command, parts.path)
        if rule is None:
            return self._send_json(404, {"detail": "Not Found"})
        self._answer(rule, record)

    def _send_generated(self, size, record):
        """`size` zero bytes in pieces, never held whole; how many went out is
        recorded as "sent_bytes" once the client stops reading or all are sent."""
        piece = bytes(1 << 16)
        sent = 0
        try:
            while sent < size:
                n = min(len(piece), size - sent)
                self.wfile.write(piece[:n])
                sent += n
        finally:
            with self.server.state.lock:
                record["sent_bytes"] = sent

    def _answer(self, rule, record):
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        generated = rule.get("body_size")
        data = b"" if generated is not None else _rule_body(rule)
        try:
            self.send_response(int(rule["status"]), rule.get("reason"))
            headers = _rule_headers(rule)
            names = {k.lower() for k, _ in headers}
            if "json" in rule and "content-type" not in names:
                self.send_header("Content-Type", "application/json")
            for key, value in headers:
                self.send_header(key, value)
            if rule.get("no_length"):
                # The end of the body is the end of the connection.
                self.send_header("Connection", "close")
                self.close_connection = True
            elif "content-length" not in names:
                self.send_header("Content-Length", str(len(data) if generated is None else int(generated)))
            self.end_headers()
            if generated is not None:
                self._send_generated(int(generated), record)
                self.close_connection = True
                return
            stall_after = rule.get("stall_after")
            if stall_after is not None:
                self.wfile.write(data[: int(stall_after)])
                self.wfile.flush()
                time.sleep(float(rule.get("stall", 30)))
                self.close_connection = True
                return
            self.wfile.write(data)
            if rule.get("close"):
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _handle


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False  # a stalled reply must not hold up stop()


class FakeWebService:
    """The fake, served from a thread of the calling process."""

    def __init__(self, port=0):
        self._server = _Server(("127.0.0.1", port), _Handler)
        self._server.state = _State()
        self._thread = None

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def reply(self, method, path, status=200, **fields):
        """Scripts a reply. `path` is exact, or a prefix ending in "*".
        Fields: json (a value sent as JSON), body (text), body_b64, reason,
        headers (dict or list of pairs), times (how often; default always),
        delay (seconds before the status line), stall_after (send that many
        body bytes, then wait `stall` seconds and close), no_length (no
        Content-Length; the connection closes after the body), close (close
        the connection after the reply, even when it is shorter than its
        Content-Length says), body_size (that many zero bytes as the body,
        made piece by piece; the request's record gets "sent_bytes")."""
        rule = dict(fields, method=method, path=path, status=status)
        self._server.state.add_rule(rule)

    def requests(self):
        with self._server.state.lock:
            return list(self._server.state.records)

    def reset(self):
        self._server.state.reset()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    args = parser.parse_args()
    fake = FakeWebService(args.port)
    print("PORT %d" % fake.port, flush=True)
    if args.exit_on_stdin_eof:
        fake.start()
        sys.stdin.read()
        fake.stop()
    else:
        fake._server.serve_forever()


if __name__ == "__main__":
    main()
