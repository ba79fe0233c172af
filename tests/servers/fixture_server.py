#!/usr/bin/env python3
"""A scripted HTTP/1.1 server for tests: replies are scripted per test, requests are recorded.

Run it as a child process: `python3 fixture_server.py`. It listens on 127.0.0.1, port 0, and
prints its port alone on the first line of stdout; the test stops it with SIGTERM. Plain
standard library, one thread per connection, keep-alive.

Control API (paths starting with /__ are never recorded and never consume a reply):

  POST /__script    body: a JSON list of replies, appended to the queue. Every other request
                    takes the first queued reply whose "path" (if given) equals its path
                    without the query; with none left it gets 500 "fixture: no scripted reply".
  GET  /__requests  the recorded requests, oldest first, as a JSON list of
                    {"method", "path" (with query), "headers" (object, lower-case names),
                     "body" (text, invalid UTF-8 replaced), "connection" (an id per TCP
                     connection, counting from 1)}.
  POST /__signal    body (optional): {"name": "go", "count": 1}. Lets that many "wait" steps
                    of that name go on (a counting semaphore; signals may come first).
  POST /__reset     forgets the queue, the records, the signals and the barrier.

A reply is a JSON object; every key is optional:

  "path":    only a request to this path (query excluded) takes this reply.
  "status":  the status code (200).
  "headers": an object of response headers.
  "delay":   seconds to wait before answering.
  "barrier": N, answer only once N requests holding a barrier reply are open at once (a
             request waits at most 30 s, then gets 504 "fixture: barrier timeout").
  "close":   true: close the connection without any answer.
  "body":    a text sent whole, with Content-Length.
  "chunks":  a list of steps sent with chunked transfer encoding, each flushed at once:
               "text"                  one chunk (UTF-8);
               {"b64": "..."}           one chunk of raw bytes;
               {"pause": seconds}       sleep;
               {"wait": "name"}         wait for a POST /__signal of that name (30 s at most);
               {"stall": true}          send nothing more and keep the connection open until
                                        the client goes away;
               {"close": true}          close the connection mid-body.
             The terminating empty chunk follows the last step.
  With neither "body" nor "chunks" the answer has an empty body.

From Python tests, `FixtureServer` below starts, scripts, reads and stops a server:

    sys.path.insert(0, str(ROOT / "tests" / "servers"))
    from fixture_server import FixtureServer

    with FixtureServer() as server:
        server.script([{"status": 200,
                        "chunks": ["data: {}\\n\\n", {"pause": 0.01}, "data: [DONE]\\n\\n"]}])
        ... call server.url + "/v1/chat/completions" ...
        assert server.requests()[0]["headers"]["authorization"] == "Bearer test"
"""

import base64
import json
import socket
import subprocess
import sys
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WAIT_LIMIT = 30.0


class State:
    def __init__(self):
        self.lock = threading.Condition()
        self.reset()

    def reset(self):
        self.replies = []
        self.requests = []
        self.signals = {}
        self.barrier_open = 0


STATE = State()
CONNECTIONS = [0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with STATE.lock:
            CONNECTIONS[0] += 1
            self.connection_id = CONNECTIONS[0]

    def log_message(self, format, *args):  # quiet: tests read requests through /__requests
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            parts = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send_plain(self, status, text, content_type="text/plain; charset=utf-8"):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def serve(self):
        body = self.read_body()
        path_only = self.path.split("?", 1)[0]
        if path_only.startswith("/__"):
            return self.control(path_only, body)
        with STATE.lock:
            STATE.requests.append({
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "connection": self.connection_id,
            })
            reply = None
            for i, r in enumerate(STATE.replies):
                if r.get("path") in (None, path_only):
                    reply = STATE.replies.pop(i)
                    break
        if reply is None:
            return self.send_plain(500,
                                   f"fixture: no scripted reply for {self.command} {self.path}")
        self.answer(reply)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = serve

    def control(self, path, body):
        if path == "/__script" and self.command == "POST":
            replies = json.loads(body or b"[]")
            if not isinstance(replies, list):
                return self.send_plain(400, "fixture: /__script takes a JSON list")
            with STATE.lock:
                STATE.replies.extend(replies)
            return self.send_plain(200, "{}", "application/json")
        if path == "/__requests":
            with STATE.lock:
                text = json.dumps(STATE.requests)
            return self.send_plain(200, text, "application/json")
        if path == "/__signal" and self.command == "POST":
            spec = json.loads(body) if body else {}
            name = spec.get("name", "go")
            with STATE.lock:
                STATE.signals[name] = STATE.signals.get(name, 0) + int(spec.get("count", 1))
                STATE.lock.notify_all()
            return self.send_plain(200, "{}", "application/json")
        if path == "/__reset" and self.command == "POST":
            with STATE.lock:
                STATE.reset()
                STATE.lock.notify_all()
            return self.send_plain(200, "{}", "application/json")
        return self.send_plain(404, f"fixture: unknown control path {path}")

    def answer(self, reply):
        if reply.get("delay"):
            time.sleep(float(reply["delay"]))
        if reply.get("barrier"):
            needed = int(reply["barrier"])
            with STATE.lock:
                STATE.barrier_open += 1
                STATE.lock.notify_all()
                if not STATE.lock.wait_for(lambda: STATE.barrier_open >= needed, WAIT_LIMIT):
                    STATE.barrier_open -= 1
                    return self.send_plain(504, "fixture: barrier timeout")
        if reply.get("close"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_response(int(reply.get("status", 200)))
        headers = reply.get("headers", {})
        for name, value in headers.items():
            self.send_header(name, str(value))
        chunks = reply.get("chunks")
        if chunks is None:
            data = reply.get("body", "").encode()
            if not any(n.lower() == "content-length" for n in headers):
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            return
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        for step in chunks:
            if isinstance(step, str):
                self.send_chunk(step.encode())
            elif "b64" in step:
                self.send_chunk(base64.b64decode(step["b64"]))
            elif "pause" in step:
                time.sleep(float(step["pause"]))
            elif "wait" in step:
                name = step["wait"]
                with STATE.lock:
                    if not STATE.lock.wait_for(lambda: STATE.signals.get(name, 0) > 0, WAIT_LIMIT):
                        self.close_connection = True
                        return
                    STATE.signals[name] -= 1
            elif step.get("stall"):
                self.close_connection = True
                self.connection.settimeout(None)
                try:
                    while self.connection.recv(65536):
                        pass
                except OSError:
                    pass
                return
            elif step.get("close"):
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def send_chunk(self, data):
        if data:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()


class FixtureServer:
    """The server as a child process, for Python tests (use as a context manager)."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, __file__], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.url = f"http://127.0.0.1:{self.port}"

    def _call(self, method, path, payload=None):
        data = None if payload is None else json.dumps(payload).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=WAIT_LIMIT) as resp:
            return json.loads(resp.read() or b"null")

    def script(self, replies):
        self._call("POST", "/__script", replies)

    def requests(self):
        return self._call("GET", "/__requests")

    def signal(self, name="go", count=1):
        self._call("POST", "/__signal", {"name": name, "count": count})

    def reset(self):
        self._call("POST", "/__reset", {})

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256  # many clients connect at once in concurrency tests

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer is what some tests do on purpose.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
