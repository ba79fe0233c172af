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
import sys
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any

from . import _api
from ._api import KeldrunError

PROG = "keldrun"


class CommandError(Exception):
    """A user error found by the command line itself (an unreadable file, bad JSON)."""


def _read_input(name: str) -> str:
    """The text of a file, or of standard input for ``-``."""
    try:
        if name == "-":
            data = sys.stdin.buffer.read()
        else:
            data = Path(name).read_bytes()
    except OSError as error:
        raise CommandError(f"cannot read {name}: {error.strerror or error}") from None
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise CommandError(f"{'standard input' if name == '-' else name} is not UTF-8 text") from None


def _json_argument(value: str, flag: str) -> Any:
    """A JSON value given inline, or as ``@FILE`` (``@-`` reads standard input)."""
    source = f"{flag} {value}" if value.startswith("@") else flag
    text = _read_input(value[1:]) if value.startswith("@") else value
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        raise CommandError(f"{source} is not valid JSON: {error}") from None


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
    _emit(_api.list_components(), args)
    return 0


def _validate(args: argparse.Namespace) -> int:
    issues = _api._validate_text(_read_input(args.graph))
    _emit(issues, args)
    return 1 if issues else 0


def _compile(args: argparse.Namespace) -> int:
    _emit(_api._compile_text(_read_input(args.graph)), args)
    return 0


def _component(args: argparse.Namespace) -> int:
    params = _json_argument(args.params, "--params")
    channels = _json_argument(args.channels, "--channels")
    _emit(_api.run_component(args.kind, params, channels), args)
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


def build_parser() -> argparse.ArgumentParser:
    """The argument parser of the ``keldrun`` command."""
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Run the keldrun engine for LLM agent graphs from the command line.",
        epilog=f"Run '{PROG} COMMAND --help' for the options of a command.",
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    output = [_output_options()]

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
    command("components", _components, "list the component kinds")

    validate = command(
        "validate",
        _validate,
        "check a graph definition for structural problems",
        "Check a graph definition (JSON) for structural problems and print them as a JSON "
        "list: [] when the graph is sound. Exit status 0 when it is sound, 1 when it has "
        "problems or cannot be read.",
    )
    validate.add_argument("graph", metavar="GRAPH", help="graph definition JSON file, - for standard input")

    compile_ = command(
        "compile",
        _compile,
        "compile a YAML graph into a graph definition",
        "Compile a graph written in the YAML graph language into a validated graph "
        "definition and print it as JSON.",
    )
    compile_.add_argument("graph", metavar="GRAPH", help="graph YAML file, - for standard input")

    component = command(
        "component",
        _component,
        "run one component over a set of channels",
        "Run one component once over a set of channels and print the channel update it "
        f"produced. '{PROG} components' lists the kinds.",
    )
    component.add_argument("kind", metavar="KIND", help="component kind, for example textCleaner")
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

    prebuilt = commands.add_parser(
        "prebuilt",
        help="the prebuilt agents",
        description="The catalogue of prebuilt agents.",
    )
    prebuilt_commands = prebuilt.add_subparsers(dest="prebuilt_command", metavar="COMMAND", required=True)
    command("list", _prebuilt_list, "list the prebuilt agents", within=prebuilt_commands)
    return parser


def _utf8_stdout() -> None:
    # JSON goes out as UTF-8 whatever the locale says.
    if isinstance(sys.stdout, io.TextIOWrapper) and sys.stdout.encoding.lower() not in ("utf-8", "utf8"):
        sys.stdout.reconfigure(encoding="utf-8")


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with ``argv`` (default: the process arguments); returns the
    exit status."""
    args = build_parser().parse_args(argv)
    _utf8_stdout()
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
