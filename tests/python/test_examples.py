"""The scripts in examples/ run cleanly and type-check, so they never rot."""

import pathlib
import subprocess
import sys

import pytest
from provider_env import environment_without_providers

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))

def test_examples_exist():
    assert "demo.py" in [path.name for path in EXAMPLES]


@pytest.mark.parametrize("script", EXAMPLES, ids=lambda path: path.name)
def test_example_runs(script):
    env = environment_without_providers()
    result = subprocess.run(
        [sys.executable, str(script)], cwd=ROOT, env=env, capture_output=True, text=True, timeout=300
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stderr == ""
    assert result.stdout


def test_demo_uses_the_command_line():
    result = subprocess.run([sys.executable, "examples/demo.py"], cwd=ROOT, capture_output=True, text=True)
    tail = result.stdout.split("== the keldrun command line ==\n", 1)[1]
    assert tail.startswith("$ keldrun version\n1.4.0\n$ keldrun compile examples/graphs/support_triage.yaml | "
                           "keldrun validate -\n[]\n")
    assert tail.endswith("$ keldrun model Fast\nkeldrun: unknown model tier 'Fast' (did you mean 'fast'?)\n(exit status 1)\n")


def test_examples_type_check():
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(ROOT / "build" / "mypy-cache"), *map(str, EXAMPLES)],
        cwd=ROOT,
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr
