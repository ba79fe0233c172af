"""Prebuilt agents against each provider's API, served by the scripted fixture server through
the base-URL variables: the request each provider gets, the result of the run, tool calls that
wait for approval, a failing model, and Ctrl-C while the model stalls."""

import json
import os
import pathlib
import signal
import subprocess
import sys

import pytest

import keldrun
import keldrun_ai
from provider_env import PROVIDER_VARIABLES

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "servers"))
from fixture_server import FixtureServer  # noqa: E402

BASE_URL_VARIABLES = (
    "OPENAI_BASE_URL", "ANTHROPIC_BASE_URL", "MISTRAL_BASE_URL", "OLLAMA_HOST", "GOOGLE_GEMINI_BASE_URL",
    "MINIMAX_BASE_URL", "OPENROUTER_BASE_URL", "HF_BASE_URL", "LMSTUDIO_BASE_URL",
)


def chat_answer(text, tool_calls=None):
    message = {"role": "assistant", "content": text}
    if tool_calls:
        message["tool_calls"] = tool_calls
    return json.dumps({
        "id": "c-1", "object": "chat.completion", "model": "served",
        "choices": [{"index": 0, "message": message, "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 12, "completion_tokens": 3},
    })


ANTHROPIC_ANSWER = json.dumps({
    "id": "m-1", "type": "message", "role": "assistant", "model": "served",
    "content": [{"type": "text", "text": "FINAL: hello"}], "stop_reason": "end_turn",
    "usage": {"input_tokens": 12, "output_tokens": 3},
})
GEMINI_ANSWER = json.dumps({
    "candidates": [{"content": {"role": "model", "parts": [{"text": "FINAL: hello"}]}, "finishReason": "STOP"}],
    "usageMetadata": {"promptTokenCount": 12, "candidatesTokenCount": 3},
})


KILL = "import os, signal, sys, time; time.sleep(0.5); os.kill(int(sys.argv[1]), signal.SIGINT)"


@pytest.fixture(scope="module")
def server():
    with FixtureServer() as fixture:
        yield fixture


@pytest.fixture
def env(monkeypatch, server):
    server.reset()
    for name in PROVIDER_VARIABLES + BASE_URL_VARIABLES:
        monkeypatch.delenv(name, raising=False)

    def configure(**variables):
        for name, value in variables.items():
            monkeypatch.setenv(name, value.replace("URL", server.url).replace("HOST", f"127.0.0.1:{server.port}"))

    return configure


def strings(value):
    """Every string inside a JSON value."""
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings(item)
    elif isinstance(value, list):
        for item in value:
            yield from strings(item)


# provider, its variables, the path of its request, the header carrying the key, the answer
PROVIDERS = [
    ("openai", {"OPENAI_API_KEY": "k-1", "OPENAI_BASE_URL": "URL/v1"}, "/v1/chat/completions",
     ("authorization", "Bearer k-1"), chat_answer("FINAL: hello")),
    ("mistral", {"MISTRAL_API_KEY": "k-1", "MISTRAL_BASE_URL": "URL/v1"}, "/v1/chat/completions",
     ("authorization", "Bearer k-1"), chat_answer("FINAL: hello")),
    ("minimax", {"MINIMAX_API_KEY": "k-1", "MINIMAX_BASE_URL": "URL/v1"}, "/v1/chat/completions",
     ("authorization", "Bearer k-1"), chat_answer("FINAL: hello")),
    ("openrouter", {"OPENROUTER_API_KEY": "k-1", "OPENROUTER_BASE_URL": "URL/api/v1"}, "/api/v1/chat/completions",
     ("authorization", "Bearer k-1"), chat_answer("FINAL: hello")),
    ("huggingface", {"HF_TOKEN": "k-1", "HF_BASE_URL": "URL/v1"}, "/v1/chat/completions",
     ("authorization", "Bearer k-1"), chat_answer("FINAL: hello")),
    ("ollama", {"KELDRUN_USE_OLLAMA": "1", "OLLAMA_HOST": "HOST"}, "/v1/chat/completions",
     None, chat_answer("FINAL: hello")),
    ("lmstudio", {"KELDRUN_USE_LMSTUDIO": "1", "LMSTUDIO_BASE_URL": "URL/v1"}, "/v1/chat/completions",
     None, chat_answer("FINAL: hello")),
    ("anthropic", {"ANTHROPIC_API_KEY": "k-1", "ANTHROPIC_BASE_URL": "URL"}, "/v1/messages",
     ("x-api-key", "k-1"), ANTHROPIC_ANSWER),
    ("google", {"GEMINI_API_KEY": "k-1", "GOOGLE_GEMINI_BASE_URL": "URL"}, "/v1beta/models/{model}:generateContent",
     ("x-goog-api-key", "k-1"), GEMINI_ANSWER),
]


@pytest.mark.parametrize("provider, variables, path, key_header, answer", PROVIDERS, ids=[p[0] for p in PROVIDERS])
def test_each_provider_gets_the_agent_and_answers(server, env, provider, variables, path, key_header, answer):
    env(**variables)
    server.script([{"body": answer, "headers": {"Content-Type": "application/json"}}])
    result = keldrun_ai.run_prebuilt("summarizer", {"text": "Long story."}, provider=provider)

    model = keldrun_ai.resolve_model("fast", [], provider=provider)["model"]
    assert result["resolvedModel"] == {"model": model, "provider": provider}
    assert result["status"] == "completed"
    summary = result["channels"]["summary"]
    assert summary["reasoning"] == "thought:FINAL: hello\nfinal:hello"
    assert (summary["usage"]["promptTokens"], summary["usage"]["completionTokens"]) == (12, 3)

    (request,) = server.requests()
    assert request["method"] == "POST"
    assert request["path"].split("?")[0] == path.format(model=model)
    if key_header:
        name, value = key_header
        assert request["headers"][name] == value
    else:
        assert "authorization" not in request["headers"]
    sent = list(strings(json.loads(request["body"])))
    system = next(a for a in keldrun_ai.list_prebuilt() if a["name"] == "summarizer")["systemPrompt"]
    assert system in sent
    assert 'Input: null\nState: {"input":{"text":"Long story."},"summary":null}' in sent
    if provider != "google":  # the model goes in the path there
        assert model in sent


def test_tool_call_waits_for_approval(server, env):
    env(OPENAI_API_KEY="k-1", OPENAI_BASE_URL="URL/v1")
    call = {"id": "call-1", "type": "function", "function": {"name": "refund", "arguments": '{"order":"A-1","amount":5}'}}
    server.script([{"body": chat_answer("I will refund it.", [call])}])
    result = keldrun_ai.run_prebuilt("refundApprover", {"order": "A-1"}, provider="openai")
    assert result["status"] == "suspended"
    decision = result["channels"]["refundDecision"]
    assert decision["requiresHumanReview"] is True
    assert decision["reasoning"] == "thought:I will refund it.\nobservation:approval_required:refund"
    assert decision["approvalRequests"] == [
        {"reason": "Tool 'refund' requires human approval before execution.", "subject": "tool:refund"}
    ]
    # The model was offered the tool.
    (request,) = server.requests()
    tools = json.loads(request["body"])["tools"]
    assert [tool["function"]["name"] for tool in tools] == ["refund"]


def test_failing_model_is_an_error_record_not_an_exception(server, env):
    env(ANTHROPIC_API_KEY="k-1", ANTHROPIC_BASE_URL="URL")
    server.script([{"status": 529, "body": '{"type":"error","error":{"type":"overloaded_error","message":"busy"}}'}])
    result = keldrun_ai.run_prebuilt("classifier", "hi", provider="anthropic")
    assert result["status"] == "completed"
    error = result["channels"]["label"]["error"]
    assert error.startswith("provider error: ") and "529" in error


def test_ctrl_c_interrupts_a_call_waiting_on_the_model(server, env, monkeypatch):
    env(OPENAI_API_KEY="k-1", OPENAI_BASE_URL="URL/v1")
    # Were the interrupt not seen, the call would end when the client gives up reading.
    monkeypatch.setenv("KELDRUN_READ_TIMEOUT", "30")
    server.script([{"chunks": [{"stall": True}]}])
    # The call holds the interpreter lock, so no Python thread of this process could send the
    # signal: a child process does, as a terminal would.
    # A shell that starts its commands in the background leaves SIGINT ignored.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    killer = subprocess.Popen([sys.executable, "-c", KILL, str(os.getpid())])
    try:
        with pytest.raises(KeyboardInterrupt):
            keldrun.run_prebuilt("summarizer", '"x"', '{"provider":"openai"}')
    finally:
        killer.wait()
        signal.signal(signal.SIGINT, previous)
    assert len(server.requests()) == 1
