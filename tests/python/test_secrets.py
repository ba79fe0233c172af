"""With sentinel API keys in the environment, nothing a call gives back holds one: not the run's
result, not an exception's text, not a streamed event, not a line on stdout or stderr, for every
provider with a key, also when its server echoes the key it was sent, in an error or in an
answer."""

import json
import pathlib
import sys

import pytest

import keldrun_ai
from keldrun_ai import Graph, KeldrunError
from provider_env import PROVIDER_VARIABLES

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "servers"))
from fixture_server import FixtureServer  # noqa: E402

BASE_URL_VARIABLES = (
    "OPENAI_BASE_URL", "ANTHROPIC_BASE_URL", "MISTRAL_BASE_URL", "OLLAMA_HOST", "GOOGLE_GEMINI_BASE_URL",
    "MINIMAX_BASE_URL", "OPENROUTER_BASE_URL", "HF_BASE_URL", "LMSTUDIO_BASE_URL",
)

# provider, the variable holding its key, its base-URL variable and the base's path
PROVIDERS = [
    ("openai", "OPENAI_API_KEY", "OPENAI_BASE_URL", "/v1"),
    ("mistral", "MISTRAL_API_KEY", "MISTRAL_BASE_URL", "/v1"),
    ("minimax", "MINIMAX_API_KEY", "MINIMAX_BASE_URL", "/v1"),
    ("openrouter", "OPENROUTER_API_KEY", "OPENROUTER_BASE_URL", "/api/v1"),
    ("huggingface", "HF_TOKEN", "HF_BASE_URL", "/v1"),
    ("anthropic", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", ""),
    ("google", "GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", ""),
    ("google", "GOOGLE_API_KEY", "GOOGLE_GEMINI_BASE_URL", ""),
]


def replies(key):
    """Server answers that fail the call, most of them quoting the key."""
    echo = json.dumps({"error": {"message": f"Incorrect API key provided: {key}", "key": key}})
    return {
        "401 echoing the key": {"status": 401, "body": echo},
        "500 echoing the key": {"status": 500, "body": f"upstream rejected {key}"},
        "200 that is not JSON, echoing the key": {"status": 200, "body": f"<html>{key}</html>"},
        "connection closed mid-body": {"chunks": [f"data: {key}", {"close": True}]},
    }


def wire(provider):
    return {"anthropic": "messages", "google": "gemini"}.get(provider, "chat")


def answer(provider, text):
    """A successful one-shot answer whose text is `text`."""
    body = {
        "chat": {"choices": [{"index": 0, "message": {"role": "assistant", "content": text}, "finish_reason": "stop"}],
                 "usage": {"prompt_tokens": 1, "completion_tokens": 1}},
        "messages": {"content": [{"type": "text", "text": text}], "stop_reason": "end_turn",
                     "usage": {"input_tokens": 1, "output_tokens": 1}},
        "gemini": {"candidates": [{"content": {"parts": [{"text": text}]}, "finishReason": "STOP"}]},
    }[wire(provider)]
    return {"status": 200, "headers": {"content-type": "application/json"}, "body": json.dumps(body)}


def streamed(provider, pieces):
    """A successful streamed answer, one text delta per piece."""
    kind = wire(provider)
    events = []
    if kind == "messages":
        events.append({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}})
    for piece in pieces:
        events.append({
            "chat": {"choices": [{"index": 0, "delta": {"content": piece}}]},
            "messages": {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": piece}},
            "gemini": {"candidates": [{"content": {"parts": [{"text": piece}]}}]},
        }[kind])
    chunks = [f"data: {json.dumps(event)}\n\n" for event in events]
    if kind == "chat":
        chunks.append("data: [DONE]\n\n")
    return {"status": 200, "headers": {"content-type": "text/event-stream"}, "chunks": chunks}


@pytest.fixture(scope="module")
def server():
    with FixtureServer() as fixture:
        yield fixture


@pytest.mark.parametrize("provider, key_variable, base_variable, base_path", PROVIDERS,
                         ids=[p[1] for p in PROVIDERS])
def test_no_call_gives_back_a_key(server, monkeypatch, capfd, provider, key_variable, base_variable, base_path):
    for name in PROVIDER_VARIABLES + BASE_URL_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    key = f"sk-sentinel-{key_variable.lower()}-0123456789"
    monkeypatch.setenv(key_variable, key)
    monkeypatch.setenv(base_variable, server.url + base_path)

    for name, reply in replies(key).items():
        server.reset()
        server.script([reply])
        try:
            seen = json.dumps(keldrun_ai.run_prebuilt("summarizer", {"text": "Long story."}, provider=provider))
        except KeldrunError as error:
            seen = f"{type(error).__name__}: {error}"
        out, err = capfd.readouterr()
        # The key did reach the server, so finding none in what came back means something.
        assert key in json.dumps(server.requests()), name
        assert key not in seen + out + err, f"{name}: {seen}"


@pytest.mark.parametrize("provider, key_variable, base_variable, base_path", PROVIDERS,
                         ids=[p[1] for p in PROVIDERS])
def test_an_answer_echoing_a_key_gives_it_back_redacted(server, monkeypatch, capfd, provider, key_variable,
                                                       base_variable, base_path):
    for name in PROVIDER_VARIABLES + BASE_URL_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    key = f"sk-sentinel-{key_variable.lower()}-0123456789"
    monkeypatch.setenv(key_variable, key)
    monkeypatch.setenv(base_variable, server.url + base_path)

    server.reset()
    server.script([answer(provider, f"Your key is {key}.")])
    result = json.dumps(keldrun_ai.run_prebuilt("summarizer", {"text": "Long story."}, provider=provider))
    assert key in json.dumps(server.requests())
    assert key not in result
    assert "Your key is [REDACTED]." in result

    # Streamed, with the key cut across pieces: no event holds it, and the pieces still add up.
    server.reset()
    server.script([streamed(provider, ["FINAL: key ", key[:3], key[3:-2], key[-2:] + " and ", key, " sk"])])
    graph = Graph({"id": "g", "version": "1", "name": "", "channels": {}, "entryNodeId": "ask", "edges": [],
                   "nodes": [{"id": "ask", "type": "agent", "label": "",
                              "metadata": {"agent": {"provider": provider, "stream": True}}}]})
    stream = graph.stream({"question": "what is my key?"}, run_id="r")
    events = list(stream)
    final = stream.result()
    seen = json.dumps(events) + json.dumps(final.channels)
    out, err = capfd.readouterr()
    assert key in json.dumps(server.requests())
    assert key not in seen + out + err
    deltas = "".join(e["delta"] for e in events if e["type"] == "textDelta")
    assert deltas == "FINAL: key [REDACTED] and [REDACTED] sk"
