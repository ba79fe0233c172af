"""The keldrun command line, run as a program: output, layout, exit statuses and errors."""

import json
import os
import pathlib
import pty
import subprocess
import sys

import pytest

import keldrun
from provider_env import environment_without_providers

ROOT = pathlib.Path(__file__).resolve().parents[2]
KELDRUN = str(pathlib.Path(sys.executable).parent / "keldrun")
REVIEW = "examples/graphs/review_loop.json"

BROKEN = json.dumps(
    {
        "id": "g",
        "version": "1",
        "name": "g",
        "channels": {},
        "nodes": [{"id": "a", "type": "action", "label": "A"}],
        "edges": [{"id": "e1", "from": "a", "to": "b", "type": "default"}],
        "entryNodeId": "a",
    }
)
YAML = "id: hello\nentryNodeId: ask\nnodes: [{id: ask, type: agent}, {id: answer}]\nedges: [{id: e1, from: ask, to: answer}]\n"
CLEANER = '{"from": "raw", "into": "clean", "stripHtml": true, "collapseWhitespace": true, "lowercase": true}'
MOCK = '{"provider":"mock","model":"mock-model","recommended":false}'


def environment(**variables):
    env = environment_without_providers()
    env.update(variables)
    return env


def run(*args, stdin="", env=None, command=(KELDRUN,)):
    return subprocess.run(
        [*command, *args],
        input=stdin,
        capture_output=True,
        text=True,
        cwd=ROOT,
        env=env or environment(),
    )


def engine_message(call, *args):
    with pytest.raises(ValueError) as info:
        call(*args)
    return info.value.args[0]


def compact(text):
    return json.dumps(json.loads(text), ensure_ascii=False, separators=(",", ":"))


@pytest.mark.parametrize(
    "args, stdin, status, stdout",
    [
        (["version"], "", 0, "1.4.0"),
        (["components"], "", 0, keldrun.list_components()),
        (["prebuilt", "list"], "", 0, keldrun.list_prebuilt()),
        (["providers"], "", 0, "[]"),
        (["validate", REVIEW], "", 0, "[]"),
        (["validate", "-"], BROKEN, 1, compact(keldrun.validate_graph_json(BROKEN))),
        (["compile", "-"], YAML, 0, keldrun.compile_graph_yaml(YAML)),
        (
            ["component", "textCleaner", "--params", CLEANER, "--channels", '{"raw": "<p>GROẞE   <b>Tür</b></p>"}'],
            "",
            0,
            '{"clean":"große tür"}',
        ),
        (["component", "textCleaner", "--params", "@-", "--channels", '{"raw": " x "}'], CLEANER, 0, '{"clean":"x"}'),
        (["component", "listJoiner", "--params", '{"into": "all", "fromChannels": ["a"]}', "--channels", '{"a": 5}'], "", 0, '{"all":[]}'),
        (["model", "fast"], "", 0, MOCK),
        (["model", "fast", "--available", ""], "", 0, MOCK),
        (
            ["model", "fast", "--available", "openai, anthropic"],
            "",
            0,
            '{"provider":"anthropic","model":"claude-haiku-4-5","recommended":true}',
        ),
        (
            ["model", "balanced", "--provider", "openai", "--model", "m"],
            "",
            0,
            '{"provider":"openai","model":"m","recommended":false}',
        ),
    ],
)
def test_commands_piped(args, stdin, status, stdout):
    result = run(*args, stdin=stdin)
    assert (result.returncode, result.stdout, result.stderr) == (status, stdout + "\n", "")


def test_commands_read_the_environment():
    env = environment(OPENAI_API_KEY="k", KELDRUN_USE_OLLAMA="1")
    assert run("providers", env=env).stdout == '["openai","ollama"]\n'
    assert run("model", "frontier", env=env).stdout == '{"provider":"openai","model":"gpt-4o","recommended":true}\n'


def test_files_as_arguments(tmp_path):
    params = tmp_path / "params.json"
    params.write_text('{"from": "text", "into": "short", "maxChars": 4}', encoding="utf-8")
    channels = tmp_path / "channels.json"
    channels.write_text('{"text": "Grüße aus Köln"}', encoding="utf-8")
    result = run("component", "truncator", "--params", f"@{params}", "--channels", f"@{channels}")
    assert (result.returncode, result.stdout, result.stderr) == (0, '{"short":"Grü…"}\n', "")
    graph = tmp_path / "graph.yaml"
    graph.write_text(YAML, encoding="utf-8")
    assert run("compile", str(graph)).stdout == keldrun.compile_graph_yaml(YAML) + "\n"


def test_layout_flags_when_piped():
    pretty = json.dumps(json.loads(MOCK), indent=2) + "\n"
    assert run("model", "fast", "--pretty").stdout == pretty
    assert run("model", "--compact", "fast").stdout == MOCK + "\n"
    assert run("validate", "--pretty", REVIEW).stdout == "[]\n"


def run_on_terminal(*args):
    """Runs keldrun with its standard output on a pseudo-terminal."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen(
        [KELDRUN, *args], stdout=terminal, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
        cwd=ROOT, env=environment(),
    )
    os.close(terminal)
    chunks = []
    while True:
        try:
            data = os.read(controller, 4096)
        except OSError:  # the terminal closed with the process
            break
        if not data:
            break
        chunks.append(data)
    stderr = process.stderr.read()
    process.stderr.close()
    process.wait()
    os.close(controller)
    return process.returncode, b"".join(chunks).decode().replace("\r\n", "\n"), stderr


def test_layout_on_a_terminal():
    pretty = json.dumps(json.loads(MOCK), indent=2) + "\n"
    assert run_on_terminal("model", "fast") == (0, pretty, b"")
    assert run_on_terminal("model", "fast", "--compact") == (0, MOCK + "\n", b"")


@pytest.mark.parametrize(
    "args, stdin, message",
    [
        (["compile", "-"], "", engine_message(keldrun.compile_graph_yaml, "")),
        (["compile", "-"], "a: [1, 2\n", engine_message(keldrun.compile_graph_yaml, "a: [1, 2\n")),
        (["validate", "-"], "{", engine_message(keldrun.validate_graph_json, "{")),
        (["validate", "no-such.json"], "", "cannot read no-such.json: No such file or directory"),
        (["component", "nope"], "", "component 'nope': unknown component kind: nope"),
        (["component", "x", "--channels", "[]"], "", "channels must be a JSON object"),
        (
            ["component", "truncator", "--params", "{"],
            "",
            "--params is not valid JSON: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)",
        ),
        (["component", "truncator", "--channels", "@-"], "", "--channels @- is not valid JSON: Expecting value: line 1 column 1 (char 0)"),
        (["component", "truncator", "--channels", "@no-such.json"], "", "cannot read no-such.json: No such file or directory"),
        (["model", "Fast"], "", "unknown model tier 'Fast' (did you mean 'fast'?)"),
        (["model", "fast", "--provider", "Gemini"], "", "unknown provider 'Gemini' (did you mean 'google'?)"),
        (["model", "fast", "--available", "openai,mistrl"], "", "unknown provider 'mistrl' (did you mean 'mistral'?)"),
    ],
)
def test_errors(args, stdin, message):
    result = run(*args, stdin=stdin)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", f"keldrun: {message}\n")


def test_file_that_is_not_utf8(tmp_path):
    path = tmp_path / "latin1.yaml"
    path.write_bytes("name: Größe\n".encode("latin-1"))
    result = run("compile", str(path))
    assert (result.returncode, result.stdout, result.stderr) == (1, "", f"keldrun: {path} is not UTF-8 text\n")


@pytest.mark.parametrize(
    "args, complaint",
    [
        ([], "the following arguments are required: COMMAND"),
        (["start"], "argument COMMAND: invalid choice: 'start'"),
        (["validate"], "the following arguments are required: GRAPH"),
        (["prebuilt"], "the following arguments are required: COMMAND"),
        (["prebuilt", "run"], "the following arguments are required: NAME, --input"),
        (["model", "fast", "--pretty", "--compact"], "argument --compact: not allowed with argument --pretty"),
        (["version", "--pretty"], "unrecognized arguments: --pretty"),
    ],
)
def test_usage_errors(args, complaint):
    result = run(*args)
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.startswith("usage: keldrun")
    assert complaint in result.stderr.splitlines()[-1]


COMMANDS = [
    ["version"],
    ["components"],
    ["validate"],
    ["compile"],
    ["component"],
    ["draw"],
    ["providers"],
    ["model"],
    ["prebuilt"],
    ["prebuilt", "list"],
]


@pytest.mark.parametrize("path", [[]] + COMMANDS, ids=lambda path: " ".join(path) or "keldrun")
def test_help_on_every_command(path):
    result = run(*path, "--help")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith(" ".join(["usage: keldrun", *path]) + " [-h]")


def test_main_help_lists_every_command():
    listed = run("--help").stdout
    for path in COMMANDS:
        if len(path) == 1:
            assert f"\n    {path[0]}" in listed


def test_module_entry_point_is_the_same_program():
    module = (sys.executable, "-m", "keldrun_ai")
    assert run("model", "fast", command=module).stdout == MOCK + "\n"
    result = run("--help", command=module)
    assert result.returncode == 0 and result.stdout.startswith("usage: keldrun [-h]")
    result = run("model", "Fast", command=module)
    assert (result.returncode, result.stderr) == (1, "keldrun: unknown model tier 'Fast' (did you mean 'fast'?)\n")


def test_output_is_utf8_whatever_the_locale():
    result = subprocess.run(
        [KELDRUN, "component", "textCleaner", "--params", CLEANER, "--channels", '{"raw": "ÄÖÜ"}'],
        capture_output=True,
        cwd=ROOT,
        env=environment(PYTHONIOENCODING="ascii", LC_ALL="C"),
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, '{"clean":"äöü"}\n'.encode(), b"")


def test_closed_pipe_is_not_an_error_report():
    process = subprocess.Popen(
        [KELDRUN, "prebuilt", "list"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=ROOT, env=environment()
    )
    process.stdout.close()  # before the program gets to write
    stderr = process.stderr.read()
    process.stderr.close()
    assert process.wait() == 1
    assert stderr == b""
