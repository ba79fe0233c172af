"""The ``keldrun`` command line: the engine's functions as commands that print JSON.

JSON is indented on a terminal and written on one line when piped (``--pretty`` and
``--compact`` force either). Errors go to standard error as one line, with exit status 1;
usage errors exit with status 2.
"""

from __future__ import annotations

import argparse
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import warnings
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any, NoReturn

from . import _api, _describe
from ._errors import KeldrunError, KeldrunWarning

PROG = "keldrun"


class CommandError(Exception):
    """A user error found by the command line itself (an unreadable file, bad JSON)."""


_stdin_read_for: list[str] = []


def _read_input(name: str, purpose: str = "") -> str:
    """The text of a file, or of standard input for ``-`` (which can be read only once)."""
    try:
        if name == "-":
            if _stdin_read_for:
                raise CommandError(
                    f"standard input is already read for {_stdin_read_for[0]}; "
                    f"give {purpose or 'the other argument'} inline or as a file"
                )
            _stdin_read_for.append(purpose or "another argument")
            data = sys.stdin.buffer.read()
        else:
            data = Path(name).read_bytes()
    except OSError as error:
        raise CommandError(f"cannot read {name}: {error.strerror or error}") from None
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise CommandError(f"{'standard input' if name == '-' else name} is not UTF-8 text") from None


def _refuse_constant(name: str) -> NoReturn:
    raise ValueError(f"{name} is not a JSON number")


def _json_argument(value: str, flag: str) -> Any:
    """A JSON value given inline, or as ``@FILE`` (``@-`` reads standard input)."""
    source = f"{flag} {value}" if value.startswith("@") else flag
    text = _read_input(value[1:], flag) if value.startswith("@") else value
    try:
        return json.loads(text, parse_constant=_refuse_constant)
    except json.JSONDecodeError as error:
        raise CommandError(f"{source} is not valid JSON: {error}") from None
    except ValueError as error:
        raise CommandError(f"{source} is not valid JSON: {error}") from None


def _for_people(args: argparse.Namespace) -> bool:
    """Text for people rather than JSON: on a terminal, unless a JSON layout was asked for."""
    return getattr(args, "layout", None) is None and sys.stdout.isatty()


def _emit(value: Any, args: argparse.Namespace) -> None:
    layout = getattr(args, "layout", None)
    if layout is None:
        layout = "pretty" if sys.stdout.isatty() else "compact"
    if layout == "pretty":
        text = json.dumps(value, ensure_ascii=False, indent=2)
    else:
        text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    sys.stdout.write(text + "\n")


# ---- the commands; each returns the exit status ----


def _version(args: argparse.Namespace) -> int:
    sys.stdout.write(_api.engine_version() + "\n")
    return 0


def _components(args: argparse.Namespace) -> int:
    kinds = _api.list_components()
    if _for_people(args):
        width = max(map(len, kinds))
        for description in _describe.describe_components():
            sys.stdout.write(f"{description['kind']:<{width}}  {description['summary']}\n")
        return 0
    _emit(kinds, args)
    return 0


def _looks_like_json(text: str) -> bool:
    """A graph definition in JSON rather than a YAML graph. Both may start with "{" (a YAML
    flow mapping); broken JSON stays JSON, so that its error says where it broke."""
    if not text.lstrip("\ufeff \t\r\n").startswith("{"):
        return False
    try:
        json.loads(text)
        return True
    except ValueError:
        pass
    try:
        import yaml

        return not isinstance(yaml.safe_load(text), dict)
    except Exception:  # not YAML either (or no YAML reader): the engine's JSON error it is
        return True


def _validate(args: argparse.Namespace) -> int:
    text = _read_input(args.graph)
    if _looks_like_json(text):
        issues = _api._validate_against_schema(text, args.strict, stacklevel=3)
    else:
        # A YAML graph: the compiler checks it (structure included) and names what is wrong.
        issues = _api.validate_graph(_compile_yaml(text, args.graph, strict=False))
    _emit(issues, args)
    return 1 if issues else 0


def _compile_yaml(text: str, name: str, strict: bool) -> _api.GraphDefinition:
    return _api._compile_named(text, None if name == "-" else name, strict, stacklevel=3)


def _compile(args: argparse.Namespace) -> int:
    _emit(_compile_yaml(_read_input(args.graph), args.graph, args.strict), args)
    return 0


def _describe_text(description: _describe.ComponentDescription) -> str:
    lines = [f"{description['kind']}: {description['summary']}", "", "Parameters, in the order they are read:"]

    def add(params: list[_describe.ParamDescription], prefix: str, indent: str) -> None:
        for param in params:
            lines.append(f"{indent}{prefix}{param['name']} ({param['type']}, {_describe.requirement(param)})")
            body = indent + "    "
            lines.extend(textwrap.wrap(_describe.meaning(param), 88, initial_indent=body, subsequent_indent=body))
            if "members" in param:
                inner = f"{prefix}{param['name']}{'[]' if param['type'].startswith('array') else ''}."
                add(param["members"], inner, indent + "  ")

    add(description["params"], "", "  ")
    example = description["example"]
    params, channels = (
        json.dumps(example[part], separators=(",", ":"), ensure_ascii=False) for part in ("params", "channels")
    )
    lines += ["", "Example:", f"  {PROG} component {description['kind']} --params '{params}' --channels '{channels}'"]
    return "\n".join(lines) + "\n"


def _component(args: argparse.Namespace) -> int:
    if args.describe:
        description = _describe.describe_component(args.kind)
        if _for_people(args):
            sys.stdout.write(_describe_text(description))
        else:
            _emit(description, args)
        return 0
    params = _json_argument(args.params, "--params")
    channels = _json_argument(args.channels, "--channels")
    _emit(_api.run_component(args.kind, params, channels, strict=args.strict), args)
    return 0


def _draw(args: argparse.Namespace) -> int:
    from ._mermaid import to_mermaid

    text = _read_input(args.graph)
    if _looks_like_json(text):
        try:
            graph = json.loads(text)
        except json.JSONDecodeError as error:
            raise CommandError(f"{args.graph} is not valid JSON: {error}") from None
    else:
        graph = _compile_yaml(text, args.graph, strict=False)
    chart = to_mermaid(graph)
    if args.svg is None:
        sys.stdout.write(chart)
        return 0
    renderer = shutil.which("mmdc")
    if renderer is None:
        raise CommandError(
            "--svg needs the Mermaid renderer mmdc on PATH (npm package @mermaid-js/mermaid-cli); "
            f"without it, '{PROG} draw GRAPH' prints the chart for any Mermaid viewer"
        )
    with tempfile.TemporaryDirectory() as work:
        source = Path(work) / "graph.mmd"
        source.write_text(chart, encoding="utf-8")
        done = subprocess.run([renderer, "-i", str(source), "-o", args.svg], capture_output=True, text=True)
    if done.returncode != 0:
        detail = (done.stderr or done.stdout).strip().splitlines()
        raise CommandError(f"mmdc could not render the chart: {detail[-1] if detail else f'exit status {done.returncode}'}")
    return 0


def _providers(args: argparse.Namespace) -> int:
    _emit(_api.available_providers(), args)
    return 0


def _model(args: argparse.Namespace) -> int:
    available = None
    if args.available is not None:
        available = [name.strip() for name in args.available.split(",") if name.strip()]
    choice = _api.resolve_model(
        args.tier, available, provider=args.provider, model=args.model
    )
    _emit(choice, args)
    return 0


def _prebuilt_list(args: argparse.Namespace) -> int:
    _emit(_api.list_prebuilt(), args)
    return 0


def _graph_run_output(stream: Any, args: argparse.Namespace) -> int:
    """Prints the events (one compact JSON line each, as they happen) when asked, then the
    result; exit status 1 when the run failed."""
    for event in stream:
        if args.events:
            sys.stdout.write(json.dumps(event, ensure_ascii=False, separators=(",", ":")) + "\n")
            sys.stdout.flush()
    result = stream.result()
    _emit(
        {
            "runId": result.run_id,
            "status": result.status,
            "nodeId": result.node_id,
            "checkpointId": result.checkpoint_id,
            "channels": result.channels,
        },
        args,
    )
    return 1 if result.status == "failed" else 0


def _run(args: argparse.Namespace) -> int:
    from ._checkpoint import SqliteCheckpointer
    from ._graph import Graph

    graph_input = _json_argument(args.input, "--input")
    if not isinstance(graph_input, dict):
        raise CommandError("--input must be a JSON object of channel values")
    checkpointer = None if args.checkpoints is None else SqliteCheckpointer(args.checkpoints)
    graph = Graph(_read_input(args.graph), checkpointer=checkpointer)
    return _graph_run_output(graph.stream(graph_input, run_id=args.run_id), args)


def _resume(args: argparse.Namespace) -> int:
    from ._checkpoint import SqliteCheckpointer
    from ._graph import Graph

    inject = None if args.inject is None else _json_argument(args.inject, "--inject")
    if inject is not None and not isinstance(inject, dict):
        raise CommandError("--inject must be a JSON object of channel values")
    if not Path(args.checkpoints).is_file():
        raise CommandError(f"cannot read {args.checkpoints}: no such file")
    checkpointer = SqliteCheckpointer(args.checkpoints)
    graph = Graph.from_checkpoints(args.run_id, checkpointer)
    stream = graph.resume_stream(args.run_id, approve=args.approve, inject=inject)
    return _graph_run_output(stream, args)


def _prebuilt_show(args: argparse.Namespace) -> int:
    agents = _api.list_prebuilt()
    for agent in agents:
        if agent["name"] == args.name:
            _emit(agent, args)
            return 0
    names = [agent["name"] for agent in agents]
    raise CommandError(f"unknown prebuilt agent '{args.name}'{_describe.did_you_mean(args.name, names)}")


def _prebuilt_run(args: argparse.Namespace) -> int:
    source = "@-" if args.input == "-" else args.input
    value = _json_argument(source, "--input")
    _emit(_api.run_prebuilt(args.name, value, provider=args.provider, model=args.model), args)
    return 0


# ---- the parser ----


def _output_options() -> argparse.ArgumentParser:
    parent = argparse.ArgumentParser(add_help=False)
    group = parent.add_argument_group("output")
    layout = group.add_mutually_exclusive_group()
    layout.add_argument(
        "--pretty",
        dest="layout",
        action="store_const",
        const="pretty",
        default=argparse.SUPPRESS,
        help="indent the JSON (the default on a terminal)",
    )
    layout.add_argument(
        "--compact",
        dest="layout",
        action="store_const",
        const="compact",
        default=argparse.SUPPRESS,
        help="write the JSON on one line (the default when piped)",
    )
    return parent


def _option_strings(parser: argparse.ArgumentParser) -> list[str]:
    """Every option of a parser and of its commands, at any depth."""
    found: list[str] = []
    for action in parser._actions:
        found += action.option_strings
        if isinstance(action, argparse._SubParsersAction):
            for sub in action.choices.values():
                found += _option_strings(sub)
    return found


class _Parser(argparse.ArgumentParser):
    """Usage errors name the command, kind or option the user probably meant."""

    def error(self, message: str) -> NoReturn:
        choice = re.search(r"invalid choice: '([^']*)' \(choose from (.*)\)", message)
        if choice:
            options = re.findall(r"'([^']*)'", choice.group(2)) or [
                option.strip() for option in choice.group(2).split(",")
            ]
            message += _describe.did_you_mean(choice.group(1), options)
        unknown = re.match(r"unrecognized arguments: (\S+)", message)
        if unknown:
            message += _describe.did_you_mean(unknown.group(1).split("=")[0], _option_strings(self))
        super().error(message)


def build_parser() -> argparse.ArgumentParser:
    """The argument parser of the ``keldrun`` command."""
    output = [_output_options()]
    parser = _Parser(
        prog=PROG,
        description="Run the keldrun engine for LLM agent graphs from the command line.",
        epilog=f"Run '{PROG} COMMAND --help' for the options of a command.",
        parents=output,
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {_api.engine_version()}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    def command(
        name: str,
        run: Callable[[argparse.Namespace], int],
        summary: str,
        description: str | None = None,
        json_output: bool = True,
        within: Any = commands,
    ) -> argparse.ArgumentParser:
        sub: argparse.ArgumentParser = within.add_parser(
            name,
            help=summary,
            description=description or summary[0].upper() + summary[1:] + ".",
            parents=output if json_output else [],
        )
        sub.set_defaults(run=run)
        return sub

    command("version", _version, "print the engine version", json_output=False)
    command(
        "components",
        _components,
        "list the component kinds",
        "List the component kinds: each with a one-line summary on a terminal, a JSON list "
        f"otherwise. '{PROG} component KIND --describe' describes one.",
    )

    validate = command(
        "validate",
        _validate,
        "check a graph definition for structural problems",
        "Check a graph definition (JSON) for structural problems and print them as a JSON "
        "list: [] when the graph is sound. A graph in the YAML graph language is compiled "
        "first, which reports its problems as an error. Exit status 0 when it is sound, 1 "
        "when it has problems or cannot be read.",
    )
    validate.add_argument(
        "graph", metavar="GRAPH", help="graph definition JSON file (or a YAML graph), - for standard input"
    )
    validate.add_argument(
        "--strict",
        action="store_true",
        help="refuse what the engine would ignore (unknown keys: the graph's JSON Schema), warned about otherwise",
    )

    compile_ = command(
        "compile",
        _compile,
        "compile a YAML graph into a graph definition",
        "Compile a graph written in the YAML graph language into a validated graph "
        "definition and print it as JSON.",
    )
    compile_.add_argument("graph", metavar="GRAPH", help="graph YAML file, - for standard input")
    compile_.add_argument(
        "--strict",
        action="store_true",
        help="refuse what the language would ignore or default: unknown keys, node types, reducers, edge types",
    )

    component = command(
        "component",
        _component,
        "run one component over a set of channels",
        "Run one component once over a set of channels and print the channel update it "
        f"produced. '{PROG} components' lists the kinds.",
    )
    component.add_argument("kind", metavar="KIND", help="component kind, for example textCleaner")
    component.add_argument(
        "--describe",
        action="store_true",
        help="print what the component does and its parameters instead of running it",
    )
    component.add_argument(
        "--strict",
        action="store_true",
        help="refuse unknown parameters and input channels that are absent (warned about otherwise)",
    )
    component.add_argument(
        "--params",
        metavar="JSON|@FILE",
        default="{}",
        help="the component's parameters: JSON text, or @FILE to read it (@- reads standard input); default {}",
    )
    component.add_argument(
        "--channels",
        metavar="JSON|@FILE",
        default="{}",
        help="the channels it reads, a JSON object: JSON text or @FILE; default {}",
    )

    draw = command(
        "draw",
        _draw,
        "print a graph as a Mermaid flowchart",
        "Print a graph (a JSON definition or a YAML graph) as a Mermaid flowchart: nodes by "
        "type, conditional edges dotted, error edges red, fan-out thick. --svg renders it to "
        "a file with the Mermaid renderer mmdc when it is installed.",
        json_output=False,
    )
    draw.add_argument("graph", metavar="GRAPH", help="graph JSON or YAML file, - for standard input")
    draw.add_argument("--svg", metavar="FILE", help="render the chart to this SVG file (needs mmdc)")

    command(
        "providers",
        _providers,
        "list the providers usable with this environment",
        "List the LLM providers that the environment makes usable (API key variables and "
        "the local-provider switches), in the engine's order of preference.",
    )

    model = command(
        "model",
        _model,
        "pick a provider and model for a capability tier",
        "Pick a provider and model for a capability tier. Without a usable provider the "
        "engine falls back to its scripted mock provider.",
    )
    model.add_argument("tier", metavar="TIER", help="frontier, balanced, fast or creative")
    model.add_argument("--provider", metavar="P", help="use this provider")
    model.add_argument("--model", metavar="M", help="use this model identifier")
    model.add_argument(
        "--available",
        metavar="P,P,...",
        help="choose among these providers instead of those the environment makes usable "
        "(an empty value means none)",
    )

    run = command(
        "run",
        _run,
        "run a graph whose nodes are components (and other handlers named in its metadata)",
        "Run a graph (JSON definition or YAML graph language) from its entry node until it "
        "completes, fails or suspends, and print the result: runId, status, nodeId, "
        "checkpointId and channels. Each node's handler is named in its metadata, for example "
        '{"component": {"kind": "textCleaner", "params": {...}}}. Exit status 1 when the run '
        "failed.",
    )
    run.add_argument("graph", metavar="GRAPH", help="graph file (JSON or YAML), - for standard input")
    run.add_argument(
        "--input",
        metavar="JSON|@FILE",
        default="{}",
        help="the run's input channels, a JSON object: JSON text or @FILE; default {}",
    )
    run.add_argument(
        "--checkpoints",
        metavar="FILE",
        help="keep the run's checkpoints in this SQLite file, so that it can be resumed later",
    )
    run.add_argument("--run-id", metavar="ID", help="the run's id (default: a new random id)")
    run.add_argument(
        "--events", action="store_true", help="print each run event as a JSON line as it happens"
    )

    resume = command(
        "resume",
        _resume,
        "resume a run kept in a checkpoint file",
        "Resume a run whose checkpoints (and graph) are kept in a SQLite file: past a human "
        "gate, timer or signal, otherwise by executing its current node again. Prints the "
        f"result as '{PROG} run' does.",
    )
    resume.add_argument("run_id", metavar="RUN_ID", help="the run to resume")
    resume.add_argument("--checkpoints", metavar="FILE", required=True, help="the SQLite checkpoint file")
    resume.add_argument(
        "--approve",
        metavar="TOOL",
        nargs="+",
        help="grant these tool approvals to the run's agents",
    )
    resume.add_argument(
        "--inject",
        metavar="JSON|@FILE",
        help="a channel update merged in before the run goes on (a decision), a JSON object",
    )
    resume.add_argument(
        "--events", action="store_true", help="print each run event as a JSON line as it happens"
    )

    prebuilt = commands.add_parser(
        "prebuilt",
        help="the prebuilt agents",
        description="The catalogue of prebuilt agents.",
    )
    prebuilt_commands = prebuilt.add_subparsers(dest="prebuilt_command", metavar="COMMAND", required=True)
    command("list", _prebuilt_list, "list the prebuilt agents", within=prebuilt_commands)
    show = command(
        "show", _prebuilt_show, "print one prebuilt agent's catalogue entry", within=prebuilt_commands
    )
    show.add_argument("name", metavar="NAME", help="the agent's name, for example summarizer")
    prebuilt_run = command(
        "run",
        _prebuilt_run,
        "run a prebuilt agent on an input",
        "Run a prebuilt agent on a JSON input and print the run's channels, the model it ran "
        "with and its status. Without a configured provider the engine's scripted model "
        "answers. Ctrl-C interrupts a run that waits for its model.",
        within=prebuilt_commands,
    )
    prebuilt_run.add_argument("name", metavar="NAME", help="the agent's name, for example summarizer")
    prebuilt_run.add_argument(
        "--input",
        metavar="JSON|@FILE|-",
        required=True,
        help="the input, any JSON value: JSON text, @FILE to read it, or - for standard input",
    )
    prebuilt_run.add_argument("--provider", metavar="P", help="use this provider")
    prebuilt_run.add_argument("--model", metavar="M", help="use this model identifier")
    return parser


def _utf8_stdout() -> None:
    # JSON goes out as UTF-8 whatever the locale says.
    if isinstance(sys.stdout, io.TextIOWrapper) and sys.stdout.encoding.lower() not in ("utf-8", "utf8"):
        sys.stdout.reconfigure(encoding="utf-8")


def _show_warning(message: Any, category: Any, filename: str, lineno: int, file: Any = None, line: Any = None) -> None:
    if issubclass(category, KeldrunWarning):
        sys.stderr.write(f"{PROG}: warning: {message}\n")
    else:
        _default_showwarning(message, category, filename, lineno, file, line)


_default_showwarning = warnings.showwarning


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with ``argv`` (default: the process arguments); returns the
    exit status."""
    args = build_parser().parse_args(argv)
    _utf8_stdout()
    _stdin_read_for.clear()
    warnings.showwarning = _show_warning
    try:
        status: int = args.run(args)
        sys.stdout.flush()
        return status
    except (KeldrunError, CommandError) as error:
        sys.stderr.write(f"{PROG}: {error}\n")
        return 1
    except BrokenPipeError:
        # The reader went away (`keldrun ... | head`): stop quietly, and keep the
        # interpreter from complaining when it flushes standard output at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        return 130
