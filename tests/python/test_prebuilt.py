"""Prebuilt agents through the module, the Python API and the command line, with no provider
configured: the engine's scripted model answers every call."""

import json
import pathlib
import subprocess
import sys

import pytest

import keldrun
import keldrun_ai
from provider_env import PROVIDER_VARIABLES, environment_without_providers

ROOT = pathlib.Path(__file__).resolve().parents[2]
KELDRUN = str(pathlib.Path(sys.executable).parent / "keldrun")
DONE = "thought:FINAL: done\nfinal:done"


@pytest.fixture(autouse=True)
def no_providers(monkeypatch):
    for name in PROVIDER_VARIABLES:
        monkeypatch.delenv(name, raising=False)


def test_scripted_model_answers_a_known_agent():
    text = keldrun.run_prebuilt("summarizer", '{"text": "Long story.", "n": [1, 2.5]}')
    assert json.loads(text) == {
        "channels": {
            "input": {"n": [1, 2.5], "text": "Long story."},
            "summary": {
                "approvalRequests": [],
                "reasoning": DONE,
                "requiresHumanReview": False,
                "usage": {"completionTokens": 0, "promptTokens": 0},
            },
        },
        "resolvedModel": {"model": "mock-model", "provider": "mock"},
        "status": "completed",
    }
    # Compact, keys sorted.
    assert text == json.dumps(json.loads(text), separators=(",", ":"), sort_keys=True)
    # None and omission are the same thing.
    assert keldrun.run_prebuilt("summarizer", "7", None) == keldrun.run_prebuilt("summarizer", "7")
    assert keldrun.run_prebuilt(name="summarizer", input_json="7", options_json="null") == keldrun.run_prebuilt("summarizer", "7")


def test_unconfigured_provider_keeps_its_name_and_default_model():
    forced = json.loads(keldrun.run_prebuilt("classifier", '"hi"', '{"provider":"openai"}'))
    assert forced["resolvedModel"]["provider"] == "openai"
    tier_model = json.loads(keldrun.resolve_model("fast", "[]", '{"provider":"openai"}'))["model"]
    assert forced["resolvedModel"]["model"] == tier_model
    assert forced["channels"]["label"]["reasoning"] == DONE

    both = json.loads(keldrun.run_prebuilt("classifier", '"hi"', '{"provider":"anthropic","model":"m-1"}'))
    assert both["resolvedModel"] == {"model": "m-1", "provider": "anthropic"}


@pytest.mark.parametrize(
    "args, message",
    [
        (("nobody", "{"), "unknown prebuilt agent 'nobody'"),
        (("summarizer", "{"), "invalid input JSON: EOF while parsing an object at line 1 column 1"),
        (("summarizer", "{}", "[1]"), "override must be a JSON object"),
        (("summarizer", "{}", '{"provider":"Gemini"}'), "unknown provider 'Gemini'"),
        (("summarizer", "{}", '{"model":7}'), "override.model must be a string"),
    ],
)
def test_module_errors(args, message):
    with pytest.raises(ValueError) as info:
        keldrun.run_prebuilt(*args)
    assert info.value.args == (message,)


def test_module_argument_types():
    with pytest.raises(TypeError, match="input_json"):
        keldrun.run_prebuilt("summarizer", {"text": "x"})
    with pytest.raises(TypeError, match="options_json"):
        keldrun.run_prebuilt("summarizer", "{}", {})
    with pytest.raises(TypeError):
        keldrun.run_prebuilt("summarizer")


def test_python_api_takes_values_and_returns_a_dict():
    result = keldrun_ai.run_prebuilt("extractor", {"text": "Ann <ann@example.org>"}, model="m-2")
    assert result["status"] == "completed"
    assert result["resolvedModel"] == {"model": "m-2", "provider": "mock"}
    assert result["channels"]["input"] == {"text": "Ann <ann@example.org>"}
    assert result["channels"]["extracted"]["reasoning"] == DONE


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: keldrun_ai.run_prebuilt("sumarizer", "x"), "unknown prebuilt agent 'sumarizer' (did you mean 'summarizer'?)"),
        (lambda: keldrun_ai.run_prebuilt("summarizer", "x", provider="gemini"), "unknown provider 'gemini' (did you mean 'google'?)"),
        (lambda: keldrun_ai.run_prebuilt("summarizer", float("nan")), "input: nan is not a JSON number"),
    ],
)
def test_python_api_errors(call, message):
    with pytest.raises(keldrun_ai.KeldrunError) as info:
        call()
    assert str(info.value) == message


def run_cli(*args, stdin=""):
    return subprocess.run(
        [KELDRUN, *args], input=stdin, capture_output=True, text=True, cwd=ROOT,
        env=environment_without_providers(),
    )


@pytest.mark.parametrize(
    "args, stdin",
    [
        (["prebuilt", "run", "translator", "--input", '{"text": "Hallo"}'], ""),
        (["prebuilt", "run", "translator", "--input", "-"], '{"text": "Hallo"}'),
        (["prebuilt", "run", "translator", "--input", "@-", "--provider", "mock", "--model", "mock-model"], '{"text": "Hallo"}'),
    ],
)
def test_cli_run_prints_the_result(args, stdin):
    done = run_cli(*args, stdin=stdin)
    assert done.returncode == 0, done.stderr
    assert done.stdout == keldrun.run_prebuilt("translator", '{"text":"Hallo"}') + "\n"


def test_cli_show_and_errors():
    shown = run_cli("prebuilt", "show", "refundApprover")
    assert shown.returncode == 0, shown.stderr
    catalogue = {agent["name"]: agent for agent in json.loads(keldrun.list_prebuilt())}
    assert json.loads(shown.stdout) == catalogue["refundApprover"]

    for args, message in [
        (["prebuilt", "show", "refund"], "keldrun: unknown prebuilt agent 'refund'"),
        (["prebuilt", "run", "nobody", "--input", "1"], "keldrun: unknown prebuilt agent 'nobody'"),
        (["prebuilt", "run", "summarizer", "--input", "{"], "keldrun: --input is not valid JSON"),
    ]:
        failed = run_cli(*args)
        assert failed.returncode == 1
        assert failed.stderr.startswith(message), failed.stderr
        assert failed.stdout == ""
