"""Every command and Python example in README.md runs and prints what the README shows."""

import doctest
import os
import pathlib
import re
import subprocess
import sys

import pytest
from provider_env import PROVIDER_VARIABLES, environment_without_providers

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")
BIN = pathlib.Path(sys.executable).parent


def fenced(kind, text=README):
    return re.findall(rf"^```{kind}\n(.*?)^```$", text, re.M | re.S)


def console_examples():
    """(command, expected output) for every `$ ` line of the console blocks."""
    examples = []
    for block in fenced("console"):
        for chunk in re.split(r"^\$ ", block, flags=re.M)[1:]:
            command, _, output = chunk.partition("\n")
            examples.append((command, output))
    return examples


def clean_environment():
    env = environment_without_providers()
    env["PATH"] = f"{BIN}{os.pathsep}{env.get('PATH', '')}"
    return env


def test_every_tour_section_shows_commands():
    tour = README.split("## A short tour", 1)[1].split("\n## ", 1)[0]
    sections = re.split(r"^### ", tour, flags=re.M)[1:]
    titles = [section.splitlines()[0] for section in sections]
    assert titles == [
        "Validate and compile a graph",
        "Run a retrieval pipeline of components",
        "Run a graph",
        "Pick a model",
        "Run a prebuilt agent",
    ]
    for section in sections:
        assert fenced("console", section) or fenced("pycon", section), section.splitlines()[0]


@pytest.mark.parametrize("command, expected", console_examples(), ids=lambda v: v[:60])
def test_console_example(command, expected):
    result = subprocess.run(
        ["bash", "-c", command],
        cwd=ROOT,
        env=clean_environment(),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )
    assert result.stdout == expected
    # The README promises exit status 1 with an error line, 0 otherwise.
    assert result.returncode == (1 if expected.startswith("keldrun: ") else 0)


def test_python_examples(monkeypatch):
    monkeypatch.chdir(ROOT)
    for name in PROVIDER_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    blocks = fenced("pycon")
    assert blocks
    # The blocks form one session: later ones use names the earlier ones defined.
    test = doctest.DocTestParser().get_doctest("\n".join(blocks), {}, "README.md", str(ROOT / "README.md"), 0)
    assert len(test.examples) > 10
    output = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    result = runner.run(test, out=output.append)
    assert result.failed == 0, "".join(output)
