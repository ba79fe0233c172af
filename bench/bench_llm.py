"""Provider answers: the adapters' parsing against the providers' official Python SDKs, and many
streamed completions at once on one thread.

For each wire format one recorded event stream (thousands of text deltas, keep-alive events and
a tool call whose arguments arrive in pieces) and one whole answer are generated. The engine
reads them through its decoders, stream accumulators and response mapping (tool_llm_parse). Each SDK
reads the same stream through its own client, served by an in-memory transport, and assembles
the final message with its own helpers; a whole answer it reads the way its client does once the
body is in (JSON into its response types). Then 100 streamed completions run at once
against the scripted test server, each answer delayed by 100 ms (tool_llm_concurrent).
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORDS = ("the agent reads a channel then calls a tool and writes its answer in short plain "
         "words with numbers like 42 and names like Zürich or 東京").split()
EVENTS = 3000


def row(task, size, ours, peer, ratio):
    print(json.dumps({"task": task, "size": size, "ours": ours, "peer": peer, "ratio": ratio}),
          flush=True)


def best(fn, rounds=5):
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def sse(payloads, event_names=None):
    out = []
    for i, p in enumerate(payloads):
        name = event_names[i] if event_names else None
        out.append((f"event: {name}\n" if name else "") + "data: " + p + "\n\n")
    return "".join(out).encode()


def words(rng, n):
    return [(" " if i else "") + rng.choice(WORDS) for i in range(n)]


ARGS = json.dumps({"city": "Zürich", "unit": "celsius", "days": [1, 2, 3], "detail": "hourly"})


def openai_stream(rng):
    base = {"id": "chatcmpl-9x", "object": "chat.completion.chunk", "created": 1797139336,
            "model": "gpt-4o-mini", "system_fingerprint": "fp_1"}

    def chunk(delta, finish=None, **extra):
        return json.dumps({**base, "choices": [{"index": 0, "delta": delta, "logprobs": None,
                                                "finish_reason": finish}], **extra})

    payloads = [chunk({"role": "assistant", "content": ""})]
    payloads += [chunk({"content": w}) for w in words(rng, EVENTS)]
    payloads.append(chunk({"tool_calls": [{"index": 0, "id": "call_1", "type": "function",
                                           "function": {"name": "get_weather", "arguments": ""}}]}))
    for i in range(0, len(ARGS), 4):
        payloads.append(chunk({"tool_calls": [{"index": 0, "function": {"arguments": ARGS[i:i + 4]}}]}))
    payloads.append(chunk({}, "tool_calls"))
    payloads.append(json.dumps({**base, "choices": [], "usage": {
        "prompt_tokens": 50, "completion_tokens": EVENTS, "total_tokens": EVENTS + 50}}))
    payloads.append("[DONE]")
    return sse(payloads)


def anthropic_stream(rng):
    payloads, names = [], []

    def add(name, obj):
        names.append(name)
        payloads.append(json.dumps(obj))

    add("message_start", {"type": "message_start", "message": {
        "id": "msg_1", "type": "message", "role": "assistant", "model": "claude-opus-4-8",
        "content": [], "stop_reason": None, "stop_sequence": None,
        "usage": {"input_tokens": 50, "output_tokens": 1}}})
    add("content_block_start", {"type": "content_block_start", "index": 0,
                                "content_block": {"type": "text", "text": ""}})
    for i, w in enumerate(words(rng, EVENTS)):
        if i % 100 == 99:
            add("ping", {"type": "ping"})
        add("content_block_delta", {"type": "content_block_delta", "index": 0,
                                    "delta": {"type": "text_delta", "text": w}})
    add("content_block_stop", {"type": "content_block_stop", "index": 0})
    add("content_block_start", {"type": "content_block_start", "index": 1, "content_block": {
        "type": "tool_use", "id": "toolu_1", "name": "get_weather", "input": {}}})
    for i in range(0, len(ARGS), 4):
        add("content_block_delta", {"type": "content_block_delta", "index": 1,
                                    "delta": {"type": "input_json_delta", "partial_json": ARGS[i:i + 4]}})
    add("content_block_stop", {"type": "content_block_stop", "index": 1})
    add("message_delta", {"type": "message_delta", "delta": {"stop_reason": "tool_use",
                                                             "stop_sequence": None},
                          "usage": {"output_tokens": EVENTS}})
    add("message_stop", {"type": "message_stop"})
    return sse(payloads, names)


def gemini_stream(rng):
    payloads = []
    for i, w in enumerate(words(rng, EVENTS)):
        payloads.append(json.dumps({"candidates": [{"content": {"parts": [{"text": w}], "role": "model"},
                                                    "index": 0}],
                                    "usageMetadata": {"promptTokenCount": 50, "candidatesTokenCount": i + 1,
                                                      "totalTokenCount": 51 + i},
                                    "modelVersion": "gemini-2.5-flash", "responseId": "r1"}))
    payloads.append(json.dumps({"candidates": [{"content": {"parts": [{"functionCall": {
        "name": "get_weather", "args": json.loads(ARGS)}}], "role": "model"}, "finishReason": "STOP",
        "index": 0}], "usageMetadata": {"promptTokenCount": 50, "candidatesTokenCount": EVENTS + 1,
                                        "totalTokenCount": EVENTS + 51},
        "modelVersion": "gemini-2.5-flash", "responseId": "r1"}))
    return sse(payloads)


def openai_response(rng):
    return json.dumps({"id": "chatcmpl-9x", "object": "chat.completion", "created": 1797139336,
                       "model": "gpt-4o-mini", "choices": [{"index": 0, "finish_reason": "tool_calls",
                       "message": {"role": "assistant", "content": "".join(words(rng, 300)),
                                   "refusal": None, "tool_calls": [
                                       {"id": f"call_{i}", "type": "function",
                                        "function": {"name": "get_weather", "arguments": ARGS}}
                                       for i in range(3)]}, "logprobs": None}],
                       "usage": {"prompt_tokens": 50, "completion_tokens": 300, "total_tokens": 350,
                                 "prompt_tokens_details": {"cached_tokens": 10}}}).encode()


def anthropic_response(rng):
    return json.dumps({"id": "msg_1", "type": "message", "role": "assistant", "model": "claude-opus-4-8",
                       "content": [{"type": "text", "text": "".join(words(rng, 300))}] + [
                           {"type": "tool_use", "id": f"toolu_{i}", "name": "get_weather",
                            "input": json.loads(ARGS)} for i in range(3)],
                       "stop_reason": "tool_use", "stop_sequence": None,
                       "usage": {"input_tokens": 50, "output_tokens": 300,
                                 "cache_read_input_tokens": 10,
                                 "cache_creation_input_tokens": 0}}).encode()


def gemini_response(rng):
    return json.dumps({"candidates": [{"content": {"role": "model", "parts": [
        {"text": "".join(words(rng, 300))}] + [
        {"functionCall": {"name": "get_weather", "args": json.loads(ARGS)}} for _ in range(3)]},
        "finishReason": "STOP", "index": 0}],
        "usageMetadata": {"promptTokenCount": 50, "candidatesTokenCount": 300, "totalTokenCount": 350},
        "modelVersion": "gemini-2.5-flash", "responseId": "r1"}).encode()


def transport_for(body, content_type):
    import httpx2

    def handler(request):
        return httpx2.Response(200, content=body, headers={"content-type": content_type})
    return httpx2.Client(transport=httpx2.MockTransport(handler))


MESSAGES = [{"role": "user", "content": "hi"}]


def peer_openai(body, stream):
    import openai
    from openai.lib.streaming.chat import ChatCompletionStreamState
    client = openai.OpenAI(api_key="k", http_client=transport_for(
        body, "text/event-stream" if stream else "application/json"))
    if not stream:
        # What the client does with a whole answer's body.
        from openai._models import construct_type
        from openai.types.chat import ChatCompletion
        return lambda: construct_type(type_=ChatCompletion, value=json.loads(body))

    def run():
        state = ChatCompletionStreamState()
        for chunk in client.chat.completions.create(model="gpt-4o-mini", messages=MESSAGES, stream=True):
            state.handle_chunk(chunk)
        return state.get_final_completion()
    return run


def peer_anthropic(body, stream):
    import anthropic
    client = anthropic.Anthropic(api_key="k", http_client=transport_for(
        body, "text/event-stream" if stream else "application/json"))
    if not stream:
        from anthropic._models import construct_type
        from anthropic.types import Message
        return lambda: construct_type(type_=Message, value=json.loads(body))

    def run():
        with client.messages.stream(model="claude-opus-4-8", max_tokens=16000, messages=MESSAGES) as s:
            return s.get_final_message()
    return run


def peer_gemini(body, stream):
    from google import genai
    from google.genai import types
    client = genai.Client(api_key="k", http_options=types.HttpOptions(httpx_client=transport_for(
        body, "text/event-stream" if stream else "application/json")))
    if not stream:
        from google.genai.models import _GenerateContentResponse_from_mldev

        def parse():
            raw = _GenerateContentResponse_from_mldev(json.loads(body), None, None)
            return types.GenerateContentResponse._from_response(response=raw, kwargs={"config": {}})
        return parse

    def run():
        text = []
        calls = []
        for chunk in client.models.generate_content_stream(model="gemini-2.5-flash", contents="hi"):
            if chunk.candidates and chunk.candidates[0].content and chunk.candidates[0].content.parts:
                for part in chunk.candidates[0].content.parts:
                    if part.text:
                        text.append(part.text)
                    if part.function_call:
                        calls.append(part.function_call)
        return "".join(text), calls
    return run


def parse_rows(tool):
    rng = random.Random(7)
    cases = [
        ("openai", "chat completions", openai_stream, openai_response, peer_openai),
        ("anthropic", "anthropic messages", anthropic_stream, anthropic_response, peer_anthropic),
        ("gemini", "gemini generateContent", gemini_stream, gemini_response, peer_gemini),
    ]
    for kind, label, make_stream, make_response, peer in cases:
        for stream in (True, False):
            body = make_stream(rng) if stream else make_response(rng)
            with tempfile.NamedTemporaryFile(delete=False) as f:
                f.write(body)
                path = f.name
            try:
                mode = "stream" if stream else "response"
                rounds = "20" if stream else "2000"
                out = subprocess.run([str(tool), f"{kind}-{mode}", path, rounds],
                                     capture_output=True, text=True, check=True)
                ours = json.loads(out.stdout)
            finally:
                os.unlink(path)
            events = ours["events"]
            try:
                fn = peer(body, stream)
                fn()  # warm up (imports, client set-up)
                if stream:
                    theirs = best(fn, 5)
                else:
                    theirs = best(lambda: [fn() for _ in range(50)], 5) / 50
            except Exception as e:  # an SDK that cannot read it is reported, not fatal
                row(f"{label} {mode}", f"{events} events", "-", f"SDK failed: {e}"[:60], "-")
                continue
            pkg = {"openai": "openai", "anthropic": "anthropic", "gemini": "google-genai"}[kind]
            if stream:
                row(f"{label}: stream accumulation", f"{events} events",
                    f"{events / ours['seconds']:,.0f} events/s", f"{pkg} SDK {events / theirs:,.0f} events/s",
                    f"{theirs / ours['seconds']:.1f}")
            else:
                row(f"{label}: response mapping", f"{len(body) / 1e3:.1f} kB",
                    f"{1 / ours['seconds']:,.0f} answers/s", f"{pkg} SDK {1 / theirs:,.0f} answers/s",
                    f"{theirs / ours['seconds']:.1f}")


def concurrency_row(tool, n=100, delay=0.1):
    sys.path.insert(0, str(ROOT / "tests" / "servers"))
    from fixture_server import FixtureServer
    server = FixtureServer()
    try:
        events = [f'data: {{"choices":[{{"delta":{{"content":"w{i} "}}}}]}}\n\n' for i in range(20)]
        events.append('data: {"choices":[{"delta":{},"finish_reason":"stop"}]}\n\ndata: [DONE]\n\n')
        reply = {"delay": delay, "headers": {"Content-Type": "text/event-stream"}, "chunks": events}
        server.script([reply] * (n + 1))
        out = subprocess.run([str(tool), server.url + "/v1", str(n)], capture_output=True, text=True,
                             check=True)
        got = json.loads(out.stdout)
    finally:
        server.stop()
    ratio = got["all"] / got["one"]
    row(f"{n} concurrent streamed completions, one thread ({int(delay * 1000)} ms latency)",
        f"{got['ok']}/{n} ok", f"{got['all'] * 1000:.0f} ms all", f"{got['one'] * 1000:.0f} ms one",
        f"{ratio:.2f}x one (target <= 3)")


def main():
    tools = Path(os.environ.get("KELDRUN_BENCH_TOOLS", ROOT / "build" / "bench" / "bench"))
    parse_rows(tools / "tool_llm_parse")
    concurrency_row(tools / "tool_llm_concurrent")


if __name__ == "__main__":
    main()
