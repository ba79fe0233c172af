"""A short tour of the engine, run by `make demo`."""

import json
import shlex
import subprocess
import sys
import typing
from pathlib import Path

import keldrun_ai

HERE = Path(__file__).resolve().parent
# The command line installed beside this interpreter.
KELDRUN = Path(sys.executable).parent / "keldrun"


def section(title):
    print(f"\n== {title} ==")


def main():
    section("engine")
    print("keldrun", keldrun_ai.engine_version())

    section("component kinds")
    for description in keldrun_ai.describe_components():
        print(f"  {description['kind']:<23} {description['summary']}")

    section("validate examples/graphs/review_loop.json")
    graph = HERE / "graphs" / "review_loop.json"
    print("structural errors:", keldrun_ai.validate_graph(graph))
    broken = json.loads(graph.read_text(encoding="utf-8"))
    broken["entryNodeId"] = "start"
    broken["edges"].append({"id": "e1", "from": "publish", "to": "archive", "type": "default"})
    print("after breaking it:")
    for error in keldrun_ai.validate_graph(broken):
        print(f"  {error['code']}: {error['message']}")


    section("compile examples/graphs/support_triage.yaml")
    compiled = keldrun_ai.compile_graph_yaml(HERE / "graphs" / "support_triage.yaml")
    print(json.dumps(compiled, indent=2))

    section("models")
    print("available providers:", keldrun_ai.available_providers())
    for tier in typing.get_args(keldrun_ai.Tier):
        print(f"  {tier:<9} -> {keldrun_ai.resolve_model(tier)}")

    section("the keldrun command line")
    shell("version")
    compiled_text = run_cli("compile", "examples/graphs/support_triage.yaml").stdout
    shell("validate", "-", stdin=compiled_text, shown_stdin="keldrun compile examples/graphs/support_triage.yaml")
    shell("model", "creative", "--available", "mistral,google")
    shell(
        "component",
        "keywordRetriever",
        "--params",
        json.dumps(
            {
                "query": "question",
                "into": "hits",
                "k": 2,
                "docs": [
                    {"id": "reset", "content": "Reset your password from the Security settings."},
                    {"id": "billing", "content": "Invoices arrive on the first of the month."},
                    {"id": "login", "content": "Locked out? Reset the password or ask support."},
                ],
            }
        ),
        "--channels",
        json.dumps({"question": "how do I reset my password from settings"}),
        "--pretty",
    )
    shell("model", "Fast")


def run_cli(*args: str, stdin: str | None = None) -> "subprocess.CompletedProcess[str]":
    """Runs the keldrun command line from the top of the repository."""
    return subprocess.run(
        [str(KELDRUN), *args], input=stdin, capture_output=True, text=True, cwd=HERE.parent
    )


def shell(*args: str, stdin: str | None = None, shown_stdin: str = "") -> None:
    """Runs the keldrun command line and shows the command (with what feeds its standard
    input, if anything) and what it printed."""
    command = "keldrun " + " ".join(shlex.quote(arg) for arg in args)
    print(f"$ {shown_stdin} | {command}" if shown_stdin else f"$ {command}")
    result = run_cli(*args, stdin=stdin)
    print(result.stdout + result.stderr, end="")
    if result.returncode:
        print(f"(exit status {result.returncode})")


if __name__ == "__main__":
    main()
