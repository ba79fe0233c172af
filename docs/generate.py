"""Writes the reference site's pages into a folder: the hand-written pages of docs/pages with
their generated parts filled in, and the pages generated from the installed engine itself
(components from its description table, run for their example outputs; the command line from
its own help), so that nothing in them can go stale.

Usage: python docs/generate.py OUT_DIR
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import sys
from pathlib import Path
from typing import Any

os.environ["COLUMNS"] = "100"  # help text wrapped the same on every machine

import keldrun_ai  # noqa: E402
from keldrun_ai import _describe, cli  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"


def compact(value: Any) -> str:
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def cell(text: str) -> str:
    return text.replace("|", "\\|").replace("\n", " ")


def param_rows(params: list[keldrun_ai.ParamDescription], prefix: str = "") -> list[str]:
    rows = []
    for param in params:
        meaning = _describe.meaning(param)
        if param["role"] != "setting":
            meaning += f" *({param['role']})*"
        rows.append(f"| `{prefix}{param['name']}` | {param['type']} | {_describe.requirement(param)} | {cell(meaning)} |")
        if "members" in param:
            inner = f"{prefix}{param['name']}{'[]' if param['type'].startswith('array') else ''}."
            rows += param_rows(param["members"], inner)
    return rows


def components_page() -> str:
    described = keldrun_ai.describe_components()
    lines = [
        "# Components",
        "",
        "A component reads channels and returns a channel update. `keldrun component KIND "
        "--params JSON --channels JSON` runs one (`keldrun_ai.run_component` from Python), and "
        "`keldrun component KIND --describe` prints what is on this page for one kind.",
        "",
        "Parameters are listed in the order the component reads them; the first faulty one is "
        "the one an error names. The role says which parameters name channels: *input* and "
        "*inputs* name channels read, *output* a channel written, *query* a channel holding the "
        "query or the query text itself, *template* a text whose `{{name}}` placeholders read "
        "channels, *store* a channel holding the list so far. Unknown parameters and absent "
        "input channels are warned about, and refused in strict mode.",
        "",
        "| Kind | Does |",
        "| --- | --- |",
    ]
    lines += [f"| [`{d['kind']}`](#{d['kind'].lower()}) | {cell(d['summary'])} |" for d in described]
    for description in described:
        example = description["example"]
        update = keldrun_ai.run_component(description["kind"], example["params"], example["channels"], strict=True)
        lines += [
            "",
            f"## {description['kind']}",
            "",
            description["summary"],
            "",
            "| Parameter | Type | Required or default | Meaning |",
            "| --- | --- | --- | --- |",
            *param_rows(description["params"]),
            "",
            "```console",
            f"$ keldrun component {description['kind']} --params '{compact(example['params'])}' "
            f"--channels '{compact(example['channels'])}'",
            compact(update),
            "```",
        ]
    return "\n".join(lines) + "\n"


def subcommands(parser: argparse.ArgumentParser, path: list[str]) -> list[tuple[list[str], argparse.ArgumentParser]]:
    found = [(path, parser)]
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for name, sub in action.choices.items():
                found += subcommands(sub, [*path, name])
    return found


def cli_page() -> str:
    lines = [
        "# Command line",
        "",
        "`keldrun` (also `python -m keldrun_ai`) runs the engine's functions as commands. JSON "
        "is indented on a terminal and written on one line when piped; `--pretty` and "
        "`--compact`, before or after the command, force either. Errors go to standard error as "
        "one line with exit status 1, usage errors exit with 2, and a misspelt command, option, "
        "kind, tier or provider is answered with what was probably meant.",
        "",
        "Options that read JSON take it inline or as `@FILE`; `@-` reads standard input, which "
        "only one option may do.",
    ]
    for path, parser in subcommands(cli.build_parser(), ["keldrun"]):
        lines += ["", f"## {' '.join(path)}", "", "```text", parser.format_help().rstrip(), "```"]
    return "\n".join(lines) + "\n"


def default_models_table() -> str:
    providers = [p for p in keldrun_ai._types.PROVIDERS if p != "mock"]
    tiers = keldrun_ai._types.TIERS
    # The engine's order of preference: the provider it picks first, then among the rest.
    order: list[str] = []
    while len(order) < len(providers):
        rest = [p for p in providers if p not in order]
        order.append(keldrun_ai.resolve_model("balanced", rest)["provider"])
    lines = ["| Provider | " + " | ".join(f"`{t}`" for t in tiers) + " |", "| --- " * (len(tiers) + 1) + "|"]
    for provider in order:
        models = [keldrun_ai.resolve_model(tier, [provider])["model"] for tier in tiers]
        lines.append(f"| `{provider}` | " + " | ".join(f"`{m}`" for m in models) + " |")
    return "\n".join(lines)


GENERATED = {"default-models": default_models_table}


def main(out: Path) -> None:
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    for page in sorted(PAGES.glob("*.md")):
        text = page.read_text(encoding="utf-8")
        for name, make in GENERATED.items():
            text = text.replace(f"<!-- generated: {name} -->", make())
        (out / page.name).write_text(text, encoding="utf-8")
    (out / "components.md").write_text(components_page(), encoding="utf-8")
    (out / "cli.md").write_text(cli_page(), encoding="utf-8")
    (out / "graph.schema.json").write_text(json.dumps(keldrun_ai.graph_schema(), indent=2) + "\n", encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(Path(sys.argv[1]))
