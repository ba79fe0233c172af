"""The LLM transport: stream decoding and the HTTP client, the engine beside the Python stack.

- SSE decoding + payload parsing of a 100 MB chat-completions stream, fed in 16 KiB chunks (CPU
  time):
  the engine's UTF-8 and event decoders with a JSON parse per payload (tool_sse_decode)
  against the `openai` package's own SSE decoder with a JSON parse per event.
- One-shot POST round trips on one keep-alive connection to a local server (tool_http_server):
  the engine's client (tool_http_client) against `httpx`'s sync client, requests per second.
- 100 streamed requests at once to the same server answering after 100 ms: wall time against
  one request's latency.
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOOLS = Path(os.environ.get("KELDRUN_BENCH_TOOLS", "build/bench/bench"))
CHUNK = 16 * 1024
WORDS = ("the graph agent answer token stream model reply ünïcödé 東京 données — résumé "
         "naïve 😀 data channel node edge retrieval").split()


def row(task, size, ours, peer, ratio):
    print(json.dumps({"task": task, "size": size, "ours": ours, "peer": peer, "ratio": ratio}),
          flush=True)


def chat_stream(target_bytes=100_000_000, seed=7):
    """A chat-completions event stream: content deltas, tool-call deltas, a usage event, DONE."""
    rng = random.Random(seed)
    head = ('{"id":"chatcmpl-9xAbCdEf0123456789","object":"chat.completion.chunk",'
            '"created":1718000000,"model":"gpt-4o-mini-2024-07-18",'
            '"system_fingerprint":"fp_0123456789","choices":[{"index":0,"delta":')
    tail = ',"logprobs":null,"finish_reason":null}]}'
    parts = []
    size = 0
    while size < target_bytes:
        if rng.random() < 0.1:
            delta = {"tool_calls": [{"index": 0, "function": {
                "arguments": json.dumps({"q": rng.choice(WORDS)})[: rng.randint(3, 12)]}}]}
        else:
            delta = {"content": " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4)))}
        event = f"data: {head}{json.dumps(delta, ensure_ascii=False)}{tail}\n\n".encode()
        parts.append(event)
        size += len(event)
    parts.append(b'data: {"id":"chatcmpl-9xAbCdEf0123456789","object":"chat.completion.chunk",'
                 b'"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":900000,'
                 b'"total_tokens":900012}}\n\n')
    parts.append(b"data: [DONE]\n\n")
    return b"".join(parts)


def bench_sse():
    try:
        from openai._streaming import SSEDecoder
    except ImportError:
        row("sse decode + json parse", "-", "-", "openai not installed", "-")
        return
    body = chat_stream()
    mb = len(body) / 1e6
    with tempfile.NamedTemporaryFile(suffix=".sse", delete=False) as f:
        f.write(body)
        path = f.name
    try:
        ours_full, ours_text = (
            json.loads(subprocess.run([str(TOOLS / "tool_sse_decode"), path, *flags],
                                      capture_output=True, text=True, check=True).stdout)
            for flags in ([], ["--no-parse"]))
    finally:
        os.unlink(path)

    chunks = [body[i:i + CHUNK] for i in range(0, len(body), CHUNK)]

    def peer(parse):
        events = 0
        t0 = time.process_time()  # CPU time on both sides: the machine is shared
        for sse in SSEDecoder().iter_bytes(iter(chunks)):
            if sse.data.startswith("[DONE]"):
                break
            if parse:
                json.loads(sse.data)
            events += 1
        return events, time.process_time() - t0

    for task, ours, parse in (("sse decode + json parse per event (16 KiB chunks)", ours_full, True),
                              ("sse decode alone, payloads as text (16 KiB chunks)", ours_text, False)):
        events, peer_s = peer(parse)
        if events != ours["events"]:
            raise SystemExit(f"event counts differ: ours {ours['events']}, openai {events}")
        row(task, f"{mb:.0f} MB, {events} events", f"{mb / ours['seconds']:.0f} MB/s",
            f"openai SSEDecoder {mb / peer_s:.1f} MB/s", f"{peer_s / ours['seconds']:.1f}")


class Server:
    def __init__(self):
        self.proc = subprocess.Popen([str(TOOLS / "tool_http_server")], stdout=subprocess.PIPE,
                                     text=True)
        self.url = f"http://127.0.0.1:{int(self.proc.stdout.readline())}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()


BODY = b'{"model":"m","messages":[{"role":"user","content":"Say hello."}],"max_tokens":16}'


def bench_round_trips(server):
    try:
        import httpx
    except ImportError:
        row("POST round trips", "-", "-", "httpx not installed", "-")
        return
    url = server.url + "/fixed"
    out = subprocess.run([str(TOOLS / "tool_http_client"), "post", url, "3"],
                         capture_output=True, text=True, check=True)
    ours = json.loads(out.stdout)
    ours_rps = ours["requests"] / ours["seconds"]

    headers = {"Content-Type": "application/json", "Authorization": "Bearer k"}
    with httpx.Client() as client:
        for _ in range(200):
            client.post(url, content=BODY, headers=headers).read()
        count = 0
        t0 = time.perf_counter()
        while time.perf_counter() - t0 < 3:
            for _ in range(100):
                r = client.post(url, content=BODY, headers=headers)
                if r.status_code != 200:
                    raise SystemExit(f"httpx got {r.status_code}")
                count += 1
        peer_rps = count / (time.perf_counter() - t0)
    row("POST round trips, one keep-alive connection", "local server",
        f"{ours_rps:.0f} req/s", f"httpx {peer_rps:.0f} req/s", f"{ours_rps / peer_rps:.1f}")


def bench_fanout(server, n=100):
    out = subprocess.run([str(TOOLS / "tool_http_client"), "fanout", server.url + "/slow", str(n)],
                         capture_output=True, text=True, check=True)
    r = json.loads(out.stdout)
    row(f"{n} streamed requests at once, wall time / one request's (answer after 100 ms)",
        f"{n} requests", f"{r['all'] * 1000:.0f} ms", f"one request {r['single'] * 1000:.0f} ms",
        f"{r['all'] / r['single']:.2f}")


def main():
    bench_sse()
    with Server() as server:
        bench_round_trips(server)
        bench_fanout(server)


if __name__ == "__main__":
    sys.exit(main())
