"""A prebuilt agent end to end against a real small model behind a local chat-completions
server, reached as LM Studio and as the openai preset with its base URL. Run through
tests/servers/llm_servers.sh, which starts the server (make test-e2e does). The model's words
vary, so only the shape of the answer is checked."""

import os
import pathlib
import sys

import pytest

import keldrun_ai

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from provider_env import PROVIDER_VARIABLES  # noqa: E402

TEXT = (
    "The city council met on Monday and agreed to extend the opening hours of the public "
    "library to 9 pm on weekdays, starting next month, after a survey showed strong demand."
)


@pytest.fixture
def chat_url(monkeypatch):
    url = os.environ.get("KELDRUN_E2E_CHAT_URL")
    assert url, "the model server is not running: run through tests/servers/llm_servers.sh run"
    for name in PROVIDER_VARIABLES + ("OPENAI_BASE_URL", "LMSTUDIO_BASE_URL"):
        monkeypatch.delenv(name, raising=False)
    return url


@pytest.mark.parametrize(
    "provider, variables",
    [
        ("lmstudio", {"KELDRUN_USE_LMSTUDIO": "1", "LMSTUDIO_BASE_URL": "{url}"}),
        ("openai", {"OPENAI_API_KEY": "local", "OPENAI_BASE_URL": "{url}"}),
    ],
)
def test_prebuilt_agent_gets_a_final_answer(chat_url, monkeypatch, provider, variables):
    for name, value in variables.items():
        monkeypatch.setenv(name, value.format(url=chat_url))
    result = keldrun_ai.run_prebuilt("summarizer", {"text": TEXT}, provider=provider)
    assert result["resolvedModel"]["provider"] == provider
    assert result["status"] == "completed"
    summary = result["channels"]["summary"]
    assert "error" not in summary, summary
    lines = summary["reasoning"].split("\n")
    assert lines[0].startswith("thought:")
    finals = [line for line in lines if line.startswith("final:")]
    assert finals and finals[-1][len("final:"):].strip(), summary["reasoning"]
    assert summary["usage"]["promptTokens"] > 0
