"""Graph DSL compilation, model resolution, provider availability and the prebuilt catalogue,
through the module's functions."""

import json
import pathlib

import pytest

import keldrun
from provider_env import PROVIDER_VARIABLES

ROOT = pathlib.Path(__file__).resolve().parents[2]

MOCK = {"provider": "mock", "model": "mock-model", "recommended": False}


@pytest.fixture
def clean_env(monkeypatch):
    """An environment with none of the policy's variables; monkeypatch restores them."""
    for name in PROVIDER_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return monkeypatch


def ordered(text):
    return json.loads(text, object_pairs_hook=lambda pairs: pairs)


# ---------------------------------------------------------------------------------------------
# compile_graph_yaml


def test_compile_example_graph():
    text = (ROOT / "examples" / "graphs" / "support_triage.yaml").read_text(encoding="utf-8")
    out = keldrun.compile_graph_yaml(text)
    assert isinstance(out, str)
    definition = json.loads(out)
    assert out == json.dumps(definition, separators=(",", ":"), ensure_ascii=False)
    assert definition["id"] == "support-triage"
    assert definition["entryNodeId"] == "classify"
    assert definition["recursionLimit"] == 25
    assert list(definition["channels"]) == sorted(definition["channels"])
    lookup = next(n for n in definition["nodes"] if n["id"] == "lookup")
    assert lookup == {
        "id": "lookup",
        "type": "subgraph",
        "label": "Search the knowledge base",
        "subgraphId": "kb-search",
    }
    # The compiled definition is structurally sound by the engine's own check.
    assert keldrun.validate_graph_json(out) == "[]"


def test_compile_exact_output():
    yaml = """
id: g
name: Grüße
version: "1"
entryNodeId: a
channels:
  zeta: {}
  alpha: {type: list, reducer: append, default: [1, 2.5, true, null]}
nodes:
  - {id: a, label: A, type: agent}
  - {id: b, label: B, type: subgraph, graph: child@1.0.0}
edges:
  - {id: e, from: a, to: b, type: conditional, condition: go}
"""
    assert keldrun.compile_graph_yaml(yaml=yaml) == (
        '{"id":"g","version":"1","name":"Grüße",'
        '"channels":{"alpha":{"type":"list","reducer":"append","default":[1,2.5,true,null]},'
        '"zeta":{"type":"unknown","reducer":"replace"}},'
        '"nodes":[{"id":"a","type":"agent","label":"A"},'
        '{"id":"b","type":"subgraph","label":"B","subgraphId":"child"}],'
        '"edges":[{"id":"e","from":"a","to":"b","type":"conditional","condition":"go"}],'
        '"entryNodeId":"a"}'
    )


def test_compile_keeps_keys_in_field_order():
    out = ordered(keldrun.compile_graph_yaml("entryNodeId: a\nrecursionLimit: 3\nnodes: [{id: a}]\n"))
    assert [k for k, _ in out] == [
        "id",
        "version",
        "name",
        "recursionLimit",
        "channels",
        "nodes",
        "edges",
        "entryNodeId",
    ]


@pytest.mark.parametrize(
    "yaml, message",
    [
        ("", "graph DSL validation failed: Entry node '' does not exist. (graph.yaml:1:1)"),
        (
            "entryNodeId: a\nnodes: [{id: a}]\nedges: [{id: e1, from: a, to: b, condition: '  '}]\n",
            "graph DSL validation failed: Edge 'e1' references unknown nodes. (graph.yaml:1:1); "
            "Edge 'e1' has an empty condition. (graph.yaml:1:1)",
        ),
        (
            "entryNodeId: s\nnodes: [{id: s, type: subgraph, graph: search@1.0}]\n",
            "graph DSL validation failed: Subgraph node 's' requires a graph reference. "
            "(graph.yaml:1:1)",
        ),
        (
            "entryNodeId: a\nnodes: [{id: a}, {id: a}]\nedges: [{id: e, from: a, to: a}]\n",
            "graph structural validation failed: Duplicate node id 'a'.",
        ),
        (
            "entryNodeId: a\nnodes: [{id: a}, {id: b}]\nedges: [{id: e, from: a, to: b, type: conditional}]\n",
            "graph structural validation failed: Conditional edge 'e' requires a non-empty named "
            "condition.",
        ),
        (
            "id: a\n---\nid: b\n",
            "failed to parse graph YAML: found a second YAML document at line 2 column 1; a graph "
            "text holds exactly one document",
        ),
    ],
)
def test_compile_errors(yaml, message):
    with pytest.raises(ValueError) as info:
        keldrun.compile_graph_yaml(yaml)
    assert info.type is ValueError
    assert info.value.args == (message,)


def test_compile_cycle_without_limit_is_only_a_warning():
    out = json.loads(
        keldrun.compile_graph_yaml("entryNodeId: a\nnodes: [{id: a}]\nedges: [{id: e, from: a, to: a}]\n")
    )
    assert "recursionLimit" not in out


@pytest.mark.parametrize(
    "yaml, prefix",
    [
        ("a: [1, 2\n", "failed to parse graph YAML: did not find expected ',' or ']' at line 2"),
        ("a: *missing\n", "failed to parse graph YAML: unknown anchor `missing`"),
        ("a: 1\na: 2\n", "failed to parse graph YAML: duplicate mapping key `a`"),
        ("[" * 100_000, "failed to parse graph YAML: YAML nesting deeper than 128 levels"),
        ("a: b\x07c\n", "failed to parse graph YAML: control characters are not allowed"),
        ("a: b\x00c\n", None),
    ],
)
def test_compile_refuses_bad_yaml(yaml, prefix):
    with pytest.raises(ValueError) as info:
        keldrun.compile_graph_yaml(yaml)
    if prefix is not None:
        assert info.value.args[0].startswith(prefix), info.value.args[0]


def test_compile_refuses_alias_bombs():
    lines = ["l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]"]
    for i in range(1, 10):
        refs = ", ".join([f"*l{i - 1}"] * 10)
        lines.append(f"l{i}: &l{i} [{refs}]")
    lines.append("entryNodeId: a\nnodes: [{id: a}]\nchannels: {c: {default: *l9}}")
    with pytest.raises(ValueError) as info:
        keldrun.compile_graph_yaml("\n".join(lines) + "\n")
    assert info.value.args[0].startswith("failed to parse graph YAML: aliases expand to more than")


def test_compile_argument_types():
    with pytest.raises(TypeError):
        keldrun.compile_graph_yaml(5)
    with pytest.raises(TypeError):
        keldrun.compile_graph_yaml(None)
    with pytest.raises(TypeError):
        keldrun.compile_graph_yaml()


# ---------------------------------------------------------------------------------------------
# resolve_model and available_providers


@pytest.mark.parametrize("tier", ["frontier", "balanced", "fast", "creative"])
def test_nothing_usable_gives_the_mock(clean_env, tier):
    assert json.loads(keldrun.resolve_model(tier)) == MOCK


@pytest.mark.parametrize(
    "tier, available, override, expected",
    [
        ("fast", '["openai","anthropic"]', None, ("anthropic", "claude-haiku-4-5", True)),
        ("frontier", '["google"]', None, ("google", "gemini-2.5-pro", True)),
        ("creative", '["openrouter","huggingface"]', None, ("openrouter", "openai/gpt-4o", True)),
        ("fast", "[]", None, ("mock", "mock-model", False)),
        ("fast", '["mock"]', None, ("mock", "mock-model", False)),
        ("balanced", "[]", '{"provider":"openai"}', ("openai", "gpt-4o", False)),
        ("fast", '["mistral"]', '{"model":"x"}', ("mistral", "x", False)),
        ("fast", "[]", '{"model":"x"}', ("mock", "x", False)),
        ("fast", '["openai"]', '{"provider":"mock"}', ("mock", "mock-model", False)),
        ("fast", '["openai"]', "{}", ("openai", "gpt-4o-mini", True)),
        ("fast", '["openai"]', "null", ("openai", "gpt-4o-mini", True)),
        ("fast", '["openai"]', '{"provider":null,"model":null}', ("openai", "gpt-4o-mini", True)),
        ("fast", '["openai"]', '{"model":"","provider":"anthropic"}', ("anthropic", "", False)),
    ],
)
def test_resolve_model(clean_env, tier, available, override, expected):
    out = keldrun.resolve_model(tier, available, override)
    provider, model, recommended = expected
    assert out == json.dumps(
        {"provider": provider, "model": model, "recommended": recommended}, separators=(",", ":")
    )


def test_resolve_model_arguments(clean_env):
    # Keywords, and None as an omitted optional argument.
    by_keyword = keldrun.resolve_model(tier="fast", available_json='["openai"]', override_json=None)
    assert by_keyword == '{"provider":"openai","model":"gpt-4o-mini","recommended":true}'
    assert keldrun.resolve_model("fast", None, None) == keldrun.resolve_model("fast")
    with pytest.raises(TypeError):
        keldrun.resolve_model(1)
    with pytest.raises(TypeError):
        keldrun.resolve_model("fast", ["openai"])


@pytest.mark.parametrize(
    "args, message",
    [
        (("Fast",), "unknown model tier 'Fast'"),
        (("",), "unknown model tier ''"),
        (("Fast", "not json", "{"), "unknown model tier 'Fast'"),
        (
            ("fast", '["Gemini"]'),
            "invalid available providers JSON: unknown variant `Gemini`, expected one of `openai`, "
            "`anthropic`, `mistral`, `ollama`, `google`, `minimax`, `openrouter`, `huggingface`, "
            "`lmstudio`, `mock` at line 1 column 9",
        ),
        (("fast", "[]", "[1]"), "override must be a JSON object"),
        (("fast", "[]", '{"provider":5}'), "override.provider must be a string"),
        (("fast", "[]", '{"provider":"Gemini"}'), "unknown provider 'Gemini'"),
        (("fast", "[]", '{"model":7}'), "override.model must be a string"),
        (("fast", "[]", '{"model":7,"provider":5}'), "override.provider must be a string"),
    ],
)
def test_resolve_model_errors(clean_env, args, message):
    with pytest.raises(ValueError) as info:
        keldrun.resolve_model(*args)
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "args, prefix",
    [
        (("fast", "["), "invalid available providers JSON: "),
        (("fast", '{"openai":1}'), "invalid available providers JSON: "),
        (("fast", None, "{"), "invalid override JSON: "),
    ],
)
def test_resolve_model_reader_errors(clean_env, args, prefix):
    with pytest.raises(ValueError) as info:
        keldrun.resolve_model(*args)
    assert info.value.args[0].startswith(prefix)
    assert " at line " in info.value.args[0]


@pytest.mark.parametrize(
    "variables, tier, expected",
    [
        ({"KELDRUN_USE_OLLAMA": "1"}, "frontier", ("ollama", "mistral", True)),
        ({"KELDRUN_USE_OLLAMA": "true"}, "frontier", ("mock", "mock-model", False)),
        ({"KELDRUN_USE_LMSTUDIO": " 1"}, "fast", ("mock", "mock-model", False)),
        ({"ANTHROPIC_API_KEY": "", "OPENAI_API_KEY": "k"}, "fast", ("openai", "gpt-4o-mini", True)),
        ({"GOOGLE_API_KEY": "k", "GEMINI_API_KEY": ""}, "balanced", ("google", "gemini-2.5-flash", True)),
        ({"MISTRAL_API_KEY": " "}, "fast", ("mistral", "mistral-small-latest", True)),
        ({"HF_TOKEN": "t", "KELDRUN_USE_LMSTUDIO": "1"}, "creative",
         ("huggingface", "meta-llama/Llama-3.3-70B-Instruct", True)),
        ({"ANTHROPIC_API_KEY": "k", "OPENAI_API_KEY": "k"}, "creative",
         ("anthropic", "claude-fable-5", True)),
    ],
)
def test_resolve_model_from_environment(clean_env, variables, tier, expected):
    for name, value in variables.items():
        clean_env.setenv(name, value)
    provider, model, recommended = expected
    assert json.loads(keldrun.resolve_model(tier)) == {
        "provider": provider,
        "model": model,
        "recommended": recommended,
    }


def test_given_list_replaces_the_environment(clean_env):
    clean_env.setenv("ANTHROPIC_API_KEY", "k")
    assert json.loads(keldrun.resolve_model("fast", "[]")) == MOCK
    assert json.loads(keldrun.resolve_model("fast", '["openai"]'))["provider"] == "openai"


def test_override_model_uses_first_usable_provider(clean_env):
    clean_env.setenv("MISTRAL_API_KEY", "k")
    assert json.loads(keldrun.resolve_model("fast", override_json='{"model":"x"}')) == {
        "provider": "mistral",
        "model": "x",
        "recommended": False,
    }


@pytest.mark.parametrize(
    "variables, expected",
    [
        ({}, []),
        ({"HF_TOKEN": "t", "KELDRUN_USE_LMSTUDIO": "1"}, ["huggingface", "lmstudio"]),
        ({"KELDRUN_USE_LMSTUDIO": "1", "OPENAI_API_KEY": "k", "ANTHROPIC_API_KEY": "k"},
         ["anthropic", "openai", "lmstudio"]),
        ({"GEMINI_API_KEY": "", "GOOGLE_API_KEY": "k"}, ["google"]),
        ({"GEMINI_API_KEY": "k", "GOOGLE_API_KEY": "k"}, ["google"]),
        ({"KELDRUN_USE_OLLAMA": "yes", "KELDRUN_USE_LMSTUDIO": "01"}, []),
        ({"OPENROUTER_API_KEY": "k", "MINIMAX_API_KEY": "k", "MISTRAL_API_KEY": "k"},
         ["mistral", "openrouter", "minimax"]),
    ],
)
def test_available_providers(clean_env, variables, expected):
    for name, value in variables.items():
        clean_env.setenv(name, value)
    out = keldrun.available_providers()
    assert out == json.dumps(expected, separators=(",", ":"))


def test_environment_is_read_on_every_call(clean_env):
    assert keldrun.available_providers() == "[]"
    clean_env.setenv("KELDRUN_USE_OLLAMA", "1")
    assert keldrun.available_providers() == '["ollama"]'
    assert json.loads(keldrun.resolve_model("fast"))["provider"] == "ollama"
    clean_env.delenv("KELDRUN_USE_OLLAMA")
    assert keldrun.available_providers() == "[]"
    assert json.loads(keldrun.resolve_model("fast")) == MOCK


# ---------------------------------------------------------------------------------------------
# list_prebuilt

FIELDS = [
    "name",
    "description",
    "tier",
    "systemPrompt",
    "toolNames",
    "suspendForApproval",
    "outputChannel",
]

CATALOGUE = [
    ("summarizer", "fast", "summary"),
    ("classifier", "fast", "label"),
    ("extractor", "fast", "extracted"),
    ("sqlGenerator", "balanced", "sql"),
    ("ragAnswerer", "balanced", "answer"),
    ("refundApprover", "balanced", "refundDecision"),
    ("translator", "fast", "translation"),
    ("sentimentAnalyzer", "fast", "sentiment"),
    ("entityExtractor", "fast", "entities"),
    ("piiRedactor", "fast", "redacted"),
    ("intentClassifier", "fast", "intent"),
    ("titleGenerator", "fast", "title"),
    ("keywordExtractor", "fast", "keywords"),
    ("questionAnswerer", "balanced", "answer"),
    ("codeReviewer", "frontier", "review"),
    ("copyEditor", "creative", "edited"),
]


def test_list_prebuilt():
    text = keldrun.list_prebuilt()
    assert isinstance(text, str)
    assert text.startswith('[{"name":"summarizer","description":"')
    records = ordered(text)
    assert len(records) == 16
    for record, (name, tier, channel) in zip(records, CATALOGUE):
        assert [k for k, _ in record] == FIELDS
        values = dict(record)
        assert (values["name"], values["tier"], values["outputChannel"]) == (name, tier, channel)
        refund = name == "refundApprover"
        assert values["toolNames"] == (["refund"] if refund else [])
        assert values["suspendForApproval"] is refund
    assert keldrun.list_prebuilt() == text


def test_list_prebuilt_texts_are_exact():
    by_name = {r["name"]: r for r in json.loads(keldrun.list_prebuilt())}
    assert by_name["summarizer"]["description"] == "Condenses input text into a short, faithful summary."
    assert by_name["extractor"]["systemPrompt"] == (
        "You extract structured data from text. Return a single JSON object that matches this "
        'schema: { "name": string | null, "email": string | null, "organization": string | null, '
        '"intent": string | null }. Use null for any field not present in the text. Respond with '
        "the JSON object only, no code fences and no commentary."
    )
    assert by_name["piiRedactor"]["systemPrompt"].count("[REDACTED_") == 2
    assert by_name["copyEditor"]["systemPrompt"].endswith("Respond with the edited text only, no commentary.")
