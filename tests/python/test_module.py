"""The native module's surface: functions, signatures, docstrings and error mapping."""

import inspect
import json

import pytest

import keldrun


def test_both_import_paths_give_the_module():
    from keldrun_ai import keldrun as via_package

    assert via_package is keldrun


def test_module_docstring():
    assert keldrun.__doc__.startswith("The native `keldrun` extension module.")


def test_engine_version():
    assert keldrun.engine_version() == "1.4.0"


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("engine_version", "()", "Returns the version of the bound native engine."),
        (
            "validate_graph_json",
            "(definition_json)",
            "Validate a graph definition (JSON string). Returns a JSON array of validation\n"
            "errors \u2014 empty (`[]`) when the graph is structurally sound. Raises `ValueError`\n"
            "on malformed JSON.",
        ),
        (
            "compile_graph_yaml",
            "(yaml)",
            "Compile graph DSL YAML into a validated `GraphDefinition` (JSON string).\n"
            "Raises `ValueError` on parse, DSL, or structural validation failure.",
        ),
        (
            "resolve_model",
            "(tier, available_json=None, override_json=None)",
            "Resolve a capability tier to a concrete `{ provider, model, recommended }`\n"
            "(the `ModelChoice` JSON). See the facade operation `resolve_model`.",
        ),
        (
            "available_providers",
            "()",
            "The providers usable in the current process env (a JSON array of provider\nstrings).",
        ),
        (
            "list_components",
            "()",
            "The component kinds the registry knows how to build (JSON array of strings).",
        ),
        ("list_prebuilt", "()", "Every prebuilt micro-agent definition (JSON array, camelCase)."),
        (
            "run_component",
            "(kind, params_json, channels_json)",
            "Run a single component handler entirely inside the native engine.\n"
            "See the facade operation `run_component`.",
        ),
        (
            "run_prebuilt",
            "(name, input_json, options_json=None)",
            "Run a prebuilt micro-agent entirely inside the native engine.\n"
            "See the facade operation `run_prebuilt`.",
        ),
    ],
)
def test_signatures_and_docstrings(name, signature, doc):
    fn = getattr(keldrun, name)
    assert fn.__text_signature__ == signature
    assert fn.__doc__ == doc
    assert str(inspect.signature(fn)) == signature


KINDS = [
    "promptBuilder", "jsonValidator", "outputParser", "router", "retriever", "semanticRetriever",
    "reranker", "textCleaner", "documentSplitter", "htmlToText", "csvParser", "documentJoiner",
    "deduplicator", "truncator", "regexExtractor", "answerBuilder", "fieldMapper", "fieldExtractor",
    "bm25Retriever", "keywordRetriever", "sentenceWindowSplitter", "languageDetector",
    "metadataFilter", "listJoiner", "mergeRanker", "evaluator", "chatMessageBuilder",
    "conditionalRouter", "documentWriter", "councilAnonymize", "councilAggregate",
]


def test_list_components_is_the_full_table_in_order():
    text = keldrun.list_components()
    assert " " not in text
    assert json.loads(text) == KINDS


def test_functions_are_added_in_order():
    order = [name for name in vars(keldrun) if callable(getattr(keldrun, name))
             and not isinstance(getattr(keldrun, name), type)]
    expected = ["engine_version", "validate_graph_json", "compile_graph_yaml", "resolve_model",
                "available_providers", "list_components", "list_prebuilt", "run_component",
                "run_prebuilt"]
    assert order == expected


def test_internal_failure_type_derives_directly_from_base_exception():
    assert keldrun.InternalFailure.__bases__ == (BaseException,)
    assert not issubclass(keldrun.InternalFailure, Exception)


SOUND = {
    "id": "g",
    "version": "1",
    "name": "G",
    "channels": {},
    "nodes": [{"id": "a", "type": "action", "label": "A"}],
    "edges": [],
    "entryNodeId": "a",
}


def test_validate_sound_graph_gives_empty_array():
    assert keldrun.validate_graph_json(json.dumps(SOUND)) == "[]"
    assert keldrun.validate_graph_json(definition_json=json.dumps(SOUND)) == "[]"


def test_validate_reports_errors_in_order():
    bad = dict(SOUND, entryNodeId="zz", edges=[{"id": "e1", "from": "x", "to": "y", "type": "default"}])
    errors = json.loads(keldrun.validate_graph_json(json.dumps(bad)))
    assert [(e["code"], e["path"]) for e in errors] == [
        ("INVALID_EDGE_REFERENCE", ["e1"]),
        ("INVALID_EDGE_REFERENCE", ["e1"]),
        ("MISSING_ENTRY_NODE", ["zz"]),
    ]
    assert errors[0]["message"] == "Edge 'e1' references unknown node 'x'."


@pytest.mark.parametrize(
    "text, message",
    [
        ("{", "invalid graph JSON: EOF while parsing an object at line 1 column 1"),
        ('{"id":"g"}', "invalid graph JSON: missing field `version` at line 1 column 10"),
        ("[" * 1_000_000, "invalid graph JSON: recursion limit exceeded at line 1 column 128"),
    ],
)
def test_validate_malformed_json_raises_value_error(text, message):
    with pytest.raises(ValueError) as info:
        keldrun.validate_graph_json(text)
    assert type(info.value) is ValueError
    assert info.value.args == (message,)


def test_huge_string_is_handled():
    text = json.dumps(dict(SOUND, name="x" * 50_000_000))
    assert keldrun.validate_graph_json(text) == "[]"


@pytest.mark.parametrize(
    "call",
    [
        lambda: keldrun.engine_version(1),
        lambda: keldrun.validate_graph_json(),
        lambda: keldrun.validate_graph_json("{}", "{}"),
        lambda: keldrun.validate_graph_json(definition="{}"),
        lambda: keldrun.validate_graph_json("{}", definition_json="{}"),
    ],
)
def test_argument_count_and_keyword_errors_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("value", [None, 5, b"{}", ["{}"]])
def test_non_str_argument_names_the_parameter(value):
    with pytest.raises(TypeError, match="definition_json"):
        keldrun.validate_graph_json(value)


def test_lone_surrogate_is_a_clear_error():
    with pytest.raises(UnicodeEncodeError):
        keldrun.validate_graph_json('{"id":"\ud800"}')
