"""The repaired wheel in a fresh virtual environment: it installs without a compiler and
runs on the libraries it carries. Run by `make wheel-test`, which builds the wheel."""

import os
import pathlib
import subprocess
import sys
import zipfile

import pytest
from provider_env import environment_without_providers

WHEEL = os.environ.get("KELDRUN_WHEEL")
pytestmark = pytest.mark.skipif(not WHEEL, reason="needs a built wheel: run `make wheel-test`")

CARRIED = ("libicuuc", "libicudata", "libyaml", "libcrypto", "libcurl")


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    root = tmp_path_factory.mktemp("wheel") / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(root)], check=True)
    # Only the environment's own programs on PATH: no compiler, no pkg-config, nothing of the
    # build machine; no index either, so nothing is fetched or built.
    env = environment_without_providers()
    env.pop("LD_LIBRARY_PATH", None)
    env["PATH"] = str(root / "bin")
    result = subprocess.run(
        [str(root / "bin" / "python"), "-m", "pip", "install", "-q", "--no-index", "--no-deps",
         "--disable-pip-version-check", WHEEL],
        capture_output=True, text=True, env=env,
    )
    assert result.returncode == 0, result.stderr
    return root, env


def test_wheel_is_manylinux_abi3_and_carries_its_libraries():
    name = pathlib.Path(WHEEL).name
    assert "-cp310-abi3-manylinux_" in name, name
    with zipfile.ZipFile(WHEEL) as wheel:
        carried = [n for n in wheel.namelist() if n.startswith("keldrun_ai.libs/")]
    for library in CARRIED:
        assert any(pathlib.PurePath(n).name.startswith(library) for n in carried), (library, carried)


def test_command_line_runs_from_the_wheel(venv):
    root, env = venv
    keldrun = str(root / "bin" / "keldrun")

    def run(*args, stdin=""):
        result = subprocess.run([keldrun, *args], input=stdin, capture_output=True, text=True, env=env, cwd=root)
        assert result.returncode == 0, result.stderr
        return result.stdout

    assert run("--version") == "keldrun 1.4.0\n"
    assert run("component", "textCleaner", "--params", '{"from": "a", "into": "b", "lowercase": true}',
               "--channels", '{"a": "GROẞE"}') == '{"b":"große"}\n'
    assert run("compile", "-", stdin="entryNodeId: a\nnodes: [{id: a}]\n").startswith('{"id":"","version":""')
    assert run("model", "fast") == '{"provider":"mock","model":"mock-model","recommended":false}\n'


# What a manylinux wheel may take from the system: the C and C++ runtimes and the few other
# libraries every manylinux system has.
SYSTEM = ("linux-vdso", "libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "libpthread.so", "libdl.so",
          "librt.so", "ld-linux", "/lib64/ld-linux", "libz.so", "libresolv.so", "libnsl.so", "libutil.so")


def test_native_modules_resolve_their_libraries_inside_the_wheel(venv):
    root, env = venv
    modules = [p for p in (root / "lib").rglob("*.so") if p.name.startswith(("keldrun.", "_engine."))]
    assert len(modules) == 2, modules
    for module in modules:
        listing = subprocess.run(["/usr/bin/ldd", str(module)], capture_output=True, text=True, env=env,
                                 check=True).stdout
        for line in listing.splitlines():
            name, _, where = line.strip().partition(" => ")
            if name.startswith(SYSTEM):
                continue
            assert "/keldrun_ai.libs/" in where, f"{module.name} takes {name} from {where or 'nowhere'}"
