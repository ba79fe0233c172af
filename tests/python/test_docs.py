"""The reference docs stay true: their examples run and print what they show, every variable
the engine reads is documented, and the generated pages cover every component and command.
(`make docs` builds the site and fails on a broken link; CI runs it.)"""

import doctest
import pathlib
import re
import subprocess
import sys

import pytest
from provider_env import PROVIDER_VARIABLES
from test_readme import clean_environment, fenced

import keldrun_ai

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = sorted((ROOT / "docs" / "pages").glob("*.md"))


def console_examples():
    examples = []
    for page in PAGES:
        for block in fenced("console", page.read_text(encoding="utf-8")):
            for chunk in re.split(r"^\$ ", block, flags=re.M)[1:]:
                command, _, output = chunk.partition("\n")
                examples.append(pytest.param(command, output, id=f"{page.name}: {command[:50]}"))
    return examples


@pytest.mark.parametrize("command, expected", console_examples())
def test_console_example(command, expected):
    result = subprocess.run(
        ["bash", "-c", command], cwd=ROOT, env=clean_environment(), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
    )
    assert result.stdout == expected


@pytest.mark.parametrize("page", [p for p in PAGES if fenced("pycon", p.read_text(encoding="utf-8"))], ids=lambda p: p.name)
def test_python_examples(page, monkeypatch):
    monkeypatch.chdir(ROOT)
    for name in PROVIDER_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    text = "\n".join(fenced("pycon", page.read_text(encoding="utf-8")))
    test = doctest.DocTestParser().get_doctest(text, {}, page.name, str(page), 0)
    output = []
    result = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS).run(test, out=output.append)
    assert result.failed == 0, "".join(output)


def test_every_environment_variable_is_documented():
    read = set()
    for source in (ROOT / "src").rglob("*.cpp"):
        text = source.read_text(encoding="utf-8")
        # Files that read the environment, directly or through the llm folder's helper.
        if "getenv" in text or "env_text(" in text:
            read |= set(re.findall(r'"([A-Z][A-Z0-9]*_[A-Z0-9_]+)"', text))
    assert "OPENAI_API_KEY" in read
    documented = set(re.findall(r"^\| `([A-Z0-9_]+)` \|", (ROOT / "docs/pages/models.md").read_text(encoding="utf-8"), re.M))
    assert read == documented


def test_generated_pages_cover_every_component_and_command(tmp_path):
    subprocess.run([sys.executable, str(ROOT / "docs" / "generate.py"), str(tmp_path)], check=True)
    components = (tmp_path / "components.md").read_text(encoding="utf-8")
    assert re.findall(r"^## (\w+)$", components, re.M) == keldrun_ai.list_components()
    commands = (tmp_path / "cli.md").read_text(encoding="utf-8")
    assert "## keldrun draw\n" in commands and "## keldrun prebuilt list\n" in commands
    models = (tmp_path / "models.md").read_text(encoding="utf-8")
    assert "| `anthropic` | `claude-opus-4-8` | `claude-sonnet-4-6` | `claude-haiku-4-5` | `claude-fable-5` |" in models
    assert (tmp_path / "graph.schema.json").exists()


def test_graphs_shown_in_the_docs_are_sound():
    yaml_blocks = [b for p in PAGES for b in fenced("yaml", p.read_text(encoding="utf-8"))]
    json_blocks = [b for p in PAGES for b in fenced("json", p.read_text(encoding="utf-8"))]
    assert yaml_blocks and json_blocks
    for block in yaml_blocks:
        keldrun_ai.compile_graph_yaml(block, strict=True)
    for block in json_blocks:
        assert keldrun_ai.validate_graph(block, strict=True) == []
