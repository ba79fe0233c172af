"""With sentinel API keys in the environment, nothing a call gives back holds one: not the run's
result, not an exception's text, not a line on stdout or stderr, for every provider with a key,
also when its server answers with an error that echoes the key it was sent."""

import json
import pathlib
import sys

import pytest

import keldrun_ai
from keldrun_ai import KeldrunError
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
