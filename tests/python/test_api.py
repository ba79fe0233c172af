"""The pythonic API of keldrun_ai: Python values in and out, graph sources, KeldrunError, typing."""

import contextlib
import json
import math
import os
import pathlib
import subprocess
import sys
import types
import warnings

import pytest

import keldrun
import keldrun_ai
from keldrun_ai import KeldrunError
from provider_env import PROVIDER_VARIABLES

ROOT = pathlib.Path(__file__).resolve().parents[2]
GRAPHS = ROOT / "examples" / "graphs"
MYPY_CACHE = ROOT / "build" / "mypy-cache"

BROKEN = {
    "id": "g",
    "version": "1",
    "name": "Größe",
    "channels": {},
    "nodes": [{"id": "a", "type": "action", "label": "A"}],
    "edges": [{"id": "e1", "from": "a", "to": "b", "type": "default"}],
    "entryNodeId": "start",
}
BROKEN_ISSUES = [
    {"code": "INVALID_EDGE_REFERENCE", "message": "Edge 'e1' references unknown node 'b'.", "path": ["e1"]},
    {"code": "MISSING_ENTRY_NODE", "message": "Entry node 'start' is not declared in the graph.", "path": ["start"]},
]

YAML = "name: Grüße\nentryNodeId: a\nnodes: [{id: a, type: agent}, {id: b}]\nedges: [{id: e, from: a, to: b}]\n"


@pytest.fixture
def clean_env(monkeypatch):
    for name in PROVIDER_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return monkeypatch


@contextlib.contextmanager
def raises_engine_error(message=None, prefix=None):
    """Checks that the block raises KeldrunError with the engine's message as its only argument."""
    with pytest.raises(KeldrunError) as info:
        yield info
    error = info.value
    assert len(error.args) == 1 and str(error) == error.args[0]
    if message is not None:
        assert error.args[0] == message
    if prefix is not None:
        assert error.args[0].startswith(prefix), error.args[0]
    # The native ValueError is not chained onto the traceback.
    assert error.__cause__ is None and error.__suppress_context__


def test_package_surface():
    from keldrun_ai import keldrun as native

    assert native is keldrun
    assert keldrun_ai.InternalFailure is keldrun.InternalFailure
    assert issubclass(keldrun_ai.InternalFailure, BaseException)
    assert not issubclass(keldrun_ai.InternalFailure, Exception)
    assert issubclass(KeldrunError, ValueError)
    assert repr(KeldrunError("x")) == "KeldrunError('x')"
    assert KeldrunError.__module__ == "keldrun_ai"
    assert keldrun_ai.__version__ == keldrun_ai.engine_version() == "1.4.0"
    for name in keldrun_ai.__all__:
        assert hasattr(keldrun_ai, name), name


def test_listings_are_python_values(clean_env):
    components = keldrun_ai.list_components()
    assert components == json.loads(keldrun.list_components())
    assert len(components) == 31 and components[0] == "promptBuilder"
    prebuilt = keldrun_ai.list_prebuilt()
    assert prebuilt == json.loads(keldrun.list_prebuilt())
    assert list(prebuilt[0]) == [
        "name", "description", "tier", "systemPrompt", "toolNames", "suspendForApproval", "outputChannel",
    ]
    assert keldrun_ai.available_providers() == []
    clean_env.setenv("KELDRUN_USE_OLLAMA", "1")
    clean_env.setenv("OPENAI_API_KEY", "k")
    assert keldrun_ai.available_providers() == ["openai", "ollama"]


# ---------------------------------------------------------------------------------------------
# validate_graph and compile_graph_yaml: where a graph can come from


@pytest.fixture
def broken_file(tmp_path):
    path = tmp_path / "broken graph.json"
    path.write_text(json.dumps(BROKEN, ensure_ascii=False), encoding="utf-8")
    return path


@pytest.mark.parametrize(
    "source",
    [
        pytest.param(lambda path: BROKEN, id="dict"),
        pytest.param(lambda path: types.MappingProxyType(BROKEN), id="mapping"),
        pytest.param(lambda path: path, id="Path"),
        pytest.param(lambda path: str(path), id="str path"),
        pytest.param(lambda path: json.dumps(BROKEN), id="one-line text"),
        pytest.param(lambda path: "\n " + json.dumps(BROKEN, indent=2), id="multi-line text"),
    ],
)
def test_validate_graph_sources(broken_file, source):
    assert keldrun_ai.validate_graph(source(broken_file)) == BROKEN_ISSUES


def test_validate_sound_graph():
    assert keldrun_ai.validate_graph(GRAPHS / "review_loop.json") == []
    assert keldrun_ai.validate_graph(keldrun_ai.compile_graph_yaml(GRAPHS / "support_triage.yaml")) == []


def test_validate_graph_errors(tmp_path):
    with raises_engine_error(prefix="invalid graph JSON: "):
        keldrun_ai.validate_graph("{")
    # Blank text is text: the engine, not the file system, reports it.
    with raises_engine_error(prefix="invalid graph JSON: "):
        keldrun_ai.validate_graph("")
    with raises_engine_error(prefix="invalid graph JSON: missing field `id`"):
        keldrun_ai.validate_graph({})
    # A str without a line break that does not start with "{" names a file.
    with pytest.raises(FileNotFoundError):
        keldrun_ai.validate_graph("no-such-graph.json")
    with pytest.raises(FileNotFoundError):
        keldrun_ai.validate_graph(tmp_path / "missing.json")


@pytest.mark.parametrize(
    "source",
    [
        pytest.param(lambda path: path, id="Path"),
        pytest.param(lambda path: str(path), id="str path"),
        pytest.param(lambda path: YAML, id="text"),
        pytest.param(
            lambda path: "{name: Grüße, entryNodeId: a, nodes: [{id: a, type: agent}, {id: b}], "
            "edges: [{id: e, from: a, to: b}]}",
            id="one-line flow mapping",
        ),
    ],
)
def test_compile_graph_yaml_sources(tmp_path, source):
    path = tmp_path / "graph.yaml"
    path.write_text(YAML, encoding="utf-8")
    definition = keldrun_ai.compile_graph_yaml(source(path))
    assert definition == json.loads(keldrun.compile_graph_yaml(YAML))
    # Keys keep the engine's field order.
    assert list(definition) == ["id", "version", "name", "channels", "nodes", "edges", "entryNodeId"]
    assert definition["name"] == "Grüße"
    assert definition["edges"] == [{"id": "e", "from": "a", "to": "b", "type": "default"}]


def test_compile_graph_yaml_errors():
    with raises_engine_error("graph DSL validation failed: Entry node '' does not exist. (graph.yaml:1:1)"):
        keldrun_ai.compile_graph_yaml("")
    with raises_engine_error(
        "graph structural validation failed: Duplicate node id 'a'."
    ):
        keldrun_ai.compile_graph_yaml("entryNodeId: a\nnodes: [{id: a}, {id: a}]\n")
    with raises_engine_error(prefix="failed to parse graph YAML: "):
        keldrun_ai.compile_graph_yaml("a: [1, 2\n")
    # A str is the YAML itself unless it names a file, or looks like a graph file's name.
    with raises_engine_error("graph DSL validation failed: Entry node 'a' does not exist. (graph.yaml:1:1)"):
        keldrun_ai.compile_graph_yaml("entryNodeId: a")
    with pytest.raises(FileNotFoundError):
        keldrun_ai.compile_graph_yaml("no-such-graph.yaml")


# ---------------------------------------------------------------------------------------------
# run_component


def test_run_component_values():
    update = keldrun_ai.run_component(
        "textCleaner",
        {"from": "raw", "into": "clean", "lowercase": True, "stripHtml": True, "collapseWhitespace": True},
        {"raw": "<p>ÄRGER   über <b>Größe</b></p>", "other": [1, 2.5, None]},
    )
    assert update == {"clean": "ärger über größe"}
    # Channels default to none; any mapping will do.
    assert keldrun_ai.run_component("listJoiner", {"into": "all", "fromChannels": ["a", "b"]}) == {"all": []}
    channels = types.MappingProxyType({"a": [1, {"x": None}], "b": ["z"]})
    assert keldrun_ai.run_component(
        "listJoiner", {"into": "all", "mode": "interleave", "fromChannels": ["a", "b"]}, channels
    ) == {"all": [1, "z", {"x": None}]}


def test_run_component_returns_the_update_only():
    channels = {"question": "cats"}
    docs = [{"id": "d1", "content": "cats"}, {"id": "d2", "content": "dogs"}]
    update = keldrun_ai.run_component("keywordRetriever", {"query": "question", "into": "hits", "docs": docs}, channels)
    assert update == {
        "hits": [{"content": "cats", "id": "d1", "score": 1.0}, {"content": "dogs", "id": "d2", "score": 0.0}]
    }
    assert channels == {"question": "cats"}


@pytest.mark.parametrize(
    "kind, params, channels, message",
    [
        ("nope", {}, {}, "component 'nope': unknown component kind: nope"),
        ("truncator", None, {}, "component 'truncator': component truncator: missing required param `from`"),
        (
            "truncator",
            {"from": "a", "into": "b", "maxChars": -1},
            {},
            "component 'truncator': component truncator: param `maxChars` is invalid: expected a non-negative integer",
        ),
        ("truncator", {}, [], "channels must be a JSON object"),
    ],
)
def test_run_component_errors(kind, params, channels, message):
    with raises_engine_error(message):
        keldrun_ai.run_component(kind, params, channels)


@pytest.mark.parametrize(
    "params, channels, message",
    [
        ({"from": "a", "into": "b", "maxChars": math.nan}, {"a": ""}, "params['maxChars']: nan is not a JSON number"),
        ({"from": "a", "into": "b", "maxChars": 3}, {"a": [1, -math.inf]}, "channels['a'][1]: -inf is not a JSON number"),
        (
            {"from": "a", "into": "b", "maxChars": 3},
            {"a": "ok \ud800"},
            "channels['a']: the text holds the lone surrogate U+D800, which is not a Unicode character, at character 3",
        ),
        (
            {"from": "a", "into": "b", "maxChars": 3, "ellipsis": b"\xff".decode("utf-8", "surrogateescape")},
            {"a": ""},
            "params['ellipsis']: the text holds the byte 0xff, which is not UTF-8, at character 0",
        ),
        (
            {"from": "a", "into": "b", "maxChars": 3},
            {"a\udcff": ""},
            "channels: the key 'a\\udcff' holds the byte 0xff, which is not UTF-8, at character 1",
        ),
    ],
)
def test_run_component_refuses_what_json_cannot_carry(params, channels, message):
    with raises_engine_error(message), warnings.catch_warnings():
        warnings.simplefilter("ignore", keldrun_ai.KeldrunWarning)
        keldrun_ai.run_component("truncator", params, channels)


def test_text_arguments_that_are_not_unicode():
    with raises_engine_error("the text holds the lone surrogate U+DC00, which is not a Unicode character, at character 4"):
        keldrun_ai.compile_graph_yaml("id: \udc00\n")


def test_argument_type_errors_are_not_engine_errors():
    with pytest.raises(TypeError) as info:
        keldrun_ai.run_component(5, {})
    assert not isinstance(info.value, ValueError)
    with pytest.raises(TypeError):
        keldrun_ai.run_component("truncator", {"from": object()})
    with pytest.raises(TypeError):
        keldrun_ai.resolve_model(1)
    with pytest.raises(TypeError, match="available must be a list of provider names"):
        keldrun_ai.resolve_model("fast", "openai")


# ---------------------------------------------------------------------------------------------
# resolve_model


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        (("fast",), {}, ("mock", "mock-model", False)),
        (("fast", ["openai", "anthropic"]), {}, ("anthropic", "claude-haiku-4-5", True)),
        (("frontier", iter(["google", "mistral"])), {}, ("google", "gemini-2.5-pro", True)),
        (("fast", []), {}, ("mock", "mock-model", False)),
        (("balanced", []), {"provider": "openai"}, ("openai", "gpt-4o", False)),
        (("fast", ["mistral"]), {"model": "x"}, ("mistral", "x", False)),
        (("fast", ["openai"]), {"provider": None, "model": None}, ("openai", "gpt-4o-mini", True)),
        (("fast", ["openai"]), {"provider": "anthropic", "model": ""}, ("anthropic", "", False)),
    ],
)
def test_resolve_model(clean_env, args, kwargs, expected):
    choice = keldrun_ai.resolve_model(*args, **kwargs)
    assert choice == dict(zip(["provider", "model", "recommended"], expected))
    assert list(choice) == ["provider", "model", "recommended"]


def test_resolve_model_reads_the_environment(clean_env):
    clean_env.setenv("MISTRAL_API_KEY", "k")
    assert keldrun_ai.resolve_model("creative") == {
        "provider": "mistral", "model": "mistral-large-latest", "recommended": True,
    }
    assert keldrun_ai.resolve_model(tier="fast", model="m")["provider"] == "mistral"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("Fast",), {}, "unknown model tier 'Fast' (did you mean 'fast'?)"),
        (("fast",), {"provider": "Gemini"}, "unknown provider 'Gemini' (did you mean 'google'?)"),
        (("fast", ["openai", "antropic"]), {}, "unknown provider 'antropic' (did you mean 'anthropic'?)"),
        (("quick",), {}, "unknown model tier 'quick'"),
    ],
)
def test_resolve_model_errors(clean_env, args, kwargs, message):
    with raises_engine_error(message):
        keldrun_ai.resolve_model(*args, **kwargs)


# ---------------------------------------------------------------------------------------------
# typing


def mypy(*args, cwd=ROOT):
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(MYPY_CACHE), "--no-error-summary", *args],
        cwd=cwd,
        capture_output=True,
        text=True,
    )


def test_package_type_checks_strictly():
    result = mypy("--strict", "python/keldrun_ai")
    assert result.returncode == 0, result.stdout + result.stderr


def test_native_stub_matches_the_module():
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "keldrun", "--mypy-config-file", os.devnull],
        capture_output=True,
        text=True,
        env={**os.environ, "MYPY_CACHE_DIR": str(MYPY_CACHE)},
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_installed_package_gives_types_to_callers(tmp_path):
    """A caller's type checker sees the wrappers' and the native module's types."""
    (tmp_path / "caller.py").write_text(
        "import keldrun\n"
        "import keldrun_ai\n"
        "from keldrun_ai import keldrun as native\n"
        "reveal_type(keldrun_ai.resolve_model('fast')['recommended'])\n"
        "reveal_type(native.list_prebuilt())\n"
        "reveal_type(keldrun_ai.list_prebuilt()[0]['toolNames'])\n"
        "keldrun.run_component('truncator', {}, '{}')\n"
        "keldrun_ai.validate_graph(5)\n"
    )
    result = mypy("caller.py", cwd=tmp_path)
    lines = [line for line in result.stdout.splitlines() if line]
    assert lines[:3] == [
        'caller.py:4: note: Revealed type is "bool"',
        'caller.py:5: note: Revealed type is "str"',
        'caller.py:6: note: Revealed type is "list[str]"',
    ], result.stdout
    assert lines[3].startswith('caller.py:7: error: Argument 2 to "run_component" has incompatible type'), lines
    assert lines[4].startswith('caller.py:8: error: Argument 1 to "validate_graph" has incompatible type'), lines
    assert len(lines) == 5
