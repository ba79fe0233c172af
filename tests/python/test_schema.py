"""The graph definition's JSON Schema: a valid schema, in agreement with a reference checker,
and checked by validate (warnings, or refusal when strict)."""

import copy
import json
import pathlib

import jsonschema
import pytest
from test_cli import run

import keldrun_ai
from keldrun_ai import KeldrunError, KeldrunWarning
from keldrun_ai._schema import schema_problems

ROOT = pathlib.Path(__file__).resolve().parents[2]
REVIEW = json.loads((ROOT / "examples/graphs/review_loop.json").read_text(encoding="utf-8"))


def mutated(change):
    graph = copy.deepcopy(REVIEW)
    change(graph)
    return graph


GRAPHS = [
    REVIEW,
    keldrun_ai.compile_graph_yaml(ROOT / "examples/graphs/support_triage.yaml"),
    mutated(lambda g: g["nodes"][0].update(fanOut={"parallelTo": ["review"], "joinAt": "approve"})),
    mutated(lambda g: g["nodes"][1].update(mapSubgraph={"overChannel": "a", "joinAt": "b"}, metadata=None)),
    mutated(lambda g: g["edges"][0].update(conditon="x")),
    mutated(lambda g: g["nodes"][0].update(type="Agent")),
    mutated(lambda g: g.pop("edges")),
    mutated(lambda g: g.update(recursionLimit=-1)),
    mutated(lambda g: g["channels"]["draft"].update(reducer="sum")),
    mutated(lambda g: g["nodes"][0]["retryPolicy"].update(maxAttempts="3")),
    mutated(lambda g: g["nodes"][0].update(inputMapping={"a": 1})),
    mutated(lambda g: g.update(extra=True)),
]


def test_schema_is_valid_and_agrees_with_a_reference_checker():
    schema = keldrun_ai.graph_schema()
    jsonschema.Draft202012Validator.check_schema(schema)
    reference = jsonschema.Draft202012Validator(schema)
    verdicts = [(not schema_problems(g), reference.is_valid(g)) for g in GRAPHS]
    assert verdicts == [(ok, ok) for _, ok in verdicts]
    assert [ok for ok, _ in verdicts] == [True, True, True, True] + [False] * 8


def test_problems_name_where_and_what():
    assert schema_problems(GRAPHS[4]) == ["edges[0]: unknown key 'conditon' is ignored (did you mean 'condition'?)"]
    assert schema_problems(GRAPHS[5]) == [
        "nodes[0].type: \"Agent\" is not one of action, agent, tool, human-gate, subgraph (did you mean 'agent'?)"
    ]
    assert schema_problems(GRAPHS[6]) == ["the graph: missing the required key 'edges'"]
    assert schema_problems(GRAPHS[7]) == ["recursionLimit: below the minimum 0"]
    assert schema_problems(GRAPHS[9]) == ["nodes[0].retryPolicy.maxAttempts: expected an integer"]


def test_validate_warns_or_refuses_what_the_engine_ignores():
    graph = GRAPHS[4]
    with pytest.warns(KeldrunWarning, match="unknown key 'conditon'"):
        assert keldrun_ai.validate_graph(graph) == []
    with pytest.raises(KeldrunError, match=r"^edges\[0\]: unknown key 'conditon' is ignored"):
        keldrun_ai.validate_graph(graph, strict=True)
    text = json.dumps(graph)
    result = run("validate", "-", stdin=text)
    assert (result.returncode, result.stdout) == (0, "[]\n")
    assert result.stderr == "keldrun: warning: edges[0]: unknown key 'conditon' is ignored (did you mean 'condition'?)\n"
    result = run("validate", "--strict", "-", stdin=text)
    assert (result.returncode, result.stdout) == (1, "")
