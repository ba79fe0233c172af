"""Components describing themselves, strict checks of component calls and of YAML graphs, and
the fixed names as Literal types."""

import json
import subprocess
import sys
import typing
import warnings

import pytest

import keldrun
import keldrun_ai
from keldrun_ai import KeldrunError, KeldrunWarning


def test_descriptions_cover_the_engine_kinds_in_order():
    described = keldrun_ai.describe_components()
    assert [d["kind"] for d in described] == keldrun_ai.list_components()
    truncator = keldrun_ai.describe_component("truncator")
    assert truncator["summary"] == "Shorten a text to a number of characters."
    assert [(p["name"], p["type"], p["required"], p.get("default")) for p in truncator["params"]] == [
        ("from", "string", True, None),
        ("into", "string", True, None),
        ("maxChars", "integer", True, None),
        ("ellipsis", "string", False, "…"),
    ]
    capsule = keldrun_ai.describe_component("promptBuilder")["params"][2]
    assert [m["name"] for m in capsule["members"]] == ["into", "chunksFrom", "queryFrom", "discardedFrom"]
    with pytest.raises(TypeError):
        keldrun_ai.describe_component(5)
    with pytest.raises(KeldrunError, match=r"^unknown component kind: bm25retriever \(did you mean 'bm25Retriever'\?\)$"):
        keldrun_ai.describe_component("bm25retriever")


@pytest.mark.parametrize("description", keldrun_ai.describe_components(), ids=lambda d: d["kind"])
def test_every_example_runs_cleanly_in_strict_mode(description):
    example = description["example"]
    update = keldrun_ai.run_component(description["kind"], example["params"], example["channels"], strict=True)
    assert update


def test_literal_types_name_what_the_engine_accepts():
    assert list(typing.get_args(keldrun_ai.ComponentKind)) == keldrun_ai.list_components()
    for tier in typing.get_args(keldrun_ai.Tier):
        keldrun_ai.resolve_model(tier)
    with pytest.raises(ValueError) as info:
        keldrun.resolve_model("fast", '["nobody"]')
    # The engine's own list of provider names, in its order.
    assert "expected one of " + ", ".join(f"`{p}`" for p in typing.get_args(keldrun_ai.Provider)) in str(info.value)


CLEANER = {"from": "raw", "into": "clean", "trim": True}


@pytest.mark.parametrize(
    "kind, params, channels, problems",
    [
        (
            "textCleaner",
            {**CLEANER, "Trim": True, "stripHTML": True},
            {"raw": " x "},
            ["component textCleaner: unknown param `Trim` (did you mean `trim`?)",
             "component textCleaner: unknown param `stripHTML` (did you mean `stripHtml`?)"],
        ),
        (
            "truncator",
            {"from": "text", "into": "short", "maxChars": 3, "maxchars": 3},
            {"txt": "abcdef"},
            ["component truncator: unknown param `maxchars` (did you mean `maxChars`?)",
             "component truncator: param `from` reads channel `text`, which is absent (did you mean `txt`?)"],
        ),
        (
            "listJoiner",
            {"into": "all", "fromChannels": ["a", "b"]},
            {"a": [1]},
            ["component listJoiner: param `fromChannels` reads channel `b`, which is absent"],
        ),
        (
            "promptBuilder",
            {"template": "Q: {{ question }} {{ctx}}", "into": "p",
             "capsule": {"into": "c", "chunksFrom": "chunks", "queryFrom": "question", "discardFrom": ["x"]}},
            {"question": "why", "chunks": []},
            ["component promptBuilder: param `template` reads channel `ctx`, which is absent",
             "component promptBuilder: unknown param `capsule.discardFrom` (did you mean `discardedFrom`?)"],
        ),
        (
            "chatMessageBuilder",
            {"into": "m", "messages": [{"role": "user", "content": "{{text}}"}, {"role": "user", "contentFrom": "q", "name": "x"}]},
            {"text": "hi"},
            ["component chatMessageBuilder: param `messages[1].contentFrom` reads channel `q`, which is absent",
             "component chatMessageBuilder: unknown param `messages[1].name`"],
        ),
    ],
)
def test_strict_mode_and_warnings(kind, params, channels, problems):
    with pytest.raises(KeldrunError) as info:
        keldrun_ai.run_component(kind, params, channels, strict=True)
    assert sorted(str(info.value).split("; ")) == sorted(problems)
    with pytest.warns(KeldrunWarning) as caught:
        update = keldrun_ai.run_component(kind, params, channels)
    assert sorted(str(w.message) for w in caught) == sorted(problems)
    assert caught[0].filename == __file__  # the warning points at the caller's line
    # Warned about, the call runs as the engine runs it.
    assert update == json.loads(keldrun.run_component(kind, json.dumps(params), json.dumps(channels)))


def test_strict_mode_leaves_query_texts_and_stores_alone():
    docs = [{"id": "a", "content": "cats"}]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # A query may be the text itself, and a store starts out absent.
        keldrun_ai.run_component("keywordRetriever", {"query": "cats", "into": "hits", "docs": docs}, {}, strict=True)
        keldrun_ai.run_component("documentWriter", {"from": "new", "into": "all"}, {"new": [1]}, strict=True)


GRAPH = """\
id: g
entryNodeId: a
entryNode: a
nodes:
  - {id: a, type: Agent}
  - {id: b, type: action, lable: B}
edges:
  - {id: e1, from: a, to: b, type: error}
channels:
  log: {reducer: sum}
"""


def test_graph_language_warnings_and_strict(tmp_path):
    path = tmp_path / "odd.yaml"
    path.write_text(GRAPH, encoding="utf-8")
    expected = [
        f"{path}:3:1: unknown graph key 'entryNode' is ignored (did you mean 'entryNodeId'?)",
        f"{path}:10:18: unknown reducer 'sum' compiles as replace",
        f"{path}:5:19: unknown node type 'Agent' compiles as an action node (did you mean 'agent'?)",
        f"{path}:6:27: unknown node key 'lable' is ignored (did you mean 'label'?)",
        f"{path}:8:36: unknown edge type 'error' compiles as a default edge",
    ]
    with pytest.warns(KeldrunWarning) as caught:
        definition = keldrun_ai.compile_graph_yaml(path)
    assert [str(w.message) for w in caught] == expected
    assert caught[0].filename == __file__
    assert definition == json.loads(keldrun.compile_graph_yaml(GRAPH))
    with pytest.raises(KeldrunError) as info:
        keldrun_ai.compile_graph_yaml(path, strict=True)
    assert str(info.value) == "; ".join(expected)
    # Text given directly is named as the engine names it.
    with pytest.raises(KeldrunError, match=r"^graph\.yaml:3:1: unknown graph key 'entryNode'"):
        keldrun_ai.compile_graph_yaml(GRAPH, strict=True)


def test_compile_errors_name_the_file(tmp_path):
    path = tmp_path / "broken.yaml"
    path.write_text("entryNodeId: start\nnodes: [{id: a}]\n", encoding="utf-8")
    message = f"graph DSL validation failed: Entry node 'start' does not exist. ({path}:1:1)"
    for source in (path, str(path)):
        with pytest.raises(KeldrunError) as info:
            keldrun_ai.compile_graph_yaml(source)
        assert str(info.value) == message


def test_sound_graphs_compile_without_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        keldrun_ai.compile_graph_yaml("examples/graphs/support_triage.yaml", strict=True)


def test_type_checker_catches_misspelt_names(tmp_path):
    script = tmp_path / "typo.py"
    script.write_text(
        "import keldrun_ai\n"
        "keldrun_ai.resolve_model('Fast')\n"
        "keldrun_ai.run_component('textcleaner', {})\n"
        "keldrun_ai.resolve_model('fast', ['gemini'])\n"
        "keldrun_ai.resolve_model('fast', provider='google')\n"
        # The native module is typed by its stub-only package, also when reached through the package.
        "version: int = keldrun_ai.keldrun.engine_version()\n",
        encoding="utf-8",
    )
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", str(script)], capture_output=True, text=True
    )
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in errors] == ["2", "3", "4", "6"], result.stdout
