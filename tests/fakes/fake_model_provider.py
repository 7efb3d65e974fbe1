#!/usr/bin/env python3
"""A local fake of the three model services: plain HTTP/1.1 on 127.0.0.1.

It speaks each service's own request and reply JSON at its own path:
  Anthropic  POST /v1/messages                           (x-api-key)
  Google     POST /v1beta/models/<model>:generateContent (x-goog-api-key)
  OpenAI     POST /v1/chat/completions                   (Authorization: Bearer)
checks every request against the service's rules (fields, the key header,
tool calls paired with their results) and answers a malformed one with the
service's own 400 error, records every request (method, path, query,
headers, body, problems found) and answers from scripted replies.

Point a program at it with the base addresses <url> (Anthropic, Google) and
<url>/v1 (OpenAI). How to start it:
  * in Python: put tests/fakes on sys.path, then
        with FakeModelProvider() as fake:
            fake.script("openai", [{"text": "hi"}])
  * as a process: fake_model_provider.py [--port N] prints "PORT <n>" first
  * around a command: run_with_fake_model_provider.py CMD... (same folder),
    which sets QUORVEL_FAKE_MODEL_URL.

A scripted reply is one of
  {"text": "...", "calls": [{"name": ..., "arguments": {...}} |
                            {"name": ..., "raw_arguments": "text"}]}
      rendered in the service's reply form (ids made by the fake)
  {"status": 401|429|500..., "message": "..."}   the service's error form
  {"json": {...}} or {"body": "raw text"}         sent as given
and may add "delay" (seconds before answering) and "pad" (that many bytes of
filler in the reply). Without a script, a service answers the text "ok".

Control over HTTP (JSON bodies):
  POST /__fake__/script    {"service": s, "replies": [...]} (appended)
  POST /__fake__/key       {"key": k}: requests with another key get 401
  GET  /__fake__/requests  the recorded requests, oldest first
  POST /__fake__/reset     forget scripts, key and records
"""
import argparse
import json
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

CONTROL_PREFIX = "/__fake__/"
SERVICES = ("anthropic", "google", "openai")
GOOGLE_PATH = re.compile(r"^/v1beta/models/([^/:]+):generateContent$")


# ---- request rules, per service ------------------------------------------------

def _anthropic_problems(headers, body):
    problems = []
    if not headers.get("x-api-key"):
        problems.append("no x-api-key header")
    if not headers.get("anthropic-version"):
        problems.append("no anthropic-version header")
    for field, kind in (("model", str), ("max_tokens", int), ("messages", list)):
        if not isinstance(body.get(field), kind):
            problems.append(f"{field}: missing or of the wrong type")
    for i, tool in enumerate(body.get("tools", [])):
        if set(tool) != {"name", "description", "input_schema"} or tool["input_schema"].get("type") != "object":
            problems.append(f"tools.{i}: not a tool definition")
    messages = body.get("messages") or []
    if not messages:
        problems.append("messages: at least one message is required")
    elif messages[0].get("role") != "user":
        problems.append("messages.0: the first message must use the user role")
    previous_calls = set()
    for i, message in enumerate(messages):
        role, content = message.get("role"), message.get("content")
        if role not in ("user", "assistant") or set(message) != {"role", "content"}:
            problems.append(f"messages.{i}: role and content only, role user or assistant")
            continue
        blocks = [{"type": "text", "text": content}] if isinstance(content, str) else content
        if not isinstance(blocks, list) or not blocks:
            problems.append(f"messages.{i}: content must be a text or a non-empty list")
            continue
        calls = set()
        answered = set()
        for j, block in enumerate(blocks):
            kind = block.get("type") if isinstance(block, dict) else None
            if kind == "text":
                if not isinstance(block.get("text"), str) or (not block["text"] and not isinstance(content, str)):
                    problems.append(f"messages.{i}.content.{j}: text content blocks must be non-empty")
            elif kind == "tool_use" and role == "assistant":
                if block.get("id") in calls:
                    problems.append(f"messages.{i}.content.{j}: tool_use ids must be unique")
                calls.add(block.get("id"))
                if not isinstance(block.get("input"), dict) or not isinstance(block.get("name"), str):
                    problems.append(f"messages.{i}.content.{j}: tool_use needs a name and an input object")
            elif kind == "tool_result" and role == "user":
                if block.get("tool_use_id") not in previous_calls:
                    problems.append(f"messages.{i}.content.{j}: unexpected tool_use_id found in tool_result blocks: "
                                    f"{block.get('tool_use_id')}. Each tool_result block must have a corresponding "
                                    "tool_use block in the previous message.")
                answered.add(block.get("tool_use_id"))
            else:
                problems.append(f"messages.{i}.content.{j}: unexpected block {kind!r}")
        missing = previous_calls - answered
        if missing:
            problems.append(f"messages.{i}: tool_use ids were found without tool_result blocks immediately after: "
                            + ", ".join(sorted(map(str, missing))))
        previous_calls = calls
    if previous_calls:
        problems.append("messages: the last assistant tool_use blocks have no tool_result blocks")
    return problems


def _google_problems(headers, query, body):
    problems = []
    if not headers.get("x-goog-api-key"):
        problems.append("no x-goog-api-key header")
    if "key" in query:
        problems.append("the API key was sent in the address")
    tools = body.get("tools", [])
    for i, tool in enumerate(tools):
        for j, declaration in enumerate(tool.get("functionDeclarations", [])):
            params = declaration.get("parameters")
            if not isinstance(declaration.get("name"), str):
                problems.append(f"tools[{i}].function_declarations[{j}].name: required")
            if params is not None and params.get("type") == "object" and not params.get("properties"):
                problems.append(f"tools[{i}].function_declarations[{j}].parameters.properties: "
                                "should be non-empty for OBJECT type")
    contents = body.get("contents")
    if not isinstance(contents, list) or not contents:
        return problems + ["contents is not specified"]
    if contents[0].get("role") != "user":
        problems.append("contents[0]: the first turn must come from the user")
    previous_calls = []
    for i, entry in enumerate(contents):
        role, parts = entry.get("role"), entry.get("parts")
        if role not in ("user", "model") or not isinstance(parts, list) or not parts:
            problems.append(f"contents[{i}]: role user or model and at least one part")
            continue
        calls, responses = [], []
        for j, part in enumerate(parts):
            kinds = [k for k in ("text", "functionCall", "functionResponse") if k in part]
            if len(kinds) != 1:
                problems.append(f"contents[{i}].parts[{j}]: exactly one of text, functionCall, functionResponse")
                continue
            if kinds[0] == "functionCall":
                if role != "model":
                    problems.append(f"contents[{i}].parts[{j}]: a function call in a user turn")
                calls.append(part["functionCall"].get("name"))
            elif kinds[0] == "functionResponse":
                response = part["functionResponse"]
                if role != "user" or not isinstance(response.get("response"), dict):
                    problems.append(f"contents[{i}].parts[{j}]: a function response is a user part with an object")
                responses.append(response.get("name"))
        if sorted(map(str, responses)) != sorted(map(str, previous_calls)):
            problems.append(f"contents[{i}]: the number of function response parts must equal the number of "
                            "function call parts of the function call turn")
        previous_calls = calls
    if previous_calls:
        problems.append("contents: the last function call turn has no function response turn")
    return problems


def _openai_problems(headers, body):
    problems = []
    if not headers.get("authorization", "").startswith("Bearer "):
        problems.append("no Authorization: Bearer header")
    if not isinstance(body.get("model"), str):
        problems.append("model: required")
    if "tools" in body and not body["tools"]:
        problems.append("tools: [] is too short")
    if "parallel_tool_calls" in body and not body.get("tools"):
        problems.append("parallel_tool_calls is only allowed when 'tools' are specified")
    messages = body.get("messages")
    if not isinstance(messages, list) or not messages:
        return problems + ["messages: required"]
    open_calls = set()
    for i, message in enumerate(messages):
        role = message.get("role")
        if role == "tool":
            if message.get("tool_call_id") not in open_calls:
                problems.append(f"messages.[{i}].role: messages with role 'tool' must be a response to a preceeding "
                                "message with 'tool_calls'.")
            open_calls.discard(message.get("tool_call_id"))
            if not isinstance(message.get("content"), str):
                problems.append(f"messages.[{i}].content: a text")
            continue
        if open_calls:
            problems.append("An assistant message with 'tool_calls' must be followed by tool messages responding to "
                            "each 'tool_call_id'. The following tool_call_ids did not have response messages: "
                            + ", ".join(sorted(open_calls)))
            open_calls = set()
        if role not in ("system", "user", "assistant"):
            problems.append(f"messages.[{i}].role: unknown role {role!r}")
        elif role == "assistant":
            for call in message.get("tool_calls", []):
                try:
                    json.loads(call["function"]["arguments"])
                except (KeyError, TypeError, ValueError):
                    problems.append(f"messages.[{i}].tool_calls: arguments must be JSON text")
                open_calls.add(call.get("id"))
            if message.get("content") is None and not message.get("tool_calls"):
                problems.append(f"messages.[{i}]: content or tool_calls required")
        elif not isinstance(message.get("content"), str):
            problems.append(f"messages.[{i}].content: a text")
    if open_calls:
        problems.append("the last assistant tool_calls have no tool messages")
    return problems


# ---- replies, per service -------------------------------------------------------

_ERROR_TYPES = {401: ("authentication_error", "UNAUTHENTICATED"), 403: ("permission_error", "PERMISSION_DENIED"),
                429: ("rate_limit_error", "RESOURCE_EXHAUSTED"), 400: ("invalid_request_error", "INVALID_ARGUMENT")}


def _error_body(service, status, message):
    kind, google_status = _ERROR_TYPES.get(status, ("api_error", "INTERNAL"))
    if service == "anthropic":
        return {"type": "error", "error": {"type": kind, "message": message}}
    if service == "google":
        return {"error": {"code": status, "message": message, "status": google_status}}
    return {"error": {"message": message, "type": kind, "param": None, "code": None}}


def _reply_body(service, reply, number):
    text, calls = reply.get("text", ""), reply.get("calls", [])
    if service == "anthropic":
        content = [{"type": "text", "text": text}] if text else []
        for k, call in enumerate(calls):
            content.append({"type": "tool_use", "id": f"toolu_{number:03d}_{k}", "name": call["name"],
                            "input": call.get("arguments", {})})
        return {"id": f"msg_{number:03d}", "type": "message", "role": "assistant", "model": "fake", "content": content,
                "stop_reason": "tool_use" if calls else "end_turn", "stop_sequence": None,
                "usage": {"input_tokens": 1, "output_tokens": 1}}
    if service == "google":
        parts = [{"text": text}] if text else []
        parts += [{"functionCall": {"name": c["name"], "args": c.get("arguments", {})}} for c in calls]
        return {"candidates": [{"content": {"role": "model", "parts": parts}, "finishReason": "STOP", "index": 0}],
                "usageMetadata": {"promptTokenCount": 1, "candidatesTokenCount": 1}, "modelVersion": "fake"}
    message = {"role": "assistant", "content": text or None}
    if calls:
        message["tool_calls"] = [
            {"id": f"call_{number:03d}_{k}", "type": "function",
             "function": {"name": c["name"],
                          "arguments": c["raw_arguments"] if "raw_arguments" in c else json.dumps(c.get("arguments", {}))}}
            for k, c in enumerate(calls)]
    return {"id": f"chatcmpl-{number:03d}", "object": "chat.completion", "created": 0, "model": "fake",
            "choices": [{"index": 0, "message": message, "finish_reason": "tool_calls" if calls else "stop"}],
            "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}


class _State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.scripts = {service: [] for service in SERVICES}
        self.key = None
        self.records = []
        self.count = 0


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeModelProvider/1"

    def log_message(self, *args):
        pass

    def _send(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up (a time-out or a cancel under test)

    def do_GET(self):
        if urlsplit(self.path).path == CONTROL_PREFIX + "requests":
            with self.server.state.lock:
                return self._send(200, list(self.server.state.records))
        self._send(404, {"error": {"message": "not found"}})

    def do_POST(self):
        state = self.server.state
        split = urlsplit(self.path)
        raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if split.path.startswith(CONTROL_PREFIX):
            return self._control(split.path[len(CONTROL_PREFIX):], raw)
        headers = {name.lower(): value for name, value in self.headers.items()}
        query = parse_qs(split.query)
        if split.path == "/v1/messages":
            service = "anthropic"
        elif GOOGLE_PATH.match(split.path):
            service = "google"
        elif split.path == "/v1/chat/completions":
            service = "openai"
        else:
            return self._send(404, {"error": {"message": f"no route {split.path}"}})
        try:
            body = json.loads(raw.decode("utf-8"))
            if not isinstance(body, dict):
                raise ValueError("not an object")
        except ValueError:
            body, problems = raw.decode("utf-8", "replace"), ["the body is not a JSON object"]
        else:
            if service == "anthropic":
                problems = _anthropic_problems(headers, body)
            elif service == "google":
                problems = _google_problems(headers, query, body)
            else:
                problems = _openai_problems(headers, body)
        given_key = {"anthropic": headers.get("x-api-key"), "google": headers.get("x-goog-api-key"),
                     "openai": headers.get("authorization", "")[len("Bearer "):]}[service]
        with state.lock:
            state.count += 1
            number = state.count
            state.records.append({"service": service, "method": "POST", "path": split.path, "query": split.query,
                                  "headers": headers, "body": body, "problems": problems})
            wrong_key = state.key is not None and given_key != state.key
            script = state.scripts[service]
            reply = script.pop(0) if script and not problems and not wrong_key else {"text": "ok"}
        if reply.get("delay"):
            time.sleep(reply["delay"])
        if problems:
            return self._send(400, _error_body(service, 400, "; ".join(problems)))
        if wrong_key:
            return self._send(401, _error_body(service, 401, "invalid x-api-key"))
        if "status" in reply:
            return self._send(reply["status"], _error_body(service, reply["status"], reply.get("message", "failed")))
        if "body" in reply:
            return self._send(200, reply["body"].encode("utf-8"), "text/plain")
        document = reply["json"] if "json" in reply else _reply_body(service, reply, number)
        if reply.get("pad"):
            document = dict(document, padding="x" * reply["pad"])
        self._send(200, document)

    def _control(self, command, raw):
        state = self.server.state
        try:
            data = json.loads(raw or b"{}")
            with state.lock:
                if command == "script":
                    state.scripts[data["service"]].extend(data["replies"])
                elif command == "key":
                    state.key = data.get("key")
                elif command == "reset":
                    state.reset()
                else:
                    return self._send(404, {"error": {"message": "unknown control request"}})
        except (ValueError, KeyError, TypeError) as error:
            return self._send(400, {"error": {"message": str(error)}})
        self._send(200, {"ok": True})


class FakeModelProvider:
    def __init__(self, port=0):
        self.server = ThreadingHTTPServer(("127.0.0.1", port), _Handler)
        self.server.daemon_threads = True
        self.server.state = _State()
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def script(self, service, replies):
        with self.server.state.lock:
            self.server.state.scripts[service].extend(replies)

    def requests(self):
        with self.server.state.lock:
            return list(self.server.state.records)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    with FakeModelProvider(args.port) as fake:
        print(f"PORT {fake.port}", flush=True)
        try:
            while True:
                time.sleep(3600)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
