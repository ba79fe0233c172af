"""The command line's help for people: descriptions, strict mode, suggestions, file names in
errors, and the options that may stand anywhere."""

import json

import pytest
from test_cli import MOCK, run, run_on_terminal

import keldrun_ai

TRIAGE = "examples/graphs/support_triage.yaml"


@pytest.mark.parametrize(
    "args, stdin, status, stdout, stderr",
    [
        (["--version"], "", 0, "keldrun 1.4.0\n", ""),
        (["--pretty", "model", "fast"], "", 0, json.dumps(json.loads(MOCK), indent=2) + "\n", ""),
        (["--compact", "components"], "", 0, json.dumps(keldrun_ai.list_components(), separators=(",", ":")) + "\n", ""),
        (
            ["component", "textcleaner"],
            "",
            1,
            "",
            "keldrun: component 'textcleaner': unknown component kind: textcleaner (did you mean 'textCleaner'?)\n",
        ),
        (["component", "textCleaner", "--params", "@-", "--channels", "@-"], "{}", 1, "",
         "keldrun: standard input is already read for --params; give --channels inline or as a file\n"),
        (["component", "truncator", "--params", '{"from": "a", "into": "b", "maxChars": Infinity}'], "", 1, "",
         "keldrun: --params is not valid JSON: Infinity is not a JSON number\n"),
        (
            ["component", "truncator", "--params", '{"from": "text", "into": "b", "maxChars": 2, "elipsis": ""}',
             "--channels", '{"txt": "abc"}'],
            "",
            0,
            '{"b":""}\n',
            "keldrun: warning: component truncator: unknown param `elipsis` (did you mean `ellipsis`?)\n"
            "keldrun: warning: component truncator: param `from` reads channel `text`, which is absent (did you mean `txt`?)\n",
        ),
        (
            ["component", "truncator", "--strict", "--params", '{"from": "text", "into": "b", "maxChars": 2}'],
            "",
            1,
            "",
            "keldrun: component truncator: param `from` reads channel `text`, which is absent\n",
        ),
        (["validate", TRIAGE], "", 0, "[]\n", ""),
        (["validate", "-"], "entryNodeId: a\nnodes: [{id: a}]\n", 0, "[]\n", ""),
        (["validate", "-"], "{entryNodeId: a, nodes: [{id: a}]}", 0, "[]\n", ""),
        (["validate", "-"], '{"id": "g",', 1, "",
         "keldrun: invalid graph JSON: EOF while parsing an object at line 1 column 11\n"),
        (["compile", "--strict", "-"], "entryNodeId: a\nnodes: [{id: a, type: Tool}]\n", 1, "",
         "keldrun: graph.yaml:2:23: unknown node type 'Tool' compiles as an action node (did you mean 'tool'?)\n"),
    ],
)
def test_friendly_commands(args, stdin, status, stdout, stderr):
    result = run(*args, stdin=stdin)
    assert (result.returncode, result.stdout, result.stderr) == (status, stdout, stderr)


def test_usage_errors_suggest(tmp_path):
    result = run("compil", "x.yaml")
    assert result.returncode == 2
    assert result.stderr.splitlines()[-1].endswith("(did you mean 'compile'?)")
    result = run("component", "truncator", "--paramz", "{}")
    assert result.stderr.splitlines()[-1] == "keldrun: error: unrecognized arguments: --paramz {} (did you mean '--params'?)"


def test_errors_and_warnings_name_the_file(tmp_path):
    broken = tmp_path / "broken.yaml"
    broken.write_text("entryNodeId: start\nnodes: [{id: a}]\n", encoding="utf-8")
    result = run("compile", str(broken))
    assert result.stderr == f"keldrun: graph DSL validation failed: Entry node 'start' does not exist. ({broken}:1:1)\n"
    assert run("validate", str(broken)).stderr == result.stderr
    odd = tmp_path / "odd.yaml"
    odd.write_text("entryNodeId: a\nnodes: [{id: a}]\nedges: []\nchannels: {x: {reducer: add}}\n", encoding="utf-8")
    result = run("compile", str(odd))
    assert result.returncode == 0 and json.loads(result.stdout)["channels"]["x"]["reducer"] == "replace"
    assert result.stderr == f"keldrun: warning: {odd}:4:25: unknown reducer 'add' compiles as replace\n"
    result = run("compile", "--strict", str(odd))
    assert (result.returncode, result.stdout) == (1, "")


def test_descriptions_for_programs_and_for_people():
    result = run("component", "listJoiner", "--describe")
    assert json.loads(result.stdout) == keldrun_ai.describe_component("listJoiner")
    status, text, stderr = run_on_terminal("component", "listJoiner", "--describe")
    assert (status, stderr) == (0, b"")
    assert text.startswith(
        "listJoiner: Join the lists of several channels by concatenation, union or interleaving.\n\n"
        "Parameters, in the order they are read:\n"
        "  into (string, required)\n"
        "      Channel to write the joined list to.\n"
        '  mode (string, default "concat")\n'
    )
    assert "\nExample:\n  keldrun component listJoiner --params '{" in text
    status, text, stderr = run_on_terminal("components")
    lines = text.splitlines()
    assert len(lines) == 31
    assert lines[13].split() == ["truncator", "Shorten", "a", "text", "to", "a", "number", "of", "characters."]
